#include "enginecore.h"
#include "misc.h"
#include "ucmanager.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <ctime>
#include <string>

using UC::UCManager;

TEST(UCManager, FreshStateHasTheDefaults)
{
    UCManager m;
    EXPECT_EQ(m.platformPort, 10020);
    EXPECT_EQ(m.servicePorts, (std::vector<int>{6701, 6702, 6703, 6704, 6705, 3241, 3240}));
    EXPECT_EQ(m.fps.load(), 2);
    EXPECT_EQ(m.bandwidth.load(), 2);
    EXPECT_EQ(m.quality.load(), 0);
    EXPECT_EQ(m.miceMode.load(), 1);
    EXPECT_EQ(m.deviceType.load(), 2);
    EXPECT_EQ(m.gameSvcState.load(), 0);
    EXPECT_EQ(m.timeOffset.load(), DBL_MAX);
    EXPECT_EQ(&UCManager::getSingleton(), &m);
}

TEST(UCManager, HostLabelGetsTheDomainSuffix)
{
    UCManager m;
    m.setPlatformHostname("g");
    EXPECT_EQ(m.platformLabel, "g");
    EXPECT_EQ(m.platformHost, std::string("g") + UC::kPlatformDomainSuffix);
}

TEST(UCManager, ClockFilterTakesTheFourthMissThenAveragesAgreeingSamples)
{
    UCManager m;
    for (int i = 0; i < 3; ++i) {
        m.onClockSample(10.0);
        EXPECT_EQ(m.timeOffset.load(), DBL_MAX) << i;
    }
    m.onClockSample(10.0); // fourth miss in a row
    EXPECT_DOUBLE_EQ(m.timeOffset.load(), 10.0);
    m.onClockSample(10.0); // agrees
    EXPECT_DOUBLE_EQ(m.timeOffset.load(), 10.0);

    // Agreeing samples are averaged in; the eleventh is taken as it is.
    UCManager::getSingleton(); // still the one instance
    double e = 10.0;
    for (int i = 2; i <= 10; ++i) {
        m.onClockSample(10.001);
        e = (10.001 + e) / 2;
        EXPECT_DOUBLE_EQ(m.timeOffset.load(), e) << i;
    }
    m.onClockSample(10.0015);
    EXPECT_DOUBLE_EQ(m.timeOffset.load(), 10.0015);
    EXPECT_DOUBLE_EQ(m.transSrcTimeToLocalTime(1.0), 11.0015);
}

// The log of the clock sync: the first offset (and the first after a reset) is the offset itself, never a
// "difference" from the unset marker; a later jump is the difference between the two offsets.
TEST(UCManager, ClockSyncLogsOffsetsAndJumpsNeverTheUnsetMarker)
{
    UCManager m;
    // The engine's lines reach standard output when the user asks for them on the terminal.
    ::setenv("QV_VERBOSE", "1", 1);
    UC::resetLogEchoForTesting();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i)
        m.onClockSample(-5.5);
    m.timeOffset.store(static_cast<double>(FLT_MAX)); // the channels' reset
    for (int i = 0; i < 4; ++i)
        m.onClockSample(-5.5);
    for (int i = 0; i < 4; ++i)
        m.onClockSample(-4.5);
    const std::string log = testing::internal::GetCapturedStdout();
    ::unsetenv("QV_VERBOSE");
    UC::resetLogEchoForTesting();
    std::size_t offsets = 0;
    for (std::size_t at = log.find("SYNC offset set: -5.500000\n"); at != std::string::npos;
         at = log.find("SYNC offset set: -5.500000\n", at + 1))
        ++offsets;
    EXPECT_EQ(offsets, 2u) << log;
    EXPECT_NE(log.find("SYNC diff greater than limit: 1.000000\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("e+"), std::string::npos) << log;
    EXPECT_EQ(log.find("340282"), std::string::npos) << log;
}

TEST(UCManager, ManagerThreadStartsAndStopsPromptly)
{
    std::chrono::steady_clock::time_point stopAt;
    {
        UCManager m;
        m.start();
        // Its first wait (300 ms) over, the thread marks the channels and waits for the next day.
        EXPECT_TRUE(qvtest::eventually([&] { return m.channelState[1].load() == 2; }));
        stopAt = std::chrono::steady_clock::now();
    }
    // The stop ends the thread's wait (up to an hour) at once.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(800));
}

// The manager's thread looks at the day just after local midnight and otherwise once an hour, not every
// second. Local times in a zone with daylight saving time (its spring change shortens the day to 23 hours).
TEST(UCManager, TheDayIsLookedAtJustAfterLocalMidnightAndAtLeastHourly)
{
    const char *savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const auto at = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        return std::mktime(&t);
    };
    using std::chrono::milliseconds;
    struct Case
    {
        std::time_t now;
        double secondsToNextDay;
        milliseconds wait;
    };
    const Case cases[] = {
        {at(2026, 12, 15, 23, 59, 59), 1, milliseconds(1100)},
        {at(2026, 12, 15, 23, 30, 0), 1800, milliseconds(1'800'100)},
        {at(2026, 12, 15, 0, 0, 0), 86400, milliseconds(3'600'100)},
        {at(2026, 12, 31, 23, 0, 0), 3600, milliseconds(3'600'100)},  // into the next year
        {at(2026, 3, 29, 1, 59, 59), 21 * 3600 + 1, milliseconds(3'600'100)}, // clocks forward at 2:00
        {at(2026, 10, 25, 23, 59, 0), 60, milliseconds(60'100)},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(UC::UCTimer::secondsToNextDay(c.now), c.secondsToNextDay) << c.now;
        EXPECT_EQ(UCManager::nextDayCheck(c.now), c.wait) << c.now;
    }
    if (savedZone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(UCManager, DisconnectBeforeTheEngineWasInitializedDoesNothing)
{
    EXPECT_EQ(UC::notifyDisconnectSvc(), 0);
    EXPECT_FALSE(UC::gbEngineInitialized.load());
}
