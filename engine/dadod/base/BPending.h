// Pending jobs: deferred calls run by the reactor, most recently set first.
//
// A group's set jobs form a stack. Setting a job that is already set moves it to the top, so a handler's
// follow-up jobs always run before anything that was waiting before them; the reactor runs one job per
// step, before it looks at timers or the kernel.
#pragma once

#include <cstdint>

#include "base/debug.h"

using BPending_handler = void (*)(void *user);

struct BSmallPending;

struct BPendingGroup {
  BSmallPending *top;
  int32_t jobCount;
  DebugObject d_obj;
};

// A job that does not remember its group.
struct BSmallPending {
  BPending_handler handler; // absent only for a marker job that never runs
  void *user;
  BSmallPending *up;   // towards the top of the stack
  BSmallPending *down; // towards the bottom; points at the job itself while it is off the stack
  uint8_t pending;
  DebugObject d_obj;
};

struct BPending {
  BSmallPending base;
  BPendingGroup *g;
};

void BPendingGroup_Init(BPendingGroup *g);
void BPendingGroup_Free(BPendingGroup *g);
int BPendingGroup_HasJobs(BPendingGroup *g);
void BPendingGroup_ExecuteJob(BPendingGroup *g);
BSmallPending *BPendingGroup_PeekJob(BPendingGroup *g);

void BSmallPending_Init(BSmallPending *o, BPendingGroup *g, BPending_handler handler, void *user);
void BSmallPending_Free(BSmallPending *o, BPendingGroup *g);
void BSmallPending_SetHandler(BSmallPending *o, BPending_handler handler, void *user);
void BSmallPending_Set(BSmallPending *o, BPendingGroup *g);
void BSmallPending_Unset(BSmallPending *o, BPendingGroup *g);
int BSmallPending_IsSet(BSmallPending *o);

void BPending_Init(BPending *o, BPendingGroup *g, BPending_handler handler, void *user);
void BPending_Free(BPending *o);
void BPending_Set(BPending *o);
void BPending_Unset(BPending *o);
int BPending_IsSet(BPending *o);
