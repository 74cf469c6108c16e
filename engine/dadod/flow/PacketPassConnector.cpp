/*
 * Passes packets from a fixed input to an output that can be attached, detached and replaced while
 * running. It stores only the pointer and length of the one packet in progress, so the sender's
 * data must stay valid until that packet is reported done. A packet sent with no output attached
 * waits for the next one.
 */
#include "flow/PacketPassConnector.h"

namespace {

void inputHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *o = static_cast<PacketPassConnector *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->inLen == -1);
  o->inLen = dataLen;
  o->inData = data;
  if (o->output) {
    PacketPassInterface_Sender_Send(o->output, o->inData, o->inLen);
  }
}

void outputHandlerDone(void *user)
{
  auto *o = static_cast<PacketPassConnector *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->inLen >= 0);
  DADOD_ASSERT(o->output);
  // -1 means no packet, since 0 is a valid length. Cleared before Done so that the sender's next
  // packet finds the slot free.
  o->inLen = -1;
  PacketPassInterface_Done(&o->input);
}

} // namespace

void PacketPassConnector_Init(PacketPassConnector *o, int mtu, BPendingGroup *pg)
{
  DADOD_ASSERT(mtu >= 0);
  o->inputMtu = mtu;
  PacketPassInterface_Init(&o->input, mtu, inputHandlerSend, o, pg);
  o->inLen = -1;
  o->inData = nullptr;
  o->output = nullptr;
  DebugObject_Init(&o->d_obj);
}

void PacketPassConnector_Free(PacketPassConnector *o)
{
  DebugObject_Free(&o->d_obj);
  PacketPassInterface_Free(&o->input);
}

PacketPassInterface *PacketPassConnector_GetInput(PacketPassConnector *o)
{
  DebugObject_Access(&o->d_obj);
  return &o->input;
}

void PacketPassConnector_ConnectOutput(PacketPassConnector *o, PacketPassInterface *output)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->output);
  DADOD_ASSERT(PacketPassInterface_GetMTU(output) >= o->inputMtu);
  o->output = output;
  PacketPassInterface_Sender_Init(output, outputHandlerDone, o);
  // A packet sent while detached, or not finished by the previous output, goes out now from its
  // beginning.
  if (o->inLen >= 0) {
    PacketPassInterface_Sender_Send(o->output, o->inData, o->inLen);
  }
}

void PacketPassConnector_DisconnectOutput(PacketPassConnector *o)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(o->output);
  o->output = nullptr;
}
