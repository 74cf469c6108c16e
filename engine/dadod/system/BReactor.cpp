/*
 * Runs a single-threaded event loop that serves pending jobs, then expired timers, then descriptor
 * readiness. BReactor_Exec handles one item per turn and enters waitPhase only when all three have
 * run out. That phase runs requests posted by other threads, moves due timers from the ordered
 * tree to the expired list, or sleeps in epoll_wait and gathers a batch of results to dispatch. A
 * finished kernel wait also resets the BReactorLimit counters, which is how a busy socket is made
 * to give way to others.
 */
#include "system/BReactor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/BLog.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_uclooper

namespace {

constexpr int kKindDescriptor = 1;

// Orders by expiry, then by address, so two timers due at the same millisecond are still distinct
// keys. Without the tie-break the second insert would collide with the first.
int timerCompare(const BAVLNode *a, const BAVLNode *b)
{
  const BSmallTimer *ta = BAVL_CONTAINER(const_cast<BAVLNode *>(a), BSmallTimer, treeNode);
  const BSmallTimer *tb = BAVL_CONTAINER(const_cast<BAVLNode *>(b), BSmallTimer, treeNode);
  if (ta->absTime != tb->absTime) {
    return ta->absTime < tb->absTime ? -1 : 1;
  }
  if (ta != tb) {
    return ta < tb ? -1 : 1;
  }
  return 0;
}

BSmallTimer *firstTimer(BReactor *r)
{
  BAVLNode *n = BAVL_First(&r->timersTree);
  return n ? BAVL_CONTAINER(n, BSmallTimer, treeNode) : nullptr;
}

void expiredAppend(BReactor *r, BSmallTimer *t)
{
  t->expiredNext = nullptr;
  t->expiredPrev = r->expiredLast;
  if (r->expiredLast) {
    r->expiredLast->expiredNext = t;
  } else {
    r->expiredFirst = t;
  }
  r->expiredLast = t;
}

// Works at any position in the list: where a neighbour is missing, the list's head or tail moves
// instead.
void expiredRemove(BReactor *r, BSmallTimer *t)
{
  if (t->expiredPrev) {
    t->expiredPrev->expiredNext = t->expiredNext;
  } else {
    r->expiredFirst = t->expiredNext;
  }
  if (t->expiredNext) {
    t->expiredNext->expiredPrev = t->expiredPrev;
  } else {
    r->expiredLast = t->expiredPrev;
  }
  t->expiredPrev = t->expiredNext = nullptr;
}

void moveToExpired(BReactor *r, BSmallTimer *t)
{
  BAVL_Remove(&r->timersTree, &t->treeNode);
  // The state tells BReactor_RemoveSmallTimer whether to unlink the timer from the tree or from
  // the expired list, so it must change together with the move.
  t->state = BTIMER_EXPIRED;
  expiredAppend(r, t);
}

// Moves every timer due at or before now to the expired list, earliest first. Returns how many moved.
int expireDueTimers(BReactor *r, btime_t now)
{
  int moved = 0;
  BSmallTimer *t;
  while ((t = firstTimer(r)) && t->absTime <= now) {
    moveToExpired(r, t);
    moved++;
  }
  return moved;
}

// After a kernel wait that reached its deadline: the first timer and every timer with exactly its expiry.
void expireFirstTimers(BReactor *r)
{
  BSmallTimer *t = firstTimer(r);
  DADOD_ASSERT(t);
  // Saved first, because the timer leaves the tree in the loop. With timers at 100, 100 and 105
  // and the clock at 106, the two at 100 move now and the one at 105 is left to expireDueTimers in
  // a later wait phase.
  btime_t when = t->absTime;
  while ((t = firstTimer(r)) && t->absTime == when) {
    moveToExpired(r, t);
  }
}

// Empties the list of limits with a count above zero. Limits that were not used since the last
// reset are not on it and need no visit.
void resetLimits(BReactor *r)
{
  while (BReactorLimit *l = r->activeLimits) {
    DADOD_ASSERT(l->count > 0);
    l->count = 0;
    r->activeLimits = l->activeNext;
    if (r->activeLimits) {
      r->activeLimits->activePrev = nullptr;
    }
    l->activePrev = l->activeNext = nullptr;
  }
}

void wake(BReactor *r)
{
  if (!r->wakePending.exchange(1)) {
    uint64_t one = 1;
    // A full counter (impossible at one write per drain) or EAGAIN still leaves the reactor woken.
    ssize_t w = write(r->wakeFd, &one, sizeof(one));
    (void)w;
  }
}

void drainWake(BReactor *r)
{
  r->wakePending.store(0);
  uint64_t v;
  while (read(r->wakeFd, &v, sizeof(v)) > 0) {
  }
}

void runRequests(BReactor *r)
{
  {
    std::lock_guard<std::mutex> lock(r->requestMutex);
    // The swap keeps the lock short and lets a handler post again without deadlock. Such a new
    // request goes into the other vector, not the one being walked, and runs in a later wait
    // phase.
    r->requestsRunning.swap(r->requests);
    r->requests.clear();
    r->requestsQueued.store(0);
  }
  for (const BReactorRequest &req : r->requestsRunning) {
    req.handler(req.user);
  }
  r->requestsRunning.clear();
}

// Chains a descriptor's results backwards through prevResult. If a read lands at index 3 and a
// write at 4, lastResultIndex is 4, prevResult[4] is 3 and prevResult[3] is -1, so removal can
// find both.
void addResult(BReactor *r, BFileDescriptor *bfd, int direction)
{
  int i = r->resultCount;
  DADOD_ASSERT(i < BREACTOR_MAX_RESULTS);
  r->results[i].owner = bfd;
  r->results[i].direction = direction;
  r->prevResult[i] = bfd->lastResultIndex;
  bfd->lastResultIndex = i;
  r->resultCount++;
}

void collectResults(BReactor *r, int n)
{
  for (int i = 0; i < n; i++) {
    const struct epoll_event &ev = r->kernelEvents[i];
    // The address of wakeTag only marks the eventfd's entry; every other entry carries a
    // BFileDescriptor pointer.
    if (ev.data.ptr == &r->wakeTag) {
      drainWake(r);
      continue;
    }
    BFileDescriptor *bfd = static_cast<BFileDescriptor *>(ev.data.ptr);
    DADOD_ASSERT(bfd->kindTag == kKindDescriptor);
    // One result per direction, read before write. Errors and hang-ups wake every registered direction
    // so the owner's next read or write sees them.
    if ((bfd->kernelEvents & BREACTOR_READ) && (ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
      addResult(r, bfd, BREACTOR_READ);
    }
    if ((bfd->kernelEvents & BREACTOR_WRITE) && (ev.events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
      addResult(r, bfd, BREACTOR_WRITE);
    }
  }
}

void dispatchResult(BReactor *r)
{
  // Advanced before the handler runs, so this result counts as consumed whatever the handler does.
  int pos = r->resultPos++;
  BReactorResult *res = &r->results[pos];
  BFileDescriptor *bfd = res->owner;
  // BReactor_RemoveFileDescriptor clears the owner when an earlier handler of the same batch
  // removed this descriptor.
  if (!bfd) {
    return;
  }
  // This was the descriptor's newest result, so nothing of it is left to cancel; a stale index
  // would point into a later batch.
  if (bfd->lastResultIndex == pos) {
    bfd->lastResultIndex = -1;
  }
  int events = 0;
  if (res->direction == BREACTOR_READ && (bfd->waitEvents & BREACTOR_READ)) {
    events |= BREACTOR_READ;
  }
  if (res->direction == BREACTOR_WRITE && (bfd->waitEvents & BREACTOR_WRITE)) {
    events |= BREACTOR_WRITE;
  }
  // A handler that ran earlier in the batch may have withdrawn this interest since the result was
  // collected, so the result is dropped.
  if (!events) {
    BLog(BLOG_ERROR, "no events detected?");
    return;
  }
  BLog(BLOG_DEBUG, "Dispatching file descriptor");
  // Comes last because the handler may remove and free the descriptor.
  bfd->handler(bfd->user, events);
}

void dispatchTimer(BReactor *r)
{
  BSmallTimer *t = r->expiredFirst;
  DADOD_ASSERT(t->state == BTIMER_EXPIRED);
  // Unlinked and set idle before the call, so the handler can arm the timer again or free it.
  expiredRemove(r, t);
  t->state = BTIMER_IDLE;
  BLog(BLOG_DEBUG, "Dispatching timer");
  if (t->isSmall) {
    t->handler.small(t);
  } else {
    // Valid only while base is the first member of BTimer.
    BTimer *bt = reinterpret_cast<BTimer *>(t);
    t->handler.heavy(bt->user);
  }
}

// Runs only when there is nothing left to dispatch, which is what makes it right to reuse the
// result arrays from index 0. It may return without having found any work; BReactor_Exec then
// simply comes round again.
void waitPhase(BReactor *r)
{
  DADOD_ASSERT(!BPendingGroup_HasJobs(&r->pending));
  DADOD_ASSERT(!r->expiredFirst);
  DADOD_ASSERT(r->resultPos >= r->resultCount);
  r->resultCount = 0;
  r->resultPos = 0;

  // Work handed over by other threads runs here, on the reactor's thread, before anything else is looked
  // at; its handlers may set jobs and timers, so the loop goes round again afterwards.
  if (r->requestsQueued.load()) {
    runRequests(r);
    return;
  }

  bool haveDeadline = false;
  btime_t deadline = 0;
  btime_t now = 0;
  if (!BAVL_IsEmpty(&r->timersTree)) {
    now = btime_gettime();
    // Returns without asking the kernel, so due timers run first. The limits are not reset on this
    // path.
    if (expireDueTimers(r, now) > 0) {
      BLog(BLOG_DEBUG, "Got already expired timers");
      return;
    }
    haveDeadline = true;
    deadline = firstTimer(r)->absTime;
  }

  if (r->skip_wait) {
    return;
  }

  for (;;) {
    int timeoutMs = -1;
    bool capped = false;
    if (haveDeadline) {
      btime_t left = deadline - now;
      // Keeps the cast to int in range. A deadline further off than the cap is reached in several
      // waits, each measuring afresh what is left.
      if (left > BREACTOR_MAX_WAIT_MS) {
        left = BREACTOR_MAX_WAIT_MS;
        capped = true;
      }
      timeoutMs = static_cast<int>(left);
    }
    BLog(BLOG_DEBUG, "Calling kevent");
    int n = epoll_wait(r->epollFd, r->kernelEvents, BREACTOR_MAX_KERNEL_EVENTS, timeoutMs);
    if (n < 0) {
      if (errno != EINTR) {
        std::perror("epoll_wait");
        DADOD_ASSERT_FORCE(0);
      }
      BLog(BLOG_DEBUG, "kevent interrupted");
    } else {
      DADOD_ASSERT_FORCE(n <= BREACTOR_MAX_KERNEL_EVENTS);
      // A wait without a timeout cannot end with zero events, so this would mean a broken loop
      // state.
      DADOD_ASSERT_FORCE(n > 0 || haveDeadline);
      if (n > 0) {
        BLog(BLOG_DEBUG, "kevent returned %d events", n);
        collectResults(r, n);
        break;
      }
      BLog(BLOG_DEBUG, capped ? "kevent capped wait ended" : "kevent timed out");
    }
    // Interrupted, or a wait that ended: the kernel's milliseconds need not fall on the clock's, so the timers
    // expire only once the clock says so; short of the deadline, wait again for what is left.
    if (haveDeadline) {
      // With a deadline of 5000 and a wait that ends at 4999, the loop sleeps for the 1 ms left
      // instead of firing early.
      now = btime_gettime();
      if (now >= deadline) {
        BLog(BLOG_DEBUG, "already timed out while trying again");
        expireFirstTimers(r);
        break;
      }
    }
  }

  // Reached only after a kernel wait has returned events or met its deadline. Other descriptors
  // had their chance to report, so every limit starts again from zero.
  resetLimits(r);
}

} // namespace

// Returns 1 on success. On failure the labels at the end undo the finished steps in reverse order,
// each falling through to the next, and r must not be passed to BReactor_Free.
int BReactor_Init(BReactor *r)
{
  BLog(BLOG_DEBUG, "Reactor initializing");
  r->exiting.store(0);
  r->exitCode.store(0);
  r->skip_wait = 0;
  BPendingGroup_Init(&r->pending);
  BAVL_Init(&r->timersTree, timerCompare);
  r->expiredFirst = r->expiredLast = nullptr;
  r->activeLimits = nullptr;
  r->resultCount = 0;
  r->resultPos = 0;
  r->fdCount = 0;
  r->limitCount = 0;
  r->requestsQueued.store(0);
  r->wakePending.store(0);
  r->requests.clear();
  r->requests.reserve(16);
  r->requestsRunning.clear();
  r->requestsRunning.reserve(16);

  r->epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (r->epollFd < 0) {
    BLog(BLOG_ERROR, "kqueue failed");
    goto fail0;
  }
  r->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (r->wakeFd < 0) {
    BLog(BLOG_ERROR, "eventfd failed");
    goto fail1;
  }
  {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.ptr = &r->wakeTag;
    if (epoll_ctl(r->epollFd, EPOLL_CTL_ADD, r->wakeFd, &ev) < 0) {
      BLog(BLOG_ERROR, "epoll_ctl(eventfd) failed");
      goto fail2;
    }
  }
  DebugObject_Init(&r->d_obj);
  return 1;

fail2:
  close(r->wakeFd);
fail1:
  close(r->epollFd);
fail0:
  BLog(BLOG_ERROR, "Reactor failed to initialize");
  BPendingGroup_Free(&r->pending);
  return 0;
}

// The owner must first remove all timers, descriptors and limits and leave no job pending.
void BReactor_Free(BReactor *r)
{
  DebugObject_Access(&r->d_obj);
  DADOD_ASSERT(!BPendingGroup_HasJobs(&r->pending));
  DADOD_ASSERT(BAVL_IsEmpty(&r->timersTree));
  DADOD_ASSERT(!r->expiredFirst);
  DADOD_ASSERT(!r->activeLimits);
  DADOD_ASSERT(r->fdCount == 0);
  DADOD_ASSERT(r->limitCount == 0);
  BLog(BLOG_DEBUG, "Reactor freeing");
  {
    std::lock_guard<std::mutex> lock(r->requestMutex);
    // Requests that were still queued are dropped without their handlers being called.
    r->requests.clear();
    r->requestsQueued.store(0);
  }
  DADOD_ASSERT_FORCE(close(r->wakeFd) == 0);
  DADOD_ASSERT_FORCE(close(r->epollFd) == 0);
  BPendingGroup_Free(&r->pending);
  DebugObject_Free(&r->d_obj);
}

// Taking one item per turn means that jobs set by a handler run before the next timer or
// descriptor result. It also means that a quit takes effect right after the current item.
int BReactor_Exec(BReactor *r)
{
  DebugObject_Access(&r->d_obj);
  BLog(BLOG_DEBUG, "Entering event loop");
  while (!r->exiting.load(std::memory_order_acquire)) {
    if (BPendingGroup_HasJobs(&r->pending)) {
      BPendingGroup_ExecuteJob(&r->pending);
    } else if (r->expiredFirst) {
      dispatchTimer(r);
    } else if (r->resultPos < r->resultCount) {
      dispatchResult(r);
    } else {
      waitPhase(r);
    }
  }
  int code = r->exitCode.load();
  BLog(BLOG_DEBUG, "Exiting event loop, exit code %d", code);
  return code;
}

void BReactor_Quit(BReactor *r, int code)
{
  // The code is stored before the release on exiting, so the loop, which loads exiting with
  // acquire, reads the matching code.
  r->exitCode.store(code);
  r->exiting.store(1, std::memory_order_release);
  wake(r);
}

int BReactor_IsExiting(BReactor *r)
{
  return r->exiting.load(std::memory_order_acquire);
}

BPendingGroup *BReactor_PendingGroup(BReactor *r)
{
  DebugObject_Access(&r->d_obj);
  return &r->pending;
}

// Runs jobs until ref is the next one and returns 1 with ref still queued and not run. Returns 0
// if the reactor is quitting. ref must be pending, or the group runs empty and the assertion
// fails.
int BReactor_Synchronize(BReactor *r, BSmallPending *ref)
{
  DebugObject_Access(&r->d_obj);
  DADOD_ASSERT(ref);
  while (!r->exiting.load(std::memory_order_acquire)) {
    DADOD_ASSERT(BPendingGroup_HasJobs(&r->pending));
    if (BPendingGroup_PeekJob(&r->pending) == ref) {
      return 1;
    }
    BPendingGroup_ExecuteJob(&r->pending);
  }
  return 0;
}

// The handler runs later on the reactor's thread, in a wait phase, so user must stay valid until
// then.
void BReactor_Post(BReactor *r, BReactor_request_handler handler, void *user)
{
  DADOD_ASSERT(handler);
  {
    std::lock_guard<std::mutex> lock(r->requestMutex);
    r->requests.push_back(BReactorRequest{handler, user});
    // Set under the mutex, so that runRequests cannot clear the flag for a request it has not
    // taken.
    r->requestsQueued.store(1);
  }
  wake(r);
}

void BSmallTimer_Init(BSmallTimer *bt, BSmallTimer_handler handler)
{
  bt->handler.small = handler;
  bt->state = BTIMER_IDLE;
  bt->isSmall = 1;
  bt->absTime = 0;
  bt->expiredPrev = bt->expiredNext = nullptr;
}

// Also true for an expired timer whose handler has not been called yet.
int BSmallTimer_IsRunning(BSmallTimer *bt)
{
  DADOD_ASSERT(bt->state == BTIMER_IDLE || bt->state == BTIMER_RUNNING || bt->state == BTIMER_EXPIRED);
  return bt->state != BTIMER_IDLE;
}

// Does not start the timer. msTime is the delay that BReactor_SetTimer uses each time.
void BTimer_Init(BTimer *bt, btime_t msTime, BTimer_handler handler, void *user)
{
  bt->base.handler.heavy = handler;
  bt->base.state = BTIMER_IDLE;
  bt->base.isSmall = 0;
  bt->base.absTime = 0;
  bt->base.expiredPrev = bt->base.expiredNext = nullptr;
  bt->user = user;
  bt->msTime = msTime;
}

int BTimer_IsRunning(BTimer *bt)
{
  return BSmallTimer_IsRunning(&bt->base);
}

// Harmless on an idle timer. One that has already expired but waits for dispatch is cancelled too,
// so its handler will not run.
void BReactor_RemoveSmallTimer(BReactor *r, BSmallTimer *bt)
{
  DebugObject_Access(&r->d_obj);
  if (bt->state == BTIMER_RUNNING) {
    BAVL_Remove(&r->timersTree, &bt->treeNode);
  } else if (bt->state == BTIMER_EXPIRED) {
    expiredRemove(r, bt);
  } else {
    DADOD_ASSERT(bt->state == BTIMER_IDLE);
  }
  bt->state = BTIMER_IDLE;
}

void BReactor_SetSmallTimer(BReactor *r, BSmallTimer *bt, int mode, btime_t time)
{
  DebugObject_Access(&r->d_obj);
  DADOD_ASSERT(mode == BTIMER_SET_ABSOLUTE || mode == BTIMER_SET_RELATIVE);
  // The expiry is the tree key, so the timer must be out of the tree before absTime changes. This
  // also makes setting a running timer a restart.
  BReactor_RemoveSmallTimer(r, bt);
  // A relative time of 250 set when the clock reads 1000 gives an expiry of 1250.
  bt->absTime = mode == BTIMER_SET_ABSOLUTE ? time : btime_add(btime_gettime(), time);
  bt->state = BTIMER_RUNNING;
  DADOD_ASSERT_EXECUTE(BAVL_Insert(&r->timersTree, &bt->treeNode));
}

void BReactor_SetTimer(BReactor *r, BTimer *bt)
{
  BReactor_SetSmallTimer(r, &bt->base, BTIMER_SET_RELATIVE, bt->msTime);
}

// Uses the given delay for this run only; msTime stays as it was.
void BReactor_SetTimerAfter(BReactor *r, BTimer *bt, btime_t after)
{
  BReactor_SetSmallTimer(r, &bt->base, BTIMER_SET_RELATIVE, after);
}

void BReactor_SetTimerAbsolute(BReactor *r, BTimer *bt, btime_t time)
{
  BReactor_SetSmallTimer(r, &bt->base, BTIMER_SET_ABSOLUTE, time);
}

void BReactor_RemoveTimer(BReactor *r, BTimer *bt)
{
  BReactor_RemoveSmallTimer(r, &bt->base);
}

void BFileDescriptor_Init(BFileDescriptor *bs, int fd, BFileDescriptor_handler handler, void *user)
{
  bs->fd = fd;
  bs->handler = handler;
  bs->user = user;
  bs->active = 0;
  bs->waitEvents = 0;
  bs->kernelEvents = 0;
  bs->kindTag = 0;
  bs->lastResultIndex = -1;
}

// Makes no system call: the descriptor enters epoll when BReactor_SetFileDescriptorEvents first
// asks for an event. From then on the kernel holds a pointer to bs, so bs must not move while it
// is active.
int BReactor_AddFileDescriptor(BReactor *r, BFileDescriptor *bs)
{
  DebugObject_Access(&r->d_obj);
  DADOD_ASSERT(!bs->active);
  bs->active = 1;
  bs->waitEvents = 0;
  bs->kernelEvents = 0;
  bs->kindTag = kKindDescriptor;
  bs->lastResultIndex = -1;
  r->fdCount++;
  return 1;
}

// Call it before closing the descriptor. Afterwards no result from the current batch reaches the
// handler, so bs may be freed even from within another handler.
void BReactor_RemoveFileDescriptor(BReactor *r, BFileDescriptor *bs)
{
  DebugObject_Access(&r->d_obj);
  DADOD_ASSERT(bs->active);
  bs->active = 0;
  r->fdCount--;
  if (bs->kernelEvents) {
    if (epoll_ctl(r->epollFd, EPOLL_CTL_DEL, bs->fd, nullptr) < 0) {
      BLog(BLOG_ERROR, "kevent failed: %d", -1);
    }
    bs->kernelEvents = 0;
  }
  bs->waitEvents = 0;
  // Cancel this descriptor's results still waiting in the current batch.
  for (int i = bs->lastResultIndex; i >= 0; i = r->prevResult[i]) {
    DADOD_ASSERT(i < r->resultCount);
    DADOD_ASSERT(r->results[i].owner == bs);
    r->results[i].owner = nullptr;
  }
  bs->lastResultIndex = -1;
}

void BReactor_SetFileDescriptorEvents(BReactor *r, BFileDescriptor *bs, int events)
{
  DebugObject_Access(&r->d_obj);
  DADOD_ASSERT(bs->active);
  DADOD_ASSERT(!(events & ~(BREACTOR_READ | BREACTOR_WRITE)));
  // Callers may pass an unchanged mask freely, as no system call is made for it.
  if (events == bs->waitEvents) {
    return;
  }
  // A descriptor with no interest is taken out of epoll entirely: epoll reports errors and hang-ups even
  // with an empty mask, which would wake the loop over and over for a socket nobody is waiting on.
  int op;
  if (events == 0) {
    op = EPOLL_CTL_DEL;
  } else if (bs->kernelEvents == 0) {
    // kernelEvents is zero exactly when epoll holds no entry for this descriptor as far as the
    // reactor knows, which decides between adding and modifying.
    op = EPOLL_CTL_ADD;
  } else {
    op = EPOLL_CTL_MOD;
  }
  struct epoll_event ev = {};
  ev.events = ((events & BREACTOR_READ) ? (EPOLLIN | EPOLLRDHUP) : 0u) | ((events & BREACTOR_WRITE) ? EPOLLOUT : 0u);
  ev.data.ptr = bs;
  int res = epoll_ctl(r->epollFd, op, bs->fd, op == EPOLL_CTL_DEL ? nullptr : &ev);
  if (res < 0) {
    BLog(BLOG_ERROR, "kevent failed: %d", res);
    bs->kernelEvents = op == EPOLL_CTL_DEL ? 0 : bs->kernelEvents;
  } else {
    bs->kernelEvents = events;
  }
  // waitEvents is what the owner wants and is tested at dispatch, while kernelEvents is what epoll
  // was told and is tested when results are collected.
  bs->waitEvents = events;
}

void BReactorLimit_Init(BReactorLimit *o, BReactor *reactor, int limit)
{
  DebugObject_Access(&reactor->d_obj);
  DADOD_ASSERT(limit > 0);
  o->reactor = reactor;
  o->limit = limit;
  o->count = 0;
  o->activePrev = o->activeNext = nullptr;
  reactor->limitCount++;
  DebugObject_Init(&o->d_obj);
}

void BReactorLimit_Free(BReactorLimit *o)
{
  DebugObject_Access(&o->d_obj);
  BReactor *r = o->reactor;
  // A limit is on the active list exactly while its count is above zero, so an unused one has
  // nothing to unlink.
  if (o->count > 0) {
    if (o->activePrev) {
      o->activePrev->activeNext = o->activeNext;
    } else {
      r->activeLimits = o->activeNext;
    }
    if (o->activeNext) {
      o->activeNext->activePrev = o->activePrev;
    }
  }
  r->limitCount--;
  DebugObject_Free(&o->d_obj);
}

// Takes one unit and returns 1, or returns 0 with nothing changed once the limit is reached. With
// a limit of 2, the third call before the next reset fails.
int BReactorLimit_Increment(BReactorLimit *o)
{
  DebugObject_Access(&o->d_obj);
  if (o->count >= o->limit) {
    return 0;
  }
  // The first use since the last reset puts the limit on the active list, where resetLimits will
  // find it.
  if (o->count == 0) {
    BReactor *r = o->reactor;
    o->activePrev = nullptr;
    o->activeNext = r->activeLimits;
    if (r->activeLimits) {
      r->activeLimits->activePrev = o;
    }
    r->activeLimits = o;
  }
  o->count++;
  return 1;
}

// Leaves the count alone. Lowering the limit to 3 when 5 are already used refuses further
// increments until the next reset.
void BReactorLimit_SetLimit(BReactorLimit *o, int limit)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(limit > 0);
  o->limit = limit;
}
