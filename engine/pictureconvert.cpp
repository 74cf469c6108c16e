#include "pictureconvert.h"

#include "decodedframe.h"
#include "medialibs.h"

namespace UC {

namespace {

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
    SwsContext *context = sws->sws_getCachedContext(s.context, frame.width, frame.height, format, width, height,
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
    return sws->sws_scale(context, frame.planes, frame.strides, 0, frame.height, target, targetStrides) == height;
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
