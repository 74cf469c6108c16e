/*
 * Carries one packet at a time from a user to a provider, with each handler call deferred to a
 * job. A send moves state from NONE to OPERATION_PENDING, jobOperation to BUSY,
 * PacketPassInterface_Done to DONE_PENDING and jobDone back to NONE. Setup order is Init, then
 * EnableCancel if wanted, then Sender_Init, and only then sends. Only the data pointer is stored,
 * so the buffer must stay valid until the done handler runs.
 */
#include "flow/PacketPassInterface.h"

namespace {

void jobOperation(void *vi)
{
  auto *i = static_cast<PacketPassInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_OPERATION_PENDING);
  // Busy before the call, so the provider may report done from inside its handler.
  i->state = PPI_STATE_BUSY;
  i->handlerOperation(i->userProvider, i->jobOperationData, i->jobOperationLen);
}

// Asks the provider to stop, but leaves the state BUSY: the provider still has to call
// PacketPassInterface_Done to end the send.
void jobRequestCancel(void *vi)
{
  auto *i = static_cast<PacketPassInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_BUSY);
  DADOD_ASSERT(i->cancelRequested);
  DADOD_ASSERT(i->handlerRequestCancel);
  i->handlerRequestCancel(i->userProvider);
}

void jobDone(void *vi)
{
  auto *i = static_cast<PacketPassInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_DONE_PENDING);
  // Idle before the call, so the user may send the next packet from inside its handler.
  i->state = PPI_STATE_NONE;
  i->handlerDone(i->userUser);
}

} // namespace

void PacketPassInterface_Init(PacketPassInterface *i, int mtu, PacketPassInterface_handler_send handlerOperation,
                              void *user, BPendingGroup *pg)
{
  DADOD_ASSERT(mtu >= 0);
  DADOD_ASSERT(handlerOperation);
  i->mtu = mtu;
  i->handlerOperation = handlerOperation;
  i->handlerRequestCancel = nullptr;
  i->userProvider = user;
  i->handlerDone = nullptr;
  i->userUser = nullptr;
  BPending_Init(&i->jobOperation, pg, jobOperation, i);
  i->jobOperationData = nullptr;
  i->jobOperationLen = 0;
  BPending_Init(&i->jobRequestCancel, pg, jobRequestCancel, i);
  BPending_Init(&i->jobDone, pg, jobDone, i);
  i->state = PPI_STATE_NONE;
  i->cancelRequested = 0;
  DebugObject_Init(&i->d_obj);
}

void PacketPassInterface_Free(PacketPassInterface *i)
{
  DebugObject_Free(&i->d_obj);
  BPending_Free(&i->jobDone);
  BPending_Free(&i->jobRequestCancel);
  BPending_Free(&i->jobOperation);
}

void PacketPassInterface_EnableCancel(PacketPassInterface *i,
                                      PacketPassInterface_handler_requestcancel handlerRequestCancel)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(!i->handlerRequestCancel);
  // Refused once a sender is registered, so the answer a sender got from
  // PacketPassInterface_HasCancel while setting up does not change later.
  DADOD_ASSERT(!i->handlerDone);
  DADOD_ASSERT(handlerRequestCancel);
  i->handlerRequestCancel = handlerRequestCancel;
}

void PacketPassInterface_Done(PacketPassInterface *i)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_BUSY);
  // A cancel request not yet delivered is dropped; otherwise jobRequestCancel would run in a state
  // other than BUSY and fail its assertion.
  BPending_Unset(&i->jobRequestCancel);
  BPending_Set(&i->jobDone);
  i->state = PPI_STATE_DONE_PENDING;
}

int PacketPassInterface_GetMTU(PacketPassInterface *i)
{
  DebugObject_Access(&i->d_obj);
  return i->mtu;
}

int PacketPassInterface_HasCancel(PacketPassInterface *i)
{
  DebugObject_Access(&i->d_obj);
  return i->handlerRequestCancel != nullptr;
}

void PacketPassInterface_Sender_Init(PacketPassInterface *i, PacketPassInterface_handler_done handlerDone, void *user)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(handlerDone);
  DADOD_ASSERT(!i->handlerDone);
  i->handlerDone = handlerDone;
  i->userUser = user;
}

void PacketPassInterface_Sender_Send(PacketPassInterface *i, uint8_t *data, int dataLen)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(dataLen >= 0);
  DADOD_ASSERT(dataLen <= i->mtu);
  // An empty packet may have a null pointer.
  DADOD_ASSERT(!(dataLen > 0) || data);
  DADOD_ASSERT(i->state == PPI_STATE_NONE);
  DADOD_ASSERT(i->handlerDone);
  i->jobOperationData = data;
  i->jobOperationLen = dataLen;
  BPending_Set(&i->jobOperation);
  i->state = PPI_STATE_OPERATION_PENDING;
  // Each send starts without a cancel request, whatever happened to the previous one.
  i->cancelRequested = 0;
}

void PacketPassInterface_Sender_RequestCancel(PacketPassInterface *i)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state != PPI_STATE_NONE);
  DADOD_ASSERT(i->handlerRequestCancel);
  // Repeated requests for one packet have no effect. In DONE_PENDING only the flag is set, since
  // the send has already ended.
  if (i->cancelRequested) {
    return;
  }
  i->cancelRequested = 1;
  if (i->state == PPI_STATE_OPERATION_PENDING) {
    // The provider has not seen the packet: withdraw it and report done as for a completed send.
    BPending_Unset(&i->jobOperation);
    BPending_Set(&i->jobDone);
    i->state = PPI_STATE_DONE_PENDING;
  } else if (i->state == PPI_STATE_BUSY) {
    BPending_Set(&i->jobRequestCancel);
  }
}
