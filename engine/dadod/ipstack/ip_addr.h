// The stack's address record and its text forms.
#pragma once

#include "ipstack_defs.h"

enum : uint8_t { ADDR_V4 = 0, ADDR_V6 = 6, ADDR_ANY_TYPE = 46 };

// 16 address bytes in network order (IPv4 uses the first 4, the rest stay zero), the scope zone of a
// scoped IPv6 address (the interface index) and the family.
struct ipaddr {
  uint8_t addr[16];
  uint8_t zone;
  uint8_t type;
};

#define IP6_NO_ZONE 0
#define IP4ADDR_STRLEN_MAX 16
#define IP6ADDR_STRLEN_MAX 40

ipaddr ipaddr_v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
ipaddr ipaddr_v4_u32(uint32_t network_order_value);  // value as it lies in memory
ipaddr ipaddr_v4_any(void);
ipaddr ipaddr_v6_any(void);
ipaddr ipaddr_v6_bytes(const uint8_t bytes[16], uint8_t zone);
uint32_t ip4_addr_get_u32(const ipaddr* a);  // network-order value as it lies in memory
uint32_t ip4_addr_host(const ipaddr* a);     // host-order value

bool ip_addr_isany(const ipaddr* a);
bool ip_addr_cmp(const ipaddr* a, const ipaddr* b);
bool ip4_addr_ismulticast(const ipaddr* a);
bool ip4_addr_isloopback(const ipaddr* a);
bool ip6_addr_cmp_zoneless(const ipaddr* a, const ipaddr* b);
bool ip6_addr_cmp_zone_and_addr(const ipaddr* a, const ipaddr* b);
bool ip6_addr_netcmp64(const ipaddr* a, const ipaddr* b);  // first 64 bits, zones compared
bool ip6_addr_islinklocal(const ipaddr* a);
bool ip6_addr_ismulticast(const ipaddr* a);
bool ip6_addr_ismulticast_iflocal(const ipaddr* a);
bool ip6_addr_ismulticast_linklocal(const ipaddr* a);
bool ip6_addr_isloopback(const ipaddr* a);
bool ip6_addr_isipv4mappedipv6(const ipaddr* a);
bool ip6_addr_isuniquelocal(const ipaddr* a);
bool ip6_addr_issitelocal(const ipaddr* a);
bool ip6_addr_isglobal(const ipaddr* a);
bool ip6_addr_isallnodes_iflocal(const ipaddr* a);
bool ip6_addr_isallnodes_linklocal(const ipaddr* a);
bool ip6_addr_isallrouters_linklocal(const ipaddr* a);
bool ip6_addr_issolicitednode(const ipaddr* a);
// Whether an address of this kind carries a zone (link-local unicast, interface- or link-local multicast).
bool ip6_addr_has_scope(const ipaddr* a);
uint8_t ip6_multicast_scope(const ipaddr* a);
ipaddr ip6_addr_set_solicitednode(const ipaddr* target);
ipaddr ip6_addr_allnodes_linklocal(void);
ipaddr ip6_addr_allrouters_linklocal(void);

int ip4addr_aton(const char* cp, ipaddr* addr);
uint32_t ipaddr_addr(const char* cp);
char* ip4addr_ntoa_r(const ipaddr* addr, char* buf, int buflen);
char* ip4addr_ntoa(const ipaddr* addr);
int ip6addr_aton(const char* cp, ipaddr* addr);
char* ip6addr_ntoa_r(const ipaddr* addr, char* buf, int buflen);
char* ip6addr_ntoa(const ipaddr* addr);
int ipaddr_aton(const char* cp, ipaddr* addr);
char* ipaddr_ntoa(const ipaddr* addr);
char* ipaddr_ntoa_r(const ipaddr* addr, char* buf, int buflen);
