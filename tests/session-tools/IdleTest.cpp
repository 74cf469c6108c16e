// Free-mode idle timing on a clock moved by hand: the warning at 240 s and the end at 300 s inside the
// session, reset by input; the away path after a temporary leave; nothing outside free mode.

#include <algorithm>
#include <functional>

#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"
#include "SessionToolsSupport.h"
#include "support/ui/ManualClock.h"

using namespace toolstest;

namespace {

class IdleTest : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        account.hw = 5;
        account.way = 2;
        tool().setClock(&clock);
        sessionHooks().exitSession = [this] { ++exits; };
        sessionHooks().downConnect = [this](std::function<void()> whenStopped) {
            ++downs;
            stopped = std::move(whenStopped);
        };
        sessionHooks().showMainAlert = [this](const QString &text) {
            alerts.append(text);
            return true;
        };
    }
    void TearDown() override
    {
        tool().setClock(nullptr);
        ToolsFixture::TearDown();
    }
    static QVIdleTimeTool &tool() { return QVIdleTimeTool::sharedInstance(); }

    qvtest::ManualClock clock;
    int exits = 0;
    int downs = 0;
    std::function<void()> stopped; // the platform's confirmation of the last log-off
    QStringList alerts;
};

TEST_F(IdleTest, WarningAt240AndEndAt300WithTheMessageASecondLater)
{
    CountingScreen screen;
    Posts banners(QVIdleTimeTool::kShowHETView);
    tool().startInComputerTimer();
    clock.advance(239);
    EXPECT_EQ(banners.count(), 0);
    clock.advance(1);
    ASSERT_EQ(banners.count(), 1);
    EXPECT_EQ(banners.infos.first().value(QStringLiteral("info")).toString(), QVIdleTimeTool::kInWarning);
    clock.advance(59);
    EXPECT_EQ(exits, 0);
    clock.advance(1);
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(tool().inRunning());
    EXPECT_TRUE(alerts.isEmpty());
    clock.advance(1);
    EXPECT_EQ(alerts, QStringList{QVIdleTimeTool::kInEnd});
    clock.advance(600);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(banners.count(), 1);
}

TEST_F(IdleTest, InputRestartsTheCount)
{
    CountingScreen screen;
    Posts banners(QVIdleTimeTool::kShowHETView);
    tool().startInComputerTimer();
    clock.advance(250);
    EXPECT_EQ(banners.count(), 1);
    tool().resetInComputerTimer();
    clock.advance(239);
    EXPECT_EQ(banners.count(), 1);
    clock.advance(1);
    EXPECT_EQ(banners.count(), 2);
    clock.advance(59);
    EXPECT_EQ(exits, 0);
    clock.advance(1);
    EXPECT_EQ(exits, 1);
}

TEST_F(IdleTest, OutsideFreeModeStartingOnlyStops)
{
    CountingScreen screen;
    Posts banners(QVIdleTimeTool::kShowHETView);
    const std::pair<quint64, quint64> modes[] = {{5, 1}, {2, 2}, {4, 7}};
    for (const auto &[hw, way] : modes) {
        account.hw = hw;
        account.way = way;
        tool().startInComputerTimer();
        tool().startOutComputerTimer();
        EXPECT_FALSE(tool().inRunning());
        EXPECT_FALSE(tool().outRunning());
        clock.advance(400);
    }
    EXPECT_EQ(banners.count(), 0);
    EXPECT_EQ(exits + downs, 0);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(IdleTest, SessionGoneAtTheWarningStopsWithoutWarning)
{
    Posts banners(QVIdleTimeTool::kShowHETView);
    tool().startInComputerTimer(); // no session controller exists
    clock.advance(240);
    EXPECT_EQ(banners.count(), 0);
    EXPECT_FALSE(tool().inRunning());
    clock.advance(100);
    EXPECT_EQ(exits, 0);
}

// The away end's words say the cloud computer was logged off: they come a second after the log-off when the
// platform confirmed it by then, at its confirmation when that is later, and never without it.
struct AwayEndCase
{
    const char *name;
    double confirmedAfter; // seconds after the log-off; < 0: never
};

void PrintTo(const AwayEndCase &c, std::ostream *os) { *os << c.name; }

class AwayEndTest : public IdleTest, public ::testing::WithParamInterface<AwayEndCase>
{
};

TEST_P(AwayEndTest, AwayPathRemindsThenLogsOffAndSaysSoOnceThePlatformHasTheStop)
{
    const AwayEndCase &c = GetParam();
    tool().startOutComputerTimer(); // after a temporary leave: no session window
    clock.advance(240);
    EXPECT_TRUE(alerts.isEmpty());
    clock.advance(1);
    EXPECT_EQ(alerts, QStringList{QVIdleTimeTool::kAwayWarning});
    clock.advance(59);
    ASSERT_EQ(downs, 1);
    EXPECT_FALSE(tool().outRunning());

    const QStringList warned{QVIdleTimeTool::kAwayWarning};
    double since = 0; // seconds since the log-off
    const auto to = [&](double t) {
        clock.advance(t - since);
        since = t;
    };
    if (c.confirmedAfter < 0) {
        to(600);
        EXPECT_EQ(alerts, warned) << "the away end was said without the platform's confirmation";
        return;
    }
    to(c.confirmedAfter);
    EXPECT_EQ(alerts, warned) << "the away end was said before the platform had the stop";
    ASSERT_TRUE(stopped);
    stopped();
    const double saidAt = std::max(c.confirmedAfter, QVIdleTimeTool::kMessageDelay);
    if (saidAt > since) {
        to(saidAt - 0.01);
        EXPECT_EQ(alerts, warned) << "the away end was said before its second";
        to(saidAt);
    }
    EXPECT_EQ(alerts, (QStringList{QVIdleTimeTool::kAwayWarning, QVIdleTimeTool::kAwayEnd}));
}

INSTANTIATE_TEST_SUITE_P(Confirmations, AwayEndTest,
                         ::testing::Values(AwayEndCase{"ConfirmedAtOnce", 0.2}, AwayEndCase{"ConfirmedLate", 4.0},
                                           AwayEndCase{"NeverConfirmed", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IdleTest, ReturningToTheSessionStopsTheAwayCount)
{
    tool().startOutComputerTimer();
    clock.advance(200);
    tool().stopOutComputerTimer();
    tool().startInComputerTimer();
    clock.advance(120);
    EXPECT_EQ(downs, 0);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(tool().outInterval(), 0);
}

TEST_F(IdleTest, TicksThatRunLateDoNotPutTheEndOff)
{
    // Each tick 0.2 s late: a count that waited a second from each late tick would reach 300 only after
    // 360 s; the ticks keep to whole seconds from the start, so both ends come at 300 s (plus one lag).
    qvtest::LateClock late(clock, 0.2);
    tool().setClock(&late);
    {
        CountingScreen screen;
        tool().startInComputerTimer();
        clock.advance(240.1);
        EXPECT_EQ(tool().inInterval(), 239);
        clock.advance(60.2);
        EXPECT_EQ(exits, 1) << "the session ends 300 s after the last input, not later";
    }
    tool().startOutComputerTimer(); // the session window has gone
    clock.advance(300.3);
    EXPECT_EQ(downs, 1) << "the away end comes 300 s after the leave, not later";
    tool().setClock(&clock);
}

TEST_F(IdleTest, MissingMainWindowStillLogsOff)
{
    sessionHooks().showMainAlert = {};
    tool().startOutComputerTimer();
    clock.advance(301);
    EXPECT_EQ(downs, 1);
}

} // namespace
