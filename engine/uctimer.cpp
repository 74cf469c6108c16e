/*
 * Interval, frame-rate and elapsed-time calls each keep their own mark against one monotonic start
 * point, while the two calendar helpers use local wall time.
 */
#include "uctimer.h"

#include <ctime>

namespace UC {

UCTimer::UCTimer() : m_start(std::chrono::steady_clock::now()) {}

void UCTimer::reset()
{
    m_start = std::chrono::steady_clock::now();
    m_frameCount = 0;
    m_lastInterval = 0.0;
    m_windowStart = 0.0;
}

double UCTimer::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

double UCTimer::getTime() { return now(); }

float UCTimer::getInterval()
{
    const double t = now();
    const double d = t - m_lastInterval;
    m_lastInterval = t;
    return static_cast<float>(d);
}

// Counts its own calls, so it belongs once in each frame. Calls at 0, 0.5 and 1.25 s make the
// third return 2 / 1.25 = 1.6.
float UCTimer::getFPS()
{
    const double t = now();
    if (t - m_windowStart > 1.0) {
        m_fps = static_cast<float>(m_frameCount / (t - m_windowStart));
        m_frameCount = 0;
        m_windowStart = t;
    }
    ++m_frameCount;
    return m_fps;
}

bool UCTimer::isTimePassed(float seconds)
{
    const double t = now();
    if (t - m_lastMark > seconds) {
        // Marking the present time, not the due time, means a late call delays the following
        // periods too.
        m_lastMark = t;
        return true;
    }
    return false;
}

int UCTimer::getToday()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_yday;
}

double UCTimer::secondsToNextDay(std::time_t now)
{
    std::tm next{};
    localtime_r(&now, &next);
    // May give day 32; mktime carries it over, so 32 December becomes 1 January.
    next.tm_mday += 1;
    next.tm_hour = 0;
    next.tm_min = 0;
    next.tm_sec = 0;
    next.tm_isdst = -1; // mktime works out whether daylight saving time is in force then
    const std::time_t midnight = std::mktime(&next);
    return midnight == std::time_t(-1) ? 0.0 : std::difftime(midnight, now);
}

} // namespace UC
