/*
 * Lets a consumer pull packets: it supplies a buffer, and the provider fills it and reports the
 * length. PacketRecvInterface_Receiver_Recv sets jobOperation, which calls the provider;
 * PacketRecvInterface_Done sets jobDone, which calls the consumer. One request runs at a time,
 * tracked in state, and it cannot be withdrawn through this interface. The done handler must be
 * registered before the first request.
 */
#include "flow/PacketRecvInterface.h"

namespace {

void jobOperation(void *vi)
{
  auto *i = static_cast<PacketRecvInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_OPERATION_PENDING);
  // Changed before the call, since the provider may call PacketRecvInterface_Done from inside its
  // handler.
  i->state = PPI_STATE_BUSY;
  i->handlerOperation(i->userProvider, i->jobOperationData);
}

void jobDone(void *vi)
{
  auto *i = static_cast<PacketRecvInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_DONE_PENDING);
  // Idle before the call, so the consumer may ask for the next packet from its done handler.
  i->state = PPI_STATE_NONE;
  i->handlerDone(i->userUser, i->jobDoneLen);
}

} // namespace

void PacketRecvInterface_Init(PacketRecvInterface *i, int mtu, PacketRecvInterface_handler_recv handlerOperation,
                              void *user, BPendingGroup *pg)
{
  DADOD_ASSERT(mtu >= 0);
  DADOD_ASSERT(handlerOperation);
  i->mtu = mtu;
  i->handlerOperation = handlerOperation;
  i->userProvider = user;
  i->handlerDone = nullptr;
  i->userUser = nullptr;
  BPending_Init(&i->jobOperation, pg, jobOperation, i);
  i->jobOperationData = nullptr;
  BPending_Init(&i->jobDone, pg, jobDone, i);
  i->jobDoneLen = 0;
  i->state = PPI_STATE_NONE;
  DebugObject_Init(&i->d_obj);
}

void PacketRecvInterface_Free(PacketRecvInterface *i)
{
  DebugObject_Free(&i->d_obj);
  BPending_Free(&i->jobDone);
  BPending_Free(&i->jobOperation);
}

void PacketRecvInterface_Done(PacketRecvInterface *i, int dataLen)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(dataLen >= 0);
  DADOD_ASSERT(dataLen <= i->mtu);
  DADOD_ASSERT(i->state == PPI_STATE_BUSY);
  i->jobDoneLen = dataLen;
  BPending_Set(&i->jobDone);
  i->state = PPI_STATE_DONE_PENDING;
}

int PacketRecvInterface_GetMTU(PacketRecvInterface *i)
{
  DebugObject_Access(&i->d_obj);
  return i->mtu;
}

void PacketRecvInterface_Receiver_Init(PacketRecvInterface *i, PacketRecvInterface_handler_done handlerDone,
                                       void *user)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(handlerDone);
  DADOD_ASSERT(!i->handlerDone);
  i->handlerDone = handlerDone;
  i->userUser = user;
}

void PacketRecvInterface_Receiver_Recv(PacketRecvInterface *i, uint8_t *data)
{
  DebugObject_Access(&i->d_obj);
  // The provider is not told the buffer size, so the buffer must have room for a full MTU; null
  // passes only with an MTU of 0.
  DADOD_ASSERT(!(i->mtu > 0) || data);
  DADOD_ASSERT(i->state == PPI_STATE_NONE);
  DADOD_ASSERT(i->handlerDone);
  i->jobOperationData = data;
  BPending_Set(&i->jobOperation);
  i->state = PPI_STATE_OPERATION_PENDING;
}
