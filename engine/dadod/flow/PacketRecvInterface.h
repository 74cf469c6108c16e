// Packet pull interface: the user offers a buffer of at least the MTU; the provider fills it with one
// whole packet and reports its length. Completion goes through jobs, as for PacketPassInterface.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"

using PacketRecvInterface_handler_recv = void (*)(void *user, uint8_t *data);
using PacketRecvInterface_handler_done = void (*)(void *user, int dataLen);

struct PacketRecvInterface {
  int mtu;
  PacketRecvInterface_handler_recv handlerOperation;
  void *userProvider;
  PacketRecvInterface_handler_done handlerDone;
  void *userUser;
  BPending jobOperation;
  uint8_t *jobOperationData;
  BPending jobDone;
  int jobDoneLen;
  int state;
  DebugObject d_obj;
};

void PacketRecvInterface_Init(PacketRecvInterface *i, int mtu, PacketRecvInterface_handler_recv handlerOperation,
                              void *user, BPendingGroup *pg);
void PacketRecvInterface_Free(PacketRecvInterface *i);
void PacketRecvInterface_Done(PacketRecvInterface *i, int dataLen);
int PacketRecvInterface_GetMTU(PacketRecvInterface *i);
void PacketRecvInterface_Receiver_Init(PacketRecvInterface *i, PacketRecvInterface_handler_done handlerDone,
                                       void *user);
void PacketRecvInterface_Receiver_Recv(PacketRecvInterface *i, uint8_t *data);
