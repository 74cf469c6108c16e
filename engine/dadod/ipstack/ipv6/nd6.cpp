/*
 * Keeps the IPv6 neighbour discovery state in four fixed tables and drives it from three sides:
 * received ICMPv6 messages, a periodic tick, and the send path asking for a link-layer address. A
 * destination entry names its next hop by address, a neighbour entry holds that hop's link-layer
 * address and resolution state, and a router entry points straight into the neighbour table.
 * Packets for an unresolved hop wait on its neighbour entry and leave once it is REACHABLE. The
 * input handlers read addresses and hop limit from ip_data, so they must run while that packet is
 * current, and each one consumes the pbuf it is given.
 */
#include "nd6.h"

#include "../inet_chksum.h"
#include "../ip.h"
#include "../mem.h"
#include "icmp6.h"
#include "ip6.h"

// Slots are addressed by int8_t indexes with -1 meaning none, so each table size has to stay at
// 127 or below. Neighbour slots never move, which is what lets router entries keep pointers to
// them.
nd6_neighbor_cache_entry neighbor_cache[ND6_NUM_NEIGHBORS];
nd6_destination_cache_entry destination_cache[ND6_NUM_DESTINATIONS];
nd6_prefix_list_entry prefix_list[ND6_NUM_PREFIXES];
nd6_router_list_entry default_router_list[ND6_NUM_ROUTERS];
// Milliseconds. A router advertisement can replace it; it is loaded into a neighbour's counter
// whenever the entry becomes REACHABLE.
uint32_t reachable_time = ND6_REACHABLE_TIME;
uint32_t retrans_timer = ND6_RETRANS_TIMER;

// Last slots used by the send path, tried first by nd6_reachability_hint to save a table scan.
// They may point at a slot that has since been reused, so the hint compares addresses before
// relying on them.
static uint8_t nd6_cached_neighbor_index;
static uint8_t nd6_cached_destination_index;
// Round-robin position of nd6_select_router, used while no router's neighbour entry is resolved.
static int8_t nd6_last_router;
// One shared scratch area for an advertisement option whose bytes span several pbufs. Its content
// lasts only until the next option is copied in.
static uint8_t nd6_ra_buffer[ND6_RA_BUFFER_SIZE];

static const uint16_t kNsLen = 24;  // also the advertisement's fixed part
static const uint16_t kRaLen = 16;
static const uint16_t kRsLen = 8;
static const uint16_t kRedirectLen = 40;

static void nd6_free_q(nd6_q_entry* q);
static void nd6_send_q(int8_t i);

static bool netif_usable(const netif* n) { return netif_is_up(n) && netif_is_link_up(n); }

// Counts the drop and releases the packet. Handlers use it as their error exit, so nothing may
// touch p afterwards.
static void nd6_drop(pbuf* p) {
  ipstack_stats.nd6_drop++;
  pbuf_free(p);
}

// Queued packets are freed before the tables are zeroed, since the memset would otherwise lose the
// only pointers to them.
void nd6_reset(void) {
  for (auto& n : neighbor_cache) {
    if (n.q != nullptr) nd6_free_q(n.q);
  }
  memset(neighbor_cache, 0, sizeof neighbor_cache);
  memset(destination_cache, 0, sizeof destination_cache);
  memset(prefix_list, 0, sizeof prefix_list);
  memset(default_router_list, 0, sizeof default_router_list);
  reachable_time = ND6_REACHABLE_TIME;
  retrans_timer = ND6_RETRANS_TIMER;
  nd6_cached_neighbor_index = 0;
  nd6_cached_destination_index = 0;
  nd6_last_router = 0;
}

// Empty slots are skipped by state, because a cleared slot still holds an address that could
// compare equal. The zone takes part in the match, so the same link-local address on two
// interfaces gives two different neighbours.
static int8_t nd6_find_neighbor_cache_entry(const ipaddr* ip6addr) {
  for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
    if (neighbor_cache[i].state != ND6_NO_ENTRY &&
        ip6_addr_cmp_zone_and_addr(ip6addr, &neighbor_cache[i].next_hop_address)) {
      return i;
    }
  }
  return -1;
}

// Drops the queued packets too. For a router entry this is a no-op, so a caller that really wants
// such a slot back must clear isrouter first, as nd6_cleanup_netif does.
static void nd6_free_neighbor_cache_entry(int8_t i) {
  if (i < 0 || i >= ND6_NUM_NEIGHBORS) return;
  if (neighbor_cache[i].isrouter) return;  // a router's entry goes only with its router entry
  if (neighbor_cache[i].q != nullptr) {
    nd6_free_q(neighbor_cache[i].q);
  }
  memset(&neighbor_cache[i], 0, sizeof neighbor_cache[i]);
}

// Returns a slot that is already cleared but not yet claimed: it stays ND6_NO_ENTRY until the
// caller sets a state, so the caller must fill it before anything else asks for a slot. Router
// entries are never evicted, hence -1 is possible when they and nothing else occupy the table.
static int8_t nd6_new_neighbor_cache_entry(void) {
  for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
    if (neighbor_cache[i].state == ND6_NO_ENTRY) return i;
  }
  // Reuse a non-router entry: STALE, then PROBE, then DELAY.
  const uint8_t order[] = {ND6_STALE, ND6_PROBE, ND6_DELAY};
  for (uint8_t st : order) {
    for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
      if (neighbor_cache[i].state == st && !neighbor_cache[i].isrouter) {
        nd6_free_neighbor_cache_entry(i);
        return i;
      }
    }
  }
  // Among REACHABLE entries the one with the least time left goes first. With counters of 12000,
  // 3000 and 8000 the second is evicted.
  int8_t j = -1;
  uint32_t time = 0xFFFFFFFFu;
  for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
    if (neighbor_cache[i].state == ND6_REACHABLE && !neighbor_cache[i].isrouter && neighbor_cache[i].counter < time) {
      j = i;
      time = neighbor_cache[i].counter;
    }
  }
  if (j >= 0) {
    nd6_free_neighbor_cache_entry(j);
    return j;
  }
  // Unresolved entries come last. The first pass spares those with packets waiting, the second
  // accepts them as well. Within a pass the entry with the most probes sent is taken, as it is the
  // least likely to answer; on a tie the later slot wins.
  for (int pass = 0; pass < 2; pass++) {
    j = -1;
    uint32_t probes = 0;
    for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
      nd6_neighbor_cache_entry* e = &neighbor_cache[i];
      if (e->state != ND6_INCOMPLETE || e->isrouter) continue;
      if (pass == 0 && e->q != nullptr) continue;
      if (j < 0 || e->counter >= probes) {
        j = i;
        probes = e->counter;
      }
    }
    if (j >= 0) {
      nd6_free_neighbor_cache_entry(j);
      return j;
    }
  }
  return -1;
}

