// Random bytes as a video access unit: the NAL unit scan, the SPS reader (also on every SPS the
// scan finds), the size rules, and the decoder with the picture checks behind it. Decoders live
// across inputs, so sequences of units reach their later states too.
//
// A few decoders are kept, one per picture size a stream last announced, and a unit whose SPS names
// a size goes to that size's decoder (decode_newstream still sees every SPS, and a decoder taken over
// for another size is restarted by it). With a single decoder nearly every input that carried an SPS
// named another size than the one before and started a new decoder: contexts, tables, picture pools
// and slice threads, about a megabyte and a half of fresh zeroed memory, two thirds of the target's
// time. Kept per size, the same number of runs costs a quarter less CPU and reaches more of the
// decoder.

#include "decode_api.h"

#include "support/fuzz_flags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void checkPicture(std::shared_ptr<const UC::DecodedFrame> frame)
{
    // A delivered picture must be within bounds and its planes readable to the last row.
    if (!UC::videoSizeAcceptable(frame->width, frame->height))
        std::abort();
    volatile uint8_t sink = 0;
    sink = sink + frame->planes[0][std::size_t(frame->height - 1) * frame->strides[0] + frame->width - 1];
    sink = sink + frame->planes[1][std::size_t(frame->chromaHeight - 1) * frame->strides[1] + frame->chromaWidth - 1];
    sink = sink + frame->planes[2][std::size_t(frame->chromaHeight - 1) * frame->strides[2] + frame->chromaWidth - 1];
}

struct SizedDecoder
{
    int width = -1;
    int height = -1;
    uint64_t lastUse = 0;
    std::unique_ptr<UC::VideoDecoder> decoder;
};

constexpr std::size_t kDecoders = 4;
std::array<SizedDecoder, kDecoders> g_decoders;
SizedDecoder *g_current = nullptr;
uint64_t g_clock = 0;

// The decoder for a stream of this size: the one that has it, else the one used longest ago.
SizedDecoder &decoderFor(int width, int height)
{
    SizedDecoder *pick = &g_decoders[0];
    for (SizedDecoder &d : g_decoders) {
        if (d.decoder && d.width == width && d.height == height)
            return d;
        if (!d.decoder || (pick->decoder && d.lastUse < pick->lastUse))
            pick = &d;
    }
    if (!pick->decoder)
        pick->decoder = std::make_unique<UC::VideoDecoder>(checkPicture);
    pick->width = width;
    pick->height = height;
    return *pick;
}

} // namespace

// libavcodec reports every broken unit on stderr, about six lines for each input here: a write call per
// line, and a ten-minute campaign left a log of a hundred megabytes in which libFuzzer's own lines were
// lost. Only its fatal messages are shown.
//
// libFuzzer's leak check after each input is off: the kept decoders grow (new contexts, tables and
// picture pools) in most inputs, so nearly every input had more allocations than frees, and libFuzzer
// ran it a second time and then scanned the whole heap for unreachable blocks, a third of the target's
// CPU. Memory lost for good is still reported when the run ends, as LeakSanitizer always does.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QvFuzz::preferFuzzerFlags(argc, argv, {"-detect_leaks=0"});
    av_log_set_level(AV_LOG_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    int w = 0;
    int h = 0;
    UC::getESresolution(data, size, w, h);
    if (w > UC::kMaxVideoWidth || h > UC::kMaxVideoHeight || w < 0 || h < 0)
        std::abort();

    const UC::AccessUnitInfo info = UC::inspectAccessUnit(data, size);
    if (info.sps != nullptr) {
        if (info.sps < data || info.sps + info.spsLen > data + size)
            std::abort();
        UC::getESresolution(info.sps, info.spsLen, w, h);
        // An unreadable SPS (0 x 0) changes nothing: the unit goes where the stream is.
        if (w > 0 && h > 0)
            g_current = &decoderFor(w, h);
    }
    if (g_current == nullptr)
        g_current = &decoderFor(0, 0);
    g_current->lastUse = ++g_clock;
    UC::VideoDecoder &decoder = *g_current->decoder;
    if (info.sps != nullptr)
        decoder.decode_newstream(w, h);
    UC::VideoUnitInfo unit;
    decoder.decode_render(data, size, unit);
    if (size > 0 && data[0] == 0xFF)
        decoder.decode_exit(); // now and then start over
    return 0;
}
