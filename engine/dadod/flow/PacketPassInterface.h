// Packet push interface: the user hands whole packets (at most the MTU) to the provider, one at a time.
//
// Neither party calls the other directly: starting an operation and reporting completion set jobs, and
// the other side's handler runs when the reactor executes them. Optional cancel support lets the user
// withdraw a packet.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"

using PacketPassInterface_handler_send = void (*)(void *user, uint8_t *data, int dataLen);
using PacketPassInterface_handler_requestcancel = void (*)(void *user);
using PacketPassInterface_handler_done = void (*)(void *user);

enum {
  PPI_STATE_NONE = 1,
  PPI_STATE_OPERATION_PENDING = 2,
  PPI_STATE_BUSY = 3,
  PPI_STATE_DONE_PENDING = 4,
};

struct PacketPassInterface {
  int mtu;
  PacketPassInterface_handler_send handlerOperation;
  PacketPassInterface_handler_requestcancel handlerRequestCancel;
  void *userProvider;
  PacketPassInterface_handler_done handlerDone;
  void *userUser;
  BPending jobOperation;
  uint8_t *jobOperationData;
  int jobOperationLen;
  BPending jobRequestCancel;
  BPending jobDone;
  int state;
  int cancelRequested;
  DebugObject d_obj;
};

void PacketPassInterface_Init(PacketPassInterface *i, int mtu, PacketPassInterface_handler_send handlerOperation,
                              void *user, BPendingGroup *pg);
void PacketPassInterface_Free(PacketPassInterface *i);
void PacketPassInterface_EnableCancel(PacketPassInterface *i,
                                      PacketPassInterface_handler_requestcancel handlerRequestCancel);
void PacketPassInterface_Done(PacketPassInterface *i);
int PacketPassInterface_GetMTU(PacketPassInterface *i);
int PacketPassInterface_HasCancel(PacketPassInterface *i);
void PacketPassInterface_Sender_Init(PacketPassInterface *i, PacketPassInterface_handler_done handlerDone, void *user);
void PacketPassInterface_Sender_Send(PacketPassInterface *i, uint8_t *data, int dataLen);
void PacketPassInterface_Sender_RequestCancel(PacketPassInterface *i);
