/*
 * Receives IPv6 packets, walks their extension headers and delivers the payload, and routes and
 * sends outgoing ones. Input validates the fixed header, stores addresses and interfaces in the
 * shared ip_data, decides acceptance, then loops over headers until it meets one it does not walk.
 * Fragments detour through ip6_reass, and a completed datagram re-enters the loop from its fixed
 * header. ip_data describes one packet at a time, so exits after it is filled clear it again.
 * Output picks an interface with ip6_route, fills in an unspecified source, prepends the header
 * and calls the interface's output function.
 */
#include "ip6.h"

#include "../inet_chksum.h"
#include "../ip.h"
#include "../ip_internal.h"
#include "icmp6.h"
#include "ip6_frag.h"
#include "nd6.h"

// Sending needs both the interface and its link up; ip6_input_accept asks for the interface alone.
static bool netif_usable(const netif* n) { return netif_is_up(n) && netif_is_link_up(n); }

// The interface holds this address (zone taken into account) in a valid slot.
static bool netif_has_valid_addr(netif* n, const ipaddr* a) {
  int8_t i = netif_get_ip6_addr_match(n, a);
  return i >= 0 && ip6_addr_isvalid(n->ip6_addr_state[i]);
}

// Reads the destination from ip_data, so the address and its zone must be stored there before the
// call.
int ip6_input_accept(netif* netif) {
  if (!netif_is_up(netif)) return 0;
  const ipaddr* dest = &ip_data.current_iphdr_dest;
  for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    if (ip6_addr_isvalid(netif->ip6_addr_state[i]) && ip6_addr_cmp_zone_and_addr(dest, &netif->ip6_addr[i])) {
      return 1;
    }
  }
  return 0;
}

// Tries the most specific evidence first: a sole interface, the destination's zone, the source for
// scoped traffic, an on-link /64 prefix, nd6_find_route, the owner of the source, then the default
// interface. A sole interface is returned without looking at addresses, unless the destination
// names another zone. Returns nullptr when nothing fits.
netif* ip6_route(const ipaddr* src, const ipaddr* dest) {
  if (netif_list != nullptr && netif_list->next == nullptr) {
    if (!netif_usable(netif_list)) return nullptr;
    if (dest->zone != IP6_NO_ZONE && dest->zone != netif_get_index(netif_list)) return nullptr;
    return netif_list;
  }
  if (dest->zone != IP6_NO_ZONE) {
    for (netif* n = netif_list; n != nullptr; n = n->next) {
      if (netif_usable(n) && netif_get_index(n) == dest->zone) return n;
    }
    return nullptr;
  }
  bool src_given = src != nullptr && !ip_addr_isany(src);
  if (ip6_addr_has_scope(dest) || ip6_addr_isloopback(dest) ||
      (src_given && (ip6_addr_islinklocal(src) || ip6_addr_isloopback(src)))) {
    // A scoped address without a zone does not say which link is meant, so the source has to tell;
    // guessing could send the packet out on the wrong link.
    if (!src_given) return nullptr;
    for (netif* n = netif_list; n != nullptr; n = n->next) {
      if (!netif_usable(n)) continue;
      if (src->zone != IP6_NO_ZONE) {
        if (netif_get_index(n) == src->zone) return n;
      } else if (netif_has_valid_addr(n, src)) {
        return n;
      }
    }
    return nullptr;
  }
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    if (!netif_usable(n)) continue;
    for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
      if (ip6_addr_isvalid(n->ip6_addr_state[i]) && ip6_addr_netcmp64(dest, &n->ip6_addr[i])) return n;
    }
  }
  netif* n = nd6_find_route(dest);
  if (n != nullptr) return n;
  if (src_given) {
    for (n = netif_list; n != nullptr; n = n->next) {
      if (netif_usable(n) && netif_has_valid_addr(n, src)) return n;
    }
  }
  if (netif_default != nullptr && netif_usable(netif_default)) return netif_default;
  return nullptr;
}