static int8_t nd6_find_destination_cache_entry(const ipaddr* ip6addr) {
  for (int8_t i = 0; i < ND6_NUM_DESTINATIONS; i++) {
    if (!ip_addr_isany(&destination_cache[i].destination_addr) &&
        ip6_addr_cmp_zone_and_addr(ip6addr, &destination_cache[i].destination_addr)) {
      return i;
    }
  }
  return -1;
}

// An unspecified destination address marks a free slot. With none free, the entry with the highest
// age is reused, so this lookup cannot fail. The caller overwrites the old content.
static int8_t nd6_new_destination_cache_entry(void) {
  for (int8_t i = 0; i < ND6_NUM_DESTINATIONS; i++) {
    if (ip_addr_isany(&destination_cache[i].destination_addr)) return i;
  }
  int8_t j = 0;
  for (int8_t i = 1; i < ND6_NUM_DESTINATIONS; i++) {
    if (destination_cache[i].age > destination_cache[j].age) j = i;
  }
  return j;
}

// Value initialisation alone would not leave the addresses typed as IPv6, so the type is put back
// on both.
void nd6_clear_destination_cache(void) {
  for (auto& d : destination_cache) {
    d = nd6_destination_cache_entry{};
    d.destination_addr.type = ADDR_V6;
    d.next_hop_addr.type = ADDR_V6;
  }
}

// Router choice: a reachable router first, then any router whose neighbour is resolved, then round robin.
static int8_t nd6_select_router(const ipaddr*, netif* netif) {
  int8_t first = -1;
  for (int8_t i = 0; i < ND6_NUM_ROUTERS; i++) {
    nd6_neighbor_cache_entry* n = default_router_list[i].neighbor_entry;
    if (n == nullptr || n->state == ND6_INCOMPLETE || n->state == ND6_NO_ENTRY) continue;
    // With an interface given, only routers on that interface qualify. Without one, any router
    // does as long as its interface is up and has link.
    if (netif != nullptr ? n->netif != netif : (n->netif == nullptr || !netif_usable(n->netif))) continue;
    if (n->state == ND6_REACHABLE) return i;
    if (first < 0) first = i;
  }
  if (first >= 0) return first;
  // Only a search without an interface advances the position. A route lookup thus moves on to
  // another unresolved router and stores it, and the following next-hop lookup, which names the
  // interface, starts at that same router instead of skipping past it.
  if (netif == nullptr) {
    nd6_last_router = (int8_t)((nd6_last_router + 1) % ND6_NUM_ROUTERS);
  }
  int8_t idx = nd6_last_router;
  for (int k = 0; k < ND6_NUM_ROUTERS; k++) {
    nd6_neighbor_cache_entry* n = default_router_list[idx].neighbor_entry;
    if (n != nullptr && (netif == nullptr || n->netif == netif)) {
      nd6_last_router = idx;
      return idx;
    }
    idx = (int8_t)((idx + 1) % ND6_NUM_ROUTERS);
  }
  return -1;
}

// The length byte counts units of 8 bytes. Zeroing the whole option first keeps stale buffer bytes
// out of the padding.
static void nd6_put_lladdr_option(uint8_t* opt, uint8_t type, const netif* netif, uint16_t opt_len) {
  memset(opt, 0, opt_len);
  opt[0] = type;
  opt[1] = (uint8_t)(opt_len / 8);
  memcpy(opt + 2, netif->hwaddr, netif->hwaddr_len);
}

// Rounds type, length and address up to a multiple of 8. A 6-byte address gives (2 + 6 + 7) & ~7 =
// 8; an 8-byte one gives 17 & ~7 = 16.
static uint16_t nd6_lladdr_option_len(const netif* netif) {
  return (uint16_t)(((2u + netif->hwaddr_len) + 7u) & ~7u);
}

// Checksums and sends an ICMPv6 message built in p from an explicit source.
static err_t nd6_send(pbuf* p, const ipaddr* src, const ipaddr* dest, netif* netif) {
  uint8_t* msg = (uint8_t*)p->payload;
  // The checksum covers its own field, which has to be zero while the sum is formed.
  ipstack_put16(msg + 2, 0);
  ipstack_put16(msg + 2, ip6_chksum_pseudo(p, IP6_NEXTH_ICMP6, p->tot_len, src, dest));
  err_t err = ip6_output_if_src(p, src, dest, IP_DEFAULT_TTL, 0, IP6_NEXTH_ICMP6, netif);
  pbuf_free(p);
  return err;
}

static void nd6_send_ns(netif* netif, const ipaddr* target_addr, uint8_t flags) {
  IPSTACK_ASSERT("target address is required", target_addr != nullptr);
  ipaddr src = ipaddr_v6_any();
  uint16_t opt_len = 0;
  // The source link-layer option goes out only with a real source address. A duplicate address
  // probe forces the unspecified source through ND6_SEND_FLAG_ANY_SRC, and then the message must
  // not carry the option.
  if (ip6_addr_isvalid(netif->ip6_addr_state[0]) && !(flags & ND6_SEND_FLAG_ANY_SRC)) {
    src = netif->ip6_addr[0];
    opt_len = nd6_lladdr_option_len(netif);
  }
  pbuf* p = pbuf_alloc(PBUF_IP, (uint16_t)(kNsLen + opt_len), PBUF_RAM);
  if (p == nullptr) return;
  uint8_t* msg = (uint8_t*)p->payload;
  memset(msg, 0, kNsLen);
  msg[0] = ICMP6_TYPE_NS;
  memcpy(msg + 8, target_addr->addr, 16);
  if (opt_len) nd6_put_lladdr_option(msg + kNsLen, ND6_OPTION_TYPE_SOURCE_LLADDR, netif, opt_len);
  ipaddr dest;
  // The solicited-node group reaches a neighbour whose link-layer address is still unknown.
  // Without the flag the solicitation goes to the target itself, which the PROBE state uses to
  // check an address it already holds.
  if (flags & ND6_SEND_FLAG_MULTICAST_DEST) {
    dest = ip6_addr_set_solicitednode(target_addr);
    dest.zone = netif_get_index(netif);
  } else {
    dest = *target_addr;
  }
  nd6_send(p, &src, &dest, netif);
}

