/*
 * Checks how work reaches its thread: tasks run on the main thread at once or after a delay, tasks
 * handed to a worker, and named notifications delivered to registered observers. The test bodies
 * run on the main thread and wait in spinUntil, during which queued tasks and timers get their
 * turn. Where a worker blocks on the main thread, that wait has to come before the join. Callbacks
 * capture test locals by reference, so a test waits for its task, cancels it or removes its
 * observer before those locals go away.
 */
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "TestSupport.h"

using Clock = std::chrono::steady_clock;

// ---- main queue ---------------------------------------------------------------------------------------

TEST(MainQueue, RunsInlineOnTheMainThread)
{
    // The inline rule holds for callers on the main thread, so the test stops here if it is not on
    // it.
    ASSERT_TRUE(dispatch_isMain());
    bool ran = false;
    dispatch_async_on_main([&] { ran = true; });
    EXPECT_TRUE(ran) << "on the main thread the task runs before the call returns";
    dispatch_async_on_main(DispatchTask()); // an empty task is ignored
}

TEST(MainQueue, WorkerBlocksUntilTheMainThreadHasRunTheTask)
{
    // The flags start at the opposite of what is expected, workerIsMain at true and the others at
    // false, so a step that never ran cannot pass for a success.
    std::atomic<bool> workerDone{false};
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::atomic<bool> workerIsMain{true};
    std::thread worker([&] {
        workerIsMain = dispatch_isMain();
        // The task writes to a plain bool on the worker's stack. That works because the call
        // returns only after the task has ended, which is also what makes the value read below
        // settled.
        bool ran = false;
        dispatch_async_on_main([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the worker must still be waiting
            ranOnMain = dispatch_isMain();
            ran = true;
        });
        ranBeforeReturn = ran;
        workerDone = true;
    });
    // Spin first, join second. The worker is waiting for the main thread to run its task, so a
    // join at this point would leave each waiting for the other.
    EXPECT_TRUE(spinUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_FALSE(workerIsMain.load());
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_TRUE(ranBeforeReturn.load());
}

TEST(MainQueue, GlobalQueueRunsOnAWorker)
{
    std::atomic<bool> done{false};
    std::atomic<bool> onMain{true};
    dispatch_async_on_global([&] {
        // The thread check is stored before done, so once the main thread sees done it also sees
        // the final onMain.
        onMain = dispatch_isMain();
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_FALSE(onMain.load());
}

// ---- delayed tasks ------------------------------------------------------------------------------------

TEST(DispatchAfter, FiresNoEarlierThanTheDelayOnTheMainThread)
{
    // The clock is read before scheduling, so the measured span includes the whole delay and the
    // comparison with 200 ms needs no tolerance.
    const auto start = Clock::now();
    Clock::time_point firedAt;
    // 99 is no state of a handle; it stands for "not run yet" in the wait below.
    quint64 stateInside = 99;
    bool onMain = false;
    // Declared apart from the assignment because the task reads the handle through a reference. By
    // the time the task runs the handle is set, since a delayed task never runs inside the
    // scheduling call.
    std::shared_ptr<dispatchAfter> handle;
    handle = dispatch_after_on_main(
        [&] {
            firedAt = Clock::now();
            stateInside = handle->state();
            onMain = dispatch_isMain();
        },
        0.2);
    // A handle reads 0 while its task waits, 1 once it has started and 2 after a cancel.
    EXPECT_EQ(handle->state(), 0u);
    ASSERT_TRUE(spinUntil([&] { return stateInside != 99; }));
    EXPECT_GE(firedAt - start, std::chrono::milliseconds(200));
    EXPECT_EQ(stateInside, 1u) << "the handle reads 1 from the moment the task starts";
    EXPECT_TRUE(onMain);
    EXPECT_EQ(handle->state(), 1u);
}

// Qt would pick a coarse timer (up to 5% early) for delays of 2 s and more unless asked for a precise one.
TEST(DispatchAfter, LongDelayIsNotEarly)
{
    const auto start = Clock::now();
    Clock::time_point firedAt;
    bool fired = false;
    // The returned handle is dropped here and the task must still run: letting go of a handle is
    // not a cancel. With a coarse timer, 5% of 2050 ms would allow a start about 102 ms early,
    // near 1948 ms.
    dispatch_after_on_main(
        [&] {
            firedAt = Clock::now();
            fired = true;
        },
        2.05);
    ASSERT_TRUE(spinUntil([&] { return fired; }, 8000));
    EXPECT_GE(firedAt - start, std::chrono::milliseconds(2050));
}

TEST(DispatchAfter, ZeroAndNegativeDelaysRunOnTheNextTurnNeverInline)
{
    // A negative delay counts as zero. Each round waits for its task before it ends, because the
    // task refers to the round's own ran.
    for (double delay : {0.0, -1.0}) {
        bool ran = false;
        auto handle = dispatch_after_on_main([&] { ran = true; }, delay);
        EXPECT_FALSE(ran) << delay;
        EXPECT_EQ(handle->state(), 0u);
        EXPECT_TRUE(spinUntil([&] { return ran; })) << delay;
        EXPECT_EQ(handle->state(), 1u);
    }
}

TEST(DispatchAfter, CancelledBeforeItsTimeNeverRuns)
{
    bool ran = false;
    auto handle = dispatch_after_on_main([&] { ran = true; }, 0.05);
    handle->cancel();
    EXPECT_EQ(handle->state(), 2u);
    // Another task due later shows that the cancelled one's time has come and gone.
    bool later = false;
    dispatch_after_on_main([&] { later = true; }, 0.12);
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(handle->state(), 2u);
}

// A cancelled task no longer wakes the main loop: its timer stops with the cancel, as a timer stopped by its
// owner does (animations cancel a frame's task many times a second).
TEST(DispatchAfter, CancelledOnTheMainThreadItsTimerGoesWithIt)
{
    // The timer is not reachable through the handle, so it is found by comparison: a QTimer that
    // is a direct child of the application now and was not there before scheduling.
    const QList<QTimer *> before = qApp->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    bool ran = false;
    auto handle = dispatch_after_on_main([&] { ran = true; }, 0.05);
    // QPointer turns null when the timer is destroyed, so the checks below hold whether the cancel
    // deletes it at once or leaves that to deleteLater.
    QPointer<QTimer> timer;
    for (QTimer *t : qApp->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        if (!before.contains(t))
            timer = t;
    ASSERT_TRUE(timer && timer->isActive()) << "the task's timer";
    handle->cancel();
    EXPECT_TRUE(!timer || !timer->isActive()) << "a cancelled task's timer still runs";
    // Deferred deletions otherwise wait for an event loop to take them up; this carries them out
    // now, so that the next check sees the final state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(timer.isNull()) << "a cancelled task's timer is kept";
    EXPECT_FALSE(ran);
}

// Tasks due within a couple of milliseconds of one another wake the main loop once (what a window's animations
// repaint at one moment is then drawn in one pass), each still no earlier than its deadline and in the order
// of the deadlines; tasks further apart keep wakes of their own.
TEST(DispatchAfter, TasksDueTogetherShareOneWakeInTheirDeadlinesOrder)
{
    // Counts the main loop's timer events for delayed tasks: a task notes the count it ran under.
    struct Wakes : QObject
    {
        // A filter on the application sees a timer event before the timer itself does, so the
        // count has already gone up when the tasks of that wake run.
        Wakes() { qApp->installEventFilter(this); }
        ~Wakes() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Timer && watched->parent() == qApp && qobject_cast<QTimer *>(watched))
                ++count;
            // False lets the event travel on; true would swallow it and no delayed task would run.
            return false;
        }
        int count = 0;
    } wakes;
    struct Ran
    {
        char name;
        int wake;
        Clock::time_point at;
    };
    std::vector<Ran> ran;
    // The deadlines are 80.0, 80.5 and 120 ms. The first two lie half a millisecond apart and must
    // share a wake, which then has to wait for the later of them, as the check against 80500
    // microseconds shows.
    const auto start = Clock::now();
    // The name is captured by value because the parameter is gone when the task runs; the list and
    // the counter outlive the tasks and are captured by reference.
    auto task = [&](char name) { return [&ran, &wakes, name] { ran.push_back({name, wakes.count, Clock::now()}); }; };
    // Scheduled out of their order: b due a hair after a, c well after both.
    auto b = dispatch_after_on_main(task('b'), 0.0805);
    auto a = dispatch_after_on_main(task('a'), 0.0800);
    auto c = dispatch_after_on_main(task('c'), 0.1200);
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran[0].name, 'a');
    EXPECT_EQ(ran[1].name, 'b');
    EXPECT_EQ(ran[2].name, 'c');
    EXPECT_EQ(ran[0].wake, ran[1].wake) << "tasks due together woke the loop apart";
    EXPECT_NE(ran[1].wake, ran[2].wake) << "a task 40 ms later ran early, with the others";
    EXPECT_GE(ran[0].at - start, std::chrono::microseconds(80000));
    EXPECT_GE(ran[1].at - start, std::chrono::microseconds(80500));
    EXPECT_GE(ran[2].at - start, std::chrono::microseconds(120000));

    // One of two tasks sharing a wake cancelled: the other still runs; both cancelled: nothing wakes for them.
    ran.clear();
    auto kept = dispatch_after_on_main(task('k'), 0.05);
    auto dropped = dispatch_after_on_main(task('d'), 0.0505);
    dropped->cancel();
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 1; }));
    EXPECT_EQ(ran[0].name, 'k');
    // Taken before x and y are scheduled, so a timer made for them stands out in the loop below;
    // it may still exist after the cancels, but not be active.
    const QList<QTimer *> before = qApp->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    auto first = dispatch_after_on_main(task('x'), 0.05);
    auto second = dispatch_after_on_main(task('y'), 0.0505);
    first->cancel();
    second->cancel();
    for (QTimer *t : qApp->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(before.contains(t) || !t->isActive()) << "cancelled tasks still wake the loop";
    // A condition that is never true keeps the loop turning for 120 ms, well past both deadlines
    // of about 50 ms. The list must still hold just the entry of k.
    spinUntil([] { return false; }, 120);
    EXPECT_EQ(ran.size(), 1u);
}

