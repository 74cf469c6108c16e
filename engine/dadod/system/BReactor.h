// The tunnel's single-threaded event reactor (epoll).
//
// Each turn of BReactor_Exec dispatches exactly one thing, first that applies: a set job (most recently set
// first), an expired timer, one collected kernel result; only when none is left does it wait. A descriptor
// that is readable and writable in one batch is reported as two results, read before write.
//
// Timers are kept ordered by (expiry, timer address): timers with the same expiry run in address order,
// in one batch. Times come from the monotonic reactor clock (BTime.h), read once per wait.
//
// Everything registered with a reactor belongs to the thread running BReactor_Exec. Other threads may only
// call BReactor_Quit and BReactor_Post: both wake a waiting reactor at once through an eventfd.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/BAVL.h"
#include "base/BPending.h"
#include "base/debug.h"
#include "system/BTime.h"

enum {
  BREACTOR_READ = 1,
  BREACTOR_WRITE = 2,
};

struct BReactor;

using BFileDescriptor_handler = void (*)(void *user, int events);

struct BFileDescriptor {
  int fd;
  BFileDescriptor_handler handler;
  void *user;
  int active;
  int waitEvents;   // BREACTOR_READ | BREACTOR_WRITE as the owner asked
  int kernelEvents; // what is registered with epoll (0: not registered)
  int kindTag;
  int lastResultIndex; // last result of this descriptor in the current batch, or -1
};

struct BSmallTimer;
using BSmallTimer_handler = void (*)(BSmallTimer *timer);
using BTimer_handler = void (*)(void *user);

enum {
  BTIMER_IDLE = 1,
  BTIMER_RUNNING = 2,
  BTIMER_EXPIRED = 3,
};

enum {
  BTIMER_SET_ABSOLUTE = 1,
  BTIMER_SET_RELATIVE = 2,
};

struct BSmallTimer {
  union {
    BSmallTimer_handler small;
    BTimer_handler heavy;
  } handler;
  BAVLNode treeNode;
  BSmallTimer *expiredPrev;
  BSmallTimer *expiredNext;
  btime_t absTime;
  uint8_t state;
  uint8_t isSmall;
};

struct BTimer {
  BSmallTimer base;
  void *user;
  btime_t msTime;
};

struct BReactorLimit {
  BReactor *reactor;
  int limit;
  int count;
  BReactorLimit *activePrev;
  BReactorLimit *activeNext;
  DebugObject d_obj;
};

using BReactor_request_handler = void (*)(void *user);

constexpr int BREACTOR_MAX_KERNEL_EVENTS = 64;
constexpr int BREACTOR_MAX_RESULTS = 2 * BREACTOR_MAX_KERNEL_EVENTS;
// Longest single kernel wait; a later deadline is reached by waiting again.
constexpr btime_t BREACTOR_MAX_WAIT_MS = 86400000;

struct BReactorResult {
  BFileDescriptor *owner; // null once cancelled
  int direction;          // BREACTOR_READ or BREACTOR_WRITE
};

struct BReactorRequest {
  BReactor_request_handler handler;
  void *user;
};

struct BReactor {
  std::atomic<int> exiting;
  std::atomic<int> exitCode;
  // While 1 the loop never waits in or collects from the kernel (the tunnel keeps running on jobs and
  // timers while it has no relay socket). Only the reactor's thread writes it.
  int skip_wait;
  BPendingGroup pending;
  BAVL timersTree;
  BSmallTimer *expiredFirst;
  BSmallTimer *expiredLast;
  BReactorLimit *activeLimits;
  int epollFd;
  int wakeFd;
  int wakeTag;
  struct epoll_event kernelEvents[BREACTOR_MAX_KERNEL_EVENTS];
  BReactorResult results[BREACTOR_MAX_RESULTS];
  int prevResult[BREACTOR_MAX_RESULTS];
  int resultCount;
  int resultPos;
  // Requests from other threads; requestMutex guards requests only, and no other lock is taken under it.
  std::mutex requestMutex;
  std::vector<BReactorRequest> requests;
  std::vector<BReactorRequest> requestsRunning;
  std::atomic<int> requestsQueued;
  std::atomic<int> wakePending;
  int fdCount;
  int limitCount;
  DebugObject d_obj;
};

int BReactor_Init(BReactor *r);
void BReactor_Free(BReactor *r);
int BReactor_Exec(BReactor *r);
// Any thread. Sets the exit code and the exiting flag and wakes a waiting loop.
void BReactor_Quit(BReactor *r, int code);
// Any thread. 1 once BReactor_Quit has been called.
int BReactor_IsExiting(BReactor *r);
BPendingGroup *BReactor_PendingGroup(BReactor *r);
int BReactor_Synchronize(BReactor *r, BSmallPending *ref);
// Any thread. Queues handler(user) to run on the reactor's thread at its next wait phase (in the order
// posted) and wakes the loop. Requests still queued when the reactor is freed never run.
void BReactor_Post(BReactor *r, BReactor_request_handler handler, void *user);

void BSmallTimer_Init(BSmallTimer *bt, BSmallTimer_handler handler);
int BSmallTimer_IsRunning(BSmallTimer *bt);
void BTimer_Init(BTimer *bt, btime_t msTime, BTimer_handler handler, void *user);
int BTimer_IsRunning(BTimer *bt);

void BReactor_SetSmallTimer(BReactor *r, BSmallTimer *bt, int mode, btime_t time);
void BReactor_RemoveSmallTimer(BReactor *r, BSmallTimer *bt);
void BReactor_SetTimer(BReactor *r, BTimer *bt);
void BReactor_SetTimerAfter(BReactor *r, BTimer *bt, btime_t after);
void BReactor_SetTimerAbsolute(BReactor *r, BTimer *bt, btime_t time);
void BReactor_RemoveTimer(BReactor *r, BTimer *bt);

void BFileDescriptor_Init(BFileDescriptor *bs, int fd, BFileDescriptor_handler handler, void *user);
int BReactor_AddFileDescriptor(BReactor *r, BFileDescriptor *bs);
void BReactor_RemoveFileDescriptor(BReactor *r, BFileDescriptor *bs);
void BReactor_SetFileDescriptorEvents(BReactor *r, BFileDescriptor *bs, int events);

void BReactorLimit_Init(BReactorLimit *o, BReactor *reactor, int limit);
void BReactorLimit_Free(BReactorLimit *o);
int BReactorLimit_Increment(BReactorLimit *o);
void BReactorLimit_SetLimit(BReactorLimit *o, int limit);
