#include "audioplayout.h"

#include <algorithm>
#include <cmath>

namespace UC {

double AudioPlayout::target(double latenessSeconds)
{
    return std::min(kFloorSeconds + std::max(latenessSeconds, 0.0), kMaxTargetSeconds);
}

uint32_t AudioPlayout::framesToDrop(double level, double target, double frameSeconds, uint32_t waiting)
{
    if (frameSeconds <= 0 || waiting < 2 || level - target <= kDropBeyondSeconds)
        return 0;
    const auto frames = static_cast<uint32_t>((level - target) / frameSeconds);
    return std::min(frames, waiting - 1);
}

void AudioPlayout::reset()
{
    m_levels.clear();
    m_owed = 0;
}

int AudioPlayout::change(double now, double level, double target, int frames, int minSplice)
{
    if (m_levels.empty())
        m_since = now;
    m_levels.emplace_back(now, level);
    while (m_levels.front().first < now - kSlowerAfterSeconds)
        m_levels.pop_front();
    // The lowest level of the last kFasterAfterSeconds and the highest of the last kSlowerAfterSeconds (once the
    // levels go back that far).
    const bool longEnough = now - m_since >= kSlowerAfterSeconds;
    double lowest = level, highest = level;
    for (const auto &[when, l] : m_levels) {
        highest = std::max(highest, l);
        if (when >= now - kFasterAfterSeconds)
            lowest = std::min(lowest, l);
    }
    double rate = 0;
    if (lowest > target + kBandSeconds)
        rate = std::min((lowest - target) / kCatchUpSeconds, kMaxFaster);
    else if (level < kStarvingSeconds)
        rate = -kMaxSlower;
    else if (longEnough && highest < target - kBandSeconds)
        rate = -std::min((target - highest) / kCatchUpSeconds, kMaxSlower);
    if (rate == 0) {
        m_owed = 0;
        return 0;
    }
    if ((rate > 0) != m_faster) {
        m_owed = 0; // the other way now: nothing owed the old way counts
        m_faster = rate > 0;
    }
    m_owed += rate * frames;
    // (What a longer splice took beyond what was owed is made up for first.)
    if (std::abs(m_owed) < minSplice || (m_owed > 0) != m_faster)
        return 0;
    return static_cast<int>(std::lround(m_owed));
}

} // namespace UC
