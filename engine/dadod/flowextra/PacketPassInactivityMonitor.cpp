/*
 * Sits between a packet sender and an output, handing on the same data pointer and length, and
 * relaying completion and cancel requests. The timer is stopped when a packet comes in and set
 * when the output finishes it, so it measures the gap between packets. Init does not start it: it
 * first runs after a completed packet or a call to Force.
 */
#include "flowextra/PacketPassInactivityMonitor.h"

namespace {

void inputHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *o = static_cast<PacketPassInactivityMonitor *>(user);
  DebugObject_Access(&o->d_obj);
  PacketPassInterface_Sender_Send(o->output, data, dataLen);
  // Time the output spends on a packet does not count as inactivity.
  BReactor_RemoveTimer(o->reactor, &o->timer);
}

void inputHandlerRequestCancel(void *user)
{
  auto *o = static_cast<PacketPassInactivityMonitor *>(user);
  DebugObject_Access(&o->d_obj);
  PacketPassInterface_Sender_RequestCancel(o->output);
}

void outputHandlerDone(void *user)
{
  auto *o = static_cast<PacketPassInactivityMonitor *>(user);
  DebugObject_Access(&o->d_obj);
  BReactor_SetTimer(o->reactor, &o->timer);
  PacketPassInterface_Done(&o->input);
}

void timerHandler(void *user)
{
  auto *o = static_cast<PacketPassInactivityMonitor *>(user);
  DebugObject_Access(&o->d_obj);
  // Expiry is deliberately inert: the link's owner keeps its own keep-alive policy.
}

} // namespace

void PacketPassInactivityMonitor_Init(PacketPassInactivityMonitor *o, PacketPassInterface *output, BReactor *reactor,
                                      btime_t interval, PacketPassInactivityMonitor_handler handler, void *user)
{
  o->output = output;
  o->reactor = reactor;
  o->handler = handler;
  o->user = user;
  // Taking over the output's MTU means that a packet the input accepts also fits the output.
  PacketPassInterface_Init(&o->input, PacketPassInterface_GetMTU(output), inputHandlerSend, o,
                           BReactor_PendingGroup(reactor));
  // Cancel is offered only if the output has it, as the request is passed straight on.
  if (PacketPassInterface_HasCancel(output)) {
    PacketPassInterface_EnableCancel(&o->input, inputHandlerRequestCancel);
  }
  PacketPassInterface_Sender_Init(output, outputHandlerDone, o);
  BTimer_Init(&o->timer, interval, timerHandler, o);
  DebugObject_Init(&o->d_obj);
}

void PacketPassInactivityMonitor_Free(PacketPassInactivityMonitor *o)
{
  DebugObject_Free(&o->d_obj);
  // The timer holds a pointer to o and may still be running, so it must be stopped before o goes
  // away.
  BReactor_RemoveTimer(o->reactor, &o->timer);
  PacketPassInterface_Free(&o->input);
}

PacketPassInterface *PacketPassInactivityMonitor_GetInput(PacketPassInactivityMonitor *o)
{
  DebugObject_Access(&o->d_obj);
  return &o->input;
}

void PacketPassInactivityMonitor_SetHandler(PacketPassInactivityMonitor *o, PacketPassInactivityMonitor_handler handler,
                                            void *user)
{
  DebugObject_Access(&o->d_obj);
  o->handler = handler;
  o->user = user;
}

void PacketPassInactivityMonitor_Force(PacketPassInactivityMonitor *o)
{
  DebugObject_Access(&o->d_obj);
  BReactor_SetTimerAfter(o->reactor, &o->timer, 0);
}
