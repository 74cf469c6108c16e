/*
 * Carries received IPv4 packets from header checks to ICMP or TCP, and sends packets through a
 * given or routed interface. Input chooses an accepting interface, joins fragments, then fills the
 * shared ip_data record, which the handlers read during the call and which is cleared afterwards.
 * Output prepends a header or, for a null destination, uses the one already in the packet, and
 * fragments what exceeds the MTU. Input takes over its buffer, while output leaves freeing to the
 * caller.
 */
#include "ip4.h"

#include "../inet_chksum.h"
#include "../ip.h"
#include "../ip_internal.h"
#include "icmp.h"
#include "ip4_frag.h"

uint16_t ip_id = 0;

uint8_t ip4_addr_isbroadcast_u32(uint32_t addr, const netif* netif) {
  if (addr == 0xFFFFFFFFu || addr == 0) return 1;
  if (netif == nullptr || !(netif->flags & NETIF_FLAG_BROADCAST)) return 0;
  uint32_t own = ip4_addr_get_u32(&netif->ip_addr);
  uint32_t mask = ip4_addr_get_u32(&netif->netmask);
  if (addr == own) return 0;
  if ((addr & mask) == (own & mask) && (addr & ~mask) == (0xFFFFFFFFu & ~mask)) return 1;
  return 0;
}

uint8_t ip4_addr_netmask_valid(uint32_t netmask) {
  ipaddr a = ipaddr_v4_u32(netmask);
  uint32_t host = ip4_addr_host(&a);
  uint32_t inverted = ~host;
  // A valid mask's inverse is a run of low one bits: adding one makes it a power of two.
  return (inverted & (inverted + 1)) == 0 ? 1 : 0;
}

// The first match in list order wins, not the longest prefix; the default interface is tried only
// after the whole list.
netif* ip4_route(const ipaddr* dest) {
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    if (!netif_is_up(n) || !netif_is_link_up(n) || ip_addr_isany(&n->ip_addr)) continue;
    uint32_t d = ip4_addr_get_u32(dest), own = ip4_addr_get_u32(&n->ip_addr), mask = ip4_addr_get_u32(&n->netmask);
    if ((d & mask) == (own & mask)) return n;
    // Without broadcast, the peer may lie outside the own subnet, so its address is matched
    // through gw.
    if (!(n->flags & NETIF_FLAG_BROADCAST) && d == ip4_addr_get_u32(&n->gw)) return n;
  }
  if (netif_default != nullptr && netif_is_up(netif_default) && netif_is_link_up(netif_default)) {
    return netif_default;
  }
  return nullptr;
}

// Whether an interface takes a packet for this destination.
static bool ip4_input_accept(netif* n, const ipaddr* dest) {
  // An interface without an address accepts nothing here, not even broadcasts.
  if (!netif_is_up(n) || ip_addr_isany(&n->ip_addr)) return false;
  return memcmp(dest->addr, n->ip_addr.addr, 4) == 0 || ip4_addr_isbroadcast(dest, n);
}

static void ip4_drop(pbuf* p) {
  ipstack_stats.ip4_drop++;
  pbuf_free(p);
}

