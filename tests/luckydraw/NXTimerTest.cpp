// The main-queue timer on a clock moved by hand.
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

#include "Moudule/LuckyDraw/NXTimer.h"
#include "support/ui/ManualClock.h"

namespace {

// The tests move the clock themselves, so firing times are exact and nothing waits. Each timer is
// a local of its test and is destroyed before the clock and the target it refers to.
struct TimerFixture : ::testing::Test
{
    qvtest::ManualClock clock;
    QObject target;
    std::vector<double> firings; // clock time of each action

    // The action notes the clock's time at each firing, which is how the tests see when it ran and
    // not just how often. Without an owner, the fixture's target is used.
    std::unique_ptr<NXTimer> make(double fireTime, double interval, bool repeats, QObject *owner = nullptr)
    {
        return NXTimer::timerWithFireTime(fireTime, interval, owner ? owner : &target,
                                          [this](NXTimer &) { firings.push_back(clock.now()); }, repeats, &clock);
    }
};

} // namespace

TEST_F(TimerFixture, RepeatsOnItsGridFromTheFireTime)
{
    auto timer = make(0.2, 0.05, true);
    ASSERT_TRUE(timer);
    clock.advance(0.199);
    EXPECT_TRUE(firings.empty());
    // Reaches 0.35 in one step, yet each due time is served in turn: 0.2, 0.25, 0.3 and 0.35.
    clock.advance(0.151);
    ASSERT_EQ(firings.size(), 4u);
    EXPECT_NEAR(firings[0], 0.2, 1e-9);
    EXPECT_NEAR(firings[3], 0.35, 1e-9);
    EXPECT_TRUE(timer->isValid());
    EXPECT_TRUE(timer->repeats());
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 0.05);
}

TEST_F(TimerFixture, AOneShotTimerFiresOnceAndIsThenInvalid)
{
    auto timer = make(0.1, 0.1, false);
    clock.advance(1.0);
    EXPECT_EQ(firings.size(), 1u);
    EXPECT_FALSE(timer->isValid());
    // Nothing is left scheduled on the clock, so a finished timer costs no further wake-ups.
    EXPECT_EQ(clock.pending(), 0);
}

// The factory answers with a null pointer and schedules nothing, so callers have to check what
// they get.
TEST_F(TimerFixture, NoTargetOrNoActionMakesNoTimer)
{
    EXPECT_FALSE(NXTimer::timerWithFireTime(0.1, 0.1, nullptr, [](NXTimer &) {}, true, &clock));
    EXPECT_FALSE(NXTimer::timerWithFireTime(0.1, 0.1, &target, {}, true, &clock));
    EXPECT_EQ(clock.pending(), 0);
}

TEST_F(TimerFixture, AGoneTargetStopsTheTimerInsteadOfCallingIt)
{
    auto owner = std::make_unique<QObject>();
    auto timer = make(0.1, 0.1, true, owner.get());
    clock.advance(0.1);
    EXPECT_EQ(firings.size(), 1u);
    // The timer object outlives its target here. The firing due at 0.2 must find the target gone
    // and end the timer.
    owner.reset();
    clock.advance(0.5);
    EXPECT_EQ(firings.size(), 1u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerFixture, DestroyingTheTimerStopsIt)
{
    auto timer = make(0.1, 0.1, true);
    timer.reset();
    clock.advance(1.0);
    EXPECT_TRUE(firings.empty());
}

TEST_F(TimerFixture, PauseAndResumeRestartFromTheFireTime)
{
    auto timer = make(0.2, 0.05, true);
    clock.advance(0.25); // fired at 0.2 and 0.25
    ASSERT_EQ(firings.size(), 2u);
    timer->pauseTimer();
    timer->pauseTimer(); // twice changes nothing
    EXPECT_TRUE(timer->isPaused());
    clock.advance(1.0);
    EXPECT_EQ(firings.size(), 2u);
    timer->resumeTimer();
    timer->resumeTimer(); // on a running timer: nothing
    clock.advance(0.3);   // first again after the fire time (0.2), then every 0.05
    ASSERT_EQ(firings.size(), 5u);
    // Time spent paused is not made up for. Resumed at 1.25, the timer waits its full fire time
    // again and fires at 1.45, 1.50 and 1.55.
    EXPECT_NEAR(firings[2], 1.25 + 0.2, 1e-9);
    EXPECT_NEAR(firings[4], 1.25 + 0.3, 1e-9);
}

TEST_F(TimerFixture, InvalidateWorksOnAPausedTimerAndTwice)
{
    auto timer = make(0.1, 0.1, true);
    timer->pauseTimer();
    timer->invalidate();
    timer->invalidate();
    // Resuming must not bring an invalidated timer back.
    timer->resumeTimer();
    clock.advance(1.0);
    EXPECT_TRUE(firings.empty());
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerFixture, TheActionMayDestroyItsOwnTimer)
{
    std::unique_ptr<NXTimer> timer;
    int calls = 0;
    timer = NXTimer::timerWithFireTime(0.1, 0.1, &target, [&](NXTimer &) {
        ++calls;
        // Destroys the timer while its action is running, so the timer must not touch its own
        // members once the action returns. The count is raised first because the captures may go
        // with the timer.
        timer.reset();
    }, true, &clock);
    clock.advance(1.0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(timer);
}