// Without a destination flag the reply goes to the sender of the packet being processed, so that
// form is valid only from within an input handler.
static void nd6_send_na(netif* netif, const ipaddr* target_addr, uint8_t flags) {
  uint16_t opt_len = nd6_lladdr_option_len(netif);
  pbuf* p = pbuf_alloc(PBUF_IP, (uint16_t)(kNsLen + opt_len), PBUF_RAM);
  if (p == nullptr) return;
  uint8_t* msg = (uint8_t*)p->payload;
  memset(msg, 0, kNsLen);
  msg[0] = ICMP6_TYPE_NA;
  // Keeps the flag bits that belong in the message and strips the destination selectors, which
  // share the argument in the low bits: 0x20 | 0x02 is sent as 0x20.
  msg[4] = (uint8_t)(flags & 0xF0);
  memcpy(msg + 8, target_addr->addr, 16);
  nd6_put_lladdr_option(msg + kNsLen, ND6_OPTION_TYPE_TARGET_LLADDR, netif, opt_len);
  ipaddr dest;
  if (flags & ND6_SEND_FLAG_MULTICAST_DEST) {
    dest = ip6_addr_set_solicitednode(target_addr);
    dest.zone = netif_get_index(netif);
  } else if (flags & ND6_SEND_FLAG_ALLNODES_DEST) {
    dest = ip6_addr_allnodes_linklocal();
    dest.zone = netif_get_index(netif);
  } else {
    dest = ip_data.current_iphdr_src;
  }
  ipaddr src = *target_addr;
  nd6_send(p, &src, &dest, netif);
}

// Reports the send result, since nd6_tmr counts a solicitation as used up only when it really went
// out.
static err_t nd6_send_rs(netif* netif) {
  ipaddr src = ipaddr_v6_any();
  uint16_t opt_len = 0;
  if (ip6_addr_isvalid(netif->ip6_addr_state[0])) {
    src = netif->ip6_addr[0];
    opt_len = nd6_lladdr_option_len(netif);
  }
  pbuf* p = pbuf_alloc(PBUF_IP, (uint16_t)(kRsLen + opt_len), PBUF_RAM);
  if (p == nullptr) return E_NOBUF;
  uint8_t* msg = (uint8_t*)p->payload;
  memset(msg, 0, kRsLen);
  msg[0] = ICMP6_TYPE_RS;
  if (opt_len) nd6_put_lladdr_option(msg + kRsLen, ND6_OPTION_TYPE_SOURCE_LLADDR, netif, opt_len);
  ipaddr dest = ip6_addr_allrouters_linklocal();
  dest.zone = netif_get_index(netif);
  return nd6_send(p, &src, &dest, netif);
}

// Frees a whole chain and each packet in it. The caller's pointer is dangling afterwards;
// nd6_reset and nd6_free_neighbor_cache_entry clear it with a memset.
static void nd6_free_q(nd6_q_entry* q) {
  IPSTACK_ASSERT("q != NULL", q != nullptr);
  IPSTACK_ASSERT("q->p != NULL", q->p != nullptr);
  while (q != nullptr) {
    nd6_q_entry* r = q;
    q = q->next;
    IPSTACK_ASSERT("r->p != NULL", r->p != nullptr);
    pbuf_free(r->p);
    memp_free(MEMP_ND6_QUEUE, r);
  }
}

// Sends in queueing order. Each entry is unlinked before its packet is output, so the list is
// consistent during the call. The reference taken when the packet was queued is released here.
static void nd6_send_q(int8_t i) {
  if (i < 0 || i >= ND6_NUM_NEIGHBORS) return;
  nd6_neighbor_cache_entry* e = &neighbor_cache[i];
  while (e->q != nullptr) {
    nd6_q_entry* q = e->q;
    e->q = q->next;
    // The destination is read back from the queued packet's IPv6 header. A header carries no zone,
    // so scoped addresses get the interface's zone again.
    ipaddr dest = IP6H_DEST((const uint8_t*)q->p->payload);
    if (ip6_addr_has_scope(&dest)) dest.zone = netif_get_index(e->netif);
    if (e->netif != nullptr) e->netif->output_ip6(e->netif, q->p, &dest);
    pbuf_free(q->p);
    memp_free(MEMP_ND6_QUEUE, q);
  }
}

// A link-layer address option at opt (remaining bytes in the buffer) that can hold this interface's
// hardware address.
static bool nd6_lladdr_option_fits(const uint8_t* opt, uint16_t remaining, const netif* netif) {
  if (remaining < 2) return false;
  // The length field is in units of 8 bytes, and zero is refused. For a 6-byte hardware address a
  // field of 1 gives 8 bytes, exactly the 2 + 6 needed.
  uint16_t len = (uint16_t)(opt[1] * 8);
  return len > 0 && len <= remaining && len >= 2u + netif->hwaddr_len;
}

static uint8_t nd6_hop_limit(void) { return IP6H_HOPLIM(ip_data.current_ip6_header); }

