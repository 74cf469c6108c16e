#include "pictureconvert.h"

#include "decodedframe.h"
#include "medialibs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace UC {

namespace {

// Bilinear resampling along one axis, from `source` samples to `target`, sample centres aligned: for each
// target sample the first of the two source samples it lies between and the second one's weight out of 256.
// The first is never the last source sample (its weight goes to the second then), so both are always inside.
struct Axis
{
    int source = 0;
    int target = 0;
    std::vector<int32_t> first;
    std::vector<int16_t> weights; // per target sample: 256 - w, w (the pairs a 16-bit multiply-add takes)

    void plan(int from, int to)
    {
        if (from == source && to == target)
            return;
        source = from;
        target = to;
        first.resize(std::size_t(to));
        weights.resize(2 * std::size_t(to));
        for (int i = 0; i < to; ++i) {
            const int64_t at = (int64_t(2 * i + 1) * from * 256) / (2 * int64_t(to)) - 128;
            int index = int(std::max<int64_t>(at, 0) >> 8);
            int w = int(std::max<int64_t>(at, 0) & 255);
            if (index >= from - 1) {
                index = from - 2;
                w = 256;
            }
            first[std::size_t(i)] = index;
            weights[2 * std::size_t(i)] = int16_t(256 - w);
            weights[2 * std::size_t(i) + 1] = int16_t(w);
        }
    }
};

// out[i] = a[i] + (b[i] - a[i]) * w / 256, rounded, for n samples.
void blendRows(const uint8_t *a, const uint8_t *b, int w, int n, uint8_t *out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i wa = _mm_set1_epi16(short(256 - w));
    const __m128i wb = _mm_set1_epi16(short(w));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), wa),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), wb));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), wa),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), wb));
        lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i)
        out[i] = uint8_t((a[i] * (256 - w) + b[i] * w + 128) >> 8);
}

// One row resampled across: the two neighbours of each target sample side by side (`pairs`), then weighed.
void resampleRow(const uint8_t *row, const Axis &x, uint16_t *pairs, uint8_t *out)
{
    const int n = x.target;
    const int32_t *first = x.first.data();
    const int16_t *weights = x.weights.data();
    for (int i = 0; i < n; ++i)
        std::memcpy(pairs + i, row + first[i], 2);
    int i = 0;
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi32(128);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + i));
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(both, zero),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + 2 * i)));
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(both, zero),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + 2 * i + 8)));
        lo = _mm_srli_epi32(_mm_add_epi32(lo, half), 8);
        hi = _mm_srli_epi32(_mm_add_epi32(hi, half), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
    }
#endif
    for (; i < n; ++i) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(pairs + i);
        out[i] = uint8_t((p[0] * weights[2 * i] + p[1] * weights[2 * i + 1] + 128) >> 8);
    }
}

// A plane resampled to x.target by y.target samples: down each column first (two rows blended into `row`),
// then across.
void resamplePlane(const uint8_t *plane, int stride, const Axis &x, const Axis &y, uint8_t *row, uint16_t *pairs,
                   uint8_t *out, int outStride)
{
    for (int r = 0; r < y.target; ++r) {
        const uint8_t *above = plane + std::size_t(y.first[std::size_t(r)]) * std::size_t(stride);
        const int w = y.weights[2 * std::size_t(r) + 1];
        const uint8_t *source = above;
        if (w == 256) {
            source = above + stride;
        } else if (w != 0) {
            blendRows(above, above + stride, w, x.source, row);
            source = row;
        }
        resampleRow(source, x, pairs, out + std::size_t(r) * std::size_t(outStride));
    }
}

// The planar layout of a picture from the size of its chroma planes; AV_PIX_FMT_NONE for any other.
AVPixelFormat planarFormat(const DecodedFrame &f)
{
    const int halfWidth = (f.width + 1) / 2;
    const int halfHeight = (f.height + 1) / 2;
    if (f.chromaWidth == halfWidth && f.chromaHeight == halfHeight)
        return AV_PIX_FMT_YUV420P;
    if (f.chromaWidth == halfWidth && f.chromaHeight == f.height)
        return AV_PIX_FMT_YUV422P;
    if (f.chromaWidth == f.width && f.chromaHeight == f.height)
        return AV_PIX_FMT_YUV444P;
    return AV_PIX_FMT_NONE;
}

} // namespace

