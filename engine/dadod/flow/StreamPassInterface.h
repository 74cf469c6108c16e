// Byte-stream push interface: the user offers bytes; the provider accepts a prefix (at least one byte)
// and reports how many. There is no MTU. Completion goes through jobs, as for PacketPassInterface.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"

using StreamPassInterface_handler_send = void (*)(void *user, uint8_t *data, int dataLen);
using StreamPassInterface_handler_done = void (*)(void *user, int dataLen);

struct StreamPassInterface {
  StreamPassInterface_handler_send handlerOperation;
  void *userProvider;
  StreamPassInterface_handler_done handlerDone;
  void *userUser;
  BPending jobOperation;
  uint8_t *jobOperationData;
  int jobOperationLen;
  BPending jobDone;
  int jobDoneLen;
  int state;
  DebugObject d_obj;
};

void StreamPassInterface_Init(StreamPassInterface *i, StreamPassInterface_handler_send handlerOperation,
                              void *user, BPendingGroup *pg);
void StreamPassInterface_Free(StreamPassInterface *i);
// 1 <= dataLen <= the length offered (stream pass) or the space offered (stream receive).
void StreamPassInterface_Done(StreamPassInterface *i, int dataLen);
void StreamPassInterface_Sender_Init(StreamPassInterface *i, StreamPassInterface_handler_done handlerDone,
                                    void *user);
// dataLen >= 1, data present.
void StreamPassInterface_Sender_Send(StreamPassInterface *i, uint8_t *data, int dataLen);
