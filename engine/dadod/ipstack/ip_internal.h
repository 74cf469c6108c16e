// What the IP layer offers to TCP, and what it expects from TCP. Both IP versions fill this contract;
// TCP reaches IP only through it.
#pragma once

#include "inet_chksum.h"
#include "ip.h"
#include "ipv4/icmp.h"
#include "ipv4/ip4.h"
#include "ipv6/icmp6.h"
#include "ipv6/ip6.h"
#include "ipv6/nd6.h"

// Output through a chosen interface by the destination's family (source may be null or any: the
// interface's address, or for IPv6 the selected source, is used).
err_t ip_output_if(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                   netif* netif);
// Interface towards a destination (IPv6 routing takes the source into account).
netif* ip_route(const ipaddr* src, const ipaddr* dest);

// Provided by TCP.
void tcp_init(void);
void tcp_input(pbuf* p, netif* inp);  // packet positioned at the TCP header; consumes it
void tcp_tmr(void);
void tcp_timer_needed(void);
void tcp_netif_ip_addr_changed(const ipaddr* old_addr, const ipaddr* new_addr);