// Scopes use the multicast scope numbering, so unicast and multicast destinations compare
// directly: 2 link-local, 5 site-local, 8 unique local, 14 global.
static int ip6_dest_scope(const ipaddr* a) {
  if (ip6_addr_ismulticast(a)) return ip6_multicast_scope(a);
  if (ip6_addr_islinklocal(a) || ip6_addr_isloopback(a)) return 2;
  if (ip6_addr_isuniquelocal(a)) return 8;
  if (ip6_addr_issitelocal(a)) return 5;
  return 14;
}

// An unrecognised address ranks as 15, wider than global, so for a global destination a global
// candidate (14) replaces it but it does not replace a global one.
static int ip6_cand_scope(const ipaddr* a) {
  if (ip6_addr_isglobal(a)) return 14;
  if (ip6_addr_islinklocal(a)) return 2;
  if (ip6_addr_isuniquelocal(a)) return 8;
  if (ip6_addr_issitelocal(a)) return 5;
  return 15;
}

// Returns a pointer into the interface's address table, or nullptr if no address is valid. An
// exact match with the destination wins at once. Otherwise the smallest scope that still covers
// the destination is sought: for a global destination (14), a global candidate replaces a
// link-local one (2), and for a link-local destination the reverse happens. Within equal scope,
// preferred beats non-preferred, then a matching first 64 bits decides, then the lower slot stays.
const ipaddr* ip6_select_source_address(netif* netif, const ipaddr* dest) {
  const ipaddr* best = nullptr;
  int best_scope = 0;
  bool best_pref = false, best_bits = false;
  int dest_scope = ip6_dest_scope(dest);
  for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
    if (!ip6_addr_isvalid(netif->ip6_addr_state[i])) continue;
    const ipaddr* cand = &netif->ip6_addr[i];
    if (ip6_addr_cmp_zoneless(cand, dest)) return cand;
    int cand_scope = ip6_cand_scope(cand);
    bool cand_pref = ip6_addr_ispreferred(netif->ip6_addr_state[i]);
    bool cand_bits = memcmp(cand->addr, dest->addr, 8) == 0;
    if (best == nullptr || (cand_scope < best_scope && cand_scope >= dest_scope) ||
        (cand_scope > best_scope && best_scope < dest_scope) ||
        (cand_scope == best_scope &&
         ((cand_pref && !best_pref) || (cand_pref == best_pref && cand_bits && !best_bits)))) {
      best = cand;
      best_scope = cand_scope;
      best_pref = cand_pref;
      best_bits = cand_bits;
    }
  }
  return best;
}

static void ip6_drop(pbuf* p) {
  ipstack_stats.ip6_drop++;
  pbuf_free(p);
}

// Sends parameter problem about the current packet and drops it. hlen_tot bytes of headers were
// consumed from the first buffer; the message quotes the packet from its IPv6 header.
static void ip6_param_problem_and_drop(pbuf* p, uint16_t hlen_tot, uint8_t code, const uint8_t* pointer) {
  // The move back must precede the message, which quotes from p->payload and measures the
  // pointer's offset from it.
  pbuf_header_force(p, (int16_t)hlen_tot);
  ipstack_stats.ip6_param_problem++;
  icmp6_param_problem(p, code, pointer);
  ip6_drop(p);
}

// Walks the options of a Hop-by-Hop or Destination Options header. Returns 0 to go on, 1 when the
// packet was dropped (and answered where due).
static int ip6_process_options(pbuf* p, const uint8_t* h, uint16_t hlen, bool is_hbh, uint16_t hlen_tot,
                               bool dest_multicast) {
  // Options start after the Next Header and length bytes.
  uint16_t o = 2;
  while (o < hlen) {
    uint8_t type = h[o];
    if (type == 0) {  // Pad1
      o++;
      continue;
    }
    if (o + 1 >= hlen) {
      ip6_drop(p);
      return 1;
    }
    // The length byte leaves out the type and length bytes themselves. In an 8-byte header, an
    // option at 2 with length byte 4 takes 6 bytes and ends exactly at 8.
    uint16_t opt_len = (uint16_t)(2 + h[o + 1]);
    if (o + opt_len > hlen) {
      ip6_drop(p);
      return 1;
    }
    bool skip;
    if (is_hbh) {
      skip = (type >= 0x01 && type <= 0x3F) || type == 0xC2;
    } else {
      skip = type == 0x01 || type == 0x05 || type == 0xC2 || type == 0xC9 || (type & 0xC0) == 0x00;
    }
    if (!skip) {
      // The top two bits of an unrecognised type choose the reaction: 0x40 drops silently, 0x80
      // reports even for a multicast destination, 0xC0 reports unless the destination is
      // multicast.
      switch (type & 0xC0) {
        case 0x40:
          ip6_drop(p);
          return 1;
        case 0x80:
          ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_OPTION, h + o);
          return 1;
        case 0xC0:
          if (dest_multicast) {
            ip6_drop(p);
          } else {
            ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_OPTION, h + o);
          }
          return 1;
        default:
          break;
      }
    }
    o = (uint16_t)(o + opt_len);
  }
  return 0;
}

