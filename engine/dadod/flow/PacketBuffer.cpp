/*
 * Moves packets from a source to a sink through memory that both use directly. The larger stage
 * keeps a ring: a finished receive stores a packet and starts the next receive if a full-size
 * packet still fits, and a finished send drops the oldest packet and sends the next. Each side
 * restarts the other only when that one had stalled, so at most one receive and one send are under
 * way. The single-packet stage alternates strictly between the two.
 */
#include "flow/PacketBuffer.h"

#include <cstdlib>

namespace {

constexpr int kBlockSize = static_cast<int>(sizeof(ChunkBuffer2Block));
static_assert(sizeof(ChunkBuffer2Block) == 4, "ring blocks are 4 bytes");

// 10 bytes take 3 blocks. Dividing first avoids the overflow that adding 3 to a very large size
// would cause.
int blocksFor(int bytes)
{
  return bytes / kBlockSize + (bytes % kBlockSize != 0);
}

bool isWrapped(const ChunkBuffer2 *c)
{
  // Also true when the data ends exactly at wrap; the next packet then goes to block 0.
  return !(c->used < c->wrap - c->start);
}

int endPos(const ChunkBuffer2 *c)
{
  return isWrapped(c) ? c->used - (c->wrap - c->start) : c->start + c->used;
}

void updateInput(ChunkBuffer2 *c)
{
  int end = endPos(c);
  int avail = isWrapped(c) ? c->start - end : c->size - end;
  // Strictly more than mtu, because the header needs a block too. With an mtu of 3 blocks, 4 free
  // blocks offer 12 bytes.
  if (avail > c->mtu) {
    c->inputDest = reinterpret_cast<uint8_t *>(&c->buffer[end + 1]);
    c->inputAvail = (avail - 1) * kBlockSize;
  } else {
    c->inputDest = nullptr;
    c->inputAvail = -1;
  }
}

void updateOutput(ChunkBuffer2 *c)
{
  if (c->used > 0) {
    c->outputDest = reinterpret_cast<uint8_t *>(&c->buffer[c->start + 1]);
    c->outputAvail = c->buffer[c->start].len;
  } else {
    c->outputDest = nullptr;
    c->outputAvail = -1;
  }
}

void ringInit(ChunkBuffer2 *c, ChunkBuffer2Block *buffer, int size, int mtu)
{
  c->buffer = buffer;
  c->size = size;
  c->wrap = size;
  c->start = 0;
  c->used = 0;
  c->mtu = blocksFor(mtu);
  updateInput(c);
  updateOutput(c);
}

void ringSubmitPacket(ChunkBuffer2 *c, int len)
{
  DADOD_ASSERT(c->inputDest);
  DADOD_ASSERT(len >= 0 && len <= c->inputAvail);
  int end = endPos(c);
  bool wrappedBefore = isWrapped(c);
  c->buffer[end].len = len;
  c->used += 1 + blocksFor(len);
  if (!wrappedBefore && c->used <= c->wrap - c->start) {
    int newEnd = c->start + c->used;
    // A packet must be contiguous, so a tail too short for a header and a full packet is given up.
    // With size 12, mtu 3 and newEnd 10, only 2 blocks remain, so wrap becomes 10 and the next
    // packet starts at block 0.
    if (c->size - newEnd < 1 + c->mtu) {
      c->wrap = newEnd;
    }
  }
  updateInput(c);
  // True only if the ring was empty. Otherwise the output still points at an older packet, which
  // may be in the middle of being sent.
  if (c->used == 1 + blocksFor(len)) {
    updateOutput(c);
  }
}

void ringConsumePacket(ChunkBuffer2 *c)
{
  DADOD_ASSERT(c->outputAvail >= 0);
  bool wrappedBefore = isWrapped(c);
  int blocks = 1 + blocksFor(c->outputAvail);
  DADOD_ASSERT(blocks <= c->used);
  c->start += blocks;
  c->used -= blocks;
  // The oldest data now begins at the front, so the full size is usable again.
  if (c->start == c->wrap) {
    c->start = 0;
    c->wrap = c->size;
  }
  // Unwrapped, the free space lies after the data and consuming does not change it. Wrapped, the
  // space grows but its beginning stays put, so a receive in progress keeps its address.
  if (wrappedBefore) {
    updateInput(c);
  }
  updateOutput(c);
}

void bufferInputDone(void *user, int len)
{
  auto *b = static_cast<PacketBuffer *>(user);
  DebugObject_Access(&b->d_obj);
  // Must be read before the submit, which fills in the output when the ring was empty.
  bool outputWasIdle = b->buf.outputAvail < 0;
  ringSubmitPacket(&b->buf, len);
  if (b->buf.inputAvail >= b->inputMtu) {
    PacketRecvInterface_Receiver_Recv(b->input, b->buf.inputDest);
  }
  if (outputWasIdle) {
    PacketPassInterface_Sender_Send(b->output, b->buf.outputDest, b->buf.outputAvail);
  }
}

void bufferOutputDone(void *user)
{
  auto *b = static_cast<PacketBuffer *>(user);
  DebugObject_Access(&b->d_obj);
  // If the input was not waiting, a receive is already under way and must not be started twice.
  bool inputWasWaiting = b->buf.inputAvail < b->inputMtu;
  ringConsumePacket(&b->buf);
  if (inputWasWaiting && b->buf.inputAvail >= b->inputMtu) {
    PacketRecvInterface_Receiver_Recv(b->input, b->buf.inputDest);
  }
  if (b->buf.outputAvail >= 0) {
    PacketPassInterface_Sender_Send(b->output, b->buf.outputDest, b->buf.outputAvail);
  }
}

void singleInputDone(void *user, int len)
{
  auto *o = static_cast<SinglePacketBuffer *>(user);
  DebugObject_Access(&o->d_obj);
  PacketPassInterface_Sender_Send(o->output, o->buf, len);
}

void singleOutputDone(void *user)
{
  auto *o = static_cast<SinglePacketBuffer *>(user);
  DebugObject_Access(&o->d_obj);
  PacketRecvInterface_Receiver_Recv(o->input, o->buf);
}

} // namespace

