// The one handshake behind StreamPassInterface and StreamRecvInterface: both offer a buffer and a
// length, the provider takes or fills a prefix of at least one byte, and each step completes through
// a job. The two interfaces differ only in their names and in which way the bytes travel.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"

namespace streamif {

template <typename I>
void jobOperation(void *vi)
{
  auto *i = static_cast<I *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_OPERATION_PENDING);
  i->state = PPI_STATE_BUSY;
  i->handlerOperation(i->userProvider, i->jobOperationData, i->jobOperationLen);
}

template <typename I>
void jobDone(void *vi)
{
  auto *i = static_cast<I *>(vi);
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_DONE_PENDING);
  i->state = PPI_STATE_NONE;
  i->handlerDone(i->userUser, i->jobDoneLen);
}

template <typename I, typename Handler>
void init(I *i, Handler handlerOperation, void *user, BPendingGroup *pg)
{
  DADOD_ASSERT(handlerOperation);
  i->handlerOperation = handlerOperation;
  i->userProvider = user;
  i->handlerDone = nullptr;
  i->userUser = nullptr;
  BPending_Init(&i->jobOperation, pg, jobOperation<I>, i);
  i->jobOperationData = nullptr;
  i->jobOperationLen = 0;
  BPending_Init(&i->jobDone, pg, jobDone<I>, i);
  i->jobDoneLen = 0;
  i->state = PPI_STATE_NONE;
  DebugObject_Init(&i->d_obj);
}

template <typename I>
void free(I *i)
{
  DebugObject_Free(&i->d_obj);
  BPending_Free(&i->jobDone);
  BPending_Free(&i->jobOperation);
}

template <typename I>
void done(I *i, int dataLen)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(i->state == PPI_STATE_BUSY);
  DADOD_ASSERT(dataLen > 0);
  DADOD_ASSERT(dataLen <= i->jobOperationLen);
  i->jobDoneLen = dataLen;
  BPending_Set(&i->jobDone);
  i->state = PPI_STATE_DONE_PENDING;
}

template <typename I, typename Handler>
void userInit(I *i, Handler handlerDone, void *user)
{
  DebugObject_Access(&i->d_obj);
  DADOD_ASSERT(handlerDone);
  DADOD_ASSERT(!i->handlerDone);
  i->handlerDone = handlerDone;
  i->userUser = user;
}

template <typename I>
void operate(I *i, uint8_t *data, int dataLen)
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

} // namespace streamif