// Answers a solicitation for one of this interface's addresses and learns the sender's link-layer
// address on the way. An unspecified source means the sender is still testing the address and
// takes a separate path.
static void nd6_input_ns(pbuf* p, netif* inp) {
  if (p->len < kNsLen) return nd6_drop(p);
  const uint8_t* msg = (const uint8_t*)p->payload;
  ipaddr target = ipaddr_v6_bytes(msg + 8, IP6_NO_ZONE);
  // Routers decrement the hop limit when forwarding, so 255 shows that the message started on this
  // link.
  if (nd6_hop_limit() != 255 || msg[1] != 0 || ip6_addr_ismulticast(&target)) return nd6_drop(p);
  // The target arrives without a zone. The interface's zone is added so that the comparison with
  // the local addresses, which includes it, can match.
  if (ip6_addr_islinklocal(&target)) target.zone = netif_get_index(inp);
  const uint8_t* lladdr_opt = nullptr;
  if (p->len >= kNsLen + 2 && nd6_lladdr_option_fits(msg + kNsLen, (uint16_t)(p->len - kNsLen), inp)) {
    lladdr_opt = msg + kNsLen;
  }
  const ipaddr* src = &ip_data.current_iphdr_src;
  bool src_any = ip_addr_isany(src);
  bool for_us = false;
  for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    uint8_t st = inp->ip6_addr_state[i];
    // A tentative address is not in use yet, so a normal solicitation for it is ignored. It
    // matters only when another node probes the same address.
    if ((ip6_addr_isvalid(st) || (ip6_addr_istentative(st) && src_any)) &&
        ip6_addr_cmp_zone_and_addr(&target, &inp->ip6_addr[i])) {
      for_us = true;
    }
  }
  if (!for_us) return nd6_drop(p);
  if (src_any) {
    // Another node runs duplicate address detection for this address.
    for (int8_t i = 0; i < IPV6_NUM_ADDRESSES; i++) {
      uint8_t st = inp->ip6_addr_state[i];
      if (!ip6_addr_isinvalid(st) && ip6_addr_cmp_zone_and_addr(&target, &inp->ip6_addr[i])) {
        nd6_send_na(inp, &target, ND6_FLAG_OVERRIDE | ND6_SEND_FLAG_ALLNODES_DEST);
        // Both nodes were testing the same address at the same time, so this one gives it up.
        if (ip6_addr_istentative(st)) netif_ip6_addr_set_state(inp, i, IP6_ADDR_DUPLICATED);
      }
    }
    pbuf_free(p);
    return;
  }
  if (lladdr_opt == nullptr) return nd6_drop(p);
  int8_t i = nd6_find_neighbor_cache_entry(src);
  if (i >= 0) {
    // Only an unresolved entry is filled in. DELAY rather than REACHABLE is set because a
    // solicitation proves that the sender can reach this node, not the reverse; nd6_tmr probes it
    // when the delay runs out.
    if (neighbor_cache[i].state == ND6_INCOMPLETE) {
      neighbor_cache[i].netif = inp;
      memcpy(neighbor_cache[i].lladdr, lladdr_opt + 2, inp->hwaddr_len);
      neighbor_cache[i].state = ND6_DELAY;
      neighbor_cache[i].counter = ND6_DELAY_FIRST_PROBE_TICKS;
    }
  } else {
    i = nd6_new_neighbor_cache_entry();
    if (i < 0) return nd6_drop(p);
    neighbor_cache[i].next_hop_address = *src;
    neighbor_cache[i].netif = inp;
    memcpy(neighbor_cache[i].lladdr, lladdr_opt + 2, inp->hwaddr_len);
    neighbor_cache[i].state = ND6_DELAY;
    neighbor_cache[i].counter = ND6_DELAY_FIRST_PROBE_TICKS;
  }
  nd6_send_na(inp, &target, ND6_FLAG_SOLICITED | ND6_FLAG_OVERRIDE);
  pbuf_free(p);
}

// An advertisement to a unicast address is handled as the answer to a solicitation and completes
// the neighbour entry. One sent to a multicast address is checked against our own addresses first.
static void nd6_input_na(pbuf* p, netif* inp) {
  if (p->len < kNsLen) return nd6_drop(p);
  const uint8_t* msg = (const uint8_t*)p->payload;
  ipaddr target = ipaddr_v6_bytes(msg + 8, IP6_NO_ZONE);
  if (nd6_hop_limit() != 255 || msg[1] != 0 || ip6_addr_ismulticast(&target)) return nd6_drop(p);
  if (ip6_addr_islinklocal(&target)) target.zone = netif_get_index(inp);
  uint8_t flags = msg[4];
  bool opt_fits = p->len >= kNsLen + 2 && nd6_lladdr_option_fits(msg + kNsLen, (uint16_t)(p->len - kNsLen), inp);
  const uint8_t* lladdr = msg + kNsLen + 2;
  if (!ip6_addr_ismulticast(&ip_data.current_iphdr_dest)) {
    int8_t i = nd6_find_neighbor_cache_entry(&target);
    if (i < 0) return nd6_drop(p);
    // An unresolved entry has no address yet, so it needs the option even without the override
    // flag. A resolved one without the flag keeps its stored address and is merely confirmed.
    if ((flags & ND6_FLAG_OVERRIDE) || neighbor_cache[i].state == ND6_INCOMPLETE) {
      if (!opt_fits) return nd6_drop(p);
      memcpy(neighbor_cache[i].lladdr, lladdr, inp->hwaddr_len);
    }
    neighbor_cache[i].netif = inp;
    neighbor_cache[i].state = ND6_REACHABLE;
    neighbor_cache[i].counter = reachable_time;
    // Must follow the address and state updates, as the waiting packets are sent using this entry.
    nd6_send_q(i);
  } else {
    for (int8_t j = 0; j < IPV6_NUM_ADDRESSES; j++) {
      uint8_t st = inp->ip6_addr_state[j];
      // Someone else announces an address configured here, so ours is marked as duplicated.
      if (!ip6_addr_isinvalid(st) && !ip6_addr_isduplicated(st) &&
          ip6_addr_cmp_zone_and_addr(&target, &inp->ip6_addr[j])) {
        netif_ip6_addr_set_state(inp, j, IP6_ADDR_DUPLICATED);
        return nd6_drop(p);
      }
    }
    if (!opt_fits) return nd6_drop(p);
    int8_t i = nd6_find_neighbor_cache_entry(&target);
    if (i >= 0 && (flags & ND6_FLAG_OVERRIDE)) memcpy(neighbor_cache[i].lladdr, lladdr, inp->hwaddr_len);
  }
  pbuf_free(p);
}

