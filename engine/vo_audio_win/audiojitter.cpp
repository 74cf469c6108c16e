/*
 * Turns frame arrival times into one lateness figure for the playout. arrived() updates three
 * queues, ordered by time, for the reference, the lateness values and the worst of each second;
 * update() then reduces the last two to m_seconds.
 */
#include "audiojitter.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace UC {

void ArrivalJitter::reset()
{
    m_soundTime = 0;
    m_earliest.clear();
    m_lateness.clear();
    m_peaks.clear();
    m_seconds = 0;
}

void ArrivalJitter::arrived(double now, double frameSeconds)
{
    const double offset = now - m_soundTime;
    m_soundTime += frameSeconds;
    // Older offsets that are no smaller can't be the minimum again, as the new one outlives them.
    // With 5.00 and 5.03 queued, 5.01 removes 5.03 and is 0.01 late against 5.00.
    while (!m_earliest.empty() && m_earliest.back().second >= offset)
        m_earliest.pop_back();
    m_earliest.emplace_back(now, offset);
    while (m_earliest.front().first < now - kReferenceSeconds)
        m_earliest.pop_front();
    const double lateness = std::max(0.0, offset - m_earliest.front().second);
    m_lateness.emplace_back(now, lateness);
    while (m_lateness.front().first < now - kWindowSeconds)
        m_lateness.pop_front();
    const auto second = static_cast<int64_t>(std::floor(now));
    if (m_peaks.empty() || m_peaks.back().first != second)
        m_peaks.emplace_back(second, lateness);
    else
        m_peaks.back().second = std::max(m_peaks.back().second, lateness);
    // At second 100 this drops 84 and keeps 85 to 100, sixteen seconds with the current one.
    while (m_peaks.front().first <= second - static_cast<int64_t>(kWindowSeconds))
        m_peaks.pop_front();
    update();
}

// Needs at least one entry in both queues, which arrived() has just added; size() - 1 would wrap
// on empty ones. Fifty frames give index 47.
void ArrivalJitter::update()
{
    m_scratch.clear();
    for (const auto &l : m_lateness)
        m_scratch.push_back(l.second);
    const auto q = m_scratch.begin()
        + static_cast<long>(std::min(m_scratch.size() - 1, static_cast<size_t>(kQuantile * double(m_scratch.size()))));
    std::nth_element(m_scratch.begin(), q, m_scratch.end());
    const double quantile = *q;
    // The kPeakSeconds-th worst second (the best of them while the window holds fewer seconds).
    m_scratch.clear();
    for (const auto &p : m_peaks)
        m_scratch.push_back(p.second);
    const size_t k = std::min(static_cast<size_t>(kPeakSeconds), m_scratch.size()) - 1;
    std::nth_element(m_scratch.begin(), m_scratch.begin() + static_cast<long>(k), m_scratch.end(), std::greater<>());
    m_seconds = std::min(quantile, m_scratch[k]);
}

} // namespace UC