err_t ip4_input(pbuf* p, netif* inp) {
  ipstack_stats.ip4_recv++;
  // Nothing of the header is read before the first buffer is known to hold its fixed part.
  if (p->len < IP_HLEN) {
    ip4_drop(p);
    return E_OK;
  }
  const uint8_t* iphdr = (const uint8_t*)p->payload;
  if (IPH_V(iphdr) != 4) {
    ip4_drop(p);
    return E_OK;
  }
  uint16_t iphdr_hlen = IPH_HL_BYTES(iphdr);
  uint16_t iphdr_len = IPH_LEN(iphdr);
  if (iphdr_len < p->tot_len) pbuf_realloc(p, iphdr_len);  // link padding
  // Trimming has removed any excess, so a length still different from tot_len means a truncated
  // packet. The whole header, options included, must lie in the first buffer because the checksum
  // reads it as one block.
  if (iphdr_hlen < IP_HLEN || iphdr_hlen > p->len || iphdr_len > p->tot_len || iphdr_len < iphdr_hlen) {
    ip4_drop(p);
    return E_OK;
  }
  // Summing a header together with its stored checksum gives 0 when it is intact.
  if (inet_chksum(iphdr, iphdr_hlen) != 0) {
    ip4_drop(p);
    return E_OK;
  }

  // The addresses are copied, so dest and src stay usable after reassembly overwrites header
  // memory with its own links.
  ip_data.current_iphdr_src = IPH_SRC(iphdr);
  ip_data.current_iphdr_dest = IPH_DEST(iphdr);
  const ipaddr* dest = &ip_data.current_iphdr_dest;
  const ipaddr* src = &ip_data.current_iphdr_src;

  netif* accepted = nullptr;
  if (ip4_addr_ismulticast(dest)) {
    if (netif_is_up(inp) && !ip_addr_isany(&inp->ip_addr)) accepted = inp;
  } else if (ip4_input_accept(inp, dest)) {
    accepted = inp;
  } else if (!ip4_addr_isloopback(dest)) {
    for (netif* n = netif_list; n != nullptr; n = n->next) {
      if (n != inp && ip4_input_accept(n, dest)) {
        accepted = n;
        break;
      }
    }
  }

  if (ip4_addr_isbroadcast(src, inp) || ip4_addr_ismulticast(src)) {
    ip4_drop(p);
    ip_data_clear();
    return E_OK;
  }

  if (accepted == nullptr) {
    // The pretend-TCP interface takes every TCP segment, whatever it was addressed to.
    if (netif_is_pretend_tcp(inp) && IPH_PROTO(iphdr) == IP_PROTO_TCP) {
      accepted = inp;
    } else {
      ip4_drop(p);
      ip_data_clear();
      return E_OK;
    }
  }

  // Either a nonzero offset or MF marks a fragment; DF alone (0x4000) does not.
  if ((IPH_OFFSET(iphdr) & (IP_OFFMASK | IP_MF)) != 0) {
    // Reassembly takes over p: null means it was held or dropped. A completed datagram may start
    // in another buffer, so the header is read again.
    p = ip4_reass(p);
    if (p == nullptr) {
      ip_data_clear();
      return E_OK;
    }
    iphdr = (const uint8_t*)p->payload;
    iphdr_hlen = IPH_HL_BYTES(iphdr);
  }

  ip_data.current_netif = accepted;
  ip_data.current_input_netif = inp;
  ip_data.current_ip4_header = iphdr;
  ip_data.current_ip_header_tot_len = iphdr_hlen;
  // Only the payload position moves; the header bytes stay readable through iphdr.
  pbuf_remove_header(p, iphdr_hlen);

  switch (IPH_PROTO(iphdr)) {
    case IP_PROTO_ICMP:
      ipstack_stats.ip4_deliver_icmp++;
      icmp_input(p, inp);
      break;
    case IP_PROTO_TCP:
      ipstack_stats.ip4_deliver_tcp++;
      tcp_input(p, inp);
      break;
    default:
      if (!ip4_addr_isbroadcast(dest, accepted) && !ip4_addr_ismulticast(dest)) {
        // The ICMP error quotes the datagram from its IP header, so the position goes back first.
        pbuf_header_force(p, (int16_t)iphdr_hlen);
        ipstack_stats.ip4_proto_unreach++;
        icmp_dest_unreach(p, ICMP_DUR_PROTO);
      } else {
        ipstack_stats.ip4_drop++;
      }
      pbuf_free(p);
      break;
  }
  ip_data_clear();
  return E_OK;
}

err_t ip4_output_if(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                    netif* netif) {
  // With a null dest the header already holds its source, so none is filled in.
  if (dest != nullptr && (src == nullptr || ip_addr_isany(src))) src = &netif->ip_addr;
  return ip4_output_if_src(p, src, dest, ttl, tos, proto, netif);
}

err_t ip4_output_if_src(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                        netif* netif) {
  // The header is written in front of the payload and moves its start, so nobody else may hold
  // this buffer.
  IPSTACK_ASSERT("p->ref == 1", p->ref == 1);
  ipaddr dest_addr;
  if (dest != nullptr) {
    if (pbuf_add_header(p, IP_HLEN)) return E_NOBUF;
    IPSTACK_ASSERT("check that first pbuf can hold struct ip_hdr", p->len >= IP_HLEN);
    uint8_t* h = (uint8_t*)p->payload;
    h[0] = 0x45;
    h[1] = tos;
    ipstack_put16(h + 2, p->tot_len);
    ipstack_put16(h + 4, ip_id);
    ip_id++;
    ipstack_put16(h + 6, 0);
    h[8] = ttl;
    h[9] = proto;
    ipstack_put16(h + 10, 0);
    if (src != nullptr) {
      memcpy(h + 12, src->addr, 4);
    } else {
      memset(h + 12, 0, 4);
    }
    memcpy(h + 16, dest->addr, 4);
    ipstack_put16(h + 10, inet_chksum(h, IP_HLEN));
    dest_addr = *dest;
  } else {
    // The header is already complete: src, ttl, tos and proto are ignored, and only the
    // destination is read, for the link layer.
    if (p->len < IP_HLEN) return E_NOBUF;
    dest_addr = IPH_DEST((const uint8_t*)p->payload);
  }
  // An MTU of 0 means no limit.
  if (netif->mtu != 0 && p->tot_len > netif->mtu) return ip4_frag(p, netif, &dest_addr);
  if (netif->output == nullptr) return E_NETIF;
  return netif->output(netif, p, &dest_addr);
}

err_t ip4_output(pbuf* p, const ipaddr* src, const ipaddr* dest, uint8_t ttl, uint8_t tos, uint8_t proto) {
  netif* n = ip4_route(dest);
  if (n == nullptr) return E_NOROUTE;
  return ip4_output_if(p, src, dest, ttl, tos, proto, n);
}