// Finds or creates the router's entry, refreshes its lifetime and the global timers, then walks
// the options. The fixed part must lie in the first pbuf, while options may spread over the chain.
static void nd6_input_ra(pbuf* p, netif* inp) {
  if (p->len < kRaLen) return nd6_drop(p);
  const uint8_t* msg = (const uint8_t*)p->payload;
  const ipaddr* src = &ip_data.current_iphdr_src;
  if (!ip6_addr_islinklocal(src) || nd6_hop_limit() != 255 || msg[1] != 0) return nd6_drop(p);

  // A count below the start value means at least one solicitation was sent, so soliciting can
  // stop. Otherwise one is sent now, and the count is cleared only if that works.
  if (inp->rs_count < ND6_RTR_SOLICITATION_COUNT) {
    inp->rs_count = 0;
  } else if (nd6_send_rs(inp) == E_OK) {
    inp->rs_count = 0;
  }

  int8_t r = -1;
  for (int8_t i = 0; i < ND6_NUM_ROUTERS; i++) {
    nd6_neighbor_cache_entry* n = default_router_list[i].neighbor_entry;
    if (n != nullptr && n->netif == inp && ip6_addr_cmp_zone_and_addr(&n->next_hop_address, src)) {
      r = i;
      break;
    }
  }
  // The sender is not a known router on this interface. Its neighbour entry is found or created
  // first, since a router entry is just a pointer to one plus a lifetime.
  if (r < 0) {
    int8_t n = nd6_find_neighbor_cache_entry(src);
    if (n < 0) {
      n = nd6_new_neighbor_cache_entry();
      if (n < 0) return nd6_drop(p);
      neighbor_cache[n].next_hop_address = *src;
      neighbor_cache[n].netif = inp;
      neighbor_cache[n].state = ND6_INCOMPLETE;
      // Starts at 1 because the first solicitation is sent right here.
      neighbor_cache[n].counter = 1;
      nd6_send_ns(inp, src, ND6_SEND_FLAG_MULTICAST_DEST);
    }
    // Pins the neighbour slot: as long as this is set the entry cannot be evicted, so the router
    // entry's pointer stays valid.
    neighbor_cache[n].isrouter = 1;
    for (int8_t i = 0; i < ND6_NUM_ROUTERS; i++) {
      if (default_router_list[i].neighbor_entry == &neighbor_cache[n]) {
        r = i;
        break;
      }
    }
    if (r < 0) {
      for (int8_t i = 0; i < ND6_NUM_ROUTERS; i++) {
        if (default_router_list[i].neighbor_entry == nullptr) {
          r = i;
          default_router_list[i].neighbor_entry = &neighbor_cache[n];
          break;
        }
      }
    }
    if (r < 0) {
      // With the router table full, the pin is removed again. Left set, the slot could never be
      // reclaimed, because no router entry would exist whose expiry clears it.
      neighbor_cache[n].isrouter = 0;
      return nd6_drop(p);
    }
  }
  nd6_router_list_entry* router = &default_router_list[r];
  // Seconds, matching the one-second tick.
  router->invalidation_timer = ipstack_get16(msg + 6);
  uint32_t rt = ipstack_get32(msg + 8), rtx = ipstack_get32(msg + 12);
  // Zero means that the router does not specify a value, so the current one stays.
  if (rt != 0) reachable_time = rt;
  if (rtx != 0) retrans_timer = rtx;
  router->flags = msg[5];

  uint16_t offset = kRaLen;
  // The loop needs at least the type and length bytes. A zero length is refused because offset
  // would never advance, and the bound against tot_len also keeps the 16-bit offset from wrapping.
  while (p->tot_len >= offset + 2u) {
    uint8_t head[2];
    pbuf_copy_partial(p, head, 2, offset);
    uint16_t opt_len = (uint16_t)(head[1] * 8);
    if (opt_len == 0 || (uint32_t)offset + opt_len > p->tot_len) return nd6_drop(p);
    const uint8_t* opt;
    uint16_t usable_len = opt_len;
    // In a single pbuf the option is contiguous and can be read in place.
    if (p->next == nullptr) {
      opt = msg + offset;
    } else {
      // Options of a message spread over several buffers are copied out; only short ones are taken.
      if (opt_len > ND6_RA_BUFFER_SIZE) {
        // An oversized option of this type is cut to the buffer instead of ending the message. No
        // case below reads it, and offset still advances by the full opt_len, so later options are
        // found correctly.
        if (head[0] != ND6_OPTION_TYPE_RDNSS) return nd6_drop(p);
        usable_len = ND6_RA_BUFFER_SIZE;
      }
      pbuf_copy_partial(p, nd6_ra_buffer, usable_len, offset);
      opt = nd6_ra_buffer;
    }
    switch (head[0]) {
      case ND6_OPTION_TYPE_SOURCE_LLADDR:
        // Spares a solicitation round trip when the router is still unresolved. Packets already
        // waiting on the entry are sent by the next nd6_tmr tick.
        if (usable_len >= 8 && usable_len >= 2u + inp->hwaddr_len &&
            router->neighbor_entry->state == ND6_INCOMPLETE) {
          memcpy(router->neighbor_entry->lladdr, opt + 2, inp->hwaddr_len);
          router->neighbor_entry->state = ND6_REACHABLE;
          router->neighbor_entry->counter = reachable_time;
        }
        break;
      case ND6_OPTION_TYPE_MTU:
        if (usable_len >= 8) {
          uint32_t mtu = ipstack_get32(opt + 4);
          // A value below the IPv6 minimum is ignored. A larger one is capped to fit the 16-bit
          // field, so 70000 becomes 65535.
          if (mtu >= IP6_MIN_MTU) inp->mtu = mtu > 0xFFFF ? 0xFFFF : (uint16_t)mtu;
        }
        break;
      case ND6_OPTION_TYPE_PREFIX_INFO:
        if (usable_len >= 32) {
          uint8_t prefix_len = opt[2];
          uint8_t pflags = opt[3];
          uint32_t valid_life = ipstack_get32(opt + 4);
          ipaddr prefix = ipaddr_v6_bytes(opt + 16, IP6_NO_ZONE);
          // On-link checks compare just the first 64 bits, so only /64 prefixes can be
          // represented.
          if (!ip6_addr_islinklocal(&prefix) && (pflags & ND6_PREFIX_FLAG_ON_LINK) && prefix_len == 64) {
            int8_t found = -1;
            for (int8_t i = 0; i < ND6_NUM_PREFIXES; i++) {
              if (prefix_list[i].netif == inp && memcmp(prefix_list[i].prefix.addr, prefix.addr, 8) == 0) {
                found = i;
                break;
              }
            }
            // A known prefix takes the new lifetime even when it is zero, which makes it expire on
            // the next tick. An unknown prefix with a zero lifetime needs no slot, and with no
            // free slot a new prefix is ignored.
            if (found >= 0) {
              prefix_list[found].invalidation_timer = valid_life;
            } else if (valid_life > 0) {
              for (int8_t i = 0; i < ND6_NUM_PREFIXES; i++) {
                if (prefix_list[i].netif == nullptr || prefix_list[i].invalidation_timer == 0) {
                  prefix_list[i].prefix = prefix;
                  memset(prefix_list[i].prefix.addr + 8, 0, 8);
                  prefix_list[i].netif = inp;
                  prefix_list[i].invalidation_timer = valid_life;
                  break;
                }
              }
            }
          }
        }
        break;
      default:
        break;
    }
    offset = (uint16_t)(offset + opt_len);
  }
  pbuf_free(p);
}

