/*
 * Keeps the linked list of network interfaces and changes their addresses, flags and numbers. An
 * interface is reset, given its IPv4 settings, initialised by its driver callback, numbered and
 * only then linked in, after which lookups by name or index can find it. Address changes are
 * passed to TCP before the stored value is replaced, so connections can react to the old address.
 * Changes that make an interface or an IPv6 address usable also reload the router solicitation
 * counter. The list, the default interface and the next number to try are globals without locking
 * here.
 */
#include "netif.h"

#include "ip.h"
#include "mem.h"
#include "ip_internal.h"
#include "ipv6/nd6.h"

netif* netif_list = nullptr;
netif* netif_default = nullptr;
// The number offered to the next interface; netif_add still checks it against the list.
static uint8_t netif_num = 0;

void netif_init(void) {}

// Only forgets the globals. Interfaces that were listed are not taken down, and TCP is not told.
void netif_reset_globals_for_tests(void) {
  netif_list = nullptr;
  netif_default = nullptr;
  netif_num = 0;
}

// Placeholder installed by netif_add so that IPv6 output fails with an error instead of calling an
// unset pointer until init supplies a real function.
err_t netif_null_output_ip6(netif*, pbuf*, const ipaddr*) { return E_NETIF; }

netif* netif_add_noaddr(netif* netif, void* state, netif_init_fn init, netif_input_fn input) {
  return netif_add(netif, nullptr, nullptr, nullptr, state, init, input);
}

// The caller owns the netif storage and must keep it alive until netif_remove. Null addresses are
// taken as the any address. On failure of init the function returns null and the interface is not
// in the list.
netif* netif_add(netif* netif, const ipaddr* addr, const ipaddr* netmask, const ipaddr* gw, void* state,
                 netif_init_fn init, netif_input_fn input) {
  IPSTACK_ASSERT("No init function given", init != nullptr);
  IPSTACK_ASSERT("netif != NULL", netif != nullptr);
  netif->ip_addr = ipaddr_v4_any();
  netif->netmask = ipaddr_v4_any();
  netif->gw = ipaddr_v4_any();
  for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    netif->ip6_addr[i] = ipaddr_v6_any();
    netif->ip6_addr_state[i] = IP6_ADDR_INVALID;
  }
  netif->output_ip6 = netif_null_output_ip6;
  netif->flags = 0;
  netif->rs_count = ND6_RTR_SOLICITATION_COUNT;
  netif->state = state;
  netif->input = input;
  // Set before init runs, so the callback can replace it with a number of its own; the loop below
  // settles any clash.
  netif->num = netif_num;
  ipaddr any4 = ipaddr_v4_any();
  netif_set_addr(netif, addr ? addr : &any4, netmask ? netmask : &any4, gw ? gw : &any4);
  // The callback runs after the defaults are in place, so what it writes to flags, output_ip6 or
  // num is not overwritten by them.
  if (init(netif) != E_OK) return nullptr;

  // Choose a number no other listed interface has.
  if (netif->num == 255) netif->num = 0;
  bool restart;
  // Each clash bumps the number and restarts from the head, because an interface already passed
  // may hold the new number. With 4 and 3 listed in that order and 3 wanted, the clash gives 4,
  // which the second pass finds taken, so 5 is used. The value 255 is skipped because its index
  // would wrap to 0, meaning no interface.
  do {
    restart = false;
    int count = 0;
    for (struct netif* n = netif_list; n != nullptr; n = n->next) {
      IPSTACK_ASSERT("netif already added", n != netif);
      count++;
      IPSTACK_ASSERT("too many netifs, max. supported number is 255", count <= 255);
      if (n->num == netif->num) {
        netif->num++;
        if (netif->num == 255) netif->num = 0;
        restart = true;
        break;
      }
    }
  } while (restart);
  netif_num = netif->num == 254 ? 0 : (uint8_t)(netif->num + 1);
  netif->next = netif_list;
  netif_list = netif;
  return netif;
}

