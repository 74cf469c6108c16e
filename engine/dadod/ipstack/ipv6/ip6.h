// IPv6 (RFC 8200): input with extension headers, acceptance, output, routing and source selection.
#pragma once

#include "../ip_addr.h"
#include "../netif.h"
#include "../pbuf.h"

#define IP6_HLEN 40
#define IP6_FRAG_HLEN 8
// The offset field counts 8-byte units from bit 3 up, so masking alone yields a byte offset:
// 0x05A9 means offset 1448 with more fragments to follow.
#define IP6_FRAG_OFFSET_MASK 0xFFF8U
#define IP6_FRAG_MORE_FLAG 0x0001U

// These accessors do no length check; h must point at 40 contiguous header bytes.
static inline uint8_t IP6H_V(const uint8_t* h) { return (uint8_t)(h[0] >> 4); }
static inline uint16_t IP6H_PLEN(const uint8_t* h) { return ipstack_get16(h + 4); }
static inline uint8_t IP6H_NEXTH(const uint8_t* h) { return h[6]; }
static inline uint8_t IP6H_HOPLIM(const uint8_t* h) { return h[7]; }
// The zone is left unset, and ip6_input adds it for scoped addresses.
static inline ipaddr IP6H_SRC(const uint8_t* h) { return ipaddr_v6_bytes(h + 8, IP6_NO_ZONE); }
static inline ipaddr IP6H_DEST(const uint8_t* h) { return ipaddr_v6_bytes(h + 24, IP6_NO_ZONE); }

err_t ip6_input(pbuf* p, netif* inp);
int ip6_input_accept(netif* netif);
err_t ip6_output_if(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t hl, uint8_t tc, uint8_t nexth,
                    netif* netif);
err_t ip6_output_if_src(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t hl, uint8_t tc, uint8_t nexth,
                        netif* netif);
// A null dest sends a packet that already has its IPv6 header, routed by the addresses in it.
err_t ip6_output(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t hl, uint8_t tc, uint8_t nexth);
netif* ip6_route(const ipaddr* src, const ipaddr* dest);
const ipaddr* ip6_select_source_address(netif* netif, const ipaddr* dest);