// Changes the next hop of a destination that is already cached; a redirect for any other
// destination is dropped. The advertised link-layer address is used only for a neighbour that is
// missing or unresolved.
static void nd6_input_redirect(pbuf* p, netif* inp) {
  if (p->len < kRedirectLen) return nd6_drop(p);
  const uint8_t* msg = (const uint8_t*)p->payload;
  ipaddr destination = ipaddr_v6_bytes(msg + 24, IP6_NO_ZONE);
  if (!ip6_addr_islinklocal(&ip_data.current_iphdr_src) || nd6_hop_limit() != 255 || msg[1] != 0 ||
      ip6_addr_ismulticast(&destination)) {
    return nd6_drop(p);
  }
  if (ip6_addr_islinklocal(&destination)) destination.zone = netif_get_index(inp);
  const uint8_t* lladdr_opt = nullptr;
  if (p->len >= kRedirectLen + 2 &&
      nd6_lladdr_option_fits(msg + kRedirectLen, (uint16_t)(p->len - kRedirectLen), inp)) {
    lladdr_opt = msg + kRedirectLen;
  }
  int8_t d = nd6_find_destination_cache_entry(&destination);
  if (d < 0) return nd6_drop(p);
  ipaddr target = ipaddr_v6_bytes(msg + 8, IP6_NO_ZONE);
  if (ip6_addr_islinklocal(&target)) target.zone = netif_get_index(inp);
  destination_cache[d].next_hop_addr = target;
  if (lladdr_opt != nullptr && lladdr_opt[0] == ND6_OPTION_TYPE_TARGET_LLADDR) {
    int8_t i = nd6_find_neighbor_cache_entry(&target);
    if (i < 0) {
      i = nd6_new_neighbor_cache_entry();
      // With no slot available the redirect still holds: the next packet to this destination looks
      // up the neighbour again and solicits it.
      if (i >= 0) {
        neighbor_cache[i].netif = inp;
        memcpy(neighbor_cache[i].lladdr, lladdr_opt + 2, inp->hwaddr_len);
        neighbor_cache[i].next_hop_address = target;
        neighbor_cache[i].state = ND6_DELAY;
        neighbor_cache[i].counter = ND6_DELAY_FIRST_PROBE_TICKS;
      }
    } else if (neighbor_cache[i].state == ND6_INCOMPLETE) {
      memcpy(neighbor_cache[i].lladdr, lladdr_opt + 2, inp->hwaddr_len);
      neighbor_cache[i].state = ND6_DELAY;
      neighbor_cache[i].counter = ND6_DELAY_FIRST_PROBE_TICKS;
    }
  }
  pbuf_free(p);
}

// The message quotes the packet that was too big, and that packet's destination selects the entry.
// Destinations not in the cache are ignored, so the path MTU is kept only for hosts recently sent
// to.
static void nd6_input_ptb(pbuf* p, netif* inp) {
  if (p->len < ICMP6_HLEN + IP6_HLEN) return nd6_drop(p);
  const uint8_t* msg = (const uint8_t*)p->payload;
  ipaddr dest = IP6H_DEST(msg + ICMP6_HLEN);
  if (ip6_addr_has_scope(&dest)) dest.zone = netif_get_index(inp);
  int8_t i = nd6_find_destination_cache_entry(&dest);
  if (i >= 0) {
    uint32_t mtu = ipstack_get32(msg + 4);
    // A path can never be smaller than the IPv6 minimum; a smaller claim cannot shrink the segment
    // size any further.
    if (mtu < IP6_MIN_MTU) mtu = IP6_MIN_MTU;
    destination_cache[i].pmtu = mtu > 0xFFFF ? 0xFFFF : (uint16_t)mtu;
  }
  pbuf_free(p);
}

void nd6_input(pbuf* p, netif* inp) {
  if (p->len < 1) return nd6_drop(p);
  switch (((const uint8_t*)p->payload)[0]) {
    case ICMP6_TYPE_NS:
      return nd6_input_ns(p, inp);
    case ICMP6_TYPE_NA:
      return nd6_input_na(p, inp);
    case ICMP6_TYPE_RA:
      return nd6_input_ra(p, inp);
    case ICMP6_TYPE_RD:
      return nd6_input_redirect(p, inp);
    case ICMP6_TYPE_PTB:
      return nd6_input_ptb(p, inp);
    default:
      return nd6_drop(p);
  }
}

