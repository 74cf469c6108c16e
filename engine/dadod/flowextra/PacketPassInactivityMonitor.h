// Passes packets through unchanged and keeps an inactivity timer that runs between a completed packet and
// the next one. Its expiry calls nothing: the handler is stored for the owner but not used.
#pragma once

#include "flow/PacketPassInterface.h"
#include "system/BReactor.h"

using PacketPassInactivityMonitor_handler = void (*)(void *user);

struct PacketPassInactivityMonitor {
  DebugObject d_obj;
  PacketPassInterface *output;
  BReactor *reactor;
  PacketPassInactivityMonitor_handler handler;
  void *user;
  PacketPassInterface input;
  BTimer timer;
};

void PacketPassInactivityMonitor_Init(PacketPassInactivityMonitor *o, PacketPassInterface *output, BReactor *reactor,
                                      btime_t interval, PacketPassInactivityMonitor_handler handler, void *user);
void PacketPassInactivityMonitor_Free(PacketPassInactivityMonitor *o);
PacketPassInterface *PacketPassInactivityMonitor_GetInput(PacketPassInactivityMonitor *o);
void PacketPassInactivityMonitor_SetHandler(PacketPassInactivityMonitor *o, PacketPassInactivityMonitor_handler handler,
                                            void *user);
void PacketPassInactivityMonitor_Force(PacketPassInactivityMonitor *o);