int ChunkBuffer2_CalcBufferSize(int mtu, int num)
{
  if (mtu < 0 || num < 1) {
    return -1;
  }
  int64_t perPacket = 1 + static_cast<int64_t>(blocksFor(mtu));
  // The extra packet makes up for the abandoned tail, which is at most mtu blocks. For 1500 bytes
  // and 10 packets this is 11 * 376 = 4136 blocks; 64-bit arithmetic keeps the product from
  // overflowing before the check.
  int64_t total = (static_cast<int64_t>(num) + 1) * perPacket;
  if (total > 0x7FFFFFFF) {
    return -1;
  }
  return static_cast<int>(total);
}

// Returns 0 if the size overflows or memory runs out, before either interface has been given a
// handler. On success the first receive is already started; the ring has room for at least two
// full packets, so inputDest is set.
int PacketBuffer_Init(PacketBuffer *buf, PacketRecvInterface *input, PacketPassInterface *output, int numPackets,
                      BPendingGroup *pg)
{
  (void)pg;
  DADOD_ASSERT(PacketPassInterface_GetMTU(output) >= PacketRecvInterface_GetMTU(input));
  DADOD_ASSERT(numPackets > 0);
  buf->input = input;
  buf->inputMtu = PacketRecvInterface_GetMTU(input);
  buf->output = output;
  int blocks = ChunkBuffer2_CalcBufferSize(buf->inputMtu, numPackets);
  if (blocks < 0) {
    return 0;
  }
  buf->bufferData = static_cast<ChunkBuffer2Block *>(std::malloc(static_cast<size_t>(blocks) * sizeof(ChunkBuffer2Block)));
  if (!buf->bufferData) {
    return 0;
  }
  PacketRecvInterface_Receiver_Init(input, bufferInputDone, buf);
  PacketPassInterface_Sender_Init(output, bufferOutputDone, buf);
  ringInit(&buf->buf, buf->bufferData, blocks, buf->inputMtu);
  DebugObject_Init(&buf->d_obj);
  PacketRecvInterface_Receiver_Recv(input, buf->buf.inputDest);
  return 1;
}

// Source and sink hold pointers into this memory, so neither may use it after this call.
void PacketBuffer_Free(PacketBuffer *buf)
{
  DebugObject_Free(&buf->d_obj);
  std::free(buf->bufferData);
}

int SinglePacketBuffer_Init(SinglePacketBuffer *o, PacketRecvInterface *input, PacketPassInterface *output,
                            BPendingGroup *pg)
{
  (void)pg;
  DADOD_ASSERT(PacketPassInterface_GetMTU(output) >= PacketRecvInterface_GetMTU(input));
  o->input = input;
  o->output = output;
  int mtu = PacketRecvInterface_GetMTU(input);
  // malloc(0) may return null, which would look like a failure, so an MTU of 0 still gets one
  // byte.
  o->buf = static_cast<uint8_t *>(std::malloc(mtu > 0 ? static_cast<size_t>(mtu) : 1u));
  if (!o->buf) {
    return 0;
  }
  PacketRecvInterface_Receiver_Init(input, singleInputDone, o);
  PacketPassInterface_Sender_Init(output, singleOutputDone, o);
  DebugObject_Init(&o->d_obj);
  PacketRecvInterface_Receiver_Recv(input, o->buf);
  return 1;
}

void SinglePacketBuffer_Free(SinglePacketBuffer *o)
{
  DebugObject_Free(&o->d_obj);
  std::free(o->buf);
}
