// Video decode on libavcodec, and the H.264 stream helpers of the video renderer.

#include "decode_api.h"

#include "enginecore.h"
#include "medialibs.h"
#include "misc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <sys/prctl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace UC {

// ---- Annex-B helpers ----

namespace {

// Offset of the next 00 00 01 at or after from, or len. Every start code ends in a 01 byte, which is
// rare in coded data: memchr (vectorised) finds the candidates and only they are checked.
std::size_t findStartCode(const uint8_t *data, std::size_t len, std::size_t from)
{
    std::size_t i = from + 2; // where the 01 of a start code at from would sit
    while (i < len) {
        const auto *one = static_cast<const uint8_t *>(std::memchr(data + i, 1, len - i));
        if (one == nullptr)
            return len;
        i = std::size_t(one - data);
        if (data[i - 1] == 0 && data[i - 2] == 0)
            return i - 2;
        ++i;
    }
    return len;
}

} // namespace

void forEachNalUnit(const uint8_t *data, std::size_t len,
                    const std::function<bool(int, const uint8_t *, std::size_t)> &fn)
{
    if (data == nullptr)
        return;
    std::size_t sc = findStartCode(data, len, 0);
    while (sc < len) {
        const std::size_t begin = sc + 3;
        const std::size_t next = findStartCode(data, len, begin);
        std::size_t end = next;
        // Zero bytes before the next start code (its leading zero, trailing_zero_8bits) are not
        // part of this NAL unit.
        while (end > begin && data[end - 1] == 0)
            --end;
        if (end > begin && !fn(data[begin] & 0x1F, data + begin, end - begin))
            return;
        sc = next;
    }
}

AccessUnitInfo inspectAccessUnit(const uint8_t *data, std::size_t len)
{
    AccessUnitInfo info;
    forEachNalUnit(data, len, [&info](int type, const uint8_t *nal, std::size_t nalLen) {
        switch (type) {
        case 7:
            if (!info.hasSps) {
                info.sps = nal;
                info.spsLen = nalLen;
            }
            info.hasSps = true;
            break;
        case 8:
            info.hasPps = true;
            break;
        case 5:
            info.hasIdr = true;
            break;
        default:
            break;
        }
        return true;
    });
    return info;
}

// ---- Sequence parameter set reader ----

