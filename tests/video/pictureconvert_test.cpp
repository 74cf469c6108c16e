// Pictures turned into a window's pixels at another size: the resampling checked against what bilinear
// resampling must give on a ramp (exact up to rounding), and the colours of a smooth colourful picture
// against libswscale's own scaling of it, for shrinking, growing, odd sizes and tiny pictures.

#include "decodedframe.h"
#include "pictureconvert.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct SizeCase
{
    const char *name;
    int sourceWidth, sourceHeight;
    int width, height;
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

const SizeCase kSizes[] = {
    {"Shrink1080pTo1280x800", 1920, 1080, 1280, 800},
    {"Grow180pTo1080p", 320, 180, 1920, 1080},
    {"OddSizes", 1279, 719, 641, 479},
    {"QuarterOf2160p", 3840, 2160, 960, 540},
    {"OneMacroblock", 16, 16, 37, 23},
    {"OneRowHigh", 64, 36, 64, 1},
};

// The luma a bilinear resampling with sample centres aligned gives at target sample i of a source ramp
// whose sample k has the value ramp(k).
template <typename Ramp>
double resampledRamp(int i, int source, int target, Ramp ramp)
{
    const double at = std::clamp((i + 0.5) * source / target - 0.5, 0.0, double(source - 1));
    const int k = std::min(int(at), source - 1);
    const double w = at - k;
    return k + 1 < source ? ramp(k) * (1 - w) + ramp(k + 1) * w : ramp(k);
}

// Grey limited-range luma to its full-range level, as the conversion shows it.
double greyLevel(double luma)
{
    return std::clamp((luma - 16) * 255.0 / 219.0, 0.0, 255.0);
}

std::vector<uint32_t> convert(const UC::DecodedFrame &frame, int width, int height)
{
    std::vector<uint32_t> pixels(std::size_t(width) * std::size_t(height) + 8, 0xdeadbeef);
    UC::PictureConverter converter;
    EXPECT_TRUE(converter.convert(frame, reinterpret_cast<uint8_t *>(pixels.data()), width * 4, width, height));
    // Nothing written past the picture.
    for (std::size_t i = pixels.size() - 8; i < pixels.size(); ++i)
        EXPECT_EQ(pixels[i], 0xdeadbeefu);
    pixels.resize(pixels.size() - 8);
    return pixels;
}

class PictureConverterSizes : public ::testing::TestWithParam<SizeCase>
{
};

// A ramp across, then one down, in grey: every target pixel is where bilinear resampling puts it.
TEST_P(PictureConverterSizes, RampsLandWhereBilinearResamplingPutsThem)
{
    const SizeCase c = GetParam();
    for (const bool across : {true, false}) {
        SCOPED_TRACE(across ? "ramp across" : "ramp down");
        auto frame = UC::DecodedFrame::allocateI420(c.sourceWidth, c.sourceHeight);
        ASSERT_TRUE(frame);
        const int length = across ? c.sourceWidth : c.sourceHeight;
        const auto ramp = [length](int k) { return 16.0 + (length > 1 ? 219.0 * k / (length - 1) : 0.0); };
        for (int y = 0; y < c.sourceHeight; ++y)
            for (int x = 0; x < c.sourceWidth; ++x)
                frame->writablePlane(0)[std::size_t(y) * frame->strides[0] + x] =
                    uint8_t(std::lround(ramp(across ? x : y)));
        std::fill(frame->writablePlane(1), frame->writablePlane(1) + 2 * frame->chromaWidth * frame->chromaHeight,
                  uint8_t(128));
        const std::vector<uint32_t> pixels = convert(*frame, c.width, c.height);
        int worst = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const double luma = across ? resampledRamp(x, c.sourceWidth, c.width, ramp)
                                           : resampledRamp(y, c.sourceHeight, c.height, ramp);
                const int want = int(std::lround(greyLevel(luma)));
                const uint32_t got = pixels[std::size_t(y) * c.width + x];
                for (const int channel : {int(got >> 16) & 255, int(got >> 8) & 255, int(got) & 255})
                    worst = std::max(worst, std::abs(channel - want));
            }
        // Rounding: the source ramp, the resampling and the conversion each round once.
        EXPECT_LE(worst, 3);
    }
}

// A smooth colourful picture: the colours are those of libswscale scaling and converting it alone.
TEST_P(PictureConverterSizes, ColoursMatchLibswscaleScalingAlone)
{
    const SizeCase c = GetParam();
    auto frame = UC::DecodedFrame::allocateI420(c.sourceWidth, c.sourceHeight);
    ASSERT_TRUE(frame);
    const double pi = std::acos(-1.0);
    for (int y = 0; y < c.sourceHeight; ++y)
        for (int x = 0; x < c.sourceWidth; ++x)
            frame->writablePlane(0)[std::size_t(y) * frame->strides[0] + x] = uint8_t(std::lround(
                126 + 100 * std::sin(2 * pi * x / std::max(c.sourceWidth, 2)) * std::cos(pi * y / std::max(c.sourceHeight, 2))));
    // Smooth: at most 4 levels from one chroma sample to the next.
    uint8_t *cb = frame->writablePlane(1);
    uint8_t *cr = frame->writablePlane(2);
    const int cw = frame->chromaWidth;
    const int ch = frame->chromaHeight;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            cb[std::size_t(y) * frame->strides[1] + x] = uint8_t(64 + std::min(128, 4 * cw) * x / cw);
            cr[std::size_t(y) * frame->strides[2] + x] = uint8_t(192 - std::min(128, 4 * ch) * y / ch);
        }
    const std::vector<uint32_t> pixels = convert(*frame, c.width, c.height);

    std::vector<uint32_t> reference(std::size_t(c.width) * std::size_t(c.height));
    SwsContext *sws = sws_getContext(c.sourceWidth, c.sourceHeight, AV_PIX_FMT_YUV420P, c.width, c.height,
                                     AV_PIX_FMT_RGB32, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const int *coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    uint8_t *target[4] = {reinterpret_cast<uint8_t *>(reference.data()), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {c.width * 4, 0, 0, 0};
    ASSERT_EQ(sws_scale(sws, frame->planes, frame->strides, 0, c.sourceHeight, target, targetStrides), c.height);
    sws_freeContext(sws);

    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        for (const int shift : {16, 8, 0}) {
            const int d = std::abs(int(pixels[i] >> shift & 255) - int(reference[i] >> shift & 255));
            total += d;
            worst = std::max(worst, d);
        }
    // Both are bilinear; they differ in where chroma samples sit and in rounding, not in what is shown.
    EXPECT_LT(total / (3.0 * double(pixels.size())), 3.0);
    EXPECT_LE(worst, 24);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureConverterSizes, ::testing::ValuesIn(kSizes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