err_t ip6_input(pbuf* p, netif* inp) {
  ipstack_stats.ip6_recv++;
  if (p->len < IP6_HLEN) {
    ip6_drop(p);
    return E_OK;
  }
  uint8_t* ip6hdr = (uint8_t*)p->payload;
  if (IP6H_V(ip6hdr) != 6) {
    ip6_drop(p);
    return E_OK;
  }
  if ((uint32_t)IP6_HLEN + IP6H_PLEN(ip6hdr) > p->tot_len) {
    ip6_drop(p);
    return E_OK;
  }
  // Cuts off bytes beyond the stated payload, such as link padding, so that tot_len can be relied
  // on from here.
  pbuf_realloc(p, (uint16_t)(IP6_HLEN + IP6H_PLEN(ip6hdr)));

  ip_data.current_iphdr_src = IP6H_SRC(ip6hdr);
  ip_data.current_iphdr_dest = IP6H_DEST(ip6hdr);
  ipaddr* src = &ip_data.current_iphdr_src;
  ipaddr* dest = &ip_data.current_iphdr_dest;
  if (ip6_addr_isipv4mappedipv6(dest) || ip6_addr_isipv4mappedipv6(src) || ip6_addr_ismulticast(src)) {
    ip6_drop(p);
    ip_data_clear();
    return E_OK;
  }
  // Addresses on the wire carry no zone, so the receiving interface supplies it; comparisons with
  // the interface's scoped addresses depend on this.
  if (ip6_addr_has_scope(dest)) dest->zone = netif_get_index(inp);
  if (ip6_addr_islinklocal(src)) src->zone = netif_get_index(inp);
  ip_data.current_ip6_header = ip6hdr;
  ip_data.current_netif = inp;
  ip_data.current_input_netif = inp;

  netif* accepted = nullptr;
  if (ip6_addr_ismulticast(dest)) {
    if (ip6_addr_isallnodes_iflocal(dest) || ip6_addr_isallnodes_linklocal(dest)) {
      accepted = inp;
    } else if (ip6_addr_issolicitednode(dest)) {
      for (int i = 0; i < IPV6_NUM_ADDRESSES; i++) {
        // A solicited-node group carries the last 3 bytes of a unicast address, so those alone are
        // compared.
        if (ip6_addr_isvalid(inp->ip6_addr_state[i]) && memcmp(dest->addr + 13, inp->ip6_addr[i].addr + 13, 3) == 0) {
          accepted = inp;
          break;
        }
      }
    }
  } else if (ip6_input_accept(inp)) {
    accepted = inp;
  } else if (!ip6_addr_islinklocal(dest) && !ip6_addr_islinklocal(src) && !ip6_addr_isloopback(dest) &&
             !ip6_addr_isloopback(src)) {
    // A packet may be for an address held by another interface, but link-local and loopback
    // traffic must not cross over.
    for (netif* n = netif_list; n != nullptr; n = n->next) {
      if (n != inp && ip6_input_accept(n)) {
        accepted = n;
        break;
      }
    }
  }

  // A source of :: is only legitimate for duplicate address detection.
  if (ip_addr_isany(src) && !ip6_addr_issolicitednode(dest)) {
    ip6_drop(p);
    ip_data_clear();
    return E_OK;
  }
  if (accepted == nullptr) {
    // The pretend-TCP interface takes TCP that follows the fixed header directly.
    if (netif_is_pretend_tcp(inp) && IP6H_NEXTH(ip6hdr) == IP6_NEXTH_TCP) {
      accepted = inp;
    } else {
      ip6_drop(p);
      ip_data_clear();
      return E_OK;
    }
  }
  ip_data.current_netif = accepted;
  pbuf_remove_header(p, IP6_HLEN);
  uint16_t hlen_tot = IP6_HLEN;
  uint8_t nexth = IP6H_NEXTH(ip6hdr);
  // Tracks the byte that named the header being examined, so that an error can point at it.
  const uint8_t* nexth_ptr = ip6hdr + 6;
  bool first_header = true;
  bool walking = true;
  while (walking) {
    uint8_t* h = (uint8_t*)p->payload;
    switch (nexth) {
      case IP6_NEXTH_HOPBYHOP:
      case IP6_NEXTH_DESTOPTS:
      case IP6_NEXTH_ROUTING: {
        if (nexth == IP6_NEXTH_HOPBYHOP && !first_header) {
          ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_HEADER, nexth_ptr);
          ip_data_clear();
          return E_OK;
        }
        if (p->len < 8) {
          ip6_drop(p);
          ip_data_clear();
          return E_OK;
        }
        // The length byte counts 8-byte units beyond the first: a value of 1 means 16 bytes. The
        // whole header must lie in the first buffer, because it is read through h.
        uint16_t hlen = (uint16_t)((h[1] + 1) * 8);
        if (hlen > p->len) {
          ip6_drop(p);
          ip_data_clear();
          return E_OK;
        }
        if (nexth == IP6_NEXTH_ROUTING) {
          if (h[3] != 0) {  // segments left
            // Addresses take 16 bytes, two length units each, so an odd length cannot hold a whole
            // number of them. With no segments left, the header is stepped over whatever its type.
            if (h[1] & 1) {
              ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_FIELD, h + 1);
              ip_data_clear();
              return E_OK;
            }
            if (h[2] != 2 && h[2] != 3) {
              ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_FIELD, h + 2);
              ip_data_clear();
              return E_OK;
            }
          }
        } else if (ip6_process_options(p, h, hlen, nexth == IP6_NEXTH_HOPBYHOP, hlen_tot,
                                       ip6_addr_ismulticast(dest))) {
          ip_data_clear();
          return E_OK;
        }
        nexth = h[0];
        nexth_ptr = h;
        hlen_tot = (uint16_t)(hlen_tot + hlen);
        pbuf_remove_header(p, hlen);
        break;
      }
      case IP6_NEXTH_FRAGMENT: {
        if (p->len < IP6_FRAG_HLEN) {
          ip6_drop(p);
          ip_data_clear();
          return E_OK;
        }
        uint16_t field = ipstack_get16(h + 2);
        const uint8_t* cur_hdr = ip_data.current_ip6_header;
        // Fragments other than the last must carry a multiple of 8 data bytes. Testing the whole
        // payload length is enough, because the extension headers in it are multiples of 8
        // themselves. The error points at the Payload Length field.
        if ((field & IP6_FRAG_MORE_FLAG) && (IP6H_PLEN(cur_hdr) & 0x7) != 0) {
          ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_FIELD, cur_hdr + 4);
          ip_data_clear();
          return E_OK;
        }
        if ((field & IP6_FRAG_OFFSET_MASK) == 0 && !(field & IP6_FRAG_MORE_FLAG)) {
          // Atomic fragment: the header is skipped.
          nexth = h[0];
          nexth_ptr = h;
          hlen_tot = (uint16_t)(hlen_tot + IP6_FRAG_HLEN);
          pbuf_remove_header(p, IP6_FRAG_HLEN);
          break;
        }
        // ip6_reass reads this as the length of the headers in front of the Fragment header.
        ip_data.current_ip_header_tot_len = hlen_tot;
        p = ip6_reass(p);
        if (p == nullptr) {
          ip_data_clear();
          return E_OK;
        }
        // Start again on the reassembled datagram, after its fixed header.
        ip6hdr = (uint8_t*)p->payload;
        ip_data.current_ip6_header = ip6hdr;
        pbuf_remove_header(p, IP6_HLEN);
        hlen_tot = IP6_HLEN;
        nexth = IP6H_NEXTH(ip6hdr);
        nexth_ptr = ip6hdr + 6;
        first_header = true;
        // Skips the reset of first_header below, so a Hop-by-Hop header kept in front is accepted
        // again on the second walk.
        continue;
      }
      default:
        walking = false;
        break;
    }
    first_header = false;
  }

  ip_data.current_ip_header_tot_len = hlen_tot;
  switch (nexth) {
    case IP6_NEXTH_TCP:
      ipstack_stats.ip6_deliver_tcp++;
      tcp_input(p, inp);
      break;
    case IP6_NEXTH_ICMP6:
      ipstack_stats.ip6_deliver_icmp6++;
      icmp6_input(p, inp);
      break;
    case IP6_NEXTH_NONE:
      pbuf_free(p);
      break;
    default:
      if (!ip6_addr_ismulticast(dest) && IP6H_NEXTH(ip6hdr) != IP6_NEXTH_ICMP6) {
        ip6_param_problem_and_drop(p, hlen_tot, ICMP6_PP_HEADER, nexth_ptr);
      } else {
        ip6_drop(p);
      }
      break;
  }
  ip_data_clear();
  return E_OK;
}