TEST(DispatchAfter, CancelAfterFiringOnlyRecordsTwo)
{
    int runs = 0;
    auto handle = dispatch_after_on_main([&] { ++runs; }, 0.0);
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    // The task has run, so nothing is left to stop: the state goes from 1 to 2 and the run count
    // stays at 1.
    handle->cancel();
    EXPECT_EQ(handle->state(), 2u);
    EXPECT_EQ(runs, 1);
}

TEST(DispatchAfter, ScheduledFromAWorkerRunsOnTheMainThreadNotEarly)
{
    std::atomic<bool> fired{false};
    std::atomic<bool> onMain{false};
    Clock::time_point scheduledAt;
    Clock::time_point firedAt;
    // Scheduling from a worker does not block, unlike dispatch_async_on_main, so the thread can be
    // joined before the main loop turns. The delay counts from the worker's call, not from the
    // moment the main thread learns of it.
    std::thread worker([&] {
        scheduledAt = Clock::now();
        dispatch_after_on_main(
            [&] {
                firedAt = Clock::now();
                onMain = dispatch_isMain();
                fired = true;
            },
            0.1);
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return fired.load(); }));
    EXPECT_TRUE(onMain.load());
    EXPECT_GE(firedAt - scheduledAt, std::chrono::milliseconds(100));
}

