#pragma once
// UC::VideoSurface: what the engine needs from the application's video view. The session screen
// implements it; the engine's video renderer calls it from its own thread.

#include <memory>

namespace UC {

struct DecodedFrame; // defined by the video decoder

class VideoSurface
{
public:
    virtual ~VideoSurface() = default;
    // A new stream size. Thread-safe, must not block.
    virtual void configure(int width, int height) = 0;
    // The latest decoded picture. Thread-safe, must not block (keep the newest, drop older ones).
    virtual void present(std::shared_ptr<const DecodedFrame> frame) = 0;
    // Forget the current picture. Thread-safe, must not block.
    virtual void clear() {}
};

} // namespace UC