err_t ip6_output_if(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t hl, uint8_t tc, uint8_t nexth,
                    netif* netif) {
  // An unspecified source is replaced here. A null source is left alone and is written as all
  // zeros by ip6_output_if_src.
  if (dest != nullptr && src != nullptr && ip_addr_isany(src)) {
    src = ip6_select_source_address(netif, dest);
    if (src == nullptr || ip_addr_isany(src)) return E_NOROUTE;
  }
  return ip6_output_if_src(p, src, dest, hl, tc, nexth, netif);
}

// Prepends the header in place, hence the demand for a single reference. A null dest means p
// already starts with a finished IPv6 header; then src, hl, tc and nexth are unused.
err_t ip6_output_if_src(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t hl, uint8_t tc, uint8_t nexth,
                        netif* netif) {
  IPSTACK_ASSERT("p->ref == 1", p->ref == 1);
  ipaddr dest_addr;
  if (dest != nullptr) {
    dest_addr = *dest;
    dest_addr.type = ADDR_V6;
    if (ip6_addr_has_scope(&dest_addr) && dest_addr.zone == IP6_NO_ZONE) dest_addr.zone = netif_get_index(netif);
    if (pbuf_add_header(p, IP6_HLEN)) return E_NOBUF;
    IPSTACK_ASSERT("check that first pbuf can hold struct ip6_hdr", p->len >= IP6_HLEN);
    uint8_t* h = (uint8_t*)p->payload;
    // The traffic class straddles two bytes: 0xB8 gives 0x6B and 0x80. The flow label stays 0.
    h[0] = (uint8_t)(0x60 | (tc >> 4));
    h[1] = (uint8_t)((tc & 0x0F) << 4);
    h[2] = 0;
    h[3] = 0;
    ipstack_put16(h + 4, (uint16_t)(p->tot_len - IP6_HLEN));
    h[6] = nexth;
    h[7] = hl;
    if (src != nullptr) {
      memcpy(h + 8, src->addr, 16);
    } else {
      memset(h + 8, 0, 16);
    }
    memcpy(h + 24, dest_addr.addr, 16);
  } else {
    if (p->len < IP6_HLEN) return E_NOBUF;
    dest_addr = IP6H_DEST((const uint8_t*)p->payload);
    if (ip6_addr_has_scope(&dest_addr)) dest_addr.zone = netif_get_index(netif);
  }
  return netif->output_ip6(netif, p, &dest_addr);
}

err_t ip6_output(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t hl, uint8_t tc, uint8_t nexth) {
  netif* n;
  if (dest != nullptr) {
    n = ip6_route(src, dest);
  } else {
    if (p->len < IP6_HLEN) return E_NOBUF;
    // These addresses have no zone, so with several interfaces a link-local destination is routed
    // by finding the holder of the source.
    ipaddr s = IP6H_SRC((const uint8_t*)p->payload), d = IP6H_DEST((const uint8_t*)p->payload);
    n = ip6_route(&s, &d);
  }
  if (n == nullptr) return E_NOROUTE;
  return ip6_output_if(p, src, dest, hl, tc, nexth, n);
}