namespace {

const uint32_t i_mask[33] = {
    0x00,       0x01,       0x03,       0x07,       0x0f,       0x1f,       0x3f,
    0x7f,       0xff,       0x1ff,      0x3ff,      0x7ff,      0xfff,      0x1fff,
    0x3fff,     0x7fff,     0xffff,     0x1ffff,    0x3ffff,    0x7ffff,    0xfffff,
    0x1fffff,   0x3fffff,   0x7fffff,   0xffffff,   0x1ffffff,  0x3ffffff,  0x7ffffff,
    0xfffffff,  0x1fffffff, 0x3fffffff, 0x7fffffff, 0xffffffff};

bool _bs_eof(const tag_bs_s *s) { return s->p >= s->p_end; }

uint32_t _bs_read(tag_bs_s *s, int count)
{
    if (count < 1)
        return 0;
    if (count > 32)
        count = 32;
    uint32_t result = 0;
    while (count > 0 && !_bs_eof(s)) {
        const int shr = s->i_left - count;
        if (shr >= 0) {
            // The rest fits in the current byte.
            result |= (uint32_t(*s->p) >> shr) & i_mask[count];
            s->i_left -= count;
            if (s->i_left == 0) {
                s->p++;
                s->i_left = 8;
            }
            return result;
        }
        // Take what is left of this byte and go on with the next.
        result |= (uint32_t(*s->p) & i_mask[s->i_left]) << -shr;
        count -= s->i_left;
        s->p++;
        s->i_left = 8;
    }
    return result;
}

uint32_t _bs_read1(tag_bs_s *s) { return _bs_read(s, 1); }

void _bs_skip(tag_bs_s *s, int count)
{
    while (count > 0 && !_bs_eof(s)) {
        const int step = count < s->i_left ? count : s->i_left;
        s->i_left -= step;
        count -= step;
        if (s->i_left == 0) {
            s->p++;
            s->i_left = 8;
        }
    }
}

// Exp-Golomb code; 64-bit so that 32 leading zeros cannot overflow.
uint64_t _bs_read_ue(tag_bs_s *s)
{
    int zeros = 0;
    while (zeros < 32 && !_bs_eof(s) && _bs_read1(s) == 0)
        zeros++;
    return (uint64_t(1) << zeros) - 1 + _bs_read(s, zeros);
}

void _scaling_list(tag_bs_s *s, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const uint64_t k = _bs_read_ue(s);
            // se(v) mapping of the code number.
            const int64_t delta = (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
            next = int(((last + delta) % 256 + 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
}

} // namespace

int CSPSReader::Do_Read_SPS(tag_bs_s *s, int *width, int *height)
{
    const std::size_t len = std::size_t(s->p_end - s->p);
    if (len >= 5 && s->p[0] == 0 && s->p[1] == 0 && s->p[2] == 0 && s->p[3] == 1) {
        s->p += 4;
    } else if (len < 2 || ((s->p[0] << 8) | s->p[1]) < 4) {
        return -1;
    }
    const int nalHeader = int(_bs_read(s, 8));
    if ((nalHeader & 0x1F) != 7)
        return -2;

    const uint32_t profile_idc = _bs_read(s, 8);
    _bs_read1(s); // constraint_set0_flag
    _bs_read1(s); // constraint_set1_flag
    _bs_read1(s); // constraint_set2_flag
    _bs_skip(s, 5);
    _bs_read(s, 8); // level_idc
    const uint64_t id = _bs_read_ue(s);
    if (id > 31)
        return -1;

    if (profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144) {
        const uint64_t chroma_format_idc = _bs_read_ue(s);
        if (chroma_format_idc > 3)
            return -1;
        if (chroma_format_idc == 3)
            _bs_read1(s); // separate_colour_plane_flag
        _bs_read_ue(s);   // bit_depth_luma_minus8
        _bs_read_ue(s);   // bit_depth_chroma_minus8
        _bs_read1(s);     // qpprime_y_zero_transform_bypass_flag
        if (_bs_read1(s)) { // seq_scaling_matrix_present_flag
            const int lists = chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (_bs_read1(s))
                    _scaling_list(s, i < 6 ? 16 : 64);
            }
        }
    }

    _bs_read_ue(s); // log2_max_frame_num_minus4
    const uint64_t poc_type = _bs_read_ue(s);
    if (poc_type == 0) {
        _bs_read_ue(s); // log2_max_pic_order_cnt_lsb_minus4
    } else if (poc_type == 1) {
        _bs_read1(s);   // delta_pic_order_always_zero_flag
        _bs_read_ue(s); // offset_for_non_ref_pic (se, same code length)
        _bs_read_ue(s); // offset_for_top_to_bottom_field
        uint64_t cycle = _bs_read_ue(s);
        if (cycle > 256)
            cycle = 256;
        for (uint64_t i = 0; i < cycle; ++i)
            _bs_read_ue(s); // offset_for_ref_frame[i]
    } else if (poc_type != 2) {
        return -1;
    }

    _bs_read_ue(s); // max_num_ref_frames
    _bs_read1(s);   // gaps_in_frame_num_value_allowed_flag
    const uint64_t wMbs = _bs_read_ue(s) + 1;
    const uint64_t hMapUnits = _bs_read_ue(s) + 1;
    // The size drives buffers and textures further on: refuse what no stream of ours can have.
    if (wMbs * 16 > uint64_t(kMaxVideoWidth) || hMapUnits * 16 > uint64_t(kMaxVideoHeight))
        return -1;
    *width = int(wMbs * 16);
    *height = int(hMapUnits * 16);
    return int(id);
}

int getESresolution(const uint8_t *data, std::size_t len, int &width, int &height)
{
    width = height = 0;
    if (data == nullptr || len == 0)
        return -1;
    // Remove emulation-prevention bytes (00 00 03 -> 00 00); the fields we read lie well inside
    // the first few hundred bytes.
    constexpr std::size_t kMaxSps = 4096;
    std::vector<uint8_t> rbsp;
    rbsp.reserve(len < kMaxSps ? len : kMaxSps);
    int zeros = 0;
    for (std::size_t i = 0; i < len && rbsp.size() < kMaxSps; ++i) {
        const uint8_t b = data[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    tag_bs_s s{rbsp.data(), rbsp.data(), rbsp.data() + rbsp.size(), 8};
    int w = 0;
    int h = 0;
    const int result = CSPSReader::Do_Read_SPS(&s, &w, &h);
    if (result == 0) {
        width = w;
        height = h;
    }
    return result;
}

// ---- Decoder ----

namespace {

// Largest access unit handed to the decoder (the video channel's packets are at most 2 MiB).
constexpr std::size_t kMaxUnitBytes = 8u << 20;

bool usablePixelFormat(const media::Codec &av, int format, int &chromaShiftW, int &chromaShiftH)
{
    const AVPixFmtDescriptor *d = av.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (d == nullptr || d->nb_components != 3 || (d->flags & AV_PIX_FMT_FLAG_RGB) ||
        !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return false;
    for (int c = 0; c < 3; ++c) {
        if (d->comp[c].depth != 8 || d->comp[c].plane != c || d->comp[c].step != 1)
            return false;
    }
    if (d->log2_chroma_w > 1 || d->log2_chroma_h > 1)
        return false;
    chromaShiftW = d->log2_chroma_w;
    chromaShiftH = d->log2_chroma_h;
    return true;
}

} // namespace

void configureVideoDecoderContext(AVCodecContext *ctx)
{
    // Every picture leaves with its own access unit: no frame threads (they delay output by one
    // picture per thread), no reordering delay.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = 2;
}

VideoDecoder::VideoDecoder(FrameSink sink) : m_sink(std::move(sink)) {}

VideoDecoder::~VideoDecoder()
{
    // Nothing was made unless the libraries were loaded.
    if (m_av == nullptr)
        return;
    m_av->avcodec_free_context(&m_ctx);
    m_av->av_packet_free(&m_packet);
    m_av->av_frame_free(&m_frame);
    m_av->av_buffer_unref(&m_unitBuffer);
}

bool VideoDecoder::open()
{
    if (m_ctx != nullptr)
        return true;
    if (m_av == nullptr) {
        m_av = media::codec();
        if (m_av == nullptr) {
            if (!m_loggedUnavailable) {
                m_loggedUnavailable = true;
                writeToLog("Video Decompression Session Create: \t %s (%s)\n", "failed...",
                           media::loadError().c_str());
            }
            return false;
        }
    }
    const AVCodec *codec = m_av->avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        writeToLog("Video Decompression Session Create: \t %s\n", "failed...");
        return false;
    }
    if (m_packet == nullptr)
        m_packet = m_av->av_packet_alloc();
    if (m_frame == nullptr)
        m_frame = m_av->av_frame_alloc();
    m_ctx = m_av->avcodec_alloc_context3(codec);
    if (m_ctx == nullptr || m_packet == nullptr || m_frame == nullptr) {
        m_av->avcodec_free_context(&m_ctx);
        writeToLog("Video Decompression Session Create: \t %s\n", "failed...");
        return false;
    }
    configureVideoDecoderContext(m_ctx);
    // libavcodec starts its slice threads while it opens; they take the name the opening thread has then.
    char ownName[16] = {};
    ::prctl(PR_GET_NAME, ownName, 0, 0, 0);
    nameThisThread("qv-video-slice");
    const int status = m_av->avcodec_open2(m_ctx, codec, nullptr);
    nameThisThread(ownName);
    if (status < 0) {
        m_av->avcodec_free_context(&m_ctx);
        writeToLog("Video Decompression Session Create: \t %s\n", "failed...");
        writeToLog("\t\t VTD ERROR type: %d\n", status);
        return false;
    }
    m_pictures = 0;
    writeToLog("Video Decompression Session Create: \t %s\n", "successful!");
    return true;
}

void VideoDecoder::closeContext()
{
    if (m_av != nullptr)
        m_av->avcodec_free_context(&m_ctx);
}

int VideoDecoder::decode_exit()
{
    closeContext();
    writeToLog("--- decoder exit ok.\n");
    return 0;
}

int VideoDecoder::decode_newstream(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0; // unreadable SPS: nothing to adapt to
    const int srcW = get_src_screen_width();
    const int srcH = get_src_screen_height();
    if (srcW > 0 && width - srcW >= 1 && width - srcW <= 15)
        width = srcW;
    if (height == 1088)
        height = 1080;
    else if (srcH > 0 && height - srcH >= 1 && height - srcH <= 15)
        height = srcH;
    if (width == m_textureWidth && height == m_textureHeight)
        return 0;
    closeContext();
    writeToLog("--- decoder exit ok.\n");
    m_textureWidth = width;
    m_textureHeight = height;
    writeToLog("--- decoder init ok.\n");
    return 0;
}

int VideoDecoder::decode_render(const uint8_t *data, std::size_t len, const VideoUnitInfo &info)
{
    if (data == nullptr || len == 0 || len > kMaxUnitBytes)
        return -1;
    if (!open())
        return -1;
    // The unit is copied into our own buffer, so the caller may reuse its memory as soon as this
    // returns. The buffer is reused while the decoder holds no reference to it (it keeps none after a
    // unit in low delay) and grows to the largest unit; the padding libavcodec's readers may touch
    // stays zero.
    const std::size_t needed = len + AV_INPUT_BUFFER_PADDING_SIZE;
    if (m_unitBuffer == nullptr || !m_av->av_buffer_is_writable(m_unitBuffer) || m_unitBuffer->size < needed) {
        const std::size_t capacity = std::max(needed, m_unitBuffer != nullptr ? m_unitBuffer->size : 0);
        m_av->av_buffer_unref(&m_unitBuffer);
        m_unitBuffer = m_av->av_buffer_alloc(capacity);
        if (m_unitBuffer == nullptr)
            return -1;
    }
    std::memcpy(m_unitBuffer->data, data, len);
    std::memset(m_unitBuffer->data + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    const int64_t pts = m_unitCounter++;
    m_info[pts % kInfoRing] = info;
    m_av->av_packet_unref(m_packet);
    m_packet->buf = m_av->av_buffer_ref(m_unitBuffer);
    if (m_packet->buf == nullptr)
        return -1;
    m_packet->data = m_unitBuffer->data;
    m_packet->size = int(len);
    m_packet->pts = pts;
    m_packet->dts = pts;
    int status = m_av->avcodec_send_packet(m_ctx, m_packet);
    if (status == AVERROR(EAGAIN)) {
        // Pictures are waiting (cannot happen in low delay, but never lose the unit).
        receiveAll();
        status = m_av->avcodec_send_packet(m_ctx, m_packet);
    }
    m_av->av_packet_unref(m_packet);
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        m_av->av_strerror(status, text, sizeof text);
        writeToLog("Decompressed error: %d (%s)\n", status, text);
        return -1;
    }
    return receiveAll();
}

int VideoDecoder::receiveAll()
{
    int result = 0;
    for (;;) {
        const int status = m_av->avcodec_receive_frame(m_ctx, m_frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return result;
        if (status < 0) {
            writeToLog("Decompressed error: %d\n", status);
            return -1;
        }
        if (!deliver(m_frame))
            result = -1;
        m_av->av_frame_unref(m_frame);
    }
}

bool VideoDecoder::deliver(AVFrame *frame)
{
    int shiftW = 0;
    int shiftH = 0;
    if (!videoSizeAcceptable(frame->width, frame->height) ||
        !usablePixelFormat(*m_av, frame->format, shiftW, shiftH)) {
        if (!m_loggedFormat) {
            m_loggedFormat = true;
            const char *name = m_av->av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
            writeToLog("Video error: picture %dx%d %s refused\n", frame->width, frame->height,
                       name ? name : "?");
        }
        return false;
    }
    AVFrame *kept = m_av->av_frame_clone(frame);
    if (kept == nullptr)
        return false;
    auto out = std::make_shared<DecodedFrame>();
    // The picture may outlive the decoder; the libraries stay loaded for the life of the process.
    out->storage = std::shared_ptr<const void>(kept, [av = m_av](const void *p) {
        AVFrame *f = static_cast<AVFrame *>(const_cast<void *>(p));
        av->av_frame_free(&f);
    });
    out->width = kept->width;
    out->height = kept->height;
    out->chromaWidth = -((-kept->width) >> shiftW);
    out->chromaHeight = -((-kept->height) >> shiftH);
    for (int i = 0; i < 3; ++i) {
        out->planes[i] = kept->data[i];
        out->strides[i] = kept->linesize[i];
    }
    switch (kept->colorspace) {
    case AVCOL_SPC_BT709:
        out->matrix = DecodedFrame::Matrix::Bt709;
        break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        out->matrix = DecodedFrame::Matrix::Bt601;
        break;
    default:
        out->matrix = kept->height >= 720 ? DecodedFrame::Matrix::Bt709 : DecodedFrame::Matrix::Bt601;
        break;
    }
    out->fullRange = kept->color_range == AVCOL_RANGE_JPEG || kept->format == AV_PIX_FMT_YUVJ420P ||
                     kept->format == AV_PIX_FMT_YUVJ422P || kept->format == AV_PIX_FMT_YUVJ444P;
    const int64_t pts = kept->pts != AV_NOPTS_VALUE ? kept->pts : kept->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && pts >= 0 && pts < m_unitCounter && m_unitCounter - pts <= kInfoRing) {
        const VideoUnitInfo &info = m_info[pts % kInfoRing];
        out->sequence = info.sequence;
        out->sendTime = info.sendTime;
        out->receiptTime = info.receiptTime;
    }
    out->frameNumber = ++m_pictures;
    out->decodedTime = steadySeconds();
    if (m_sink)
        m_sink(std::move(out));
    return true;
}

} // namespace UC
