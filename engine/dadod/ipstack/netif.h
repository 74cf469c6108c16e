// Network interfaces: the stack's doors, their addresses, flags, names and indexes.
#pragma once

#include "ip_addr.h"
#include "pbuf.h"

// Up is the administrative switch and link up the state of the medium; the two are set separately.
#define NETIF_FLAG_UP 0x01U
#define NETIF_FLAG_BROADCAST 0x02U
#define NETIF_FLAG_LINK_UP 0x04U
#define NETIF_FLAG_PRETEND_TCP 0x100U

// Real indexes are num + 1, so with numbers 0 to 254 they run from 1 to 255 and 0 stays free for
// this marker.
#define NETIF_NO_INDEX 0

// IPv6 address slot states.
#define IP6_ADDR_INVALID 0x00
#define IP6_ADDR_TENTATIVE 0x08
// The low three bits beside the tentative bit leave room for a count: 0x0A is still tentative,
// with a count of 2.
#define IP6_ADDR_TENTATIVE_COUNT_MASK 0x07
#define IP6_ADDR_VALID 0x10
// Includes the valid bit (0x30 & 0x10), so a preferred address also passes ip6_addr_isvalid.
#define IP6_ADDR_PREFERRED 0x30
#define IP6_ADDR_DUPLICATED 0x40

static inline bool ip6_addr_isinvalid(uint8_t state) { return state == IP6_ADDR_INVALID; }
static inline bool ip6_addr_istentative(uint8_t state) { return (state & IP6_ADDR_TENTATIVE) != 0; }
static inline bool ip6_addr_isvalid(uint8_t state) { return (state & IP6_ADDR_VALID) != 0; }
static inline bool ip6_addr_ispreferred(uint8_t state) { return state == IP6_ADDR_PREFERRED; }
static inline bool ip6_addr_isduplicated(uint8_t state) { return state == IP6_ADDR_DUPLICATED; }

struct netif;
// Anything but E_OK makes netif_add return null without listing the interface.
typedef err_t (*netif_init_fn)(netif* netif);
typedef err_t (*netif_input_fn)(pbuf* p, netif* inp);
typedef err_t (*netif_output_fn)(netif* netif, pbuf* p, const ipaddr* addr);
typedef err_t (*netif_linkoutput_fn)(netif* netif, pbuf* p);
typedef err_t (*netif_output_ip6_fn)(netif* netif, pbuf* p, const ipaddr* addr);

// Storage is supplied by the caller; the list links through it without copying, so it must neither
// move nor be freed while listed.
struct netif {
  netif* next;
  ipaddr ip_addr;
  ipaddr netmask;
  ipaddr gw;
  ipaddr ip6_addr[IPV6_NUM_ADDRESSES];
  // Runs parallel to ip6_addr. An address counts only when its state is not invalid, so readers
  // have to check the state first.
  uint8_t ip6_addr_state[IPV6_NUM_ADDRESSES];
  netif_input_fn input;
  netif_output_fn output;
  netif_linkoutput_fn linkoutput;
  netif_output_ip6_fn output_ip6;
  // Opaque pointer for the driver, stored by netif_add before init is called.
  void* state;
  uint16_t mtu;
  uint8_t hwaddr[NETIF_MAX_HWADDR_LEN];
  uint8_t hwaddr_len;
  // Needs 16 bits because NETIF_FLAG_PRETEND_TCP is 0x100.
  uint16_t flags;
  char name[2];
  // Unique among listed interfaces once netif_add returns. The index and the printed name derive
  // from it, so changing it later changes both.
  uint8_t num;
  // Reloaded when the interface and link are both up, or when an IPv6 address becomes valid.
  uint8_t rs_count;
};

extern netif* netif_list;
extern netif* netif_default;

void netif_init(void);
// Returns the same pointer it was given, or null if init fails.
netif* netif_add(netif* netif, const ipaddr* addr, const ipaddr* netmask, const ipaddr* gw, void* state,
                 netif_init_fn init, netif_input_fn input);
netif* netif_add_noaddr(netif* netif, void* state, netif_init_fn init, netif_input_fn input);
void netif_remove(netif* netif);
void netif_set_default(netif* netif);
err_t netif_input(pbuf* p, netif* inp);

void netif_set_addr(netif* netif, const ipaddr* addr, const ipaddr* netmask, const ipaddr* gw);
void netif_set_ipaddr(netif* netif, const ipaddr* addr);
void netif_set_netmask(netif* netif, const ipaddr* netmask);
void netif_set_gw(netif* netif, const ipaddr* gw);

void netif_ip6_addr_set(netif* netif, int8_t addr_idx, const ipaddr* addr6);
void netif_ip6_addr_set_parts(netif* netif, int8_t addr_idx, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3);
void netif_ip6_addr_set_state(netif* netif, int8_t addr_idx, uint8_t state);
int8_t netif_get_ip6_addr_match(netif* netif, const ipaddr* ip6addr);
// chosen_idx may be null; on failure it receives -1.
err_t netif_add_ip6_address(netif* netif, const ipaddr* ip6addr, int8_t* chosen_idx);
void netif_create_ip6_linklocal_address(netif* netif, uint8_t from_mac_48bit);
err_t netif_null_output_ip6(netif* netif, pbuf* p, const ipaddr* addr);

void netif_set_up(netif* netif);
void netif_set_down(netif* netif);
void netif_set_link_up(netif* netif);
void netif_set_link_down(netif* netif);
void netif_set_pretend_tcp(netif* netif, uint8_t pretend);

static inline bool netif_is_up(const netif* n) { return (n->flags & NETIF_FLAG_UP) != 0; }
static inline bool netif_is_link_up(const netif* n) { return (n->flags & NETIF_FLAG_LINK_UP) != 0; }
static inline bool netif_is_pretend_tcp(const netif* n) { return (n->flags & NETIF_FLAG_PRETEND_TCP) != 0; }
// For num 0 this gives 1 and for 254 it gives 255; it also serves as the zone of link-local
// addresses.
static inline uint8_t netif_get_index(const netif* n) { return (uint8_t)(n->num + 1); }

bool netif_is_named(const netif* netif, const char name[3]);
netif* netif_find(const char* name);
uint8_t netif_name_to_index(const char* name);
char* netif_index_to_name(uint8_t idx, char* name);
netif* netif_get_by_index(uint8_t idx);
