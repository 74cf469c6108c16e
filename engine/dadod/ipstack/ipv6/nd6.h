// Neighbour discovery (RFC 4861): caches of neighbours, destinations, prefixes and routers, their
// one-second timer, duplicate address detection and router solicitation.
#pragma once

#include "../ip_addr.h"
#include "../netif.h"
#include "../pbuf.h"

enum nd6_neighbor_cache_entry_state : uint8_t {
  ND6_NO_ENTRY = 0,
  ND6_INCOMPLETE = 1,
  ND6_REACHABLE = 2,
  ND6_STALE = 3,
  ND6_DELAY = 4,
  ND6_PROBE = 5
};

// Flags of nd6_send_ns / nd6_send_na.
#define ND6_SEND_FLAG_MULTICAST_DEST 0x01
#define ND6_SEND_FLAG_ALLNODES_DEST 0x02
#define ND6_SEND_FLAG_ANY_SRC 0x04
#define ND6_FLAG_ROUTER 0x80
#define ND6_FLAG_SOLICITED 0x40
#define ND6_FLAG_OVERRIDE 0x20

#define ND6_OPTION_TYPE_SOURCE_LLADDR 1
#define ND6_OPTION_TYPE_TARGET_LLADDR 2
#define ND6_OPTION_TYPE_PREFIX_INFO 3
#define ND6_OPTION_TYPE_MTU 5
#define ND6_OPTION_TYPE_ROUTE_INFO 24
#define ND6_OPTION_TYPE_RDNSS 25
#define ND6_PREFIX_FLAG_ON_LINK 0x80

struct nd6_q_entry {
  nd6_q_entry* next;
  pbuf* p;
};

struct nd6_neighbor_cache_entry {
  ipaddr next_hop_address;
  struct netif* netif;
  uint8_t lladdr[NETIF_MAX_HWADDR_LEN];
  nd6_q_entry* q;
  uint8_t state;
  uint8_t isrouter;
  // Meaning by state: probes sent (INCOMPLETE, PROBE), remaining ms (REACHABLE), ticks (STALE),
  // remaining ticks (DELAY).
  uint32_t counter;
};

struct nd6_destination_cache_entry {
  ipaddr destination_addr;
  ipaddr next_hop_addr;
  uint16_t pmtu;
  uint32_t age;
};

struct nd6_prefix_list_entry {
  ipaddr prefix;
  struct netif* netif;
  uint32_t invalidation_timer;
};

struct nd6_router_list_entry {
  nd6_neighbor_cache_entry* neighbor_entry;
  uint32_t invalidation_timer;
  uint8_t flags;
};

extern nd6_neighbor_cache_entry neighbor_cache[ND6_NUM_NEIGHBORS];
extern nd6_destination_cache_entry destination_cache[ND6_NUM_DESTINATIONS];
extern nd6_prefix_list_entry prefix_list[ND6_NUM_PREFIXES];
extern nd6_router_list_entry default_router_list[ND6_NUM_ROUTERS];
extern uint32_t reachable_time;
extern uint32_t retrans_timer;

void nd6_input(pbuf* p, netif* inp);
void nd6_tmr(void);
netif* nd6_find_route(const ipaddr* ip6addr);
uint16_t nd6_get_destination_mtu(const ipaddr* ip6addr, netif* netif);
void nd6_reachability_hint(const ipaddr* ip6addr);
void nd6_cleanup_netif(netif* netif);
void nd6_clear_destination_cache(void);
err_t nd6_get_next_hop_addr_or_queue(netif* netif, pbuf* q, const ipaddr* ip6addr, const uint8_t** hwaddrp);

// Restores the start values of the module's state (caches empty, timers at their defaults).
void nd6_reset(void);
