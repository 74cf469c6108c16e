#include "flow/StreamRecvInterface.h"

namespace {

void jobOperation(void *vi)
{
  auto *i = static_cast<StreamRecvInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_OPERATION_PENDING);
  i->state = PPI_STATE_BUSY;
  i->handlerOperation(i->userProvider, i->jobOperationData, i->jobOperationLen);
}

void jobDone(void *vi)
{
  auto *i = static_cast<StreamRecvInterface *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_DONE_PENDING);
  i->state = PPI_STATE_NONE;
  i->handlerDone(i->userUser, i->jobDoneLen);
}

} // namespace

void StreamRecvInterface_Init(StreamRecvInterface *i, StreamRecvInterface_handler_recv handlerOperation,
                              void *user, BPendingGroup *pg)
{
  DADOD_ASSERT(handlerOperation);
  i->handlerOperation = handlerOperation;
  i->userProvider = user;
  i->handlerDone = nullptr;
  i->userUser = nullptr;
  BPending_Init(&i->jobOperation, pg, jobOperation, i);
  i->jobOperationData = nullptr;
  i->jobOperationLen = 0;
  BPending_Init(&i->jobDone, pg, jobDone, i);
  i->jobDoneLen = 0;
  i->state = PPI_STATE_NONE;
  DebugObject_Init(&i->d_obj);
}

void StreamRecvInterface_Free(StreamRecvInterface *i)
{
  DebugObject_Free(&i->d_obj);
  BPending_Free(&i->jobDone);
  BPending_Free(&i->jobOperation);
}

void StreamRecvInterface_Done(StreamRecvInterface *i, int dataLen)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_BUSY);
  DADOD_ASSERT(dataLen > 0);
  DADOD_ASSERT(dataLen <= i->jobOperationLen);
  i->jobDoneLen = dataLen;
  BPending_Set(&i->jobDone);
  i->state = PPI_STATE_DONE_PENDING;
}

void StreamRecvInterface_Receiver_Init(StreamRecvInterface *i, StreamRecvInterface_handler_done handlerDone,
                                    void *user)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(handlerDone);
  DADOD_ASSERT(!i->handlerDone);
  i->handlerDone = handlerDone;
  i->userUser = user;
}

void StreamRecvInterface_Receiver_Recv(StreamRecvInterface *i, uint8_t *data, int dataLen)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(dataLen > 0);
  DADOD_ASSERT(data);
  DADOD_ASSERT(i->state == PPI_STATE_NONE);
  DADOD_ASSERT(i->handlerDone);
  i->jobOperationData = data;
  i->jobOperationLen = dataLen;
  BPending_Set(&i->jobOperation);
  i->state = PPI_STATE_OPERATION_PENDING;
}