// TCP is told about the lost addresses while the interface is still listed and still holds them.
// Null is ignored, and the storage stays with the caller.
void netif_remove(netif* netif) {
  if (netif == nullptr) return;
  if (!ip_addr_isany(&netif->ip_addr)) tcp_netif_ip_addr_changed(&netif->ip_addr, nullptr);
  for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    if (ip6_addr_isvalid(netif->ip6_addr_state[i])) tcp_netif_ip_addr_changed(&netif->ip6_addr[i], nullptr);
  }
  if (netif_is_up(netif)) {
    netif->flags = (uint16_t)(netif->flags & ~NETIF_FLAG_UP);
    nd6_cleanup_netif(netif);
  }
  // Must not be left pointing at an interface the caller may now free.
  if (netif_default == netif) netif_set_default(nullptr);
  if (netif_list == netif) {
    netif_list = netif->next;
  } else {
    for (struct netif* n = netif_list; n != nullptr; n = n->next) {
      if (n->next == netif) {
        n->next = netif->next;
        break;
      }
    }
  }
  netif->next = nullptr;
}

void netif_set_default(netif* netif) { netif_default = netif; }

err_t netif_input(pbuf* p, netif* inp) { return ip_input(p, inp); }

// A null address means removal and is compared as the any address. An unchanged address returns
// without disturbing TCP.
void netif_set_ipaddr(netif* netif, const ipaddr* addr) {
  ipaddr any4 = ipaddr_v4_any();
  const struct ipaddr* new_addr = addr ? addr : &any4;
  if (memcmp(new_addr->addr, netif->ip_addr.addr, 4) != 0) {
    // TCP gets a copy of the old address and is called before the field changes.
    ipaddr old = netif->ip_addr;
    tcp_netif_ip_addr_changed(&old, new_addr);
    netif->ip_addr = ipaddr_v4_any();
    memcpy(netif->ip_addr.addr, new_addr->addr, 4);
  }
}

void netif_set_netmask(netif* netif, const ipaddr* netmask) {
  ipaddr v = ipaddr_v4_any();
  if (netmask) memcpy(v.addr, netmask->addr, 4);
  if (memcmp(v.addr, netif->netmask.addr, 4) != 0) netif->netmask = v;
}

void netif_set_gw(netif* netif, const ipaddr* gw) {
  ipaddr v = ipaddr_v4_any();
  if (gw) memcpy(v.addr, gw->addr, 4);
  if (memcmp(v.addr, netif->gw.addr, 4) != 0) netif->gw = v;
}

void netif_set_addr(netif* netif, const ipaddr* addr, const ipaddr* netmask, const ipaddr* gw) {
  if (addr == nullptr || ip_addr_isany(addr)) {
    // Removal: the address goes first so that TCP sees the old netmask and gateway while it acts.
    netif_set_ipaddr(netif, addr);
    netif_set_netmask(netif, netmask);
    netif_set_gw(netif, gw);
  } else {
    // For a new address the order is reversed: netmask and gateway are already in place when TCP
    // hears of it.
    netif_set_netmask(netif, netmask);
    netif_set_gw(netif, gw);
    netif_set_ipaddr(netif, addr);
  }
}

void netif_ip6_addr_set(netif* netif, int8_t addr_idx, const ipaddr* addr6) {
  IPSTACK_ASSERT("addr6 != NULL", addr6 != nullptr);
  uint32_t w[4];
  // The words keep the byte order they have in memory; the target copies them back without
  // conversion.
  memcpy(w, addr6->addr, 16);
  netif_ip6_addr_set_parts(netif, addr_idx, w[0], w[1], w[2], w[3]);
}

// Replaces the address in a slot but not its state. TCP hears of the change only if the slot was
// valid, since an address that is tentative or unused is not reported as lost elsewhere here
// either.
void netif_ip6_addr_set_parts(netif* netif, int8_t addr_idx, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
  IPSTACK_ASSERT("netif != NULL", netif != nullptr);
  IPSTACK_ASSERT("invalid index", addr_idx >= 0 && addr_idx < IPV6_NUM_ADDRESSES);
  uint32_t w[4] = {i0, i1, i2, i3};
  ipaddr* slot = &netif->ip6_addr[addr_idx];
  if (memcmp(slot->addr, w, 16) == 0) return;
  ipaddr new_addr = ipaddr_v6_any();
  memcpy(new_addr.addr, w, 16);
  // Link-local addresses are only meaningful on one link, so they carry the interface index as
  // zone; others keep none.
  if (ip6_addr_islinklocal(&new_addr)) new_addr.zone = netif_get_index(netif);
  if (ip6_addr_isvalid(netif->ip6_addr_state[addr_idx])) {
    ipaddr old = *slot;
    tcp_netif_ip_addr_changed(&old, &new_addr);
  }
  *slot = new_addr;
  if (ip6_addr_isvalid(netif->ip6_addr_state[addr_idx])) netif->rs_count = ND6_RTR_SOLICITATION_COUNT;
}

