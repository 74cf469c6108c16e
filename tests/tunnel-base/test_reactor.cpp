#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "system/BReactor.h"
#include "tunnel_test_util.h"

namespace {

class Reactor : public ReactorTest {};

struct TimerProbe {
  Reactor *test;
  BTimer timer;
  int id;
  btime_t firedAt = -1;
  std::vector<int> *order;
  int quitAfter = -1; // quit when order reaches this size
  BReactor *reactor;
};

void probeHandler(void *user)
{
  auto *p = static_cast<TimerProbe *>(user);
  p->firedAt = btime_gettime();
  p->order->push_back(p->id);
  if (static_cast<int>(p->order->size()) == p->quitAfter) {
    BReactor_Quit(p->reactor, 0);
  }
}

// True once the given thread is seen blocked in the reactor's kernel wait (after looping is set); false when
// the kernel does not show a thread's system call, and then only once the loop runs.
bool waitForKernelWait(pid_t tid, const std::atomic<bool> &looping)
{
  while (!looping.load()) {
    std::this_thread::yield();
  }
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (;;) {
    std::ifstream in(path);
    long number = -1;
    if (!(in >> number)) {
      return false;
    }
    if (number == SYS_epoll_wait || number == SYS_epoll_pwait) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace

TEST_F(Reactor, TimersFireInExpiryOrderOnTheMonotonicClock)
{
  const btime_t delays[] = {40, 5, 25, 0, 15, 30, 10, 20};
  std::vector<int> order;
  std::vector<TimerProbe> probes(std::size(delays));
  btime_t start = btime_gettime();
  for (size_t i = 0; i < probes.size(); i++) {
    probes[i].id = static_cast<int>(i);
    probes[i].order = &order;
    probes[i].reactor = &m_reactor;
    probes[i].quitAfter = static_cast<int>(probes.size());
    BTimer_Init(&probes[i].timer, delays[i], probeHandler, &probes[i]);
    BReactor_SetTimer(&m_reactor, &probes[i].timer);
    EXPECT_TRUE(BTimer_IsRunning(&probes[i].timer));
  }
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(order.size(), probes.size());
  for (size_t k = 1; k < order.size(); k++) {
    EXPECT_LT(delays[order[k - 1]], delays[order[k]]);
  }
  for (TimerProbe &p : probes) {
    EXPECT_GE(p.firedAt, start + delays[p.id]) << "timer " << p.id << " fired early";
    EXPECT_FALSE(BTimer_IsRunning(&p.timer));
  }
}

// A timer never runs before its expiry on the reactor's own clock, however the wait's whole milliseconds fall
// against the clock's: a chain of short timers, each set again from its own handler.
TEST_F(Reactor, ATimerNeverRunsBeforeItsExpiryOnTheReactorClock)
{
  struct Ctx {
    BReactor *r;
    BTimer timer;
    btime_t expiry = 0;
    int runs = 0;
    int early = 0;
    btime_t worst = 0;
  } ctx{&m_reactor, {}, 0, 0, 0, 0};
  BTimer_Init(
    &ctx.timer, 0,
    [](void *u) {
      auto *c = static_cast<Ctx *>(u);
      const btime_t now = btime_gettime();
      if (now < c->expiry) {
        c->early++;
        c->worst = std::max(c->worst, c->expiry - now);
      }
      if (++c->runs == 1000) {
        BReactor_Quit(c->r, 0);
        return;
      }
      const btime_t delay = 1 + c->runs % 2;
      c->expiry = btime_gettime() + delay;
      BReactor_SetTimerAfter(c->r, &c->timer, delay);
    },
    &ctx);
  ctx.expiry = btime_gettime() + 1;
  BReactor_SetTimerAfter(&m_reactor, &ctx.timer, 1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctx.runs, 1000);
  EXPECT_EQ(ctx.early, 0) << "up to " << ctx.worst << " ms early";
}

TEST_F(Reactor, EqualExpiriesRunInAddressOrderAndResetDropsOldExpiry)
{
  std::vector<int> order;
  TimerProbe probes[4];
  btime_t when = btime_gettime() + 5;
  // Set in reverse address order with one absolute expiry; they must come out by address.
  for (int i = 3; i >= 0; i--) {
    probes[i].id = i;
    probes[i].order = &order;
    probes[i].reactor = &m_reactor;
    probes[i].quitAfter = 4;
    BTimer_Init(&probes[i].timer, 0, probeHandler, &probes[i]);
    BReactor_SetTimerAbsolute(&m_reactor, &probes[i].timer, when);
  }
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  // A timer set again while expired but not yet dispatched loses its old expiry.
  order.clear();
  probes[1].quitAfter = 3;
  probes[2].quitAfter = -1;
  // probes[0] fires first (lower address, same expiry) and pushes probes[1] 30 ms later.
  struct Ctx {
    TimerProbe *first;
    TimerProbe *moved;
    BReactor *r;
  } ctx{&probes[0], &probes[1], &m_reactor};
  BTimer_Init(
    &probes[0].timer, 0,
    [](void *user) {
      auto *c = static_cast<Ctx *>(user);
      c->first->order->push_back(c->first->id);
      EXPECT_TRUE(BTimer_IsRunning(&c->moved->timer)); // expired, not yet dispatched
      BReactor_SetTimerAfter(c->r, &c->moved->timer, 30);
    },
    &ctx);
  when = btime_gettime() + 5;
  BReactor_SetTimerAbsolute(&m_reactor, &probes[0].timer, when);
  BReactor_SetTimerAbsolute(&m_reactor, &probes[1].timer, when);
  BReactor_SetTimerAbsolute(&m_reactor, &probes[2].timer, when + 10);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
}

TEST_F(Reactor, QuitFromAHandlerStopsDispatchAndLeavesJobsSet)
{
  struct Ctx {
    BReactor *r;
    BPending later;
    int laterRuns = 0;
  } ctx{&m_reactor, {}, 0};
  BPending_Init(&ctx.later, pg(), [](void *u) { static_cast<Ctx *>(u)->laterRuns++; }, &ctx);
  BPending quitter;
  BPending_Init(
    &quitter, pg(),
    [](void *u) {
      auto *c = static_cast<Ctx *>(u);
      BPending_Set(&c->later);
      BReactor_Quit(c->r, 7);
    },
    &ctx);
  BPending_Set(&quitter);
  EXPECT_EQ(run(), 7);
  EXPECT_EQ(ctx.laterRuns, 0);
  EXPECT_TRUE(BPending_IsSet(&ctx.later));
  BPending_Free(&quitter);
  BPending_Free(&ctx.later);
}

TEST_F(Reactor, QuitFromAnotherThreadWakesAnIdleWait)
{
  // Nothing is due for an hour: only the wake-up can end the kernel wait (the guard ends a failing run).
  BReactor_RemoveTimer(&m_reactor, &m_guard);
  BTimer far;
  BTimer_Init(&far, 3600 * 1000, [](void *) {}, nullptr);
  BReactor_SetTimer(&m_reactor, &far);
  BReactor_SetTimerAfter(&m_reactor, &m_guard, 30 * 1000);
  // The other thread quits once this thread sits in the kernel wait, however late the loop starts.
  const pid_t reactorThread = static_cast<pid_t>(::syscall(SYS_gettid));
  std::atomic<bool> looping{false};
  BPending started;
  BPending_Init(&started, pg(), [](void *u) { static_cast<std::atomic<bool> *>(u)->store(true); }, &looping);
  BPending_Set(&started);
  bool sawTheWait = false;
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] {
    sawTheWait = waitForKernelWait(reactorThread, looping);
    BReactor_Quit(&m_reactor, 3);
  });
  EXPECT_EQ(run(), 3);
  other.join();
  if (!sawTheWait) {
    std::printf("this kernel does not show a thread's system call: the quit came once the loop ran\n");
  }
  // Generous bound: without the wake-up the call would only return when the guard fires.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  BPending_Free(&started);
  BReactor_RemoveTimer(&m_reactor, &far);
}

// A quit asked before the loop runs (a user's quit during start-up) is kept: the loop returns at once with its
// code and dispatches nothing, from this thread or another.
TEST_F(Reactor, AQuitAskedBeforeTheLoopRunsIsKept)
{
  int jobRuns = 0;
  BPending job;
  BPending_Init(&job, pg(), [](void *u) { ++*static_cast<int *>(u); }, &jobRuns);
  BPending_Set(&job);
  BReactor_Quit(&m_reactor, 5);
  EXPECT_TRUE(BReactor_IsExiting(&m_reactor));
  EXPECT_EQ(BReactor_Exec(&m_reactor), 5);
  EXPECT_EQ(jobRuns, 0);
  EXPECT_TRUE(BPending_IsSet(&job));

  // From another thread, done before the loop starts.
  m_reactor.exiting.store(0);
  std::thread([this] { BReactor_Quit(&m_reactor, 6); }).join();
  EXPECT_EQ(run(), 6);
  EXPECT_EQ(jobRuns, 0);
  BPending_Free(&job);
}

TEST_F(Reactor, RequestsFromOtherThreadsRunOnTheReactorThreadInOrder)
{
  struct Ctx {
    BReactor *r;
    std::thread::id reactorThread;
    std::vector<int> seen;
    bool wrongThread = false;
    int expected = 0;
  } ctx{&m_reactor, std::this_thread::get_id(), {}, false, 0};
  struct Req {
    Ctx *c;
    int n;
  };
  std::vector<Req> reqs;
  for (int i = 0; i < 50; i++) {
    reqs.push_back(Req{&ctx, i});
  }
  ctx.expected = static_cast<int>(reqs.size());
  // Requests also get through while the loop skips kernel waits.
  m_reactor.skip_wait = 1;
  std::thread other([&reqs, this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (Req &q : reqs) {
      BReactor_Post(
        &m_reactor,
        [](void *u) {
          auto *q = static_cast<Req *>(u);
          if (std::this_thread::get_id() != q->c->reactorThread) {
            q->c->wrongThread = true;
          }
          q->c->seen.push_back(q->n);
          if (static_cast<int>(q->c->seen.size()) == q->c->expected) {
            BReactor_Quit(q->c->r, 0);
          }
        },
        &q);
    }
  });
  EXPECT_EQ(run(), 0);
  other.join();
  m_reactor.skip_wait = 0;
  EXPECT_FALSE(ctx.wrongThread);
  ASSERT_EQ(ctx.seen.size(), reqs.size());
  for (size_t i = 0; i < ctx.seen.size(); i++) {
    EXPECT_EQ(ctx.seen[i], static_cast<int>(i));
  }
}

namespace {

struct FdProbe {
  BReactor *r;
  BFileDescriptor bfd;
  int calls = 0;
  int events = 0;
  FdProbe *other = nullptr; // registration this handler removes
  bool dropOwnWrite = false;
};

void fdProbeHandler(void *user, int events)
{
  auto *p = static_cast<FdProbe *>(user);
  p->calls++;
  p->events |= events;
  if (events & BREACTOR_READ) {
    char c;
    EXPECT_EQ(read(p->bfd.fd, &c, 1), 1);
  }
  if (p->other && p->other->bfd.active) {
    BReactor_RemoveFileDescriptor(p->r, &p->other->bfd);
  }
  if (p->dropOwnWrite) {
    BReactor_SetFileDescriptorEvents(p->r, &p->bfd, BREACTOR_READ);
  }
}

void quitSoon(BReactor *r, BTimer *t, btime_t ms)
{
  BTimer_Init(t, ms, [](void *u) { BReactor_Quit(static_cast<BReactor *>(u), 0); }, r);
  BReactor_SetTimer(r, t);
}

} // namespace

TEST_F(Reactor, RemovedDescriptorGetsNoResultOfTheSameBatch)
{
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  ASSERT_EQ(write(b[1], "x", 1), 1);
  FdProbe pa{&m_reactor, {}}, pb{&m_reactor, {}};
  pa.other = &pb;
  pb.other = &pa;
  BFileDescriptor_Init(&pa.bfd, a[0], fdProbeHandler, &pa);
  BFileDescriptor_Init(&pb.bfd, b[0], fdProbeHandler, &pb);
  BReactor_AddFileDescriptor(&m_reactor, &pa.bfd);
  BReactor_AddFileDescriptor(&m_reactor, &pb.bfd);
  BReactor_SetFileDescriptorEvents(&m_reactor, &pa.bfd, BREACTOR_READ);
  BReactor_SetFileDescriptorEvents(&m_reactor, &pb.bfd, BREACTOR_READ);
  BTimer quit;
  quitSoon(&m_reactor, &quit, 30);
  run();
  // Both were readable in the same batch; whichever ran first removed the other.
  EXPECT_EQ(pa.calls + pb.calls, 1);
  if (pa.bfd.active) {
    BReactor_RemoveFileDescriptor(&m_reactor, &pa.bfd);
  }
  if (pb.bfd.active) {
    BReactor_RemoveFileDescriptor(&m_reactor, &pb.bfd);
  }
  for (int fd : {a[0], a[1], b[0], b[1]}) {
    close(fd);
  }
}

TEST_F(Reactor, ReadIsHandledBeforeWriteAndDroppedInterestIsNotReported)
{
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  FdProbe p{&m_reactor, {}};
  p.dropOwnWrite = true;
  BFileDescriptor_Init(&p.bfd, sv[0], fdProbeHandler, &p);
  BReactor_AddFileDescriptor(&m_reactor, &p.bfd);
  BReactor_SetFileDescriptorEvents(&m_reactor, &p.bfd, BREACTOR_READ | BREACTOR_WRITE);
  BTimer quit;
  quitSoon(&m_reactor, &quit, 20);
  clearCapturedLog();
  run();
  // Readable and writable in one batch: read comes first, drops write, and the write result is skipped.
  EXPECT_EQ(p.events, BREACTOR_READ);
  EXPECT_TRUE(logContains("ERROR(uclooper): no events detected?"));
  BReactor_RemoveFileDescriptor(&m_reactor, &p.bfd);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(Reactor, SkipWaitKeepsJobsAndTimersButNotDescriptors)
{
  int a[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  FdProbe p{&m_reactor, {}};
  BFileDescriptor_Init(&p.bfd, a[0], fdProbeHandler, &p);
  BReactor_AddFileDescriptor(&m_reactor, &p.bfd);
  BReactor_SetFileDescriptorEvents(&m_reactor, &p.bfd, BREACTOR_READ);
  m_reactor.skip_wait = 1;
  BTimer quit;
  quitSoon(&m_reactor, &quit, 20);
  run();
  EXPECT_EQ(p.calls, 0);
  m_reactor.skip_wait = 0;
  quitSoon(&m_reactor, &quit, 20);
  run();
  EXPECT_EQ(p.calls, 1);
  BReactor_RemoveFileDescriptor(&m_reactor, &p.bfd);
  close(a[0]);
  close(a[1]);
}

TEST_F(Reactor, SynchronizeRunsJobsDownToTheMark)
{
  std::string order;
  struct J {
    std::string *order;
    char c;
    BPending job;
  } jobs[3] = {{&order, 'a', {}}, {&order, 'b', {}}, {&order, 'c', {}}};
  for (J &j : jobs) {
    BPending_Init(&j.job, pg(), [](void *u) { *static_cast<J *>(u)->order += static_cast<J *>(u)->c; }, &j);
  }
  BPending marker;
  BPending_Init(&marker, pg(), nullptr, nullptr);
  BPending_Set(&jobs[0].job);
  BPending_Set(&marker);
  EXPECT_EQ(BReactor_Synchronize(&m_reactor, &marker.base), 1); // already on top: nothing runs
  EXPECT_EQ(order, "");
  BPending_Set(&jobs[1].job);
  BPending_Set(&jobs[2].job);
  EXPECT_EQ(BReactor_Synchronize(&m_reactor, &marker.base), 1);
  EXPECT_EQ(order, "cb");
  BPending_Free(&marker);
  BPending_Unset(&jobs[0].job);
  for (J &j : jobs) {
    BPending_Free(&j.job);
  }
}

TEST_F(Reactor, LimitsCountUntilTheNextKernelWait)
{
  BReactorLimit limit;
  BReactorLimit_Init(&limit, &m_reactor, 2);
  EXPECT_EQ(BReactorLimit_Increment(&limit), 1);
  EXPECT_EQ(BReactorLimit_Increment(&limit), 1);
  EXPECT_EQ(BReactorLimit_Increment(&limit), 0);
  BTimer quit;
  quitSoon(&m_reactor, &quit, 5);
  run();
  EXPECT_EQ(BReactorLimit_Increment(&limit), 1);
  BReactorLimit_Free(&limit);
}

TEST_F(Reactor, SignalInterruptedWaitResumesUntilTheDeadline)
{
  struct sigaction act = {};
  act.sa_handler = [](int) {};
  sigemptyset(&act.sa_mask);
  // The no-op handler stays installed: a late signal must not end the test process.
  ASSERT_EQ(sigaction(SIGUSR1, &act, nullptr), 0);
  std::vector<int> order;
  TimerProbe probe;
  probe.id = 0;
  probe.order = &order;
  probe.reactor = &m_reactor;
  probe.quitAfter = 1;
  BTimer_Init(&probe.timer, 60, probeHandler, &probe);
  btime_t start = btime_gettime();
  BReactor_SetTimer(&m_reactor, &probe.timer);
  pthread_t self = pthread_self();
  std::atomic<bool> stop{false};
  std::thread other([self, &stop] {
    for (int i = 0; i < 4 && !stop; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(self, SIGUSR1);
    }
  });
  EXPECT_EQ(run(), 0);
  stop = true;
  other.join();
  EXPECT_EQ(order.size(), 1u);
  EXPECT_GE(probe.firedAt, start + 60) << "interrupted waits must not fire the timer early";
}

TEST_F(Reactor, DescriptorRemovedAndAddedAgainInOneBatchSkipsItsOldResults)
{
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "xy", 2), 2);
  struct Ctx {
    BReactor *r;
    BFileDescriptor bfd;
    std::vector<int> calls;
  } ctx{&m_reactor, {}, {}};
  BFileDescriptor_Init(&ctx.bfd, sv[0], [](void *u, int events) {
    auto *c = static_cast<Ctx *>(u);
    c->calls.push_back(events);
    char ch;
    EXPECT_EQ(read(c->bfd.fd, &ch, 1), 1);
    if (c->calls.size() == 1) {
      // Swap the registration: its write result of this batch must not arrive.
      BReactor_RemoveFileDescriptor(c->r, &c->bfd);
      BReactor_AddFileDescriptor(c->r, &c->bfd);
      BReactor_SetFileDescriptorEvents(c->r, &c->bfd, BREACTOR_READ);
    } else {
      BReactor_Quit(c->r, 0);
    }
  }, &ctx);
  BReactor_AddFileDescriptor(&m_reactor, &ctx.bfd);
  BReactor_SetFileDescriptorEvents(&m_reactor, &ctx.bfd, BREACTOR_READ | BREACTOR_WRITE);
  clearCapturedLog();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctx.calls, (std::vector<int>{BREACTOR_READ, BREACTOR_READ}));
  EXPECT_FALSE(logContains("no events detected?"));
  BReactor_RemoveFileDescriptor(&m_reactor, &ctx.bfd);
  close(sv[0]);
  close(sv[1]);
}
