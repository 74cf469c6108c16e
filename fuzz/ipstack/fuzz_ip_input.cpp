// Feeds the stack's IP input with what a remote peer could send: a sequence of packets (IPv4 and IPv6,
// whole or split over buffers) between timer steps. Every emitted packet is checked for a consistent
// buffer chain, and after each run nothing of the stack's memory may remain.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipstack.h"
#include "ipstack_testing.h"

namespace {

netif g_netif;

bool chain_consistent(const pbuf* p) {
  for (const pbuf* q = p; q != nullptr; q = q->next) {
    uint32_t rest = q->next ? q->next->tot_len : 0;
    if (q->tot_len != q->len + rest) return false;
  }
  return true;
}

// Plain one's-complement sum, independent of the stack's own checksum code.
uint16_t plain_sum(const uint8_t* b, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; i++) s += (i % 2 == 0) ? (uint32_t)b[i] << 8 : b[i];
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return (uint16_t)s;
}

// Every packet the stack emits has a consistent chain and a header that agrees with its length.
err_t fuzz_output4(netif*, pbuf* p, const ipaddr*) {
  if (!chain_consistent(p) || p->tot_len < 20) __builtin_trap();
  uint8_t h[60];
  pbuf_copy_partial(p, h, 20, 0);
  size_t hlen = (size_t)(h[0] & 0x0F) * 4;
  if ((h[0] >> 4) != 4 || hlen < 20 || hlen > p->tot_len) __builtin_trap();
  pbuf_copy_partial(p, h, (uint16_t)hlen, 0);
  if (((h[2] << 8) | h[3]) != p->tot_len || plain_sum(h, hlen) != 0xFFFF) __builtin_trap();
  return E_OK;
}

err_t fuzz_output6(netif*, pbuf* p, const ipaddr*) {
  if (!chain_consistent(p) || p->tot_len < 40) __builtin_trap();
  uint8_t h[40];
  pbuf_copy_partial(p, h, 40, 0);
  if ((h[0] >> 4) != 6 || ((h[4] << 8) | h[5]) + 40 != p->tot_len) __builtin_trap();
  return E_OK;
}

err_t fuzz_init(netif* n) {
  n->name[0] = 'h';
  n->name[1] = 'o';
  n->output = fuzz_output4;
  n->output_ip6 = fuzz_output6;
  n->hwaddr_len = 6;
  return E_OK;
}

void start_stack(uint8_t mode) {
  ipstack_test_reset();
  ipstack_init();
  // A small budget makes the out-of-memory and eviction paths reachable.
  ipstack_mem_set_budget(mode & 1 ? 64 * 1024 : IPSTACK_MEM_BUDGET_DEFAULT);
  ipaddr a = ipaddr_v4(10, 0, 0, 2), m = ipaddr_v4(255, 255, 255, 0), g = ipaddr_v4(0, 0, 0, 0);
  std::memset(&g_netif, 0, sizeof g_netif);
  netif_add(&g_netif, &a, &m, &g, nullptr, fuzz_init, ip_input);
  netif_set_up(&g_netif);
  netif_set_link_up(&g_netif);
  netif_set_pretend_tcp(&g_netif, 1);
  netif_set_default(&g_netif);
  if (mode & 2) g_netif.mtu = 576;
  ipaddr six;
  ipaddr_aton("2001:db8::1", &six);
  netif_ip6_addr_set(&g_netif, 0, &six);
  netif_ip6_addr_set_state(&g_netif, 0, IP6_ADDR_VALID);
  ipaddr ll;
  ipaddr_aton("fe80::1", &ll);
  netif_ip6_addr_set(&g_netif, 1, &ll);
  netif_ip6_addr_set_state(&g_netif, 1, mode & 4 ? IP6_ADDR_TENTATIVE : IP6_ADDR_PREFERRED);
}

void tick_seconds(unsigned s) {
  for (unsigned i = 0; i < s; i++) {
    for (int k = 0; k < 4; k++) tcp_tmr();
    ip_reass_tmr();
    ip6_reass_tmr();
    nd6_tmr();
  }
}

void feed(const uint8_t* data, size_t len, size_t split) {
  if (split == 0 || split >= len) {
    pbuf* p = pbuf_alloc(PBUF_RAW, (uint16_t)len, PBUF_POOL);
    if (p == nullptr) return;
    if (len) pbuf_take(p, data, (uint16_t)len);
    ip_input(p, &g_netif);
    return;
  }
  pbuf* a = pbuf_alloc(PBUF_RAW, (uint16_t)split, PBUF_RAM);
  pbuf* b = pbuf_alloc(PBUF_RAW, (uint16_t)(len - split), PBUF_RAM);
  if (a == nullptr || b == nullptr) {
    if (a) pbuf_free(a);
    if (b) pbuf_free(b);
    return;
  }
  pbuf_take(a, data, (uint16_t)split);
  pbuf_take(b, data + split, (uint16_t)(len - split));
  pbuf_cat(a, b);
  ip_input(a, &g_netif);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  start_stack(data[0]);
  size_t at = 1;
  // Records: op, then for packets a 16-bit length and the bytes.
  while (at < size) {
    uint8_t op = data[at++];
    switch (op % 4) {
      case 0:
      case 1: {
        if (at + 2 > size) break;
        size_t len = (size_t)((data[at] << 8) | data[at + 1]) % 1600;
        at += 2;
        if (len > size - at) len = size - at;
        size_t split = op % 4 == 1 ? (size_t)(op >> 2) : 0;
        feed(data + at, len, split);
        at += len;
        break;
      }
      case 2:
        tick_seconds((op >> 2) + 1u);
        break;
      default:
        netif_set_pretend_tcp(&g_netif, (op >> 2) & 1);
        break;
    }
  }
  tick_seconds(65);  // every datagram under reassembly expires
  netif_remove(&g_netif);
  ipstack_test_reset();
  if (ipstack_mem_live_blocks() != 0) __builtin_trap();
  return 0;
}
