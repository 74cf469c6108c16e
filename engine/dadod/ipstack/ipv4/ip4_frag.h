// IPv4 reassembly of received fragments and fragmentation of outgoing datagrams.
#pragma once

#include "../netif.h"
#include "../pbuf.h"
#include "ip4.h"

#define IP_REASS_FLAG_LASTFRAG 0x01

// One datagram under reassembly.
struct ip_reassdata {
  ip_reassdata* next;
  pbuf* p;                  // fragments in offset order, linked through their helpers
  uint8_t iphdr[IP_HLEN];   // header of the first fragment that arrived, then of the offset-0 one
  uint16_t datagram_len;    // end of the data, known once the last fragment arrived
  uint8_t flags;
  int16_t timer;
};

// Reference to a piece of an outgoing datagram, released when its fragment is freed.
struct pbuf_custom_ref {
  pbuf_custom pc;
  pbuf* original;
};

extern ip_reassdata* reassdatagrams;
extern uint16_t ip_reass_pbufcount;

pbuf* ip4_reass(pbuf* p);
void ip_reass_tmr(void);
err_t ip4_frag(pbuf* p, netif* netif, const ipaddr* dest);
