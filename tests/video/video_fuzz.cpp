// Random bytes as a video access unit: the NAL unit scan, the SPS reader (also on every SPS the
// scan finds), the size rules, and the decoder with the picture checks behind it. The decoder
// lives across inputs, so sequences of units reach its later states too.

#include "decode_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static UC::VideoDecoder decoder([](std::shared_ptr<const UC::DecodedFrame> frame) {
        // A delivered picture must be within bounds and its planes readable to the last row.
        if (!UC::videoSizeAcceptable(frame->width, frame->height))
            std::abort();
        volatile uint8_t sink = 0;
        sink = sink + frame->planes[0][std::size_t(frame->height - 1) * frame->strides[0] + frame->width - 1];
        sink = sink + frame->planes[1][std::size_t(frame->chromaHeight - 1) * frame->strides[1] + frame->chromaWidth - 1];
        sink = sink + frame->planes[2][std::size_t(frame->chromaHeight - 1) * frame->strides[2] + frame->chromaWidth - 1];
    });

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
        decoder.decode_newstream(w, h);
    }
    UC::VideoUnitInfo unit;
    decoder.decode_render(data, size, unit);
    if (size > 0 && data[0] == 0xFF)
        decoder.decode_exit(); // now and then start over
    return 0;
}
