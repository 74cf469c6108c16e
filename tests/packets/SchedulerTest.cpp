// The platform link's own timer: its tasks run on a thread of their own, so that a main thread that is held
// (a quit waiting for the platform's word) does not hold them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CommonTool/HelpMethod.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the scheduler's tasks did, for the main thread to wait on without running its event loop.
struct Record
{
    std::mutex lock;
    std::condition_variable changed;
    std::string order;
    bool onMainThread = false;
    std::vector<Clock::duration> after;

    std::function<void()> task(char name, Clock::time_point start)
    {
        return [this, name, start] {
            std::lock_guard guard(lock);
            order += name;
            onMainThread = onMainThread || dispatch_isMain();
            after.push_back(Clock::now() - start);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return order.size() >= count; });
    }
};

TEST(OwnThreadScheduler, RunsItsTasksWhileTheMainThreadIsHeldInTheirTimesOrderNotEarly)
{
    OwnThreadScheduler scheduler;
    Record record;
    const Clock::time_point start = Clock::now();
    scheduler.callLater(0.06, record.task('b', start));
    scheduler.callLater(0.03, record.task('a', start));
    scheduler.callLater(0.0, record.task('0', start));
    // The main thread neither returns to its loop nor processes events until all three have run.
    ASSERT_TRUE(record.waitFor(3)) << "ran so far: " << record.order;
    std::lock_guard guard(record.lock);
    EXPECT_EQ(record.order, "0ab");
    EXPECT_FALSE(record.onMainThread) << "a task ran on the main thread";
    EXPECT_GE(record.after[1], std::chrono::milliseconds(30)) << "a task ran before its time";
    EXPECT_GE(record.after[2], std::chrono::milliseconds(60)) << "a task ran before its time";
}

TEST(OwnThreadScheduler, ACancelledTaskAndOneStillPendingWhenItGoesNeverRun)
{
    Record record;
    const Clock::time_point start = Clock::now();
    {
        OwnThreadScheduler scheduler;
        scheduler.callLater(0.02, record.task('x', start))->cancel();
        scheduler.callLater(0.04, record.task('k', start));
        ASSERT_TRUE(record.waitFor(1));
        // Due in an hour: the scheduler goes without waiting for it.
        scheduler.callLater(3600.0, record.task('h', start));
    }
    std::lock_guard guard(record.lock);
    EXPECT_EQ(record.order, "k") << "the cancelled task or the one left pending ran";
}

} // namespace