// Crossing the valid boundary is what matters. Going from preferred to invalid tells TCP while the
// slot still reads as valid; going from tentative (0x08) to preferred (0x30) reloads the
// solicitation counter. Moving between two valid states does neither.
void netif_ip6_addr_set_state(netif* netif, int8_t addr_idx, uint8_t state) {
  IPSTACK_ASSERT("netif != NULL", netif != nullptr);
  IPSTACK_ASSERT("invalid index", addr_idx >= 0 && addr_idx < IPV6_NUM_ADDRESSES);
  uint8_t old_state = netif->ip6_addr_state[addr_idx];
  if (old_state == state) return;
  bool old_valid = ip6_addr_isvalid(old_state), new_valid = ip6_addr_isvalid(state);
  if (old_valid && !new_valid) tcp_netif_ip_addr_changed(&netif->ip6_addr[addr_idx], nullptr);
  netif->ip6_addr_state[addr_idx] = state;
  if (!old_valid && new_valid) netif->rs_count = ND6_RTR_SOLICITATION_COUNT;
}

// Returns the slot number or -1. An address zoned to another interface cannot match. Tentative and
// duplicated slots do match, as only invalid ones are passed over.
int8_t netif_get_ip6_addr_match(netif* netif, const ipaddr* ip6addr) {
  if (ip6addr->zone != IP6_NO_ZONE && ip6addr->zone != netif_get_index(netif)) return -1;
  for (int8_t i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    if (!ip6_addr_isinvalid(netif->ip6_addr_state[i]) && ip6_addr_cmp_zoneless(&netif->ip6_addr[i], ip6addr)) {
      return i;
    }
  }
  return -1;
}

// Adding an address that is already present succeeds and reports its existing slot, so repeated
// calls do not use up slots.
err_t netif_add_ip6_address(netif* netif, const ipaddr* ip6addr, int8_t* chosen_idx) {
  int8_t i = netif_get_ip6_addr_match(netif, ip6addr);
  if (i >= 0) {
    if (chosen_idx) *chosen_idx = i;
    return E_OK;
  }
  bool linklocal = ip6_addr_islinklocal(ip6addr);
  // Slot 0 is kept for link-local addresses; others start looking at slot 1. A link-local address
  // may still land in a later slot when 0 is taken.
  for (i = linklocal ? 0 : 1; i < IPV6_NUM_ADDRESSES; i++) {
    if (ip6_addr_isinvalid(netif->ip6_addr_state[i])) {
      netif->ip6_addr[i] = ipaddr_v6_bytes(ip6addr->addr, linklocal ? netif_get_index(netif) : IP6_NO_ZONE);
      netif_ip6_addr_set_state(netif, i, IP6_ADDR_TENTATIVE);
      if (chosen_idx) *chosen_idx = i;
      return E_OK;
    }
  }
  if (chosen_idx) *chosen_idx = -1;  // reported as slot 255 by 8-bit callers
  return E_BADVAL;
}

