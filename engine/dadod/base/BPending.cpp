/*
 * Implements a last-in, first-out stack of deferred calls as a doubly linked list threaded through
 * the jobs. Setting a job pushes it on top, and executing pops the top job and calls its handler.
 * The group also counts initialized jobs, set or not, so that freeing it can check that they were
 * all freed first.
 */
#include "base/BPending.h"

namespace {

// Once the count reaches this value it is no longer exact, so it stays there and the group's final
// check accepts it.
constexpr int32_t kJobCountSaturated = 0x7FFFFFFF;

bool onStack(const BSmallPending *o)
{
  // A null down is normal for the bottom job, so being off the stack is shown by a self-link
  // instead.
  return o->down != o;
}

void checkFlag(const BSmallPending *o)
{
  DADOD_ASSERT(o->pending == (onStack(o) ? 1 : 0));
}

// The job must be on g's stack. A job without an upper neighbour has to be the top, and then the
// group's pointer moves down.
void unlink(BSmallPending *o, BPendingGroup *g)
{
  if (o->up) {
    o->up->down = o->down;
  } else {
    DADOD_ASSERT(g->top == o);
    g->top = o->down;
  }
  if (o->down) {
    o->down->up = o->up;
  }
  o->up = nullptr;
  o->down = o;
  o->pending = 0;
}

} // namespace

void BPendingGroup_Init(BPendingGroup *g)
{
  g->top = nullptr;
  g->jobCount = 0;
  DebugObject_Init(&g->d_obj);
}

void BPendingGroup_Free(BPendingGroup *g)
{
  DebugObject_Access(&g->d_obj);
  DADOD_ASSERT(g->jobCount == 0 || g->jobCount == kJobCountSaturated);
  DADOD_ASSERT(!g->top);
  DebugObject_Free(&g->d_obj);
}

int BPendingGroup_HasJobs(BPendingGroup *g)
{
  DebugObject_Access(&g->d_obj);
  return g->top != nullptr;
}

void BPendingGroup_ExecuteJob(BPendingGroup *g)
{
  DebugObject_Access(&g->d_obj);
  BSmallPending *p = g->top;
  DADOD_ASSERT(p);
  DebugObject_Access(&p->d_obj);
  DADOD_ASSERT(p->pending);
  // A marker job (no handler) must be freed by its owner before it reaches the top and runs.
  DADOD_ASSERT(p->handler);
  // Taken off before the call, so the handler may set the same job again or free it; p is not
  // touched afterwards.
  unlink(p, g);
  p->handler(p->user);
}

BSmallPending *BPendingGroup_PeekJob(BPendingGroup *g)
{
  DebugObject_Access(&g->d_obj);
  return g->top;
}

void BSmallPending_Init(BSmallPending *o, BPendingGroup *g, BPending_handler handler, void *user)
{
  DebugObject_Access(&g->d_obj);
  o->handler = handler;
  o->user = user;
  o->up = nullptr;
  o->down = o;
  o->pending = 0;
  if (g->jobCount != kJobCountSaturated) {
    g->jobCount++;
  }
  DebugObject_Init(&o->d_obj);
}

void BSmallPending_Free(BSmallPending *o, BPendingGroup *g)
{
  DebugObject_Access(&o->d_obj);
  DebugObject_Access(&g->d_obj);
  checkFlag(o);
  if (o->pending) {
    unlink(o, g);
  }
  if (g->jobCount != kJobCountSaturated) {
    DADOD_ASSERT(g->jobCount > 0);
    g->jobCount--;
  }
  DebugObject_Free(&o->d_obj);
}

// May be called while the job is set: the handler is read only when the job runs.
void BSmallPending_SetHandler(BSmallPending *o, BPending_handler handler, void *user)
{
  DebugObject_Access(&o->d_obj);
  o->handler = handler;
  o->user = user;
}

// With A above B, setting B again gives B above A. The unlink must come first, or the neighbours
// would keep links to the old position.
void BSmallPending_Set(BSmallPending *o, BPendingGroup *g)
{
  DebugObject_Access(&o->d_obj);
  DebugObject_Access(&g->d_obj);
  checkFlag(o);
  if (o->pending) {
    unlink(o, g);
  }
  o->up = nullptr;
  o->down = g->top;
  if (g->top) {
    g->top->up = o;
  }
  g->top = o;
  o->pending = 1;
}

void BSmallPending_Unset(BSmallPending *o, BPendingGroup *g)
{
  DebugObject_Access(&o->d_obj);
  DebugObject_Access(&g->d_obj);
  checkFlag(o);
  if (o->pending) {
    unlink(o, g);
  }
}

int BSmallPending_IsSet(BSmallPending *o)
{
  DebugObject_Access(&o->d_obj);
  checkFlag(o);
  return o->pending;
}

void BPending_Init(BPending *o, BPendingGroup *g, BPending_handler handler, void *user)
{
  BSmallPending_Init(&o->base, g, handler, user);
  // Remembered so the calls below always pass the group the job was counted in.
  o->g = g;
}

void BPending_Free(BPending *o)
{
  BSmallPending_Free(&o->base, o->g);
}

void BPending_Set(BPending *o)
{
  BSmallPending_Set(&o->base, o->g);
}

void BPending_Unset(BPending *o)
{
  BSmallPending_Unset(&o->base, o->g);
}

int BPending_IsSet(BPending *o)
{
  return BSmallPending_IsSet(&o->base);
}
