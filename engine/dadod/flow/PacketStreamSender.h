// Writes each packet in full to a byte stream, however many partial writes that takes, and only then
// reports the packet done.
#pragma once

#include "flow/PacketPassInterface.h"
#include "flow/StreamPassInterface.h"

struct PacketStreamSender {
  DebugObject d_obj;
  PacketPassInterface input;
  StreamPassInterface *output;
  int inLen; // -1 when no packet is held
  uint8_t *inData;
  int inUsed;
};

void PacketStreamSender_Init(PacketStreamSender *s, StreamPassInterface *output, int mtu, BPendingGroup *pg);
void PacketStreamSender_Free(PacketStreamSender *s);
PacketPassInterface *PacketStreamSender_GetInput(PacketStreamSender *s);