struct PictureConverter::State
{
    SwsContext *context = nullptr;
    // The colour details last given to `context` (they stay with it while it is reused).
    int matrix = -1;
    int fullRange = -1;
    // 4:2:0 pictures of another size are resampled here first, then only their colours are converted
    // (libswscale's own scaling of them costs more than the two together).
    Axis lumaX, lumaY, chromaX, chromaY;
    std::vector<uint8_t> resampled; // Y', Cb, Cr planes at the target size
    std::vector<uint8_t> row;       // a blended source row
    std::vector<uint16_t> pairs;
    const uint8_t *planes[3] = {nullptr, nullptr, nullptr}; // into `resampled`
    int strides[3] = {0, 0, 0};

    // The 4:2:0 picture resampled to width x height into `planes`.
    void resample(const DecodedFrame &frame, int width, int height)
    {
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        lumaX.plan(frame.width, width);
        lumaY.plan(frame.height, height);
        chromaX.plan(frame.chromaWidth, chromaWidth);
        chromaY.plan(frame.chromaHeight, chromaHeight);
        const std::size_t lumaSize = std::size_t(width) * std::size_t(height);
        const std::size_t chromaSize = std::size_t(chromaWidth) * std::size_t(chromaHeight);
        resampled.resize(lumaSize + 2 * chromaSize);
        row.resize(std::size_t(frame.width));
        pairs.resize(std::size_t(width));
        uint8_t *out[3] = {resampled.data(), resampled.data() + lumaSize, resampled.data() + lumaSize + chromaSize};
        strides[0] = width;
        strides[1] = strides[2] = chromaWidth;
        for (int i = 0; i < 3; ++i) {
            resamplePlane(frame.planes[i], frame.strides[i], i == 0 ? lumaX : chromaX, i == 0 ? lumaY : chromaY,
                          row.data(), pairs.data(), out[i], strides[i]);
            planes[i] = out[i];
        }
    }
};

PictureConverter::PictureConverter()
    : m_state(std::make_unique<State>())
{
}

PictureConverter::~PictureConverter()
{
    if (m_state->context != nullptr)
        media::scaler()->sws_freeContext(m_state->context);
}

bool PictureConverter::convert(const DecodedFrame &frame, uint8_t *pixels, int stride, int width, int height)
{
    if (!videoSizeAcceptable(frame.width, frame.height) || pixels == nullptr || width <= 0 || height <= 0 ||
        stride < width * 4 || width > 4 * kMaxVideoWidth || height > 4 * kMaxVideoHeight)
        return false;
    const AVPixelFormat format = planarFormat(frame);
    if (format == AV_PIX_FMT_NONE)
        return false;
    const int planeWidths[3] = {frame.width, frame.chromaWidth, frame.chromaWidth};
    for (int i = 0; i < 3; ++i) {
        if (frame.planes[i] == nullptr || frame.strides[i] < planeWidths[i])
            return false;
    }
    const media::Scaler *sws = media::scaler();
    if (sws == nullptr)
        return false;
    State &s = *m_state;
    const uint8_t *const *planes = frame.planes;
    const int *strides = frame.strides;
    int sourceWidth = frame.width;
    int sourceHeight = frame.height;
    if (format == AV_PIX_FMT_YUV420P && (width != frame.width || height != frame.height) && frame.width >= 2 &&
        frame.height >= 2 && frame.chromaWidth >= 2 && frame.chromaHeight >= 2) {
        s.resample(frame, width, height);
        planes = s.planes;
        strides = s.strides;
        sourceWidth = width;
        sourceHeight = height;
    }
    SwsContext *context = sws->sws_getCachedContext(s.context, sourceWidth, sourceHeight, format, width, height,
                                                    AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        s.context = nullptr;
        return false;
    }
    if (context != s.context) {
        s.context = context;
        s.matrix = -1;
    }
    const int matrix = frame.matrix == DecodedFrame::Matrix::Bt601 ? SWS_CS_ITU601 : SWS_CS_ITU709;
    if (matrix != s.matrix || int(frame.fullRange) != s.fullRange) {
        const int *coefficients = sws->sws_getCoefficients(matrix);
        sws->sws_setColorspaceDetails(context, coefficients, frame.fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                                      1 << 16);
        s.matrix = matrix;
        s.fullRange = int(frame.fullRange);
    }
    uint8_t *const target[4] = {pixels, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {stride, 0, 0, 0};
    return sws->sws_scale(context, planes, strides, 0, sourceHeight, target, targetStrides) == height;
}

bool PictureConverter::loadLibrary()
{
    return media::scaler() != nullptr;
}

std::string PictureConverter::loadError()
{
    return media::loadError();
}

} // namespace UC
