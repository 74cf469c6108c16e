/*
 * Turns packets into length-prefixed frames and back. On the sending side a request for data
 * travels from the frame consumer through the encoder to the BufferWriter, and the finished packet
 * comes back the same way with its header filled in. On the receiving side decoderStep either
 * delivers one frame or reads more bytes, never both at once, so the payload can be passed on
 * without copying. PacketProtoFlow chains the sending stages in front of a PacketBuffer and tears
 * them down in reverse.
 */
#include "flow/PacketProto.h"

#include <cstdlib>
#include <cstring>

#include "base/BLog.h"

#define BLOG_CURRENT_CHANNEL BLOG_CHANNEL_PacketProtoDecoder

namespace {

void encoderOutputRecv(void *user, uint8_t *data)
{
  auto *enc = static_cast<PacketProtoEncoder *>(user);
  DebugObject_Access(&enc->d_obj);
  DADOD_ASSERT(!enc->outputPacket);
  DADOD_ASSERT(data);
  enc->outputPacket = data;
  // The payload goes straight behind the space left for the header, whose value is unknown until
  // the input reports its length.
  PacketRecvInterface_Receiver_Recv(enc->input, data + PACKETPROTO_HEADER_LEN);
}

void encoderInputDone(void *user, int inLen)
{
  auto *enc = static_cast<PacketProtoEncoder *>(user);
  DebugObject_Access(&enc->d_obj);
  DADOD_ASSERT(enc->outputPacket);
  DADOD_ASSERT(inLen >= 0 && inLen <= PACKETPROTO_MAXPAYLOAD);
  // Low byte first: a payload of 300 bytes (0x012C) gives 0x2C, 0x01.
  enc->outputPacket[0] = static_cast<uint8_t>(inLen & 0xFF);
  enc->outputPacket[1] = static_cast<uint8_t>((inLen >> 8) & 0xFF);
  enc->outputPacket = nullptr;
  PacketRecvInterface_Done(&enc->output, PACKETPROTO_HEADER_LEN + inLen);
}

// Handles at most one frame per call. The output's done handler calls it again, so further frames
// already buffered go out before anything more is read.
void decoderStep(PacketProtoDecoder *dec)
{
  int payloadLen = 0;
  switch (PacketProto_Parse(dec->buf + dec->bufStart, dec->bufUsed, dec->outputMtu, &payloadLen)) {
    case PACKETPROTO_TOO_LARGE:
      BLog(BLOG_NOTICE, "error: packet too large");
      // Nothing after a bad length can be trusted to start a frame: stop reading and let the owner close
      // the connection.
      dec->bufStart = 0;
      dec->bufUsed = 0;
      dec->failed = 1;
      // Called last, with nothing touched afterwards, so the handler may free the decoder.
      dec->handlerError(dec->user);
      return;
    case PACKETPROTO_FRAME: {
      uint8_t *payload = dec->buf + dec->bufStart + PACKETPROTO_HEADER_LEN;
      // Advancing past the payload leaves it intact: the buffer is neither moved nor read into
      // until the output reports done.
      dec->bufStart += PACKETPROTO_HEADER_LEN + payloadLen;
      dec->bufUsed -= PACKETPROTO_HEADER_LEN + payloadLen;
      PacketPassInterface_Sender_Send(dec->output, payload, payloadLen);
      return;
    }
    case PACKETPROTO_INCOMPLETE:
      break;
  }
  if (dec->bufUsed == 0) {
    dec->bufStart = 0;
  } else if (dec->bufStart + dec->bufUsed == dec->bufSize) {
    // The remainder is moved only when it touches the end of the buffer. With bufSize 12, bufStart
    // 9 and bufUsed 3, the three bytes go to the front and room becomes 9. The two areas can
    // overlap, hence memmove.
    std::memmove(dec->buf, dec->buf + dec->bufStart, static_cast<size_t>(dec->bufUsed));
    dec->bufStart = 0;
  }
  int room = dec->bufSize - dec->bufStart - dec->bufUsed;
  // Holds because a full buffer starting at 0 contains a whole largest frame, so PacketProto_Parse
  // would have returned a frame or an error, not incomplete.
  DADOD_ASSERT(room > 0);
  StreamRecvInterface_Receiver_Recv(dec->input, dec->buf + dec->bufStart + dec->bufUsed, room);
}

void decoderInputDone(void *user, int dataLen)
{
  auto *dec = static_cast<PacketProtoDecoder *>(user);
  DebugObject_Access(&dec->d_obj);
  DADOD_ASSERT(!dec->failed);
  DADOD_ASSERT(dataLen > 0 && dataLen <= dec->bufSize - dec->bufStart - dec->bufUsed);
  dec->bufUsed += dataLen;
  decoderStep(dec);
}

void decoderOutputDone(void *user)
{
  auto *dec = static_cast<PacketProtoDecoder *>(user);
  DebugObject_Access(&dec->d_obj);
  decoderStep(dec);
}

void writerOutputRecv(void *user, uint8_t *data)
{
  auto *o = static_cast<BufferWriter *>(user);
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->outHave);
  DADOD_ASSERT(!o->writing);
  // A separate flag is needed because out may be null when the MTU is 0.
  o->outHave = 1;
  o->out = data;
}

} // namespace

