#pragma once
// UC::AudioPlayer: decodes AAC frames and keeps the sink fed with a short, bounded queue.
//
// The queue bound: the service sends one 1024-frame packet every 21.3 ms and the device takes
// periods of about 20 ms, so the queue must hold one period plus the jitter of the network and
// the decode thread. kPrimeMs of silence ahead of the first frame (and after the queue ran dry with
// no frame waiting behind the next) leaves one period of slack; with the frame being written the level stays under
// kPrimeMs + 2 frames + one period, which kMaxQueuedMs covers. More than that is latency, and
// a gap of more than kIdleRestartSeconds since the queue ran dry restarts the output (flush),
// so old latency is never kept. The slack a far, lossy line needs waits in the service's frame cache;
// given the playout's target, the player plays each frame as it came, faster or slower (AudioPlayout,
// TimeStretch), before it waits for room in the queue.
//
// Threads: the audio decode thread only.

#include "aacdecoder.h"
#include "audioplayout.h"
#include "audiosink.h"
#include "reconnectbackoff.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace UC {

// The time the player keeps: a monotonic clock in seconds and a way to wait. The default is the
// steady clock; tests run the player on a clock of their own.
class AudioClock
{
public:
    virtual ~AudioClock() = default;
    virtual double now() = 0;
    virtual void sleepMs(int ms) = 0;
};

AudioClock &steadyAudioClock();

// How opening the output has gone: the pause before the next try, the failures since it was last open and
// the last reason. Kept by the audio service across its players (a new player comes with every reconnection
// of the audio channel), so a machine without sound is tried ever more rarely and told about once.
struct OutputOpenState
{
    OutputOpenState();
    // The failures in one line, when there was more than the first (which was told as it came).
    void logFailures() const;
    ReconnectBackoff backoff;
    int failures = 0;
    std::string error;
};

class AudioPlayer
{
public:
    static constexpr int kPrimeMs = 40;
    static constexpr int kMaxQueuedMs = 100;
    static constexpr double kIdleRestartSeconds = 0.2;
    // Longest wait for room in the queue before a frame is dropped (a stalled device must not
    // hold the decode thread, nor make it spin).
    static constexpr int kMaxRoomWaitMs = 50;
    static constexpr int kRoomPollMs = 5;
    // An output that cannot be opened (no sound card, no sound server) is tried again after
    // kOpenRetryFirstMs, the pause doubling with every failure up to kOpenRetryMaxMs; frames that
    // come meanwhile are dropped without a try. The first failure is logged with its reason, the
    // rest are counted and told in one line when the output opens or the player ends.
    static constexpr int kOpenRetryFirstMs = 500;
    static constexpr int kOpenRetryMaxMs = 120000;

    // clock: not owned; none means steadyAudioClock(). openState: not owned, kept by the caller across
    // players; none means the player's own, and its failures are then told when the player ends.
    explicit AudioPlayer(AudioSink &sink, AudioClock *clock = nullptr, OutputOpenState *openState = nullptr);
    ~AudioPlayer();

    // Hands one ADTS frame (header included) to the player; false when it was not played. framesWaiting:
    // frames already received behind this one; an output that ran dry for a moment is then not primed
    // with silence, as those frames are its slack (priming would only add to the delay). targetSeconds: the
    // level the playout keeps (AudioPlayout::target); the frame is played faster or slower as the level stands
    // against it. Negative: every frame is played as it came.
    bool playAudioData(const uint8_t *frame, size_t len, uint32_t framesWaiting = 0, double targetSeconds = -1);

    // Sound written to the output and not played yet, in seconds (0 while the output is not open).
    double queuedSeconds();
    // The length of the last frame played as it came (before playing it faster or slower), in seconds (0 before
    // the first).
    double frameSeconds() const { return m_frameSeconds; }

    uint64_t framesDropped() const { return m_dropped; }
    uint64_t restarts() const { return m_restarts; }
    // Failed opens of the output since it was last open.
    int openFailures() const { return m_open.failures; }

private:
    double now() const;
    bool ensureOpen(int rate, int channels);
    void prime();

    AudioSink &m_sink;
    AudioClock &m_clock;
    AacDecoder m_decoder;
    bool mIsRunning = false; // the sink is open
    int m_rate = 0;
    int m_channels = 0;
    double mIdleTime = -1; // when the queue ran dry, -1 while it holds audio
    double m_lastWrite = -1;
    size_t m_queuedAfterWrite = 0;
    double m_frameSeconds = 0;
    std::vector<int16_t> m_pcm;
    AudioPlayout m_playout;
    uint64_t m_dropped = 0;
    uint64_t m_restarts = 0;
    double m_lastDropLog = -1;
    std::unique_ptr<OutputOpenState> m_ownOpenState;
    OutputOpenState &m_open;
};

} // namespace UC
