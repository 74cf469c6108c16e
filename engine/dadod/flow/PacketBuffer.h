// Packet buffer stages between a packet source (PacketRecvInterface) and a packet sink
// (PacketPassInterface). Packets are received straight into the buffer and sent from there by pointer.
#pragma once

#include <cstdint>

#include "base/BPending.h"
#include "base/debug.h"
#include "flow/PacketPassInterface.h"
#include "flow/PacketRecvInterface.h"

// Ring of 4-byte blocks. Each stored packet is one header block holding its length, then its data
// rounded up to whole blocks.
struct ChunkBuffer2Block {
  int len;
};

struct ChunkBuffer2 {
  ChunkBuffer2Block *buffer;
  int size;  // blocks
  int wrap;  // block index where stored data wraps to the front; size while it does not wrap
  int start; // oldest stored packet
  int used;  // blocks in use
  int mtu;   // input MTU in blocks, rounded up
  uint8_t *inputDest;
  int inputAvail; // bytes, or -1 when no full-MTU packet fits
  uint8_t *outputDest;
  int outputAvail; // length of the oldest packet, or -1 when empty
};

// Blocks needed for num packets of mtu bytes, or -1 when that does not fit in a signed 32-bit integer.
int ChunkBuffer2_CalcBufferSize(int mtu, int num);

// Holds up to a chosen number of full-size packets.
struct PacketBuffer {
  DebugObject d_obj;
  PacketRecvInterface *input;
  int inputMtu;
  PacketPassInterface *output;
  ChunkBuffer2Block *bufferData;
  ChunkBuffer2 buf;
};

int PacketBuffer_Init(PacketBuffer *buf, PacketRecvInterface *input, PacketPassInterface *output, int numPackets,
                      BPendingGroup *pg);
void PacketBuffer_Free(PacketBuffer *buf);

// Holds exactly one packet: receive, send, and only then receive the next.
struct SinglePacketBuffer {
  DebugObject d_obj;
  PacketRecvInterface *input;
  PacketPassInterface *output;
  uint8_t *buf;
};

int SinglePacketBuffer_Init(SinglePacketBuffer *o, PacketRecvInterface *input, PacketPassInterface *output,
                            BPendingGroup *pg);
void SinglePacketBuffer_Free(SinglePacketBuffer *o);
