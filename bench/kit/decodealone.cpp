#include "decodealone.h"

#include "decode_api.h"
#include "decodedframe.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <sys/resource.h>

namespace benchkit {

DecodeAlone::DecodeAlone()
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_ctx = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (codec == nullptr || m_ctx == nullptr || m_packet == nullptr || m_frame == nullptr)
        return;
    UC::configureVideoDecoderContext(m_ctx);
    m_open = avcodec_open2(m_ctx, codec, nullptr) == 0;
}

DecodeAlone::~DecodeAlone()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
}

double DecodeAlone::run(const std::vector<std::vector<uint8_t>> &units, std::size_t begin, std::size_t end,
                        long long &frames)
{
    const double t0 = UC::steadySeconds();
    if (!m_open)
        return 0.0;
    for (std::size_t i = begin; i < end && i < units.size(); ++i) {
        m_packet->data = const_cast<uint8_t *>(units[i].data());
        m_packet->size = int(units[i].size());
        avcodec_send_packet(m_ctx, m_packet);
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            frames++;
            av_frame_unref(m_frame);
        }
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    return UC::steadySeconds() - t0;
}

double processCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace benchkit