// Expects one call per second: router and prefix lifetimes are counted in calls, and REACHABLE
// time drops by ND6_TMR_INTERVAL each time.
void nd6_tmr(void) {
  for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
    nd6_neighbor_cache_entry* e = &neighbor_cache[i];
    switch (e->state) {
      case ND6_INCOMPLETE:
        // The entry's creator sent the first probe and set the counter to 1. With a limit of 3,
        // two more go out on the next ticks and the third tick frees the entry along with its
        // queue. A router is solicited without limit, since its entry is pinned.
        if ((e->counter >= ND6_MAX_MULTICAST_SOLICIT) && !e->isrouter) {
          nd6_free_neighbor_cache_entry(i);
        } else {
          e->counter++;
          nd6_send_ns(e->netif, &e->next_hop_address, ND6_SEND_FLAG_MULTICAST_DEST);
        }
        break;
      case ND6_REACHABLE:
        // A router advertisement or a reachability hint can make an entry REACHABLE without
        // flushing its queue, so leftovers are sent here.
        if (e->q != nullptr) nd6_send_q(i);
        // With 30000 ms and a 1000 ms interval, 29 ticks count down to 1000 and the 30th makes the
        // entry STALE.
        if (e->counter <= ND6_TMR_INTERVAL) {
          e->state = ND6_STALE;
          e->counter = 0;
        } else {
          e->counter -= ND6_TMR_INTERVAL;
        }
        break;
      case ND6_STALE:
        e->counter++;
        break;
      case ND6_DELAY:
        // The switch to PROBE sends nothing itself; the first unicast probe follows on the next
        // tick.
        if (e->counter <= 1) {
          e->state = ND6_PROBE;
          e->counter = 0;
        } else {
          e->counter--;
        }
        break;
      case ND6_PROBE:
        if ((e->counter >= ND6_MAX_UNICAST_SOLICIT) && !e->isrouter) {
          nd6_free_neighbor_cache_entry(i);
        } else {
          e->counter++;
          nd6_send_ns(e->netif, &e->next_hop_address, 0);
        }
        break;
      default:
        break;
    }
  }
  for (auto& d : destination_cache) d.age++;
  for (auto& r : default_router_list) {
    if (r.neighbor_entry == nullptr) continue;
    // A lifetime of 1800 expires on the 1800th tick. Destinations routed through this router are
    // dropped so that their next packet picks a new hop. This has to precede clearing the router
    // entry, whose pointer supplies the address to compare.
    if (r.invalidation_timer <= 1) {
      for (auto& d : destination_cache) {
        if (ip6_addr_cmp_zone_and_addr(&d.next_hop_addr, &r.neighbor_entry->next_hop_address)) {
          d = nd6_destination_cache_entry{};
          d.destination_addr.type = ADDR_V6;
          d.next_hop_addr.type = ADDR_V6;
        }
      }
      // Unpins the neighbour, which from now on ages and can be evicted like any other.
      r.neighbor_entry->isrouter = 0;
      r = nd6_router_list_entry{};
    } else {
      r.invalidation_timer--;
    }
  }
  for (auto& pr : prefix_list) {
    if (pr.netif == nullptr) continue;
    if (pr.invalidation_timer <= 1) {
      pr = nd6_prefix_list_entry{};
      pr.prefix.type = ADDR_V6;
    } else {
      pr.invalidation_timer--;
    }
  }
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    for (int8_t i = 0; i < IPV6_NUM_ADDRESSES; i++) {
      uint8_t st = n->ip6_addr_state[i];
      if (!ip6_addr_istentative(st)) continue;
      // Duplicate address detection takes one probe and one tick of waiting. An address still
      // tentative on the tick after its probe met no objection and becomes usable. While the
      // interface is down no probe is sent and the address stays tentative.
      if ((st & IP6_ADDR_TENTATIVE_COUNT_MASK) >= 1) {
        netif_ip6_addr_set_state(n, i, IP6_ADDR_PREFERRED);
      } else if (netif_usable(n)) {
        netif_ip6_addr_set_state(n, i, (uint8_t)(IP6_ADDR_TENTATIVE | 1));
        nd6_send_ns(n, &n->ip6_addr[i], ND6_SEND_FLAG_MULTICAST_DEST | ND6_SEND_FLAG_ANY_SRC);
      }
    }
  }
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    // Solicits routers once address slot 0 is set and not duplicated. A failed send leaves the
    // count alone, so it is retried on the next tick.
    if (n->rs_count > 0 && netif_usable(n) && !ip6_addr_isinvalid(n->ip6_addr_state[0]) &&
        !ip6_addr_isduplicated(n->ip6_addr_state[0])) {
      if (nd6_send_rs(n) == E_OK) n->rs_count--;
    }
  }
}

// Picks an outgoing interface: an on-link prefix wins over a router, and nullptr means that there
// is no route.
netif* nd6_find_route(const ipaddr* ip6addr) {
  for (auto& pr : prefix_list) {
    if (pr.netif != nullptr && netif_usable(pr.netif) && ip6_addr_netcmp64(&pr.prefix, ip6addr)) return pr.netif;
  }
  int8_t i = nd6_select_router(ip6addr, nullptr);
  if (i >= 0) {
    IPSTACK_ASSERT("selected router must have a neighbor entry", default_router_list[i].neighbor_entry != nullptr);
    return default_router_list[i].neighbor_entry->netif;
  }
  return nullptr;
}

uint16_t nd6_get_destination_mtu(const ipaddr* ip6addr, netif* netif) {
  int8_t i = nd6_find_destination_cache_entry(ip6addr);
  // A pmtu of zero means that no packet-too-big message has been recorded, so the interface MTU
  // applies.
  if (i >= 0 && destination_cache[i].pmtu > 0) return destination_cache[i].pmtu;
  if (netif != nullptr) return netif->mtu;
  return IP6_MIN_MTU;
}

// Lets a caller that knows its packets arrive renew the neighbour without any probe. It goes from
// destination to next hop to neighbour and gives up quietly if either entry is missing.
void nd6_reachability_hint(const ipaddr* ip6addr) {
  int8_t d;
  // The unspecified address is excluded because it would match an empty slot.
  if (ip6_addr_cmp_zone_and_addr(ip6addr, &destination_cache[nd6_cached_destination_index].destination_addr) &&
      !ip_addr_isany(ip6addr)) {
    d = (int8_t)nd6_cached_destination_index;
  } else {
    d = nd6_find_destination_cache_entry(ip6addr);
    if (d < 0) return;
    nd6_cached_destination_index = (uint8_t)d;
  }
  int8_t n;
  if (ip6_addr_cmp_zone_and_addr(&destination_cache[d].next_hop_addr,
                                 &neighbor_cache[nd6_cached_neighbor_index].next_hop_address) &&
      neighbor_cache[nd6_cached_neighbor_index].state != ND6_NO_ENTRY) {
    n = (int8_t)nd6_cached_neighbor_index;
  } else {
    n = nd6_find_neighbor_cache_entry(&destination_cache[d].next_hop_addr);
    if (n < 0) return;
    nd6_cached_neighbor_index = (uint8_t)n;
  }
  // An INCOMPLETE entry has no link-layer address, so it must not be promoted.
  if (neighbor_cache[n].state != ND6_NO_ENTRY && neighbor_cache[n].state != ND6_INCOMPLETE) {
    neighbor_cache[n].state = ND6_REACHABLE;
    neighbor_cache[n].counter = reachable_time;
  }
}

