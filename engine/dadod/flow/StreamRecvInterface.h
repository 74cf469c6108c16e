// Byte-stream pull interface: the user offers a buffer; the provider fills a prefix (at least one
// byte) and reports how many. Completion goes through jobs, as for PacketPassInterface.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"

using StreamRecvInterface_handler_recv = void (*)(void *user, uint8_t *data, int dataLen);
using StreamRecvInterface_handler_done = void (*)(void *user, int dataLen);

struct StreamRecvInterface {
  StreamRecvInterface_handler_recv handlerOperation;
  void *userProvider;
  StreamRecvInterface_handler_done handlerDone;
  void *userUser;
  BPending jobOperation;
  uint8_t *jobOperationData;
  int jobOperationLen;
  BPending jobDone;
  int jobDoneLen;
  int state;
  DebugObject d_obj;
};

void StreamRecvInterface_Init(StreamRecvInterface *i, StreamRecvInterface_handler_recv handlerOperation,
                              void *user, BPendingGroup *pg);
void StreamRecvInterface_Free(StreamRecvInterface *i);
// 1 <= dataLen <= the length offered (stream pass) or the space offered (stream receive).
void StreamRecvInterface_Done(StreamRecvInterface *i, int dataLen);
void StreamRecvInterface_Receiver_Init(StreamRecvInterface *i, StreamRecvInterface_handler_done handlerDone,
                                    void *user);
// dataLen >= 1, data present.
void StreamRecvInterface_Receiver_Recv(StreamRecvInterface *i, uint8_t *data, int dataLen);
