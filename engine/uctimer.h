#pragma once
// UC::UCTimer: the engine clock. Seconds since construction or reset(), read from the monotonic
// clock in double precision, so long sessions keep sub-microsecond steps and wall-clock jumps
// (NTP, suspend adjustments) never move it.

#include <chrono>
#include <ctime>

namespace UC {

class UCTimer
{
public:
    UCTimer();
    void reset();
    double getTime();
    float getInterval();
    float getFPS();
    bool isTimePassed(float seconds);
    // Day of the year in local time, 0..365.
    static int getToday();
    // Seconds from `now` until the next local day begins (local midnight, daylight saving included).
    static double secondsToNextDay(std::time_t now);

private:
    double now();

    int m_frameCount = 0;
    float m_fps = 0.0f;
    double m_lastMark = 0.0;
    std::chrono::steady_clock::time_point m_start;
    double m_lastInterval = 0.0;
    double m_windowStart = 0.0;
};

} // namespace UC
