// ICMPv6 (RFC 4443): echo replies and error messages.
#pragma once

#include "../ip_addr.h"
#include "../netif.h"
#include "../pbuf.h"

#define ICMP6_TYPE_DUR 1
#define ICMP6_TYPE_PTB 2
#define ICMP6_TYPE_TE 3
#define ICMP6_TYPE_PP 4
#define ICMP6_TYPE_EREQ 128
#define ICMP6_TYPE_EREP 129
#define ICMP6_TYPE_RS 133
#define ICMP6_TYPE_RA 134
#define ICMP6_TYPE_NS 135
#define ICMP6_TYPE_NA 136
#define ICMP6_TYPE_RD 137

#define ICMP6_PP_FIELD 0
#define ICMP6_PP_HEADER 1
#define ICMP6_PP_OPTION 2
#define ICMP6_TE_HL 0
#define ICMP6_TE_FRAG 1

#define ICMP6_HLEN 8

void icmp6_input(pbuf* p, netif* inp);
void icmp6_dest_unreach(pbuf* p, uint8_t code);
void icmp6_packet_too_big(pbuf* p, uint32_t mtu);
void icmp6_time_exceeded(pbuf* p, uint8_t code);
void icmp6_time_exceeded_with_addrs(pbuf* p, uint8_t code, const ipaddr* src_addr, const ipaddr* dest_addr);
// pointer lies inside the packet's first buffer, which is positioned at the IPv6 header.
void icmp6_param_problem(pbuf* p, uint8_t code, const void* pointer);