void nd6_cleanup_netif(netif* netif) {
  for (auto& pr : prefix_list) {
    if (pr.netif == netif) {
      pr = nd6_prefix_list_entry{};
      pr.prefix.type = ADDR_V6;
    }
  }
  for (int8_t i = 0; i < ND6_NUM_NEIGHBORS; i++) {
    if (neighbor_cache[i].netif != netif) continue;
    // Router entries pointing at this slot are cleared before it is freed; otherwise they would
    // refer to whatever neighbour is stored there next.
    for (auto& r : default_router_list) {
      if (r.neighbor_entry == &neighbor_cache[i]) r = nd6_router_list_entry{};
    }
    neighbor_cache[i].isrouter = 0;
    nd6_free_neighbor_cache_entry(i);
  }
  // Destination entries do not record an interface, so the whole cache is dropped and refilled as
  // packets are sent.
  nd6_clear_destination_cache();
}

// Whether a destination is on the interface's link: a prefix of that interface or one of its addresses' /64.
static bool nd6_is_onlink(const ipaddr* ip6addr, netif* netif) {
  for (auto& pr : prefix_list) {
    if (pr.netif == netif && ip6_addr_netcmp64(&pr.prefix, ip6addr)) return true;
  }
  for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    if (ip6_addr_isvalid(netif->ip6_addr_state[i]) && ip6_addr_netcmp64(&netif->ip6_addr[i], ip6addr)) return true;
  }
  return false;
}

// E_OK has two outcomes. With *hwaddrp set, the caller sends the packet now to that address; with
// it null, the packet was queued here. The caller keeps its own reference to q in both cases, and
// *hwaddrp points into the neighbour table, so it should be used at once.
err_t nd6_get_next_hop_addr_or_queue(netif* netif, pbuf* q, const ipaddr* ip6addr, const uint8_t** hwaddrp) {
  *hwaddrp = nullptr;
  int8_t d = nd6_find_destination_cache_entry(ip6addr);
  if (d < 0) {
    ipaddr next_hop;
    if (ip6_addr_islinklocal(ip6addr) || nd6_is_onlink(ip6addr, netif)) {
      next_hop = *ip6addr;
    } else {
      int8_t r = nd6_select_router(ip6addr, netif);
      // Returns before a destination slot is taken, so an unroutable address evicts nothing.
      if (r < 0) return E_NOROUTE;
      next_hop = default_router_list[r].neighbor_entry->next_hop_address;
    }
    d = nd6_new_destination_cache_entry();
    destination_cache[d] = nd6_destination_cache_entry{};
    destination_cache[d].destination_addr = *ip6addr;
    destination_cache[d].next_hop_addr = next_hop;
  }
  nd6_cached_destination_index = (uint8_t)d;
  // Marks the entry as just used, which protects it from eviction by age.
  destination_cache[d].age = 0;
  const ipaddr* next_hop = &destination_cache[d].next_hop_addr;
  int8_t n = nd6_find_neighbor_cache_entry(next_hop);
  if (n < 0) {
    n = nd6_new_neighbor_cache_entry();
    if (n < 0) return E_NOMEM;
    neighbor_cache[n].next_hop_address = *next_hop;
    neighbor_cache[n].netif = netif;
    neighbor_cache[n].state = ND6_INCOMPLETE;
    neighbor_cache[n].counter = 1;
    nd6_send_ns(netif, next_hop, ND6_SEND_FLAG_MULTICAST_DEST);
  }
  nd6_cached_neighbor_index = (uint8_t)n;
  nd6_neighbor_cache_entry* e = &neighbor_cache[n];
  // First use after the reachable time ran out. The old address is still used while the delay
  // leaves time for a confirmation before probing starts.
  if (e->state == ND6_STALE) {
    e->state = ND6_DELAY;
    e->counter = ND6_DELAY_FIRST_PROBE_TICKS;
  }
  if (e->state == ND6_REACHABLE || e->state == ND6_DELAY || e->state == ND6_PROBE) {
    *hwaddrp = e->lladdr;
    return E_OK;
  }
  // Wait for resolution: keep a copy when any piece may change under us, else a reference.
  bool copy_needed = false;
  for (pbuf* x = q; x != nullptr; x = x->next) {
    if (x->type_internal & PBUF_TYPE_FLAG_DATA_VOLATILE) copy_needed = true;
  }
  pbuf* held;
  if (copy_needed) {
    held = pbuf_clone(PBUF_LINK, PBUF_RAM, q);
    if (held == nullptr) return E_NOMEM;
  } else {
    held = q;
    pbuf_ref(q);
  }
  nd6_q_entry* entry = (nd6_q_entry*)memp_malloc(MEMP_ND6_QUEUE);
  // The pool is exhausted, so the oldest packet waiting for this same neighbour makes room for the
  // new one. If this neighbour has none, the new packet is refused and its copy or reference
  // released.
  if (entry == nullptr && e->q != nullptr) {
    nd6_q_entry* oldest = e->q;
    e->q = oldest->next;
    pbuf_free(oldest->p);
    memp_free(MEMP_ND6_QUEUE, oldest);
    entry = (nd6_q_entry*)memp_malloc(MEMP_ND6_QUEUE);
  }
  if (entry == nullptr) {
    pbuf_free(held);
    return E_NOMEM;
  }
  entry->next = nullptr;
  entry->p = held;
  // Appends at the end, which keeps the packets in sending order and the oldest at the head.
  nd6_q_entry** tail = &e->q;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return E_OK;
}
