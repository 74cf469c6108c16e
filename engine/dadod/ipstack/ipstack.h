// The stack's public interface for its owner.
#pragma once

#include "inet_chksum.h"
#include "ip.h"
#include "ip_addr.h"
#include "ip_internal.h"
#include "ipstack_defs.h"
#include "ipv4/icmp.h"
#include "ipv4/ip4.h"
#include "ipv4/ip4_frag.h"
#include "ipv6/icmp6.h"
#include "ipv6/ip6.h"
#include "ipv6/ip6_frag.h"
#include "ipv6/nd6.h"
#include "mem.h"
#include "netif.h"
#include "pbuf.h"
