// IPv6 reassembly (RFC 8200 section 4.5). IPv6 output is never fragmented.
#pragma once

#include "../ip_addr.h"
#include "../pbuf.h"

// One datagram under reassembly.
struct ip6_reassdata {
  ip6_reassdata* next;
  pbuf* p;                  // fragments in offset order, linked through their helpers
  uint16_t unfrag_len;      // bytes from the IPv6 header to the Fragment header (offset-0 fragment once held)
  ipaddr src;
  ipaddr dest;
  uint32_t identification;
  uint8_t nexth;            // next-header value of the Fragment header
  uint8_t orig_hdr[12];     // what the link covers in the offset-0 fragment: the 4 bytes in front of its
                            // Fragment header and the header itself (restored before it is quoted)
  uint16_t datagram_len;
  uint8_t flags;            // bit 0: last fragment seen; bit 1: offset-0 fragment held
  uint8_t timer;
};

extern ip6_reassdata* ip6_reassdatagrams;
extern uint16_t ip6_reass_pbufcount;

pbuf* ip6_reass(pbuf* p);
void ip6_reass_tmr(void);
