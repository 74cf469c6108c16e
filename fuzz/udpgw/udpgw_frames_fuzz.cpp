// Feeds arbitrary bytes, as the gateway server's side of the stream, into a UDP gateway client that has a
// few live conids, in read sizes taken from the input itself; every message the decoder delivers goes
// through the client's receive checks, and through the server's message parser as well. Whatever a
// hostile gateway sends must end in a drop, a delivery of a checked datagram or a server error.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>

#include "base/BLog.h"
#include "base/BPending.h"
#include "flow/PacketProto.h"
#include "flow/StreamPassInterface.h"
#include "flow/StreamRecvInterface.h"
#include "system/BReactor.h"
#include "system/BTime.h"
#include "udpgw/udpgw_proto.h"
#include "udpgw_client/UdpGwClient.h"

namespace {

constexpr int kUdpMtu = 1472;
constexpr int kServerUdpMtu = 65520;

struct Feeder {
  StreamRecvInterface iface;
  const uint8_t *data;
  size_t len;
  size_t pos;
  uint8_t step;
};

void feederRecv(void *user, uint8_t *buf, int avail)
{
  auto *f = static_cast<Feeder *>(user);
  if (f->pos >= f->len) {
    return; // end of input: the read stays open, as on an idle socket
  }
  size_t n = 1 + static_cast<size_t>(f->step) * 13u;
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

struct Sink {
  StreamPassInterface iface;
};

void sinkSend(void *user, uint8_t *, int len)
{
  StreamPassInterface_Done(&static_cast<Sink *>(user)->iface, len);
}

struct State {
  int serverError = 0;
  int delivered = 0;
};

void onServerError(void *user)
{
  static_cast<State *>(user)->serverError = 1;
}

void onReceived(void *user, BAddr, BAddr, const uint8_t *data, int len)
{
  if (len < 0 || len > kUdpMtu) {
    __builtin_trap();
  }
  volatile uint8_t sum = 0;
  for (int i = 0; i < len; i++) {
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  static_cast<State *>(user)->delivered++;
}

void noLine(const char *) {}

BReactor *reactor()
{
  static BReactor *r = [] {
    BLog_Init(vo_log, vo_log_free);
    BLog_SetLineWriter(noLine);
    btime_init();
    auto *x = new BReactor;
    if (!BReactor_Init(x)) {
      __builtin_trap();
    }
    return x;
  }();
  return r;
}

void runJobs(BPendingGroup *pg)
{
  for (int i = 0; i < 10000000 && BPendingGroup_HasJobs(pg); i++) {
    BPendingGroup_ExecuteJob(pg);
  }
}

// The server's parser on every frame of the same stream, checked against the lengths.
void parseAsServer(const uint8_t *data, size_t size)
{
  size_t pos = 0;
  while (pos < size) {
    int payloadLen = 0;
    if (PacketProto_Parse(data + pos, static_cast<int>(size - pos > 70000 ? 70000 : size - pos), PACKETPROTO_MAXPAYLOAD,
                          &payloadLen) != PACKETPROTO_FRAME) {
      return;
    }
    const uint8_t *msg = data + pos + PACKETPROTO_HEADER_LEN;
    UdpGwMessage m;
    UdpGwParseResult r = udpgw_parse_message(msg, payloadLen, kServerUdpMtu, 1, &m);
    if (r == UDPGW_PARSE_OK || r == UDPGW_PARSE_TOO_MUCH_DATA) {
      if (m.data < msg || m.data + m.dataLen != msg + payloadLen) {
        __builtin_trap();
      }
    }
    pos += PACKETPROTO_HEADER_LEN + static_cast<size_t>(payloadLen);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  parseAsServer(data + 1, size - 1);

  BReactor *r = reactor();
  BPendingGroup *pg = BReactor_PendingGroup(r);
  State st;
  UdpGwClient client;
  if (!UdpGwClient_Init(&client, kUdpMtu, 4, 2, 10000, r, &st, onServerError, onReceived)) {
    return 0;
  }
  // Three live conids (0, 1, 2) to 127.0.0.1:7, :8 and [::1]:9.
  static const uint8_t payload[] = "q";
  uint8_t v6[16] = {};
  v6[15] = 1;
  BAddr local, remote;
  for (int i = 0; i < 3; i++) {
    BAddr_InitIPv4(&local, htonl(0x0A000001), htons(static_cast<uint16_t>(5000 + i)));
    if (i < 2) {
      BAddr_InitIPv4(&remote, htonl(0x7F000001), htons(static_cast<uint16_t>(7 + i)));
    } else {
      BAddr_InitIPv6(&remote, v6, htons(9));
    }
    UdpGwClient_SubmitPacket(&client, local, remote, 0, payload, 1);
    runJobs(pg);
  }

  Feeder feeder{};
  feeder.data = data + 1;
  feeder.len = size - 1;
  feeder.step = data[0];
  Sink sink{};
  StreamRecvInterface_Init(&feeder.iface, feederRecv, &feeder, pg);
  StreamPassInterface_Init(&sink.iface, sinkSend, &sink, pg);
  if (UdpGwClient_ConnectServer(&client, &sink.iface, &feeder.iface)) {
    runJobs(pg);
    UdpGwClient_DisconnectServer(&client);
  }
  StreamPassInterface_Free(&sink.iface);
  StreamRecvInterface_Free(&feeder.iface);
  UdpGwClient_Free(&client);
  runJobs(pg);
  return 0;
}
