// IPv4 (RFC 791): input, acceptance, output and routing.
#pragma once

#include "../ip_addr.h"
#include "../netif.h"
#include "../pbuf.h"

#define IP_HLEN 20
#define IP_HLEN_MAX 60
#define IP_RF 0x8000U
#define IP_DF 0x4000U
#define IP_MF 0x2000U
// The offset counts 8-byte blocks: 0x20B9 is MF plus block 185, so the data starts at byte 1480.
#define IP_OFFMASK 0x1FFFU

// Field access on a header in memory (no alignment needed).
static inline uint8_t IPH_V(const uint8_t* h) { return (uint8_t)(h[0] >> 4); }
// The low four bits count 4-byte words, so 0x45 gives 20. A received header can yield anything
// from 0 to 60; check it against IP_HLEN before use.
static inline uint16_t IPH_HL_BYTES(const uint8_t* h) { return (uint16_t)((h[0] & 0x0F) * 4); }
static inline uint8_t IPH_TOS(const uint8_t* h) { return h[1]; }
static inline uint16_t IPH_LEN(const uint8_t* h) { return ipstack_get16(h + 2); }
static inline uint16_t IPH_ID(const uint8_t* h) { return ipstack_get16(h + 4); }
// Returns the flags and the block offset together; mask with IP_OFFMASK before multiplying by 8.
static inline uint16_t IPH_OFFSET(const uint8_t* h) { return ipstack_get16(h + 6); }
static inline uint8_t IPH_TTL(const uint8_t* h) { return h[8]; }
static inline uint8_t IPH_PROTO(const uint8_t* h) { return h[9]; }
static inline uint16_t IPH_CHKSUM(const uint8_t* h) { return ipstack_get16(h + 10); }
static inline ipaddr IPH_SRC(const uint8_t* h) { return ipaddr_v4(h[12], h[13], h[14], h[15]); }
static inline ipaddr IPH_DEST(const uint8_t* h) { return ipaddr_v4(h[16], h[17], h[18], h[19]); }

// Identification for the next header built; it wraps from 65535 to 0.
extern uint16_t ip_id;

// Consumes p on every path and returns E_OK even for dropped packets; drops show only in
// ipstack_stats.
err_t ip4_input(pbuf* p, netif* inp);
err_t ip4_output_if(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                    netif* netif);
// A null dest means p already starts with a finished IPv4 header.
err_t ip4_output_if_src(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                        netif* netif);
err_t ip4_output(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto);
// Returns null when no usable interface leads to dest.
netif* ip4_route(const ipaddr* dest);

uint8_t ip4_addr_isbroadcast_u32(uint32_t addr, const netif* netif);  // addr as it lies in memory
uint8_t ip4_addr_netmask_valid(uint32_t netmask);                     // netmask as it lies in memory
static inline uint8_t ip4_addr_isbroadcast(const ipaddr* a, const netif* netif) {
  return ip4_addr_isbroadcast_u32(ip4_addr_get_u32(a), netif);
}
