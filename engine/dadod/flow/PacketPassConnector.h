// A fixed packet input in front of an output that can be attached and detached. A packet held while no
// output is attached (or whose output was detached mid-send) goes, in full, to the next output.
#pragma once

#include "flow/PacketPassInterface.h"

struct PacketPassConnector {
  PacketPassInterface input;
  int inputMtu;
  int inLen; // -1 when no packet is held
  uint8_t *inData;
  PacketPassInterface *output;
  DebugObject d_obj;
};

void PacketPassConnector_Init(PacketPassConnector *o, int mtu, BPendingGroup *pg);
void PacketPassConnector_Free(PacketPassConnector *o);
PacketPassInterface *PacketPassConnector_GetInput(PacketPassConnector *o);
void PacketPassConnector_ConnectOutput(PacketPassConnector *o, PacketPassInterface *output);
void PacketPassConnector_DisconnectOutput(PacketPassConnector *o);
