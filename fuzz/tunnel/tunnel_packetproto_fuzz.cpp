// Feeds arbitrary bytes, in read sizes taken from the input itself, to the framing decoder exactly as a
// socket's receive interface would, and checks every delivered payload against an independent reading
// of the same stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/BLog.h"
#include "base/BPending.h"
#include "flow/PacketPassInterface.h"
#include "flow/PacketProto.h"
#include "flow/StreamRecvInterface.h"

namespace {

struct Feeder {
  StreamRecvInterface iface;
  const uint8_t *data;
  size_t len;
  size_t pos;
  const uint8_t *sizes;
  size_t sizesLen;
  size_t sizeIdx;
};

struct Sink {
  PacketPassInterface iface;
  std::vector<std::vector<uint8_t>> packets;
};

void feederRecv(void *user, uint8_t *buf, int avail)
{
  auto *f = static_cast<Feeder *>(user);
  if (f->pos >= f->len) {
    return; // end of input: the request stays open, as on an idle socket
  }
  size_t want = f->sizesLen ? 1 + f->sizes[f->sizeIdx++ % f->sizesLen] * 37u : static_cast<size_t>(avail);
  size_t n = want;
  if (n > static_cast<size_t>(avail)) {
    n = static_cast<size_t>(avail);
  }
  if (n > f->len - f->pos) {
    n = f->len - f->pos;
  }
  std::memcpy(buf, f->data + f->pos, n);
  f->pos += n;
  StreamRecvInterface_Done(&f->iface, static_cast<int>(n));
}

void sinkSend(void *user, uint8_t *data, int len)
{
  auto *s = static_cast<Sink *>(user);
  if (len < 0 || len > s->iface.mtu) {
    std::abort();
  }
  s->packets.emplace_back(data, data + len);
  PacketPassInterface_Done(&s->iface);
}

void quietWriter(const char *) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(quietWriter);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3) {
    return 0;
  }
  // First two bytes: the output MTU; next byte: how many read sizes follow; the rest is the stream.
  int mtu = data[0] | (data[1] << 8);
  size_t sizesLen = data[2] % 16;
  if (size < 3 + sizesLen) {
    return 0;
  }
  const uint8_t *stream = data + 3 + sizesLen;
  size_t streamLen = size - 3 - sizesLen;

  BPendingGroup pg;
  BPendingGroup_Init(&pg);
  Feeder feeder{{}, stream, streamLen, 0, data + 3, sizesLen, 0};
  StreamRecvInterface_Init(&feeder.iface, feederRecv, &feeder, &pg);
  Sink sink;
  PacketPassInterface_Init(&sink.iface, mtu, sinkSend, &sink, &pg);
  int errors = 0;
  PacketProtoDecoder dec;
  if (!PacketProtoDecoder_Init(&dec, &feeder.iface, &sink.iface, &pg, &errors,
                               [](void *u) { ++*static_cast<int *>(u); })) {
    std::abort();
  }
  while (BPendingGroup_HasJobs(&pg)) {
    BPendingGroup_ExecuteJob(&pg);
  }

  // Independent reading: frames in order until one is too large or the stream ends.
  size_t pos = 0;
  size_t expected = 0;
  bool tooLarge = false;
  while (streamLen - pos >= 2) {
    size_t n = stream[pos] | (stream[pos + 1] << 8);
    if (n > static_cast<size_t>(mtu)) {
      tooLarge = true;
      break;
    }
    if (streamLen - pos - 2 < n) {
      break;
    }
    if (expected >= sink.packets.size() || sink.packets[expected].size() != n ||
        (n && std::memcmp(sink.packets[expected].data(), stream + pos + 2, n) != 0)) {
      std::abort();
    }
    expected++;
    pos += 2 + n;
  }
  if (expected != sink.packets.size() || errors != (tooLarge ? 1 : 0)) {
    std::abort();
  }

  PacketProtoDecoder_Free(&dec);
  PacketPassInterface_Free(&sink.iface);
  StreamRecvInterface_Free(&feeder.iface);
  while (BPendingGroup_HasJobs(&pg)) {
    BPendingGroup_ExecuteJob(&pg);
  }
  BPendingGroup_Free(&pg);
  return 0;
}