PacketProtoParseResult PacketProto_Parse(const uint8_t *data, int len, int maxPayload, int *payloadLen)
{
  if (len < PACKETPROTO_HEADER_LEN) {
    return PACKETPROTO_INCOMPLETE;
  }
  int n = data[0] | (data[1] << 8);
  // Judged from the header alone, before the payload arrives: bytes 0x05, 0x02 mean 517, which a
  // maxPayload of 500 rejects at once. A length of 0 is a valid, empty frame.
  if (n > maxPayload) {
    return PACKETPROTO_TOO_LARGE;
  }
  if (len - PACKETPROTO_HEADER_LEN < n) {
    return PACKETPROTO_INCOMPLETE;
  }
  *payloadLen = n;
  return PACKETPROTO_FRAME;
}

void PacketProtoEncoder_Init(PacketProtoEncoder *enc, PacketRecvInterface *input, BPendingGroup *pg)
{
  DADOD_ASSERT(PacketRecvInterface_GetMTU(input) <= PACKETPROTO_MAXPAYLOAD);
  enc->input = input;
  PacketRecvInterface_Receiver_Init(input, encoderInputDone, enc);
  PacketRecvInterface_Init(&enc->output, PACKETPROTO_HEADER_LEN + PacketRecvInterface_GetMTU(input),
                           encoderOutputRecv, enc, pg);
  enc->outputPacket = nullptr;
  DebugObject_Init(&enc->d_obj);
}

void PacketProtoEncoder_Free(PacketProtoEncoder *enc)
{
  DebugObject_Free(&enc->d_obj);
  PacketRecvInterface_Free(&enc->output);
}

PacketRecvInterface *PacketProtoEncoder_GetOutput(PacketProtoEncoder *enc)
{
  DebugObject_Access(&enc->d_obj);
  return &enc->output;
}

int PacketProtoDecoder_Init(PacketProtoDecoder *dec, StreamRecvInterface *input, PacketPassInterface *output,
                            BPendingGroup *pg, void *user, PacketProtoDecoder_handler_error handlerError)
{
  (void)pg;
  DADOD_ASSERT(handlerError);
  int mtu = PacketPassInterface_GetMTU(output);
  dec->outputMtu = mtu < PACKETPROTO_MAXPAYLOAD ? mtu : PACKETPROTO_MAXPAYLOAD;
  dec->bufSize = PACKETPROTO_HEADER_LEN + dec->outputMtu;
  dec->buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(dec->bufSize)));
  // Nothing has been registered with input or output yet, so a failed call leaves both as they
  // were.
  if (!dec->buf) {
    return 0;
  }
  dec->input = input;
  dec->output = output;
  dec->user = user;
  dec->handlerError = handlerError;
  dec->bufStart = 0;
  dec->bufUsed = 0;
  dec->failed = 0;
  StreamRecvInterface_Receiver_Init(input, decoderInputDone, dec);
  PacketPassInterface_Sender_Init(output, decoderOutputDone, dec);
  DebugObject_Init(&dec->d_obj);
  StreamRecvInterface_Receiver_Recv(input, dec->buf, dec->bufSize);
  return 1;
}

