#pragma once
// A capturing audio sink for tests: keeps every sample written, and models a device that plays
// in real time, so the queue level, dry spells and flushes can be checked. It can also stall
// (stop playing) to look like a device that hangs.

#include "vo_audio_win/audiosink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

class CaptureAudioSink final : public UC::AudioSink
{
public:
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
        samplesOut.insert(samplesOut.end(), samples, samples + frames * channels);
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
    // Copies of the counters, taken under the lock.
    std::vector<int16_t> samples()
    {
        std::lock_guard g(m_lock);
        return samplesOut;
    }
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
    static double clock()
    {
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

    std::mutex m_lock;
    std::vector<int16_t> samplesOut;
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
