/*
 * Carries packets to a byte stream one at a time. inputHandlerSend stores the packet and sendRest
 * offers its unsent tail; each outputHandlerDone adds the accepted bytes to inUsed and calls
 * sendRest again until nothing is left.
 */
#include "flow/PacketStreamSender.h"

namespace {

void sendRest(PacketStreamSender *s)
{
  DADOD_ASSERT(s->inLen >= 0);
  DADOD_ASSERT(s->inUsed <= s->inLen);
  if (s->inUsed < s->inLen) {
    // If the output takes 1000 bytes of a 1500-byte packet, inUsed becomes 1000 and the next send
    // offers the 500 bytes from there.
    StreamPassInterface_Sender_Send(s->output, s->inData + s->inUsed, s->inLen - s->inUsed);
    return;
  }
  // An empty packet gets here at once, since a stream send needs at least one byte. Clear inLen
  // before Done, because the next inputHandlerSend asserts -1.
  s->inLen = -1;
  PacketPassInterface_Done(&s->input);
}

void inputHandlerSend(void *user, uint8_t *data, int dataLen)
{
  auto *s = static_cast<PacketStreamSender *>(user);
  DebugObject_Access(&s->d_obj);
  DADOD_ASSERT(s->inLen == -1);
  s->inLen = dataLen;
  s->inData = data;
  s->inUsed = 0;
  sendRest(s);
}

void outputHandlerDone(void *user, int dataLen)
{
  auto *s = static_cast<PacketStreamSender *>(user);
  DebugObject_Access(&s->d_obj);
  DADOD_ASSERT(s->inLen >= 0);
  DADOD_ASSERT(dataLen > 0 && dataLen <= s->inLen - s->inUsed);
  s->inUsed += dataLen;
  sendRest(s);
}

} // namespace

void PacketStreamSender_Init(PacketStreamSender *s, StreamPassInterface *output, int mtu, BPendingGroup *pg)
{
  DADOD_ASSERT(mtu >= 0);
  s->output = output;
  StreamPassInterface_Sender_Init(output, outputHandlerDone, s);
  PacketPassInterface_Init(&s->input, mtu, inputHandlerSend, s, pg);
  s->inLen = -1;
  s->inData = nullptr;
  s->inUsed = 0;
  DebugObject_Init(&s->d_obj);
}

void PacketStreamSender_Free(PacketStreamSender *s)
{
  DebugObject_Free(&s->d_obj);
  PacketPassInterface_Free(&s->input);
}

PacketPassInterface *PacketStreamSender_GetInput(PacketStreamSender *s)
{
  DebugObject_Access(&s->d_obj);
  return &s->input;
}