// ---- notification bus ---------------------------------------------------------------------------------

namespace {

struct Bus : ::testing::Test
{
    // Unique names per test: the bus is process-wide.
    QString name(const char *suffix) const
    {
        // Gives for instance "test.DestroyedObserverIsNoLongerCalled.n". The two-argument arg()
        // fills both places in one pass, so a percent sign in one text could not be taken for a
        // placeholder.
        return QStringLiteral("test.%1.%2")
            .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                 QString::fromLatin1(suffix));
    }
};

} // namespace

TEST_F(Bus, DeliversSynchronouslyOnThePostingThreadInRegistrationOrder)
{
    // The integers serve only as observers by their addresses; a plain pointer is enough to
    // identify one.
    int observerA = 0, observerB = 0;
    std::vector<std::string> calls;
    std::thread::id deliveredOn;
    Notification_register(name("n"), &observerA, [&](const QVariantMap &info) {
        calls.push_back("A:" + info.value(QStringLiteral("k")).toString().toStdString());
        deliveredOn = std::this_thread::get_id();
    });
    Notification_register(name("n"), &observerB, [&](const QVariantMap &) { calls.push_back("B"); });

    std::thread poster([&] { Notification_send(name("n"), {{QStringLiteral("k"), QStringLiteral("v")}}); });
    // Read before the join, since a joined std::thread no longer has an id to compare with.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"A:v", "B"}));
    EXPECT_EQ(deliveredOn, posterId);

    // The callbacks refer to this test's locals and plain pointers give no sign of their end, so
    // the registrations have to be taken off by hand.
    Notification_removeAll(&observerA);
    Notification_removeAll(&observerB);
}

