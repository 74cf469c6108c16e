// Length-prefixed packet framing over a byte stream: each packet is sent as a two-byte little-endian
// payload length N (0..65535) followed by the N payload bytes, with nothing between frames.
//
// PacketProtoEncoder: packets in (pull), frames out (pull); the length is written in place in front of the
//   payload, which is never copied.
// PacketProtoDecoder: bytes in (pull from a stream), packets out (push), delivered in place from one buffer
//   that holds exactly one largest frame.
// BufferWriter: a packet source that calling code fills synchronously.
// PacketProtoFlow: BufferWriter -> PacketProtoEncoder -> PacketBuffer -> any packet output.
#pragma once

#include <cstdint>

#include "flow/PacketBuffer.h"
#include "flow/PacketPassInterface.h"
#include "flow/PacketRecvInterface.h"
#include "flow/StreamRecvInterface.h"

constexpr int PACKETPROTO_HEADER_LEN = 2;
constexpr int PACKETPROTO_MAXPAYLOAD = 65535;

struct PacketProtoEncoder {
  PacketRecvInterface *input;
  PacketRecvInterface output;
  uint8_t *outputPacket; // consumer's buffer of the receive in progress, or null
  DebugObject d_obj;
};

void PacketProtoEncoder_Init(PacketProtoEncoder *enc, PacketRecvInterface *input, BPendingGroup *pg);
void PacketProtoEncoder_Free(PacketProtoEncoder *enc);
PacketRecvInterface *PacketProtoEncoder_GetOutput(PacketProtoEncoder *enc);

using PacketProtoDecoder_handler_error = void (*)(void *user);

struct PacketProtoDecoder {
  StreamRecvInterface *input;
  PacketPassInterface *output;
  void *user;
  PacketProtoDecoder_handler_error handlerError;
  int outputMtu; // largest payload accepted: min(output MTU, 65535)
  int bufSize;   // outputMtu + 2
  int bufStart;
  int bufUsed;
  uint8_t *buf;
  int failed; // a frame announced more than outputMtu bytes; nothing more is read
  DebugObject d_obj;
};

// Result of looking at the unconsumed bytes of a stream (the decoder's own step, shared with tests and the
// fuzz target). On PACKETPROTO_FRAME, *payloadLen is the payload length and the frame is
// PACKETPROTO_HEADER_LEN + *payloadLen bytes long.
enum PacketProtoParseResult {
  PACKETPROTO_INCOMPLETE = 0,
  PACKETPROTO_FRAME = 1,
  PACKETPROTO_TOO_LARGE = 2,
};
PacketProtoParseResult PacketProto_Parse(const uint8_t *data, int len, int maxPayload, int *payloadLen);

// Returns 1, or 0 when the buffer cannot be allocated. Starts reading at once.
int PacketProtoDecoder_Init(PacketProtoDecoder *dec, StreamRecvInterface *input, PacketPassInterface *output,
                            BPendingGroup *pg, void *user, PacketProtoDecoder_handler_error handlerError);
void PacketProtoDecoder_Free(PacketProtoDecoder *dec);

struct BufferWriter {
  PacketRecvInterface recvInterface;
  int mtu;
  int outHave; // the consumer asked for a packet
  uint8_t *out;
  int writing; // between StartPacket and EndPacket
  DebugObject d_obj;
};

void BufferWriter_Init(BufferWriter *o, int mtu, BPendingGroup *pg);
void BufferWriter_Free(BufferWriter *o);
PacketRecvInterface *BufferWriter_GetOutput(BufferWriter *o);
// 0 when the consumer has not asked for a packet (no room now); else 1 and, if buf is given, the
// consumer's buffer with room for MTU bytes.
int BufferWriter_StartPacket(BufferWriter *o, uint8_t **buf);
void BufferWriter_EndPacket(BufferWriter *o, int len);

struct PacketProtoFlow {
  BufferWriter ainput;
  PacketProtoEncoder encoder;
  PacketBuffer buffer;
  DebugObject d_obj;
};

int PacketProtoFlow_Init(PacketProtoFlow *o, int inputMtu, int numPackets, PacketPassInterface *output,
                         BPendingGroup *pg);
void PacketProtoFlow_Free(PacketProtoFlow *o);
BufferWriter *PacketProtoFlow_GetInput(PacketProtoFlow *o);
