#pragma once
// UC::DecodedFrame: one decoded picture as the video decoder hands it to a UC::VideoSurface.
// 8-bit planar Y'CbCr (4:2:0, 4:2:2 or 4:4:4), three planes with their strides. The planes stay
// valid while any copy of the shared pointer that carries the frame is alive; a surface may keep
// it as long as it likes (the decoder's picture pool grows when pictures are held).

#include <chrono>
#include <cstdint>
#include <memory>

namespace UC {

// The largest picture the engine accepts from a stream (larger sizes are refused before any
// buffer or texture is made for them).
inline constexpr int kMaxVideoWidth = 4096;
inline constexpr int kMaxVideoHeight = 2304;

inline bool videoSizeAcceptable(int width, int height)
{
    return width > 0 && height > 0 && width <= kMaxVideoWidth && height <= kMaxVideoHeight;
}

struct DecodedFrame
{
    enum class Matrix { Bt601, Bt709 };

    int width = 0;  // visible picture size in pixels
    int height = 0;
    int chromaWidth = 0; // size of the Cb and Cr planes
    int chromaHeight = 0;
    const uint8_t *planes[3] = {nullptr, nullptr, nullptr}; // Y', Cb, Cr
    int strides[3] = {0, 0, 0};                             // bytes per row, >= the plane width
    Matrix matrix = Matrix::Bt709;
    bool fullRange = false; // 0..255 instead of 16..235 / 16..240

    uint64_t frameNumber = 0; // pictures the decoder produced since it was (re)started, from 1
    int32_t sequence = 0;     // stream sequence number of the access unit it came from
    double sendTime = 0.0;    // the service's send time of that unit (service clock, seconds)
    double receiptTime = 0.0; // steady clock (seconds) when the renderer took the unit
    double decodedTime = 0.0; // steady clock (seconds) when the picture left the decoder

    // Keeps the plane memory alive (the decoder's picture, or a buffer of its own).
    std::shared_ptr<const void> storage;

    // A frame with its own zeroed 4:2:0 planes (tests, generated pictures). Null for a size
    // outside videoSizeAcceptable().
    static std::shared_ptr<DecodedFrame> allocateI420(int width, int height)
    {
        if (!videoSizeAcceptable(width, height))
            return nullptr;
        auto frame = std::make_shared<DecodedFrame>();
        frame->width = width;
        frame->height = height;
        frame->chromaWidth = (width + 1) / 2;
        frame->chromaHeight = (height + 1) / 2;
        const std::size_t ySize = std::size_t(width) * std::size_t(height);
        const std::size_t cSize = std::size_t(frame->chromaWidth) * std::size_t(frame->chromaHeight);
        std::shared_ptr<uint8_t[]> buffer(new uint8_t[ySize + 2 * cSize]());
        frame->planes[0] = buffer.get();
        frame->planes[1] = buffer.get() + ySize;
        frame->planes[2] = buffer.get() + ySize + cSize;
        frame->strides[0] = width;
        frame->strides[1] = frame->strides[2] = frame->chromaWidth;
        frame->storage = std::move(buffer);
        return frame;
    }
    uint8_t *writablePlane(int i) const { return const_cast<uint8_t *>(planes[i]); }
};

// Seconds on the steady clock, the time base of receiptTime and decodedTime.
inline double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace UC
