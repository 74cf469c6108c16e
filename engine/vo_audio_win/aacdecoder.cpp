/*
 * Decodes ADTS AAC frames to interleaved 16-bit samples, calling libavcodec through the
 * media::Codec object that open() obtains. open() has to succeed before decode() does anything.
 * decode() sends one frame to the codec context, then drains what comes out, and appendFrame()
 * converts the samples to the end of the caller's vector. The context, frame and packet are reused
 * from call to call until close() frees them.
 */
#include "aacdecoder.h"

#include "medialibs.h"
#include "misc.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace UC {

namespace {

std::string avError(const media::Codec &av, int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av.av_strerror(err, text, sizeof text);
    return text;
}

// Clamping comes before scaling, so a decoder overshoot saturates instead of wrapping: 1.5 gives
// 32767. The scale is symmetric, so -1.0 gives -32767.
int16_t toS16(float v)
{
    const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::lrint(scaled));
}

} // namespace

AacDecoder::~AacDecoder() { close(); }

bool AacDecoder::open()
{
    close();
    // The libraries' object outlives close(), so a reopen skips the load; a failed load is tried
    // again by the next open().
    if (m_av == nullptr) {
        m_av = media::codec();
        if (m_av == nullptr) {
            writeToLog("audio: no aac decoder: %s\n", media::loadError().c_str());
            return false;
        }
    }
    const AVCodec *codec = m_av->avcodec_find_decoder_by_name("aac");
    if (codec == nullptr) {
        writeToLog("audio: no aac decoder in libavcodec\n");
        return false;
    }
    m_ctx = m_av->avcodec_alloc_context3(codec);
    m_frame = m_av->av_frame_alloc();
    m_packet = m_av->av_packet_alloc();
    // close() tests each pointer by itself, so it also cleans up when just some of the three
    // allocations succeeded.
    if (m_ctx == nullptr || m_frame == nullptr || m_packet == nullptr) {
        close();
        return false;
    }
    const int err = m_av->avcodec_open2(m_ctx, codec, nullptr);
    if (err < 0) {
        writeToLog("audio: avcodec_open2(aac) failed: %s\n", avError(*m_av, err).c_str());
        close();
        return false;
    }
    return true;
}

// The libavcodec free functions null the pointer passed to them, so a second close() does nothing
// and isOpen() turns false.
void AacDecoder::close()
{
    if (m_ctx != nullptr)
        m_av->avcodec_free_context(&m_ctx);
    if (m_frame != nullptr)
        m_av->av_frame_free(&m_frame);
    if (m_packet != nullptr)
        m_av->av_packet_free(&m_packet);
}

bool AacDecoder::decode(const uint8_t *frame, size_t len, std::vector<int16_t> &pcm, int &sampleRate,
                        int &channels)
{
    if (m_ctx == nullptr || frame == nullptr || len == 0)
        return false;
    // libavcodec may read past the end of the data, so the copy carries zeroed padding behind the
    // frame.
    m_input.assign(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(m_input.data(), frame, len);
    m_packet->data = m_input.data();
    m_packet->size = static_cast<int>(len);
    int err = m_av->avcodec_send_packet(m_ctx, m_packet);
    // The packet holds a bare pointer, not a counted buffer: this clears its fields and leaves
    // m_input's memory alone.
    m_av->av_packet_unref(m_packet);
    if (err < 0) {
        writeToLog("audio: avcodec_send_packet: %s, len %zu\n", avError(*m_av, err).c_str(), len);
        // A corrupt frame can leave the decoder's state mid-frame; start clean for the next one.
        m_av->avcodec_flush_buffers(m_ctx);
        return false;
    }
    bool ok = true;
    // One packet may yield no frame or several. EAGAIN means the decoder wants more input, so a
    // call can return true with nothing appended.
    for (;;) {
        err = m_av->avcodec_receive_frame(m_ctx, m_frame);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            break;
        if (err < 0) {
            writeToLog("audio: avcodec_receive_frame: %s\n", avError(*m_av, err).c_str());
            ok = false;
            break;
        }
        // appendFrame() stands left of && so that it still runs after an earlier frame failed,
        // while ok stays false.
        ok = appendFrame(pcm, sampleRate, channels) && ok;
        m_av->av_frame_unref(m_frame);
    }
    return ok;
}

bool AacDecoder::appendFrame(std::vector<int16_t> &pcm, int &sampleRate, int &channels)
{
    const int ch = m_frame->ch_layout.nb_channels;
    const int n = m_frame->nb_samples;
    if (ch <= 0 || ch > 8 || n <= 0)
        return false;
    sampleRate = m_frame->sample_rate;
    channels = ch;
    const size_t base = pcm.size();
    // Grown by samples times channels: 1024 samples in stereo add 2048 values. base marks where
    // the caller's earlier sound ends.
    pcm.resize(base + static_cast<size_t>(n) * ch);
    int16_t *out = pcm.data() + base;
    switch (m_frame->format) {
    // Planar formats keep one plane per channel, so the loops interleave: sample 3 of channel 1 in
    // stereo goes to out[7]. The packed formats below are in order already, all in plane 0.
    case AV_SAMPLE_FMT_FLTP:
        for (int c = 0; c < ch; ++c) {
            const auto *src = reinterpret_cast<const float *>(m_frame->extended_data[c]);
            for (int i = 0; i < n; ++i)
                out[i * ch + c] = toS16(src[i]);
        }
        return true;
    case AV_SAMPLE_FMT_FLT: {
        const auto *src = reinterpret_cast<const float *>(m_frame->extended_data[0]);
        for (int i = 0; i < n * ch; ++i)
            out[i] = toS16(src[i]);
        return true;
    }
    case AV_SAMPLE_FMT_S16P:
        for (int c = 0; c < ch; ++c) {
            const auto *src = reinterpret_cast<const int16_t *>(m_frame->extended_data[c]);
            for (int i = 0; i < n; ++i)
                out[i * ch + c] = src[i];
        }
        return true;
    case AV_SAMPLE_FMT_S16:
        std::memcpy(out, m_frame->extended_data[0], static_cast<size_t>(n) * ch * sizeof(int16_t));
        return true;
    // Cutting back to base removes the unfilled tail; sampleRate and channels have been set by
    // then.
    default:
        pcm.resize(base);
        writeToLog("audio: unexpected decoded sample format %d\n", m_frame->format);
        return false;
    }
}

} // namespace UC
