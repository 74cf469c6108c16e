/*
 * Shares one packet output among many flows by sending the packet of the waiting flow with the
 * smallest virtual time. A flow's input calls inputHandlerSend, which files the flow in
 * queuedTree; schedule takes out the first flow and passes its packet on; outputHandlerDone
 * charges that flow and sets scheduleJob, which picks the next. At most one flow is in
 * sendingFlow, and previousFlow marks the one just finished until the job runs. The flows must be
 * freed before the queue, and one that is still sending only after
 * PacketPassFairQueue_PrepareFree.
 */
#include "flow/PacketPassFairQueue.h"

#include <cstdint>

namespace {

constexpr uint64_t kTimeMax = UINT64_MAX;

int queuedCompare(const BAVLNode *a, const BAVLNode *b)
{
  const auto *fa = BAVL_CONTAINER(const_cast<BAVLNode *>(a), PacketPassFairQueueFlow, queuedNode);
  const auto *fb = BAVL_CONTAINER(const_cast<BAVLNode *>(b), PacketPassFairQueueFlow, queuedNode);
  if (fa->time != fb->time) {
    return fa->time < fb->time ? -1 : 1;
  }
  // Two flows with equal times must not compare equal, or the insert in inputHandlerSend could
  // fail as a duplicate.
  if (fa != fb) {
    return fa < fb ? -1 : 1;
  }
  return 0;
}

PacketPassFairQueueFlow *firstQueued(PacketPassFairQueue *m)
{
  BAVLNode *n = BAVL_First(&m->queuedTree);
  return n ? BAVL_CONTAINER(n, PacketPassFairQueueFlow, queuedNode) : nullptr;
}

// Returns the time an idle flow is raised to. While a packet is being sent this is the sender's
// time, not yet charged for that packet; otherwise it is the smaller of the first waiting flow's
// and the just finished flow's, or 0 when neither exists.
uint64_t currentVirtualTime(PacketPassFairQueue *m)
{
  if (m->sendingFlow) {
    return m->sendingFlow->time;
  }
  PacketPassFairQueueFlow *first = firstQueued(m);
  bool have = false;
  uint64_t t = 0;
  if (first) {
    t = first->time;
    have = true;
  }
  if (m->previousFlow && (!have || m->previousFlow->time < t)) {
    t = m->previousFlow->time;
  }
  return t;
}

void schedule(PacketPassFairQueue *m)
{
  DADOD_ASSERT(!m->sendingFlow);
  DADOD_ASSERT(!m->previousFlow);
  DADOD_ASSERT(!m->freeing);
  PacketPassFairQueueFlow *flow = firstQueued(m);
  DADOD_ASSERT(flow);
  BAVL_Remove(&m->queuedTree, &flow->queuedNode);
  flow->isQueued = 0;
  PacketPassInterface_Sender_Send(m->output, flow->queuedData, flow->queuedLen);
  m->sendingFlow = flow;
  m->sendingLen = flow->queuedLen;
}

void scheduleJobHandler(void *user)
{
  auto *m = static_cast<PacketPassFairQueue *>(user);
  DebugObject_Access(&m->d_obj);
  DADOD_ASSERT(!m->sendingFlow);
  m->previousFlow = nullptr;
  if (m->freeing) {
    return; // the owner is tearing the queue down: nothing more is sent
  }
  if (!BAVL_IsEmpty(&m->queuedTree)) {
    schedule(m);
  }
}

void inputHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *flow = static_cast<PacketPassFairQueueFlow *>(user);
  PacketPassFairQueue *m = flow->m;
  DebugObject_Access(&flow->d_obj);
  DADOD_ASSERT(m->sendingFlow != flow);
  DADOD_ASSERT(!flow->isQueued);
  DADOD_ASSERT(!m->freeing);

  if (flow == m->previousFlow) {
    // The flow offered its next packet from its done handler: it keeps its own time.
    m->previousFlow = nullptr;
  } else {
    uint64_t now = currentVirtualTime(m);
    // With the sender at 500, a flow left at 120 is raised to 500, while one at 560 keeps 560, so
    // a flow cannot shed earlier charges by going idle.
    if (flow->time < now) {
      flow->time = now;
    }
  }

  flow->queuedData = data;
  flow->queuedLen = dataLen;
  DADOD_ASSERT_EXECUTE(BAVL_Insert(&m->queuedTree, &flow->queuedNode));
  flow->isQueued = 1;

