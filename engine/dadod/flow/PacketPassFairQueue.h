// Fair queue: many flows share one PacketPassInterface output, one packet at a time.
//
// Whenever the output is free, the waiting flow with the smallest virtual time goes next (lower record
// address on a tie). A flow's time grows by the packet weight plus the length of each packet the output
// completed, and a flow that was idle is raised to the current virtual time, so it carries no credit
// from its idle period.
#pragma once

#include <cstdint>

#include "base/BAVL.h"
#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"

struct PacketPassFairQueueFlow;

using PacketPassFairQueue_handler_busy = void (*)(void *user);

struct PacketPassFairQueue {
  PacketPassInterface *output;
  BPendingGroup *pg;
  int useCancel;
  int packetWeight;
  PacketPassFairQueueFlow *sendingFlow;
  int sendingLen;
  PacketPassFairQueueFlow *previousFlow;
  BAVL queuedTree;
  PacketPassFairQueueFlow *flowsFirst;
  PacketPassFairQueueFlow *flowsLast;
  int freeing;
  BPending scheduleJob;
  DebugObject d_obj;
  int flowCount;
};

struct PacketPassFairQueueFlow {
  PacketPassFairQueue *m;
  PacketPassFairQueue_handler_busy handlerBusy;
  void *user;
  PacketPassInterface input;
  uint64_t time;
  PacketPassFairQueueFlow *listPrev;
  PacketPassFairQueueFlow *listNext;
  int isQueued;
  BAVLNode queuedNode;
  uint8_t *queuedData;
  int queuedLen;
  DebugObject d_obj;
};

int PacketPassFairQueue_Init(PacketPassFairQueue *m, PacketPassInterface *output, BPendingGroup *pg, int useCancel,
                             int packetWeight);
void PacketPassFairQueue_Free(PacketPassFairQueue *m);
void PacketPassFairQueue_PrepareFree(PacketPassFairQueue *m);
int PacketPassFairQueue_GetMTU(PacketPassFairQueue *m);

void PacketPassFairQueueFlow_Init(PacketPassFairQueueFlow *flow, PacketPassFairQueue *m);
void PacketPassFairQueueFlow_Free(PacketPassFairQueueFlow *flow);
void PacketPassFairQueueFlow_AssertFree(PacketPassFairQueueFlow *flow);
int PacketPassFairQueueFlow_IsBusy(PacketPassFairQueueFlow *flow);
void PacketPassFairQueueFlow_RequestCancel(PacketPassFairQueueFlow *flow);
void PacketPassFairQueueFlow_SetBusyHandler(PacketPassFairQueueFlow *flow, PacketPassFairQueue_handler_busy handler,
                                           void *user);
PacketPassInterface *PacketPassFairQueueFlow_GetInput(PacketPassFairQueueFlow *flow);
