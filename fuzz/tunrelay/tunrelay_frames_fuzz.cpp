// Relay input fuzzer: the first two bytes seed how the rest is cut into reads; each read goes through the
// frame reader exactly as the tunnel does it. A broken reader is reset (the tunnel drops the connection and
// starts afresh on the next one). Packets are dispatched like the tunnel dispatches them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipstack.h"
#include "tcp.h"
#include "tunrelay/exit_policy.h"
#include "tunrelay/relay_frame.h"
#include "tunrelay/udp_packets.h"

namespace {

// Arbitrary bytes are cut into pseudo-random reads, decoded into packets and handed to either the
// UDP parser or the IP stack, with a trap when the frame reader reports impossible lengths. The
// interface and its listener are built once and shared by all inputs, so stack state can carry
// over from one input to the next, while the frame reader starts fresh each time. Packets the
// stack sends are encoded into a scratch buffer that is simply overwritten.
netif g_netif;
uint8_t g_sink[RELAY_MAX_FRAME];

err_t fuzzOutput(netif *, pbuf *p, const ipaddr *)
{
  uint8_t flat[RELAY_MTU];
  // A pbuf may be a chain, so it is flattened before encoding; anything larger than the buffer is
  // dropped yet still reported as sent.
  if (p->tot_len <= RELAY_MTU) {
    pbuf_copy_partial(p, flat, p->tot_len, 0);
    relay_frame_encode(g_sink, flat, p->tot_len);
  }
  return E_OK;
}

err_t fuzzInit(netif *n)
{
  n->name[0] = 'h';
  n->name[1] = 'o';
  n->output = fuzzOutput;
  n->output_ip6 = fuzzOutput;
  return E_OK;
}

err_t fuzzInput(pbuf *p, netif *inp)
{
  // Only IP version 4 goes on: a first byte of 0x45 gives 4. Other packets are freed here and
  // reported as E_OK, because the caller frees on any other result.
  if (p->len == 0 || (((const uint8_t *)p->payload)[0] >> 4) != 4) {
    pbuf_free(p);
    return E_OK;
  }
  return ip_input(p, inp);
}

err_t refuseAll(void *, tcp_pcb *, err_t) { return E_NOMEM; }

void setup()
{
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  ipstack_init();
  const ipaddr a = ipaddr_v4(10, 0, 0, 2), m = ipaddr_v4(255, 255, 255, 0), g = ipaddr_v4_any();
  netif_add(&g_netif, &a, &m, &g, nullptr, fuzzInit, fuzzInput);
  g_netif.num = 0;
  netif_set_up(&g_netif);
  netif_set_link_up(&g_netif);
  netif_set_pretend_tcp(&g_netif, 1);
  netif_set_default(&g_netif);
  tcp_pcb *l = tcp_new_ip_type(ADDR_V4);
  // This name matches the interface's two letters followed by its number 0.
  tcp_bind_to_netif(l, "ho0");
  tcp_bind_netif(l, &g_netif);
  l = tcp_listen_with_backlog(l, 255);
  tcp_accept(l, refuseAll);
}

void dispatch(const uint8_t *data, int len)
{
  UdpDatagram d;
  // Packets that parse as UDP never reach the stack; the replies built from them are discarded.
  if (udp_parse_packet(data, len, 1, &d)) {
    ExitPolicy policy;
    (void)exit_policy_check(policy, d.remote);
    uint8_t reply[RELAY_MTU];
    if (d.local.type == BADDR_TYPE_IPV4) {
      udp_build_ipv4(reply, sizeof reply, d.local, d.remote, d.payload, d.payload_len);
    } else {
      udp_build_ipv6(reply, sizeof reply, d.local, d.remote, d.payload, d.payload_len);
    }
    return;
  }
  pbuf *p = pbuf_alloc(PBUF_RAW, (uint16_t)len, PBUF_POOL);
  if (!p) {
    return;
  }
  pbuf_take(p, data, (uint16_t)len);
  if (g_netif.input(p, &g_netif) != E_OK) {
    pbuf_free(p);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  setup();
  if (size < 2) {
    return 0;
  }
  uint32_t seed = (uint32_t)data[0] | ((uint32_t)data[1] << 8);
  data += 2;
  size -= 2;
  RelayFrameReader reader;
  RelayFrameReader_Reset(&reader);
  size_t pos = 0;
  while (pos < size) {
    seed = seed * 1103515245u + 12345u;
    // Pieces are 1 to 1600 bytes: seed 0 becomes 12345, whose upper half is 0, giving 1; the next
    // step gives 1437.
    size_t piece = 1 + (seed >> 16) % 1600;
    if (piece > size - pos) {
      piece = size - pos;
    }
    int off = 0;
    while (off < (int)piece) {
      int used = 0;
      const uint8_t *packet = nullptr;
      int plen = 0;
      uint32_t bad = 0;
      const RelayReadResult r = RelayFrameReader_Next(&reader, data + pos + off, (int)piece - off, &used, &packet, &plen, &bad);
      // Checked before advancing, since a wrong count would move the next read outside this piece.
      if (used < 0 || used > (int)piece - off) {
        __builtin_trap();
      }
      off += used;
      if (r == RELAY_READ_MORE) {
        break;
      }
      if (r == RELAY_READ_PACKET) {
        if (plen <= 0 || plen > RELAY_MTU) {
          __builtin_trap();
        }
        dispatch(packet, plen);
      } else if (r == RELAY_READ_BAD_CHECK || r == RELAY_READ_BAD_LENGTH) {
        RelayFrameReader_Reset(&reader); // a new relay connection
      }
    }
    pos += piece;
  }
  tcp_tmr();
  return 0;
}
