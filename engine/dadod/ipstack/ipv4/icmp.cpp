#include "icmp.h"

#include "../inet_chksum.h"
#include "../ip.h"
#include "ip4.h"

static void icmp_drop(pbuf* p) {
  ipstack_stats.icmp_drop++;
  pbuf_free(p);
}

void icmp_input(pbuf* p, netif* inp) {
  uint16_t hlen = ip_data.current_ip_header_tot_len;
  if (hlen < IP_HLEN || p->len < 4) {
    icmp_drop(p);
    return;
  }
  uint8_t type = ((const uint8_t*)p->payload)[0];
  if (type == ICMP_ER) {
    pbuf_free(p);
    return;
  }
  if (type != ICMP_ECHO) {
    icmp_drop(p);
    return;
  }
  const ipaddr* dest = &ip_data.current_iphdr_dest;
  // No replies to broadcast or multicast pings.
  if (ip4_addr_ismulticast(dest) || ip4_addr_isbroadcast(dest, ip_data.current_netif)) {
    icmp_drop(p);
    return;
  }
  if (p->tot_len < ICMP_HLEN || inet_chksum_pbuf(p) != 0) {
    icmp_drop(p);
    return;
  }

  // Answer in the request's own buffer when there is room for the IP and link headers in front of it;
  // otherwise copy header and message into a new contiguous buffer.
  if (pbuf_add_header(p, (size_t)hlen + PBUF_LINK_HLEN) == 0) {
    IPSTACK_ASSERT("icmp_input: restoring original p->payload failed\n", pbuf_remove_header(p, PBUF_LINK_HLEN) == 0);
  } else {
    uint32_t alloc_len = (uint32_t)hlen + p->tot_len;
    if (alloc_len > 0xFFFF) {
      icmp_drop(p);
      return;
    }
    pbuf* r = pbuf_alloc(PBUF_LINK, (uint16_t)alloc_len, PBUF_RAM);
    if (r == nullptr || r->len < hlen + ICMP_HLEN) {
      if (r != nullptr) pbuf_free(r);
      icmp_drop(p);
      return;
    }
    memcpy(r->payload, ip_data.current_ip4_header, hlen);
    pbuf_copy_partial(p, (uint8_t*)r->payload + hlen, p->tot_len, 0);
    pbuf_free(p);
    p = r;
  }

  uint8_t* iphdr = (uint8_t*)p->payload;
  uint8_t* icmp = iphdr + hlen;
  // Source and destination swap: the reply comes from the address that was pinged.
  memcpy(iphdr + 12, ip_data.current_iphdr_dest.addr, 4);
  memcpy(iphdr + 16, ip_data.current_iphdr_src.addr, 4);
  icmp[0] = ICMP_ER;
  // Incremental update for the type change 8 -> 0: add 0x0800 in one's complement.
  uint32_t cs = (uint32_t)ipstack_get16(icmp + 2) + 0x0800u;
  if (cs > 0xFFFF) cs = (cs & 0xFFFF) + 1;
  ipstack_put16(icmp + 2, (uint16_t)cs);
  iphdr[8] = IP_DEFAULT_TTL;
  ipstack_put16(iphdr + 10, 0);
  ipstack_put16(iphdr + 10, inet_chksum(iphdr, hlen));

  ipstack_stats.icmp_echo_reply++;
  ip4_output_if_src(p, nullptr, nullptr, IP_DEFAULT_TTL, 0, IP_PROTO_ICMP, inp);
  pbuf_free(p);
}

// Builds and sends an error message about the datagram p (positioned at its IP header). The message
// quotes the first 28 bytes of the datagram; a shorter datagram is quoted as far as it goes and the
// rest of the quote is zero, so no bytes beyond the packet are ever sent.
static void icmp_send_response(pbuf* p, uint8_t type, uint8_t code) {
  const uint16_t quote_len = IP_HLEN + ICMP_DEST_UNREACH_DATASIZE;
  pbuf* q = pbuf_alloc(PBUF_IP, ICMP_HLEN + quote_len, PBUF_RAM);
  if (q == nullptr) return;
  IPSTACK_ASSERT("check that first pbuf can hold icmp message", q->len >= ICMP_HLEN + quote_len);
  uint8_t* msg = (uint8_t*)q->payload;
  memset(msg, 0, ICMP_HLEN + quote_len);
  msg[0] = type;
  msg[1] = code;
  pbuf_copy_partial(p, msg + ICMP_HLEN, quote_len, 0);
  ipaddr to = IPH_SRC(msg + ICMP_HLEN);
  netif* n = ip4_route(&to);
  if (n != nullptr) {
    ipstack_put16(msg + 2, inet_chksum(msg, ICMP_HLEN + quote_len));
    ipstack_stats.icmp_err_sent++;
    ip4_output_if(q, nullptr, &to, IP_DEFAULT_TTL, 0, IP_PROTO_ICMP, n);
  }
  pbuf_free(q);
}

void icmp_dest_unreach(pbuf* p, uint8_t code) { icmp_send_response(p, ICMP_DUR, code); }

void icmp_time_exceeded(pbuf* p, uint8_t code) { icmp_send_response(p, ICMP_TE, code); }
