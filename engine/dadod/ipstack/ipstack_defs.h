// Build-time settings, result codes, the assertion form and byte-order helpers shared by the whole stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

typedef int8_t err_t;

// Result codes shared by every layer of the stack and by the owner's callbacks.
enum : err_t {
  E_OK = 0,
  E_NOMEM = -1,
  E_NOBUF = -2,
  E_NOROUTE = -4,
  E_INPROGRESS = -5,
  E_BADVAL = -6,
  E_INUSE = -8,
  E_NOTCONN = -11,
  E_NETIF = -12,
  E_ABORTED = -13,
  E_RESET = -14,
  E_CLOSED = -15,
  E_BADARG = -16,
};

// Sizes fixed at build time.
#define MEM_ALIGNMENT 4
#define MEM_ALIGN_SIZE(size) (((size) + MEM_ALIGNMENT - 1U) & ~(size_t)(MEM_ALIGNMENT - 1U))
#define PBUF_POOL_BUFSIZE 1516
#define PBUF_LINK_HLEN 14
#define PBUF_IP_HLEN 40
#define PBUF_TRANSPORT_HLEN 20
#define IP_DEFAULT_TTL 255
#define IP_REASS_MAX_PBUFS 10
#define IP_REASS_MAXAGE 15
#define IP6_REASS_MAXAGE 60
#define IPV6_NUM_ADDRESSES 3
#define ND6_MAX_MULTICAST_SOLICIT 3
#define ND6_MAX_UNICAST_SOLICIT 3
#define ND6_RTR_SOLICITATION_COUNT 3
#define ND6_NUM_NEIGHBORS 10
#define ND6_NUM_DESTINATIONS 10
#define ND6_NUM_PREFIXES 5
#define ND6_NUM_ROUTERS 3
#define ND6_REACHABLE_TIME 30000
#define ND6_RETRANS_TIMER 1000
#define ND6_DELAY_FIRST_PROBE_TICKS 5
#define ND6_TMR_INTERVAL 1000
#define ND6_RA_BUFFER_SIZE 32
#define IP6_MIN_MTU 1280
#define NETIF_MAX_HWADDR_LEN 6

// Fatal check of a broken internal rule or caller contract. Never used for anything a received packet
// can decide: packets are checked and dropped (and counted) instead.
[[noreturn]] void ipstack_assert_fail(const char* func, const char* text);
#define IPSTACK_ASSERT(text, cond)                     \
  do {                                                 \
    if (!(cond)) ipstack_assert_fail(__func__, text);  \
  } while (0)
#define IPSTACK_FAIL(text) ipstack_assert_fail(__func__, text)

// Byte order: the stack keeps protocol fields as bytes and converts explicitly.
static inline uint16_t ipstack_get16(const void* p) {
  const uint8_t* b = (const uint8_t*)p;
  return (uint16_t)((b[0] << 8) | b[1]);
}
static inline uint32_t ipstack_get32(const void* p) {
  const uint8_t* b = (const uint8_t*)p;
  return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}
static inline void ipstack_put16(void* p, uint16_t v) {
  uint8_t* b = (uint8_t*)p;
  b[0] = (uint8_t)(v >> 8);
  b[1] = (uint8_t)v;
}
static inline void ipstack_put32(void* p, uint32_t v) {
  uint8_t* b = (uint8_t*)p;
  b[0] = (uint8_t)(v >> 24);
  b[1] = (uint8_t)(v >> 16);
  b[2] = (uint8_t)(v >> 8);
  b[3] = (uint8_t)v;
}
static inline uint16_t ipstack_swap16(uint16_t v) { return (uint16_t)((v << 8) | (v >> 8)); }

// Counters of what input did with remote packets. Nothing in the stack reads them; they exist so that
// every drop of a malformed or unwanted packet is visible to the owner and to tests.
struct ipstack_counters {
  uint32_t ip4_recv, ip4_drop, ip4_deliver_tcp, ip4_deliver_icmp, ip4_proto_unreach;
  uint32_t icmp_echo_reply, icmp_drop, icmp_err_sent;
  uint32_t ip4_reass_drop, ip4_reass_timeout, ip4_reass_evicted, ip4_reassembled;
  uint32_t ip6_recv, ip6_drop, ip6_deliver_tcp, ip6_deliver_icmp6, ip6_param_problem;
  uint32_t icmp6_echo_reply, icmp6_drop, icmp6_err_sent;
  uint32_t ip6_reass_drop, ip6_reass_timeout, ip6_reass_evicted, ip6_reassembled;
  uint32_t nd6_drop;
};
extern ipstack_counters ipstack_stats;
void stats_init(void);
