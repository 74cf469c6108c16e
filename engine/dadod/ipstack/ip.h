// IP input entry point, the current-packet record and stack start-up.
#pragma once

#include "ip_addr.h"
#include "netif.h"
#include "pbuf.h"

#define IP_PROTO_ICMP 1
#define IP_PROTO_TCP 6
#define IP_PROTO_UDP 17
#define IP6_NEXTH_HOPBYHOP 0
#define IP6_NEXTH_TCP 6
#define IP6_NEXTH_UDP 17
#define IP6_NEXTH_ROUTING 43
#define IP6_NEXTH_FRAGMENT 44
#define IP6_NEXTH_ICMP6 58
#define IP6_NEXTH_NONE 59
#define IP6_NEXTH_DESTOPTS 60

// What upper layers may read while a received packet is being delivered; cleared afterwards.
struct ip_globals {
  netif* current_netif;        // the interface that accepted the packet
  netif* current_input_netif;  // the interface it came in on
  const uint8_t* current_ip4_header;
  const uint8_t* current_ip6_header;
  uint16_t current_ip_header_tot_len;
  ipaddr current_iphdr_src;
  ipaddr current_iphdr_dest;
};
extern ip_globals ip_data;

void ip_data_clear(void);

// Starts the stack: call once before adding an interface.
void ipstack_init(void);

// Hands one received packet to the stack; the packet belongs to the stack from here on.
err_t ip_input(pbuf* p, netif* inp);
