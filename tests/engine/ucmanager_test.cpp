#include "enginecore.h"
#include "misc.h"
#include "ucmanager.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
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
        // Its first wait (300 ms) over, the thread marks the channels and ticks once a second.
        EXPECT_TRUE(qvtest::eventually([&] { return m.channelState[1].load() == 2; }));
        stopAt = std::chrono::steady_clock::now();
    }
    // The stop ends the thread's one-second wait at once: waited out, it would take about a second, the
    // thread having just begun it (a busy machine only shortens what is left of it).
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(800));
}

TEST(UCManager, DisconnectBeforeTheEngineWasInitializedDoesNothing)
{
    EXPECT_EQ(UC::notifyDisconnectSvc(), 0);
    EXPECT_FALSE(UC::gbEngineInitialized.load());
}
