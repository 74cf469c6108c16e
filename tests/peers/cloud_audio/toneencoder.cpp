/*
 * Generates a sine wave as AAC frames with ADTS headers, and finds which step of a stepped tone a
 * stretch of decoded sound holds. nextFrame() returns nothing until open() has set up the encoder;
 * it then feeds libavcodec generated samples until a packet comes out. The sample index and the
 * phase survive close() and open(), so a reopened encoder goes on with the tone where it stopped.
 * The encoder and toneStepOf() both take their frequencies from toneFrequency(), so the two sides
 * agree.
 */
#include "toneencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <numbers>

namespace peer {

namespace {

// A rate outside the table gets index 3, the entry for 48000.
int samplingIndex(int rate)
{
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i)
        if (rates[i] == rate)
            return i;
    return 3;
}

} // namespace

std::vector<uint8_t> adtsHeader(int sampleRate, int channels, size_t rawLen)
{
    // The length counts the header too and is spread over 13 bits, so it must stay below 8192. A
    // raw frame of 341 bytes gives 348: h[3] gets 0 in its low bits, h[4] gets 43 and h[5] gets 4
    // in its top three bits (0x9F).
    const size_t len = rawLen + 7;
    const int profile = 1; // AAC-LC (object type 2, minus one)
    const int sfi = samplingIndex(sampleRate);
    std::vector<uint8_t> h(7);
    h[0] = 0xFF;
    h[1] = 0xF1; // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>((profile << 6) | (sfi << 2) | ((channels >> 2) & 1));
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((len >> 11) & 0x03));
    h[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    return h;
}

ToneEncoder::~ToneEncoder() { close(); }

void ToneEncoder::close()
{
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool ToneEncoder::open(double toneHz, int sampleRate, int channels, int bitRate, float amplitude)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr)
        return false;
    close(); // a reopen (a new client) starts a fresh encoder
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_ctx == nullptr || m_frame == nullptr || m_packet == nullptr)
        return false;
    m_ctx->sample_rate = sampleRate;
    m_ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&m_ctx->ch_layout, channels);
    m_ctx->bit_rate = bitRate;
    m_ctx->profile = FF_PROFILE_AAC_LOW;
    if (avcodec_open2(m_ctx, codec, nullptr) < 0)
        return false;
    m_toneHz = toneHz;
    m_amplitude = amplitude;
    m_rate = sampleRate;
    m_channels = channels;
    // The codec sets frame_size when it is opened, so this has to follow avcodec_open2() and
    // precede the buffer allocation.
    m_frameSize = m_ctx->frame_size > 0 ? m_ctx->frame_size : 1024;
    m_frame->nb_samples = m_frameSize;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = sampleRate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout);
    return av_frame_get_buffer(m_frame, 0) >= 0;
}

double toneFrequency(double toneHz, double stepHz, int steps, int64_t frame)
{
    return steps > 1 ? toneHz + static_cast<double>(frame % steps) * stepHz : toneHz;
}

int toneStepOf(const int16_t *pcm, size_t frames, int channels, int rate, double toneHz, double stepHz, int steps)
{
    double energy = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = pcm[i * static_cast<size_t>(channels)];
        energy += x * x;
    }
    // Testing for zero frames first avoids a division by zero. A sine with a peak of about 424
    // sits right at this limit.
    if (frames == 0 || energy / static_cast<double>(frames) < 300.0 * 300.0)
        return -1;
    int best = -2;
    double bestShare = 0.5;
    for (int s = 0; s < steps; ++s) {
        const double w = 2.0 * std::numbers::pi * toneFrequency(toneHz, stepHz, steps, s) / rate;
        const double coeff = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double v = pcm[i * static_cast<size_t>(channels)] + coeff * s1 - s2;
            s2 = s1;
            s1 = v;
        }
        // Goertzel power of this one frequency, scaled so that a pure sine at it gives about 1:
        // with amplitude A over N samples, both the power and the divisor come to A² x N² / 4.
        const double share = (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (energy * static_cast<double>(frames) / 2.0);
        if (share > bestShare) {
            bestShare = share;
            best = s;
        }
    }
    return best;
}

void ToneEncoder::setSteps(double stepHz, int steps)
{
    m_stepHz = stepHz;
    m_steps = steps > 1 ? steps : 1;
}

std::vector<uint8_t> ToneEncoder::nextFrame()
{
    if (m_ctx == nullptr)
        return {};
    // The encoder may take in several frames before its first packet, so each EAGAIN feeds one
    // more frame and tries again, within a fixed limit.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int r = avcodec_receive_packet(m_ctx, m_packet);
        if (r == 0) {
            std::vector<uint8_t> out = adtsHeader(m_rate, m_channels, static_cast<size_t>(m_packet->size));
            out.insert(out.end(), m_packet->data, m_packet->data + m_packet->size);
            av_packet_unref(m_packet);
            return out;
        }
        if (r != AVERROR(EAGAIN))
            return {};
        // The encoder may still hold a reference to the samples sent last, which must not be
        // overwritten.
        if (av_frame_make_writable(m_frame) < 0)
            return {};
        const double step = toneFrequency(m_toneHz, m_stepHz, m_steps, m_sampleIndex / m_frameSize) / m_rate;
        for (int i = 0; i < m_frameSize; ++i) {
            const auto v = m_amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * m_phase));
            for (int c = 0; c < m_channels; ++c)
                reinterpret_cast<float *>(m_frame->data[c])[i] = v;
            m_phase += step;
            // Dropping whole cycles keeps the phase in 0 to 1, so precision does not fade in a
            // long run. At 1000 Hz and 48000 samples a second, each sample adds 1/48.
            m_phase -= std::floor(m_phase);
        }
        m_frame->pts = m_sampleIndex;
        m_sampleIndex += m_frameSize;
        if (avcodec_send_frame(m_ctx, m_frame) < 0)
            return {};
    }
    return {};
}

} // namespace peer