TEST_F(Bus, RemoveStopsOnlyThatNameForThatObserver)
{
    int me = 0, other = 0;
    int mine1 = 0, mine2 = 0, others = 0;
    Notification_register(name("one"), &me, [&](const QVariantMap &) { ++mine1; });
    Notification_register(name("two"), &me, [&](const QVariantMap &) { ++mine2; });
    Notification_register(name("one"), &other, [&](const QVariantMap &) { ++others; });

    // A registration is matched by name and observer together: "two" for me and "one" for the
    // other observer both stay.
    Notification_remove(name("one"), &me);
    Notification_send(name("one"));
    Notification_send(name("two"));
    EXPECT_EQ(mine1, 0);
    EXPECT_EQ(mine2, 1);
    EXPECT_EQ(others, 1);

    Notification_removeAll(&me);
    Notification_removeAll(&other);
    Notification_send(name("two"));
    EXPECT_EQ(mine2, 1);
}

// The bus does not merge equal registrations: one post makes two calls, and a single remove ends
// both, so it need not be repeated for each register.
TEST_F(Bus, SamePairRegisteredTwiceDeliversTwiceAndRemoveTakesBoth)
{
    int me = 0, calls = 0;
    Notification_register(name("n"), &me, [&](const QVariantMap &) { ++calls; });
    Notification_register(name("n"), &me, [&](const QVariantMap &) { ++calls; });
    Notification_send(name("n"));
    EXPECT_EQ(calls, 2);
    Notification_remove(name("n"), &me);
    Notification_send(name("n"));
    EXPECT_EQ(calls, 2);
}

TEST_F(Bus, DestroyedObserverIsNoLongerCalled)
{
    int calls = 0;
    auto *observer = new QObject;
    Notification_register(name("n"), observer, [&](const QVariantMap &) { ++calls; });
    Notification_send(name("n"));
    // No remove call here: for a QObject observer, destruction alone ends the registration.
    delete observer;
    Notification_send(name("n"));
    EXPECT_EQ(calls, 1);
}

TEST_F(Bus, ObserverRemovedDuringAPostIsSkipped)
{
    int first = 0, second = 0;
    int calls = 0;
    // The first callback takes away an observer whose turn in the same post is still to come. The
    // bus therefore has to allow a remove from inside a callback and check each registration again
    // before calling it. Were the second one still called, the count would be 101 instead of 1.
    Notification_register(name("n"), &first, [&](const QVariantMap &) {
        ++calls;
        Notification_remove(name("n"), &second);
    });
    Notification_register(name("n"), &second, [&](const QVariantMap &) { calls += 100; });
    Notification_send(name("n"));
    EXPECT_EQ(calls, 1);
    Notification_removeAll(&first);
}

TEST_F(Bus, SendOnMainFromAWorkerDeliversOnMainBeforeReturning)
{
    int me = 0;
    std::atomic<bool> delivered{false};
    std::atomic<bool> onMain{false};
    Notification_register(name("n"), &me, [&](const QVariantMap &info) {
        onMain = dispatch_isMain();
        // Becomes true only if the value arrives intact as 7, so the flag covers the payload as
        // well as the delivery.
        delivered = info.value(QStringLiteral("x")).toInt() == 7;
    });
    std::atomic<bool> done{false};
    std::atomic<bool> deliveredBeforeReturn{false};
    std::thread worker([&] {
        Notification_send_on_main(name("n"), {{QStringLiteral("x"), 7}});
        deliveredBeforeReturn = delivered.load();
        done = true;
    });
    // The worker is held inside the send until the main thread has delivered, so the main loop
    // must turn before the join.
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(onMain.load());
    EXPECT_TRUE(deliveredBeforeReturn.load());
    Notification_removeAll(&me);
}

namespace {

struct OtherBase
{
    virtual ~OtherBase() = default;
    int padding = 0;
};

// QObject is not the first base: its address differs from the object's.
struct MixedObserver : OtherBase, QObject
{
};

} // namespace

TEST_F(Bus, ObserverWhoseQObjectIsNotTheFirstBaseCanRemoveItself)
{
    MixedObserver observer;
    // Makes sure the layout is the one the test needs; with equal addresses it would pass without
    // showing anything.
    ASSERT_NE(static_cast<const void *>(static_cast<QObject *>(&observer)), static_cast<const void *>(&observer));
    int calls = 0;
    Notification_register(name("n"), &observer, [&](const QVariantMap &) { ++calls; });
    Notification_send(name("n"));
    // The same object may reach the bus as a MixedObserver pointer or as a QObject pointer, two
    // different addresses. Registering and removing have to settle on the same one, or the second
    // post would raise the count to 2.
    Notification_remove(name("n"), &observer);
    Notification_send(name("n"));
    EXPECT_EQ(calls, 1);
}
