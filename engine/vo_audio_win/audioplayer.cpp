#include "audioplayer.h"

#include "audiostretch.h"
#include "misc.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace UC {

namespace {

class SteadyAudioClock final : public AudioClock
{
public:
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_epoch).count();
    }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
};

} // namespace

AudioClock &steadyAudioClock()
{
    static SteadyAudioClock clock;
    return clock;
}

OutputOpenState::OutputOpenState() : backoff(AudioPlayer::kOpenRetryFirstMs, AudioPlayer::kOpenRetryMaxMs) {}

void OutputOpenState::logFailures() const
{
    if (failures > 1)
        writeToLog("audio: the output could not be opened, %d attempts (last: %s)\n", failures, error.c_str());
}

AudioPlayer::AudioPlayer(AudioSink &sink, AudioClock *clock, OutputOpenState *openState)
    : m_sink(sink), m_clock(clock != nullptr ? *clock : steadyAudioClock()),
      m_ownOpenState(openState == nullptr ? std::make_unique<OutputOpenState>() : nullptr),
      m_open(openState != nullptr ? *openState : *m_ownOpenState)
{
    if (!m_decoder.open())
        writeToLog("audio: decoder unavailable\n");
}

AudioPlayer::~AudioPlayer()
{
    if (mIsRunning)
        m_sink.close();
    if (m_ownOpenState)
        m_open.logFailures();
    writeToLog("Audio queue player dealloc...\n");
}

double AudioPlayer::now() const { return m_clock.now(); }

bool AudioPlayer::ensureOpen(int rate, int channels)
{
    if (mIsRunning && rate == m_rate && channels == m_channels)
        return true;
    if (mIsRunning) {
        m_sink.close();
        mIsRunning = false;
    }
    const auto nowMs = static_cast<int64_t>(now() * 1000.0);
    if (!m_open.backoff.due(nowMs))
        return false;
    if (!m_sink.open(rate, channels)) {
        m_open.backoff.failed(nowMs);
        m_open.error = m_sink.lastError();
        if (++m_open.failures == 1) {
            // A machine without a sound device: the session is silent, and the user is told why on the terminal
            // once a run (the log file gets it each time).
            static std::atomic<bool> told{false};
            auto *write = told.exchange(true) ? &writeToLog : &writeWarningToLog;
            write("audio: the output cannot be opened (%s): the session has no sound until it can; trying again "
                  "with growing pauses\n",
                  m_open.error.c_str());
        }
        return false;
    }
    if (m_open.failures > 0)
        writeToLog("audio: the output opened after %d failed attempts\n", m_open.failures);
    m_open.failures = 0;
    m_open.backoff.reset();
    mIsRunning = true;
    m_rate = rate;
    m_channels = channels;
    mIdleTime = -1;
    m_lastWrite = -1;
    m_queuedAfterWrite = 0;
    // The output was not running: it starts afresh from this frame on.
    writeToLog("****** The audio queue stop!\n");
    writeToLog("play queue is running\n");
    return true;
}

void AudioPlayer::prime()
{
    const std::vector<int16_t> silence(static_cast<size_t>(m_rate) * kPrimeMs / 1000 * m_channels, 0);
    m_sink.write(silence.data(), silence.size() / m_channels);
}

bool AudioPlayer::playAudioData(const uint8_t *frame, size_t len, uint32_t framesWaiting, double targetSeconds)
{
    if (!m_decoder.isOpen() && !m_decoder.open())
        return false;
    m_pcm.clear();
    int rate = 0;
    int channels = 0;
    if (!m_decoder.decode(frame, len, m_pcm, rate, channels) || m_pcm.empty())
        return false;
    const bool fresh = !mIsRunning || rate != m_rate || channels != m_channels;
    if (!ensureOpen(rate, channels))
        return false;

    const double t = now();
    size_t queued = m_sink.queuedFrames();
    if (fresh) {
        m_playout.reset();
        prime();
    } else if (queued == 0) {
        // The queue ran dry: about when the last write finished playing.
        if (mIdleTime < 0)
            mIdleTime = m_lastWrite + static_cast<double>(m_queuedAfterWrite) / m_rate;
        const double gap = t - mIdleTime;
        if (gap > kIdleRestartSeconds) {
            // Restart the output so that nothing of the old timing is kept.
            writeToLog("There is no audio data before %fs\n", gap);
            m_sink.flush();
            ++m_restarts;
            prime();
        } else if (framesWaiting == 0) {
            prime();
        }
    }
    mIdleTime = -1;

    size_t frames = m_pcm.size() / m_channels;
    const double frameSeconds = static_cast<double>(frames) / m_rate;
    queued = m_sink.queuedFrames();
    if (targetSeconds >= 0) {
        // Played faster or slower as the level stands against the target (AudioPlayout).
        const double level = framesWaiting * frameSeconds + static_cast<double>(queued) / m_rate;
        const int wanted = m_playout.change(t, level, targetSeconds, static_cast<int>(frames), TimeStretch::minFrames(m_rate));
        if (wanted != 0) {
            m_playout.applied(TimeStretch::apply(m_pcm, m_channels, m_rate, wanted));
            frames = m_pcm.size() / m_channels;
        }
    }
    const size_t bound = static_cast<size_t>(m_rate) * kMaxQueuedMs / 1000;
    // Wait for room, sleeping (never spinning), at most kMaxRoomWaitMs: for as long as the output takes to
    // play what is too much (at least kRoomPollMs), so a frame that comes early sleeps once or twice, not at
    // every kRoomPollMs of the wait.
    for (int waited = 0; queued + frames > bound && waited < kMaxRoomWaitMs;) {
        const auto excessMs = static_cast<int>((queued + frames - bound) * 1000 / static_cast<size_t>(m_rate)) + 1;
        const int sleepMs = std::min(std::max(excessMs, kRoomPollMs), kMaxRoomWaitMs - waited);
        m_clock.sleepMs(sleepMs);
        waited += sleepMs;
        queued = m_sink.queuedFrames();
    }
    if (queued + frames > bound) {
        ++m_dropped;
        if (m_lastDropLog < 0 || t - m_lastDropLog >= 1.0) {
            writeToLog("audio: output stalled (%zu frames queued), frame dropped (%llu so far)\n", queued,
                       static_cast<unsigned long long>(m_dropped));
            m_lastDropLog = t;
        }
        return false;
    }
    if (!m_sink.write(m_pcm.data(), frames)) {
        // The device went away: reopen it with the next frame.
        writeToLog("play queue is not run\n");
        m_sink.close();
        mIsRunning = false;
        return false;
    }
    m_lastWrite = now();
    m_queuedAfterWrite = queued + frames;
    m_frameSeconds = frameSeconds;
    return true;
}

double AudioPlayer::queuedSeconds()
{
    if (!mIsRunning || m_rate <= 0)
        return 0;
    return static_cast<double>(m_sink.queuedFrames()) / m_rate;
}

} // namespace UC