// Payloads handed to the output point into buf, so the output must be finished with them first.
void PacketProtoDecoder_Free(PacketProtoDecoder *dec)
{
  DebugObject_Free(&dec->d_obj);
  std::free(dec->buf);
}

void BufferWriter_Init(BufferWriter *o, int mtu, BPendingGroup *pg)
{
  DADOD_ASSERT(mtu >= 0);
  o->mtu = mtu;
  PacketRecvInterface_Init(&o->recvInterface, mtu, writerOutputRecv, o, pg);
  o->outHave = 0;
  o->out = nullptr;
  o->writing = 0;
  DebugObject_Init(&o->d_obj);
}

void BufferWriter_Free(BufferWriter *o)
{
  DebugObject_Free(&o->d_obj);
  PacketRecvInterface_Free(&o->recvInterface);
}

PacketRecvInterface *BufferWriter_GetOutput(BufferWriter *o)
{
  DebugObject_Access(&o->d_obj);
  return &o->recvInterface;
}

int BufferWriter_StartPacket(BufferWriter *o, uint8_t **buf)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(!o->writing);
  if (!o->outHave) {
    return 0;
  }
  if (buf) {
    *buf = o->out;
  }
  // From here the packet has to be completed with BufferWriter_EndPacket, as there is no call to
  // abandon it.
  o->writing = 1;
  return 1;
}

void BufferWriter_EndPacket(BufferWriter *o, int len)
{
  DebugObject_Access(&o->d_obj);
  DADOD_ASSERT(len >= 0 && len <= o->mtu);
  DADOD_ASSERT(o->outHave);
  DADOD_ASSERT(o->writing);
  // A BufferWriter_StartPacket right after this returns 0, since the consumer's next request
  // arrives only from a later job.
  o->outHave = 0;
  o->writing = 0;
  PacketRecvInterface_Done(&o->recvInterface, len);
}

int PacketProtoFlow_Init(PacketProtoFlow *o, int inputMtu, int numPackets, PacketPassInterface *output,
                         BPendingGroup *pg)
{
  DADOD_ASSERT(inputMtu >= 0 && inputMtu <= PACKETPROTO_MAXPAYLOAD);
  DADOD_ASSERT(numPackets > 0);
  // The output has to take whole frames: an inputMtu of 1500 needs at least 1502.
  DADOD_ASSERT(PacketPassInterface_GetMTU(output) >= PACKETPROTO_HEADER_LEN + inputMtu);
  BufferWriter_Init(&o->ainput, inputMtu, pg);
  PacketProtoEncoder_Init(&o->encoder, BufferWriter_GetOutput(&o->ainput), pg);
  if (!PacketBuffer_Init(&o->buffer, PacketProtoEncoder_GetOutput(&o->encoder), output, numPackets, pg)) {
    PacketProtoEncoder_Free(&o->encoder);
    BufferWriter_Free(&o->ainput);
    return 0;
  }
  DebugObject_Init(&o->d_obj);
  return 1;
}

void PacketProtoFlow_Free(PacketProtoFlow *o)
{
  DebugObject_Free(&o->d_obj);
  PacketBuffer_Free(&o->buffer);
  PacketProtoEncoder_Free(&o->encoder);
  BufferWriter_Free(&o->ainput);
}

BufferWriter *PacketProtoFlow_GetInput(PacketProtoFlow *o)
{
  DebugObject_Access(&o->d_obj);
  return &o->ainput;
}
