#pragma once
// UC::PictureConverter: turns decoded pictures into a window's 32-bit pixels on the processor, scaled to
// any size, for drawing where no graphics processor does the conversion. The pixels are 0xffRRGGBB words in
// native byte order (a QImage of Format_RGB32). The colour conversion uses the matrix and range the
// picture declares; the scaling is bilinear (4:2:0 pictures: our own SIMD resampling, then libswscale converts
// the colours; others: libswscale's fast bilinear scaling). libswscale is loaded on first use (the
// media side's libraries are not linked); without it nothing converts and convert() says so.
//
// Threads: one converter per thread; convert() may be called from any one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

namespace UC {

struct DecodedFrame;

class PictureConverter
{
public:
    PictureConverter();
    ~PictureConverter();
    PictureConverter(const PictureConverter &) = delete;
    PictureConverter &operator=(const PictureConverter &) = delete;

    // Converts the whole picture into width x height pixels at `pixels` (rows `stride` bytes apart).
    // False, with nothing written, for an unusable picture or target or when the library is missing.
    bool convert(const DecodedFrame &frame, uint8_t *pixels, int stride, int width, int height);

    // Loads the library now, ahead of the first picture; false when it cannot be (see loadError()).
    static bool loadLibrary();
    // Why the library could not be loaded (empty when it was, or was not yet tried).
    static std::string loadError();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace UC
