// ICMP (RFC 792): echo replies and the two error messages the stack sends.
#pragma once

#include "../netif.h"
#include "../pbuf.h"

#define ICMP_ER 0    // echo reply
#define ICMP_DUR 3   // destination unreachable
#define ICMP_ECHO 8  // echo request
#define ICMP_TE 11   // time exceeded

#define ICMP_DUR_PROTO 2
#define ICMP_TE_FRAG 1

#define ICMP_HLEN 8
#define ICMP_DEST_UNREACH_DATASIZE 8

void icmp_input(pbuf* p, netif* inp);
void icmp_dest_unreach(pbuf* p, uint8_t code);
void icmp_time_exceeded(pbuf* p, uint8_t code);
