/*
 * Chooses between the IPv4 and IPv6 paths for input, output and routing, and owns ip_data, the
 * record of the packet being delivered. Input is sorted by the packet's version field, output and
 * routing by the destination's type.
 */
#include "ip.h"

#include "ip_internal.h"
#include "ipstack_testing.h"
#include "ipv4/ip4_frag.h"
#include "ipv6/ip6_frag.h"
#include "mem.h"

ip_globals ip_data;

void ip_data_clear(void) {
  ip_data.current_netif = nullptr;
  ip_data.current_input_netif = nullptr;
  ip_data.current_ip4_header = nullptr;
  ip_data.current_ip6_header = nullptr;
  ip_data.current_ip_header_tot_len = 0;
  ip_data.current_iphdr_src = ipaddr_v4_any();
  ip_data.current_iphdr_dest = ipaddr_v4_any();
}

void ipstack_init(void) {
  stats_init();
  mem_init();
  memp_init();
  netif_init();
  tcp_init();
}

err_t ip_input(pbuf* p, netif* inp) {
  // Only this case leaves nothing to free; an empty packet is counted as a dropped IPv4 packet and
  // freed here.
  if (p == nullptr) return E_BADVAL;
  // An empty packet has no version to look at.
  if (p->tot_len == 0 || p->len == 0) {
    ipstack_stats.ip4_recv++;
    ipstack_stats.ip4_drop++;
    pbuf_free(p);
    return E_OK;
  }
  // The version is the high half of the first byte: 0x60 gives 6, 0x45 gives 4. Values other than
  // 6 go to ip4_input.
  if ((((const uint8_t*)p->payload)[0] >> 4) == 6) return ip6_input(p, inp);
  return ip4_input(p, inp);
}

err_t ip_output_if(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                   netif* netif) {
  // A null destination takes the IPv4 path.
  if (dest != nullptr && dest->type == ADDR_V6) return ip6_output_if(p, src, dest, ttl, tos, proto, netif);
  return ip4_output_if(p, src, dest, ttl, tos, proto, netif);
}

netif* ip_route(const ipaddr* src, const ipaddr* dest) {
  if (dest->type == ADDR_V6) return ip6_route(src, dest);
  return ip4_route(dest);
}

void ipstack_test_reset(void) {
  // Each pass zeroes the head's timer and runs a tick; the loop ends only because the tick removes
  // expired entries.
  while (reassdatagrams != nullptr) {
    ip_reassdata* r = reassdatagrams;
    r->timer = 0;
    ip_reass_tmr();
  }
  while (ip6_reassdatagrams != nullptr) {
    for (ip6_reassdata* r = ip6_reassdatagrams; r != nullptr; r = r->next) r->timer = 0;
    ip6_reass_tmr();
  }
  nd6_reset();
  netif_reset_globals_for_tests();
  ip_id = 0;
  ip_data_clear();
  memset(&ipstack_stats, 0, sizeof ipstack_stats);
  ipstack_mem_fail_after(0, false);
  ipstack_mem_set_budget(IPSTACK_MEM_BUDGET_DEFAULT);
  tcp_test_reset();
}
