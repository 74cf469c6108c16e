#pragma once
// A capturing audio sink for tests: keeps every sample written, and models a device that plays
// in real time, so the queue level, dry spells and flushes can be checked. It can also stall
// (stop playing) to look like a device that hangs. Its time is the steady clock, or a manual
// clock shared with the player, which makes the timing of a test exact on any machine.

#include "vo_audio_win/audioplayer.h"
#include "vo_audio_win/audiosink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

// Time that moves only when told to: by advance(), or by the player's own waits.
class ManualAudioClock final : public UC::AudioClock
{
public:
    double now() override
    {
        std::lock_guard g(m_lock);
        return m_now;
    }
    void sleepMs(int ms) override { advance(ms / 1000.0); }
    void advance(double seconds)
    {
        std::lock_guard g(m_lock);
        m_now += seconds;
    }

private:
    std::mutex m_lock;
    double m_now = 1000.0;
};

// Time that moves only when the test steps it: a thread that sleeps on it (the player waiting for room in the
// output) waits until the test has moved it past the end of the sleep, so every wait of the playout is as long in
// every run, whatever the load of the machine. release() ends every sleep at once, for good (the test's end).
class SteppedAudioClock final : public UC::AudioClock
{
public:
    double now() override
    {
        std::lock_guard g(m_lock);
        return m_now;
    }
    void sleepMs(int ms) override
    {
        std::unique_lock g(m_lock);
        const double wake = m_now + ms / 1000.0;
        const auto me = m_sleepers.insert(wake);
        m_changed.notify_all();
        m_changed.wait(g, [&] { return m_released || m_now >= wake - 1e-9; });
        m_sleepers.erase(me);
    }
    void advance(double seconds)
    {
        std::lock_guard g(m_lock);
        m_now += seconds;
        m_changed.notify_all();
    }
    // A thread sleeps on the clock and cannot go on before it moves.
    bool waitedOn()
    {
        std::lock_guard g(m_lock);
        return !m_released && !m_sleepers.empty() && *m_sleepers.begin() > m_now + 1e-9;
    }
    void release()
    {
        std::lock_guard g(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::multiset<double> m_sleepers; // when each sleeping thread wakes
    double m_now = 1000.0;
    bool m_released = false;
};

class CaptureAudioSink final : public UC::AudioSink
{
public:
    // One write as the sink saw it.
    struct Write
    {
        double time = 0;
        size_t firstFrame = 0;     // position of its first frame in samples()
        size_t frames = 0;
        double queuedBefore = 0;   // frames still queued when it came
        bool silent = false;       // all samples zero
        uint64_t lossMark = 0;     // lossProbe() at the time of the write
    };

    explicit CaptureAudioSink(UC::AudioClock *clock = nullptr) : m_clock(clock) {}

    // Called on every write, on the writer's thread: the writer's count of frames it lost so far
    // (discarded, dropped). A change between two writes marks a place where audio may be missing.
    void setLossProbe(std::function<uint64_t()> probe)
    {
        std::lock_guard g(m_lock);
        m_lossProbe = std::move(probe);
    }

    bool open(int sampleRate, int channels) override
    {
        std::lock_guard g(m_lock);
        ++opens;
        rate = sampleRate;
        this->channels = channels;
        m_queued = 0;
        m_last = clock();
        m_expecting = false;
        return true;
    }
    bool write(const int16_t *samples, size_t frames) override
    {
        std::lock_guard g(m_lock);
        advance();
        const double t = clock();
        if (m_expecting && m_queued == 0)
            maxGap = std::max(maxGap, t - m_dryAt);
        const size_t n = frames * static_cast<size_t>(channels.load());
        Write w;
        w.time = t;
        w.firstFrame = m_samples.size() / static_cast<size_t>(channels.load());
        w.frames = frames;
        w.queuedBefore = m_queued;
        w.silent = std::all_of(samples, samples + n, [](int16_t v) { return v == 0; });
        w.lossMark = m_lossProbe ? m_lossProbe() : 0;
        m_writes.push_back(w);
        m_samples.insert(m_samples.end(), samples, samples + n);
        m_queued += static_cast<double>(frames);
        maxQueued = std::max(maxQueued, m_queued);
        m_expecting = true;
        ++writes;
        return true;
    }
    size_t queuedFrames() override
    {
        std::lock_guard g(m_lock);
        ++queuedCalls;
        advance();
        return static_cast<size_t>(m_queued);
    }
    void flush() override
    {
        std::lock_guard g(m_lock);
        ++flushes;
        m_queued = 0;
        m_expecting = false;
    }
    void close() override { ++closes; }

    void setStalled(bool stalled)
    {
        std::lock_guard g(m_lock);
        advance();
        m_stalled = stalled;
    }
    // Copies, taken under the lock.
    std::vector<int16_t> samples()
    {
        std::lock_guard g(m_lock);
        return m_samples;
    }
    std::vector<Write> writeLog()
    {
        std::lock_guard g(m_lock);
        return m_writes;
    }
    // Longest time the queue stood empty before the next write (after the first write).
    double maxGapSeconds()
    {
        std::lock_guard g(m_lock);
        return maxGap;
    }
    double maxQueuedFrames()
    {
        std::lock_guard g(m_lock);
        return maxQueued;
    }

    std::atomic<int> opens{0}, closes{0}, flushes{0}, writes{0};
    std::atomic<long> queuedCalls{0};
    std::atomic<int> rate{0}, channels{0};

private:
    double clock()
    {
        if (m_clock != nullptr)
            return m_clock->now();
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Plays what the time since the last look allows.
    void advance()
    {
        const double t = clock();
        if (!m_stalled && rate > 0) {
            const double played = (t - m_last) * rate;
            if (played >= m_queued && m_queued > 0)
                m_dryAt = m_last + m_queued / rate;
            m_queued = std::max(0.0, m_queued - played);
        }
        m_last = t;
    }

    UC::AudioClock *const m_clock;
    std::mutex m_lock;
    std::function<uint64_t()> m_lossProbe;
    std::vector<int16_t> m_samples;
    std::vector<Write> m_writes;
    double m_queued = 0;
    double m_last = 0;
    double m_dryAt = 0;
    double maxGap = 0;
    double maxQueued = 0;
    bool m_expecting = false;
    bool m_stalled = false;
};

// Goertzel: share of the signal's energy at freq (1.0 for a pure tone on a whole number of
// cycles), over samples [begin, begin + n) of one channel of interleaved audio.
inline double toneShare(const std::vector<int16_t> &pcm, int channels, int channel, size_t begin, size_t n,
                        double freq, int rate)
{
    const double w = 2.0 * 3.14159265358979323846 * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = pcm[(begin + i) * channels + channel];
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (energy <= 0)
        return 0;
    return power / (energy * static_cast<double>(n) / 2.0);
}

// The tone in what a sink captured: the writer's silent writes (priming) are left out and the
// rest is cut wherever the writer counted a lost frame; in each piece, past its first skipFrames
// frames (decoder start-up), every whole window of windowFrames on every channel is checked.
struct ToneCheck
{
    size_t windows = 0;  // windows checked
    size_t pieces = 0;   // continuous pieces (1 + places where frames were counted lost)
    double worst = 1.0;  // lowest share of the tone in a window
    double worstOther = 0.0; // highest share of the off-frequency probe in a window
    size_t worstAt = 0;  // first frame, in the captured samples, of the worst window
};

inline ToneCheck checkTone(CaptureAudioSink &sink, double freq, size_t skipFrames, size_t windowFrames,
                           double otherFreq)
{
    const std::vector<int16_t> all = sink.samples();
    const std::vector<CaptureAudioSink::Write> log = sink.writeLog();
    const int ch = sink.channels.load();
    const int rate = sink.rate.load();
    ToneCheck result;
    std::vector<std::vector<int16_t>> pieces;
    std::vector<std::vector<size_t>> origins; // captured frame index of each piece frame
    bool first = true;
    uint64_t mark = 0;
    for (const CaptureAudioSink::Write &w : log) {
        if (w.silent)
            continue;
        if (first || w.lossMark != mark) {
            pieces.emplace_back();
            origins.emplace_back();
        }
        first = false;
        mark = w.lossMark;
        const auto begin = all.begin() + static_cast<long>(w.firstFrame * ch);
        pieces.back().insert(pieces.back().end(), begin, begin + static_cast<long>(w.frames * ch));
        for (size_t i = 0; i < w.frames; ++i)
            origins.back().push_back(w.firstFrame + i);
    }
    result.pieces = pieces.size();
    for (size_t p = 0; p < pieces.size(); ++p) {
        const size_t frames = pieces[p].size() / static_cast<size_t>(ch);
        for (size_t begin = skipFrames; begin + windowFrames <= frames; begin += windowFrames) {
            ++result.windows;
            for (int c = 0; c < ch; ++c) {
                const double share = toneShare(pieces[p], ch, c, begin, windowFrames, freq, rate);
                if (share < result.worst) {
                    result.worst = share;
                    result.worstAt = origins[p][begin];
                }
                result.worstOther =
                    std::max(result.worstOther, toneShare(pieces[p], ch, c, begin, windowFrames, otherFreq, rate));
            }
        }
    }
    return result;
}