  // While scheduleJob is set, the choice is left to it, so that a finished flow can still queue
  // and be compared with the others.
  if (!m->sendingFlow && !BPending_IsSet(&m->scheduleJob)) {
    schedule(m);
  }
}

void chargeFlow(PacketPassFairQueue *m, PacketPassFairQueueFlow *flow, uint64_t amount)
{
  if (amount > kTimeMax - flow->time) {
    // Shift every time down so the charge fits; order between flows is kept.
    PacketPassFairQueueFlow *first = firstQueued(m);
    // The smallest queued time is subtracted, so no queued flow is clamped to 0 and the tree stays
    // in order without reinserting. Example: flow at kTimeMax - 10, first at kTimeMax - 4, amount
    // 30: first becomes 0, flow wraps to 6 below zero and ends at 24, the same distance apart as
    // without the shift.
    uint64_t subtract = first ? first->time : flow->time;
    for (PacketPassFairQueueFlow *f = m->flowsFirst; f; f = f->listNext) {
      if (f == flow) {
        continue;
      }
      f->time = f->time < subtract ? 0 : f->time - subtract;
    }
    // The finished flow's time may wrap here; the charge below brings it back into range.
    flow->time -= subtract;
  }
  flow->time += amount;
}

void outputHandlerDone(void *user)
{
  auto *m = static_cast<PacketPassFairQueue *>(user);
  DebugObject_Access(&m->d_obj);
  PacketPassFairQueueFlow *flow = m->sendingFlow;
  DADOD_ASSERT(flow);
  DADOD_ASSERT(!m->previousFlow);
  DADOD_ASSERT(!flow->isQueued);
  DADOD_ASSERT(!m->freeing);

  m->previousFlow = flow;
  m->sendingFlow = nullptr;
  // The weight makes even an empty packet cost something: weight 1 and length 99 add 100. Both are
  // widened first so the sum cannot overflow an int.
  chargeFlow(m, flow, static_cast<uint64_t>(m->packetWeight) + static_cast<uint64_t>(m->sendingLen));

  // Set before the flow's done job, so the done job runs first (jobs run most recently set first) and
  // the flow may offer its next packet before the next flow is chosen.
  BPending_Set(&m->scheduleJob);
  PacketPassInterface_Done(&flow->input);

  if (flow->handlerBusy) {
    // One-shot: copied and cleared before the call, and nothing is read afterwards, so the handler
    // may free this flow. It runs ahead of the flow's own done handler, which is only a pending
    // job here.
    PacketPassFairQueue_handler_busy handler = flow->handlerBusy;
    void *handlerUser = flow->user;
    flow->handlerBusy = nullptr;
    handler(handlerUser);
  }
}

} // namespace

int PacketPassFairQueue_Init(PacketPassFairQueue *m, PacketPassInterface *output, BPendingGroup *pg, int useCancel,
                             int packetWeight)
{
  DADOD_ASSERT(packetWeight > 0);
  DADOD_ASSERT(useCancel == 0 || useCancel == 1);
  // Cancel support has to be enabled on the output before this call, since
  // PacketPassInterface_EnableCancel refuses an output that already has a sender.
  DADOD_ASSERT(!useCancel || PacketPassInterface_HasCancel(output));
  m->output = output;
  m->pg = pg;
  m->useCancel = useCancel;
  m->packetWeight = packetWeight;
  PacketPassInterface_Sender_Init(output, outputHandlerDone, m);
  m->sendingFlow = nullptr;
  m->sendingLen = 0;
  m->previousFlow = nullptr;
  BAVL_Init(&m->queuedTree, queuedCompare);
  m->flowsFirst = m->flowsLast = nullptr;
  m->freeing = 0;
  BPending_Init(&m->scheduleJob, pg, scheduleJobHandler, m);
  m->flowCount = 0;
  DebugObject_Init(&m->d_obj);
  return 1;
}

void PacketPassFairQueue_Free(PacketPassFairQueue *m)
{
  DebugObject_Access(&m->d_obj);
  DADOD_ASSERT(m->flowCount == 0);
  DADOD_ASSERT(!m->flowsFirst);
  DADOD_ASSERT(BAVL_IsEmpty(&m->queuedTree));
  DADOD_ASSERT(!m->previousFlow);
  DADOD_ASSERT(!m->sendingFlow);
  BPending_Free(&m->scheduleJob);
  DebugObject_Free(&m->d_obj);
}

