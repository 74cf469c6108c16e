/*
 * Validates received ICMPv6 messages, passes neighbour discovery on, answers echo requests and
 * builds error messages for the rest of the stack. Received addresses come from the shared
 * ip_data, which must be filled in before icmp6_input runs. The error senders funnel into one
 * builder: those for the current packet take interface and address from ip_data, while the
 * with_addrs variant finds its own route. Errors leave the offending packet to their caller,
 * whereas icmp6_input consumes its buffer.
 */
#include "icmp6.h"

#include "../inet_chksum.h"
#include "../ip.h"
#include "ip6.h"
#include "nd6.h"

static void icmp6_drop(pbuf* p) {
  ipstack_stats.icmp6_drop++;
  pbuf_free(p);
}

void icmp6_input(pbuf* p, netif* inp) {
  const ipaddr* src = &ip_data.current_iphdr_src;
  const ipaddr* dest = &ip_data.current_iphdr_dest;
  // Summing over a message with its checksum field included gives 0 when it is intact. The length
  // test comes first so that the 8 header bytes exist.
  if (p->tot_len < ICMP6_HLEN || ip6_chksum_pseudo(p, IP6_NEXTH_ICMP6, p->tot_len, src, dest) != 0) {
    icmp6_drop(p);
    return;
  }
  uint8_t type = pbuf_get_at(p, 0);
  switch (type) {
    case ICMP6_TYPE_PTB:
    case ICMP6_TYPE_RA:
    case ICMP6_TYPE_NS:
    case ICMP6_TYPE_NA:
    case ICMP6_TYPE_RD:
      // nd6_input takes over p, so it is not freed on this path.
      nd6_input(p, inp);
      return;
    case ICMP6_TYPE_RS:
      pbuf_free(p);
      return;
    case ICMP6_TYPE_EREQ: {
      if (ip6_addr_ismulticast(dest)) {
        icmp6_drop(p);
        return;
      }
      pbuf* r = pbuf_alloc(PBUF_IP, p->tot_len, PBUF_RAM);
      if (r == nullptr) {
        icmp6_drop(p);
        return;
      }
      pbuf_copy(r, p);
      uint8_t* msg = (uint8_t*)r->payload;
      msg[0] = ICMP6_TYPE_EREP;
      // The copy still holds the request's checksum, and the field must be 0 while the new sum is
      // taken.
      ipstack_put16(msg + 2, 0);
      ipaddr reply_src = *dest, reply_dest = *src;
      ipstack_put16(msg + 2, ip6_chksum_pseudo(r, IP6_NEXTH_ICMP6, r->tot_len, &reply_src, &reply_dest));
      ipstack_stats.icmp6_echo_reply++;
      ip6_output_if(r, &reply_src, &reply_dest, IP_DEFAULT_TTL, 0, IP6_NEXTH_ICMP6, inp);
      pbuf_free(r);
      pbuf_free(p);
      return;
    }
    default:
      icmp6_drop(p);
      return;
  }
}

// Builds an error message quoting the invoking packet (p positioned at its IPv6 header). The quote is
// 48 bytes; a shorter packet is quoted as far as it goes and the rest is zero.
static void icmp6_send_response_with_addrs_and_netif(pbuf* p, uint8_t code, uint32_t data, uint8_t type,
                                                     const ipaddr* reply_src, const ipaddr* reply_dest,
                                                     netif* netif) {
  const uint16_t quote_len = IP6_HLEN + 8;
  pbuf* q = pbuf_alloc(PBUF_IP, ICMP6_HLEN + quote_len, PBUF_RAM);
  if (q == nullptr) return;
  IPSTACK_ASSERT("check that first pbuf can hold icmp 6message", q->len >= ICMP6_HLEN + quote_len);
  uint8_t* msg = (uint8_t*)q->payload;
  // This also zeroes the checksum field, which must be 0 when the finished message is summed
  // below.
  memset(msg, 0, ICMP6_HLEN + quote_len);
  msg[0] = type;
  msg[1] = code;
  ipstack_put32(msg + 4, data);
  pbuf_copy_partial(p, msg + ICMP6_HLEN, quote_len, 0);
  ipstack_put16(msg + 2, ip6_chksum_pseudo(q, IP6_NEXTH_ICMP6, q->tot_len, reply_src, reply_dest));
  ipstack_stats.icmp6_err_sent++;
  ip6_output_if(q, reply_src, reply_dest, IP_DEFAULT_TTL, 0, IP6_NEXTH_ICMP6, netif);
  pbuf_free(q);
}

// Error about the packet being delivered now: to its source, through the interface that accepted it.
static void icmp6_send_response(pbuf* p, uint8_t code, uint32_t data, uint8_t type) {
  netif* n = ip_data.current_netif;
  IPSTACK_ASSERT("icmpv6 packet not a direct response", n != nullptr);
  const ipaddr* reply_dest = &ip_data.current_iphdr_src;
  const ipaddr* reply_src = ip6_select_source_address(n, reply_dest);
  // With no valid address on the interface, no error goes out.
  if (reply_src == nullptr) return;
  icmp6_send_response_with_addrs_and_netif(p, code, data, type, reply_src, reply_dest, n);
}

void icmp6_dest_unreach(pbuf* p, uint8_t code) { icmp6_send_response(p, code, 0, ICMP6_TYPE_DUR); }

void icmp6_packet_too_big(pbuf* p, uint32_t mtu) { icmp6_send_response(p, 0, mtu, ICMP6_TYPE_PTB); }

void icmp6_time_exceeded(pbuf* p, uint8_t code) { icmp6_send_response(p, code, 0, ICMP6_TYPE_TE); }

void icmp6_time_exceeded_with_addrs(pbuf* p, uint8_t code, const ipaddr* src_addr, const ipaddr* dest_addr) {
  IPSTACK_ASSERT("must provide both source and destination", src_addr != nullptr && dest_addr != nullptr);
  // The packet is no longer current: answer from its destination to its source.
  netif* n = ip6_route(dest_addr, src_addr);
  // No usable route back to the sender means no message; the caller still owns p.
  if (n == nullptr) return;
  icmp6_send_response_with_addrs_and_netif(p, code, 0, ICMP6_TYPE_TE, dest_addr, src_addr, n);
}

void icmp6_param_problem(pbuf* p, uint8_t code, const void* pointer) {
  // Counted from the IPv6 header, so a pointer to the Payload Length field gives 4. p must already
  // be moved back to that header.
  uint32_t offset = (uint32_t)((const uint8_t*)pointer - (const uint8_t*)p->payload);
  icmp6_send_response(p, code, offset, ICMP6_TYPE_PP);
}
