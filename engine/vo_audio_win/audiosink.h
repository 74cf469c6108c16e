#pragma once
// UC::AudioSink: where decoded audio goes. A push queue of interleaved 16-bit samples; the
// implementation plays them in real time. Production uses the SDL sink; tests use a capturing one.
//
// Threads: one owner thread (the audio decode thread) calls everything.

#include <cstddef>
#include <cstdint>
#include <string>

namespace UC {

class AudioSink
{
public:
    virtual ~AudioSink() = default;

    // Opens the output for this format; false when the device cannot be opened (lastError() says why;
    // the sink logs nothing itself, so that the owner decides how often a failure is told).
    virtual bool open(int sampleRate, int channels) = 0;
    virtual std::string lastError() const { return {}; }
    // Queues frames (channels samples each). False when the device was lost: the owner closes
    // and reopens it.
    virtual bool write(const int16_t *samples, size_t frames) = 0;
    // Frames queued and not yet played.
    virtual size_t queuedFrames() = 0;
    // Drops everything queued.
    virtual void flush() = 0;
    virtual void close() = 0;
    // Times playback ran dry while audio was expected; sinks that cannot tell report 0.
    virtual uint64_t underruns() { return 0; }
};

} // namespace UC
