// The Internet checksum (RFC 1071) and its pseudo-header forms. Results are 16-bit values in network
// byte order as a number (write them with ipstack_put16).
#pragma once

#include "ip_addr.h"
#include "pbuf.h"

uint16_t ipstack_standard_chksum(const void* dataptr, int len);
uint16_t inet_chksum(const void* dataptr, uint16_t len);
uint16_t inet_chksum_pbuf(const pbuf* p);
uint16_t ip_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len, const ipaddr* src, const ipaddr* dest);
uint16_t ip6_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len, const ipaddr* src, const ipaddr* dest);
uint16_t inet_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len, const ipaddr* src, const ipaddr* dest);
uint16_t ip_chksum_pseudo_partial(const pbuf* p, uint8_t proto, uint16_t proto_len, uint16_t chksum_len,
                                  const ipaddr* src, const ipaddr* dest);
uint16_t ip6_chksum_pseudo_partial(const pbuf* p, uint8_t proto, uint16_t proto_len, uint16_t chksum_len,
                                   const ipaddr* src, const ipaddr* dest);
uint16_t inet_chksum_pseudo_partial(const pbuf* p, uint8_t proto, uint16_t proto_len, uint16_t chksum_len,
                                    const ipaddr* src, const ipaddr* dest);