// After this the flows may be freed in any order, even the one being sent, and no further packet
// may be offered.
void PacketPassFairQueue_PrepareFree(PacketPassFairQueue *m)
{
  DebugObject_Access(&m->d_obj);
  m->freeing = 1;
}

int PacketPassFairQueue_GetMTU(PacketPassFairQueue *m)
{
  DebugObject_Access(&m->d_obj);
  return PacketPassInterface_GetMTU(m->output);
}

void PacketPassFairQueueFlow_Init(PacketPassFairQueueFlow *flow, PacketPassFairQueue *m)
{
  DebugObject_Access(&m->d_obj);
  DADOD_ASSERT(!m->freeing);
  flow->m = m;
  flow->handlerBusy = nullptr;
  flow->user = nullptr;
  PacketPassInterface_Init(&flow->input, PacketPassInterface_GetMTU(m->output), inputHandlerSend, flow, m->pg);
  // Starting at 0 gives no advantage, as the first packet raises the flow to the current virtual
  // time.
  flow->time = 0;
  // Idle flows are in this list too, because chargeFlow has to shift their times as well.
  flow->listNext = nullptr;
  flow->listPrev = m->flowsLast;
  if (m->flowsLast) {
    m->flowsLast->listNext = flow;
  } else {
    m->flowsFirst = flow;
  }
  m->flowsLast = flow;
  flow->isQueued = 0;
  flow->queuedData = nullptr;
  flow->queuedLen = 0;
  m->flowCount++;
  DebugObject_Init(&flow->d_obj);
}

void PacketPassFairQueueFlow_AssertFree(PacketPassFairQueueFlow *flow)
{
  DebugObject_Access(&flow->d_obj);
  DADOD_ASSERT(flow->m->freeing || flow != flow->m->sendingFlow);
}

void PacketPassFairQueueFlow_Free(PacketPassFairQueueFlow *flow)
{
  PacketPassFairQueueFlow_AssertFree(flow);
  PacketPassFairQueue *m = flow->m;
  if (flow == m->sendingFlow) {
    m->sendingFlow = nullptr;
  }
  if (flow == m->previousFlow) {
    m->previousFlow = nullptr;
  }
  if (flow->isQueued) {
    BAVL_Remove(&m->queuedTree, &flow->queuedNode);
  }
  if (flow->listPrev) {
    flow->listPrev->listNext = flow->listNext;
  } else {
    m->flowsFirst = flow->listNext;
  }
  if (flow->listNext) {
    flow->listNext->listPrev = flow->listPrev;
  } else {
    m->flowsLast = flow->listPrev;
  }
  m->flowCount--;
  DebugObject_Free(&flow->d_obj);
  PacketPassInterface_Free(&flow->input);
}

int PacketPassFairQueueFlow_IsBusy(PacketPassFairQueueFlow *flow)
{
  DebugObject_Access(&flow->d_obj);
  DADOD_ASSERT(!flow->m->freeing);
  return flow == flow->m->sendingFlow;
}

// The cancelled packet finishes through outputHandlerDone like any other, so the flow is still
// charged its full length.
void PacketPassFairQueueFlow_RequestCancel(PacketPassFairQueueFlow *flow)
{
  DebugObject_Access(&flow->d_obj);
  PacketPassFairQueue *m = flow->m;
  DADOD_ASSERT(flow == m->sendingFlow);
  DADOD_ASSERT(m->useCancel);
  DADOD_ASSERT(!m->freeing);
  DADOD_ASSERT(!BPending_IsSet(&m->scheduleJob));
  PacketPassInterface_Sender_RequestCancel(m->output);
}

// Allowed only while this flow's packet is being sent. The handler is called once, when that
// packet is done, and setting another one before then replaces it.
void PacketPassFairQueueFlow_SetBusyHandler(PacketPassFairQueueFlow *flow, PacketPassFairQueue_handler_busy handler,
                                           void *user)
{
  DebugObject_Access(&flow->d_obj);
  DADOD_ASSERT(flow == flow->m->sendingFlow);
  DADOD_ASSERT(!flow->m->freeing);
  flow->handlerBusy = handler;
  flow->user = user;
}

PacketPassInterface *PacketPassFairQueueFlow_GetInput(PacketPassFairQueueFlow *flow)
{
  DebugObject_Access(&flow->d_obj);
  return &flow->input;
}