// Writes slot 0 and marks it tentative. The hardware address must be filled in before the call.
void netif_create_ip6_linklocal_address(netif* netif, uint8_t from_mac_48bit) {
  ipaddr a = ipaddr_v6_any();
  a.addr[0] = 0xFE;
  a.addr[1] = 0x80;
  if (from_mac_48bit) {
    // Builds the EUI-64 form: the universal/local bit is flipped and FF FE goes in the middle. The
    // MAC 02:11:22:33:44:55 gives fe80::11:22ff:fe33:4455.
    a.addr[8] = (uint8_t)(netif->hwaddr[0] ^ 0x02);
    a.addr[9] = netif->hwaddr[1];
    a.addr[10] = netif->hwaddr[2];
    a.addr[11] = 0xFF;
    a.addr[12] = 0xFE;
    a.addr[13] = netif->hwaddr[3];
    a.addr[14] = netif->hwaddr[4];
    a.addr[15] = netif->hwaddr[5];
  } else {
    int n = netif->hwaddr_len < 8 ? netif->hwaddr_len : 8;
    if (n > NETIF_MAX_HWADDR_LEN) n = NETIF_MAX_HWADDR_LEN;
    // Right-aligns the hardware address: with 6 bytes they fill positions 10 to 15 and the bytes
    // before them stay zero.
    for (int i = 0; i < n; i++) a.addr[16 - n + i] = netif->hwaddr[netif->hwaddr_len - n + i];
  }
  a.zone = netif_get_index(netif);
  netif->ip6_addr[0] = a;
  netif_ip6_addr_set_state(netif, 0, IP6_ADDR_TENTATIVE);
}

void netif_set_up(netif* netif) {
  if (netif_is_up(netif)) return;
  netif->flags = (uint16_t)(netif->flags | NETIF_FLAG_UP);
  // Solicitations need both the interface and its link up, so whichever of the two comes second
  // reloads the counter.
  if (netif_is_link_up(netif)) netif->rs_count = ND6_RTR_SOLICITATION_COUNT;
}

void netif_set_down(netif* netif) {
  if (!netif_is_up(netif)) return;
  netif->flags = (uint16_t)(netif->flags & ~NETIF_FLAG_UP);
  nd6_cleanup_netif(netif);
}

void netif_set_link_up(netif* netif) {
  if (netif_is_link_up(netif)) return;
  netif->flags = (uint16_t)(netif->flags | NETIF_FLAG_LINK_UP);
  if (netif_is_up(netif)) netif->rs_count = ND6_RTR_SOLICITATION_COUNT;
}

// Unlike netif_set_down, this leaves the neighbour discovery state alone and only clears the flag.
void netif_set_link_down(netif* netif) {
  if (!netif_is_link_up(netif)) return;
  netif->flags = (uint16_t)(netif->flags & ~NETIF_FLAG_LINK_UP);
}

void netif_set_pretend_tcp(netif* netif, uint8_t pretend) {
  if (pretend) {
    netif->flags = (uint16_t)(netif->flags | NETIF_FLAG_PRETEND_TCP);
  } else {
    netif->flags = (uint16_t)(netif->flags & ~NETIF_FLAG_PRETEND_TCP);
  }
}

// Reads the third character as a single digit, so "en3" matches an interface en with number 3.
bool netif_is_named(const netif* netif, const char name[3]) {
  return netif->name[0] == name[0] && netif->name[1] == name[1] && netif->num == (uint8_t)(name[2] - '0');
}

// Expects two name characters and a decimal number, as in "en12". The early tests stop at the
// first terminator, so a short name is not read past its end.
netif* netif_find(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[1] == '\0' || name[2] == '\0') return nullptr;
  unsigned num = 0;
  for (const char* c = name + 2; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') return nullptr;
    num = num * 10 + (unsigned)(*c - '0');
    // Checking after each digit keeps num at 2559 or less, so a long digit string cannot overflow.
    if (num > 255) return nullptr;
  }
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    if (n->num == num && n->name[0] == name[0] && n->name[1] == name[1]) return n;
  }
  return nullptr;
}

uint8_t netif_name_to_index(const char* name) {
  netif* n = netif_find(name);
  return n != nullptr ? netif_get_index(n) : NETIF_NO_INDEX;
}

// The buffer needs 6 bytes: two name characters, up to three digits and the terminator. It is left
// untouched when the index is unknown and null is returned.
char* netif_index_to_name(uint8_t idx, char* name) {
  netif* n = netif_get_by_index(idx);
  if (n == nullptr) return nullptr;
  name[0] = n->name[0];
  name[1] = n->name[1];
  ipstack_itoa(&name[2], 4, n->num);
  return name;
}

netif* netif_get_by_index(uint8_t idx) {
  if (idx == NETIF_NO_INDEX) return nullptr;
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    if (netif_get_index(n) == idx) return n;
  }
  return nullptr;
}
