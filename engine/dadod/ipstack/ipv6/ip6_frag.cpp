/*
 * Collects IPv6 fragments until a datagram is complete and returns it as one packet without its
 * Fragment header. Each datagram has a record in a global list, and its fragments hang from it in
 * offset order, linked through bytes of their own buffers. ip6_reass runs during input and relies
 * on ip_data for addresses and header length. A shared buffer count caps what is held: the oldest
 * datagrams are evicted to make room, and ip6_reass_tmr expires those that stay incomplete.
 */
#include "ip6_frag.h"

#include "../ip.h"
#include "../mem.h"
#include "icmp6.h"
#include "ip6.h"

// New records go to the front, so the list runs from newest to oldest.
ip6_reassdata* ip6_reassdatagrams = nullptr;
uint16_t ip6_reass_pbufcount = 0;

// datagram_len is meaningful only while this flag is set.
#define IP6_REASS_FLAG_LASTFRAG 0x01
// orig_hdr then holds the bytes that the link overwrote in the offset-0 fragment.
#define IP6_REASS_FLAG_FIRST_HELD 0x02

// The link of a waiting fragment: 12 bytes over its Fragment header and the 4 bytes before it.
static const uint16_t kHelperLen = 12;
static const uint16_t kBorrowed = kHelperLen - IP6_FRAG_HLEN;

struct ip6_reass_helper {
  pbuf* next_pbuf;
  uint16_t start;
  uint16_t end;
};

// Copies bytewise because the payload may not be aligned for a pointer. p->payload must stand at
// the link, 4 bytes before the Fragment header.
static ip6_reass_helper helper_get(const pbuf* p) {
  ip6_reass_helper h;
  const uint8_t* b = (const uint8_t*)p->payload;
  memcpy(&h.next_pbuf, b, sizeof h.next_pbuf);
  memcpy(&h.start, b + 8, 2);
  memcpy(&h.end, b + 10, 2);
  return h;
}

static void helper_set(pbuf* p, const ip6_reass_helper& h) {
  uint8_t* b = (uint8_t*)p->payload;
  memcpy(b, &h.next_pbuf, sizeof h.next_pbuf);
  memcpy(b + 8, &h.start, 2);
  memcpy(b + 10, &h.end, 2);
}
static_assert(sizeof(pbuf*) + 4 <= kHelperLen, "helper must fit in 12 bytes");

// Releases the record alone; its buffers and their share of ip6_reass_pbufcount must be dealt with
// by the caller.
static void ip6_reass_unlink(ip6_reassdata* ipr) {
  if (ip6_reassdatagrams == ipr) {
    ip6_reassdatagrams = ipr->next;
  } else {
    ip6_reassdata* prev = ip6_reassdatagrams;
    while (prev != nullptr && prev->next != ipr) prev = prev->next;
    IPSTACK_ASSERT("sanity check linked list", prev != nullptr);
    prev->next = ipr->next;
  }
  memp_free(MEMP_IP6_REASSDATA, ipr);
}

// Frees a datagram; when its first fragment is held and send_icmp is set, the sender learns of the expiry.
static int ip6_reass_free_complete_datagram(ip6_reassdata* ipr, bool send_icmp) {
  int pbufs_freed = 0;
  pbuf* p = ipr->p;
  if (p != nullptr && (ipr->flags & IP6_REASS_FLAG_FIRST_HELD) && helper_get(p).start == 0) {
    // Read before the next line puts the original bytes back over the link.
    pbuf* next = helper_get(p).next_pbuf;
    memcpy(p->payload, ipr->orig_hdr, kHelperLen);
    // With 40 bytes of headers the link sits at byte 36, so stepping back 36 reaches the IPv6
    // header that the error must quote.
    IPSTACK_ASSERT("ip6_reass_free: moving p->payload to ip6 header failed\n",
                   pbuf_header_force(p, (int16_t)(ipr->unfrag_len - kBorrowed)) == 0);
    if (send_icmp) icmp6_time_exceeded_with_addrs(p, ICMP6_TE_FRAG, &ipr->src, &ipr->dest);
    int clen = pbuf_clen(p);
    IPSTACK_ASSERT("pbufs_freed + clen <= 0xffff", pbufs_freed + clen <= 0xFFFF);
    pbufs_freed += clen;
    pbuf_free(p);
    p = next;
  }
  while (p != nullptr) {
    pbuf* next = helper_get(p).next_pbuf;
    int clen = pbuf_clen(p);
    IPSTACK_ASSERT("pbufs_freed + clen <= 0xffff", pbufs_freed + clen <= 0xFFFF);
    pbufs_freed += clen;
    pbuf_free(p);
    p = next;
  }
  ip6_reass_unlink(ipr);
  IPSTACK_ASSERT("ip_reass_pbufcount >= clen", ip6_reass_pbufcount >= pbufs_freed);
  ip6_reass_pbufcount = (uint16_t)(ip6_reass_pbufcount - pbufs_freed);
  return pbufs_freed;
}

// Frees at least one datagram if there is one besides own, then goes on until pbufs_needed more
// buffers fit. own is spared because the caller is still adding to it.
static void ip6_reass_remove_oldest_datagram(ip6_reassdata* own, int pbufs_needed) {
  for (;;) {
    ip6_reassdata* oldest = nullptr;
    for (ip6_reassdata* r = ip6_reassdatagrams; r != nullptr; r = r->next) {
      if (r == own) continue;
      // Timers count down, so the smallest is the oldest. On a tie, <= takes the later list entry,
      // which was added earlier.
      if (oldest == nullptr || r->timer <= oldest->timer) oldest = r;
    }
    if (oldest == nullptr) return;
    ip6_reass_free_complete_datagram(oldest, true);
    ipstack_stats.ip6_reass_evicted++;
    if (ip6_reass_pbufcount + pbufs_needed <= IP_REASS_MAX_PBUFS) return;
  }
}

static void ip6_reass_drop(pbuf* p) {
  ipstack_stats.ip6_reass_drop++;
  pbuf_free(p);
}

// Takes over p, positioned at its Fragment header. Returns nullptr while fragments are missing or
// when p is refused, otherwise the whole datagram positioned at its IPv6 header.
pbuf* ip6_reass(pbuf* p) {
  IPSTACK_ASSERT("IPv6 fragment header does not fit in first pbuf", p->len >= IP6_FRAG_HLEN);
  uint16_t unfrag_len = ip_data.current_ip_header_tot_len;
  IPSTACK_ASSERT("not a valid pbuf (ip6_input check missing?)", unfrag_len >= IP6_HLEN);
  const uint8_t* ip6hdr = ip_data.current_ip6_header;
  const uint8_t* frag = (const uint8_t*)p->payload;
  uint32_t ext_before = (uint32_t)unfrag_len - IP6_HLEN;
  uint32_t plen = IP6H_PLEN(ip6hdr);
  if (plen < ext_before + IP6_FRAG_HLEN) {
    ip6_reass_drop(p);
    return nullptr;
  }
  // A payload length of 1456 with no other extension headers leaves 1448 data bytes.
  uint32_t len = plen - ext_before - IP6_FRAG_HLEN;
  uint16_t field = ipstack_get16(frag + 2);
  uint32_t start = field & IP6_FRAG_OFFSET_MASK;
  uint32_t end = start + len;
  bool more = (field & IP6_FRAG_MORE_FLAG) != 0;
  // Ends are stored in 16 bits: offset 65528 with 8 bytes would end at 65536 and is refused.
  if (end > 0xFFFF) {
    ip6_reass_drop(p);
    return nullptr;
  }
  uint32_t id = ipstack_get32(frag + 4);

  ip6_reassdata* ipr = nullptr;
  for (ip6_reassdata* r = ip6_reassdatagrams; r != nullptr; r = r->next) {
    if (r->identification == id && ip6_addr_cmp_zone_and_addr(&r->src, &ip_data.current_iphdr_src) &&
        ip6_addr_cmp_zone_and_addr(&r->dest, &ip_data.current_iphdr_dest)) {
      ipr = r;
      break;
    }
  }
  int clen = pbuf_clen(p);
  bool created = false;
  if (ipr == nullptr) {
    ipr = (ip6_reassdata*)memp_malloc(MEMP_IP6_REASSDATA);
    if (ipr == nullptr) {
      ip6_reass_remove_oldest_datagram(nullptr, clen);
      ipr = (ip6_reassdata*)memp_malloc(MEMP_IP6_REASSDATA);
    }
    if (ipr == nullptr) {
      ip6_reass_drop(p);
      return nullptr;
    }
    memset(ipr, 0, sizeof *ipr);
    ipr->timer = IP6_REASS_MAXAGE;
    ipr->next = ip6_reassdatagrams;
    ip6_reassdatagrams = ipr;
    ipr->unfrag_len = unfrag_len;
    ipr->src = ip_data.current_iphdr_src;
    ipr->dest = ip_data.current_iphdr_dest;
    ipr->identification = id;
    ipr->nexth = frag[0];
    created = true;
  }

  bool refuse = false;
  if (ip6_reass_pbufcount + clen > IP_REASS_MAX_PBUFS) {
    ip6_reass_remove_oldest_datagram(ipr, clen);
    if (ip6_reass_pbufcount + clen > IP_REASS_MAX_PBUFS) refuse = true;
  }
  // Once the end is known nothing may lie beyond it and no other end may be claimed; a last fragment
  // must not cut off data already held.
  if (!refuse && (ipr->flags & IP6_REASS_FLAG_LASTFRAG)) {
    if (end > ipr->datagram_len || (!more && end != ipr->datagram_len)) refuse = true;
  } else if (!refuse && !more) {
    for (pbuf* q = ipr->p; q != nullptr; q = helper_get(q).next_pbuf) {
      if (helper_get(q).end > end) refuse = true;
    }
  }
  pbuf* prev = nullptr;
  pbuf* q = ipr->p;
  if (!refuse) {
    // Finds the neighbours prev and q of the new fragment. Overlaps and duplicates are refused and
    // what is held stays: after 0-1448, a fragment starting at 1440 is dropped, while one at 1448
    // moves on. The test for equal starts also catches a held fragment of zero length.
    for (; q != nullptr; prev = q, q = helper_get(q).next_pbuf) {
      ip6_reass_helper qh = helper_get(q);
      if (start < qh.start) {
        if (end > qh.start) refuse = true;
        break;
      }
      if (start == qh.start || start < qh.end) {
        refuse = true;
        break;
      }
    }
  }
  if (refuse) {
    ip6_reass_drop(p);
    // A record made for this fragment would otherwise linger empty until its timer ran out.
    if (created) ip6_reass_unlink(ipr);
    return nullptr;
  }

  // Room for the link: 4 bytes in front of the Fragment header (they were part of the headers before).
  IPSTACK_ASSERT("no room for struct ip6_reass_helper", pbuf_header_force(p, (int16_t)kBorrowed) == 0);
  ip6_reass_pbufcount = (uint16_t)(ip6_reass_pbufcount + clen);
  if (start == 0) {
    ipr->unfrag_len = unfrag_len;
    // Must happen before helper_set overwrites these 12 bytes.
    memcpy(ipr->orig_hdr, p->payload, kHelperLen);
    ipr->flags |= IP6_REASS_FLAG_FIRST_HELD;
  }
  ip6_reass_helper nh = {q, (uint16_t)start, (uint16_t)end};
  helper_set(p, nh);
  if (prev == nullptr) {
    ipr->p = p;
  } else {
    ip6_reass_helper ph = helper_get(prev);
    ph.next_pbuf = p;
    helper_set(prev, ph);
  }
  if (!more) {
    ipr->flags |= IP6_REASS_FLAG_LASTFRAG;
    ipr->datagram_len = (uint16_t)end;
  }
  if (!(ipr->flags & IP6_REASS_FLAG_LASTFRAG)) return nullptr;
  // Complete means no gap from 0 to the known end: 0-1448 and 1448-2000 bring expect to 2000,
  // which must equal datagram_len.
  uint32_t expect = 0;
  for (pbuf* r = ipr->p; r != nullptr; r = helper_get(r).next_pbuf) {
    ip6_reass_helper rh = helper_get(r);
    if (rh.start != expect) return nullptr;
    expect = rh.end;
  }
  if (expect != ipr->datagram_len) return nullptr;

  // The whole datagram, with the headers kept in front of the Fragment header, must fit one packet.
  uint32_t kept_ext = (uint32_t)ipr->unfrag_len - IP6_HLEN;
  if ((uint32_t)ipr->unfrag_len + ipr->datagram_len > 0xFFFF) {
    ip6_reass_free_complete_datagram(ipr, false);
    ipstack_stats.ip6_reass_drop++;
    return nullptr;
  }

  pbuf* first = ipr->p;
  pbuf* r = helper_get(first).next_pbuf;
  while (r != nullptr) {
    // Fetch the link before it is stripped; the later fragments then contribute data alone.
    pbuf* next = helper_get(r).next_pbuf;
    pbuf_remove_header(r, kHelperLen);
    pbuf_cat(first, r);
    r = next;
  }
  // Restore the borrowed bytes, then slide the headers in front of the Fragment header over it.
  uint8_t* b = (uint8_t*)first->payload;
  memcpy(b, ipr->orig_hdr, kBorrowed);
  uint8_t* old_hdr = b + kBorrowed - ipr->unfrag_len;
  // The ranges overlap, hence memmove. With 40 header bytes, they move from 0-39 to 8-47 and meet
  // the data at 48; the packet then starts at byte 8.
  memmove(old_hdr + IP6_FRAG_HLEN, old_hdr, ipr->unfrag_len);
  pbuf_remove_header(first, kHelperLen);
  IPSTACK_ASSERT("ip6_reass: moving p->payload to ip6 header failed\n",
                 pbuf_header_force(first, (int16_t)ipr->unfrag_len) == 0);
  uint8_t* hdr = (uint8_t*)first->payload;
  ipstack_put16(hdr + 4, (uint16_t)(ipr->datagram_len + kept_ext));
  // The header that named the Fragment header now names what followed it.
  uint8_t* nexth_byte = hdr + 6;
  uint32_t pos = IP6_HLEN;
  // Hops from one Next Header byte to the next. With one 8-byte extension header it goes from byte
  // 6 to byte 40, which names the Fragment header.
  while (*nexth_byte != IP6_NEXTH_FRAGMENT && pos < ipr->unfrag_len) {
    nexth_byte = hdr + pos;
    pos += (uint32_t)(hdr[pos + 1] + 1) * 8;
  }
  *nexth_byte = ipr->nexth;

  // The buffers now belong to the caller and no longer count against the limit.
  uint16_t total_clen = pbuf_clen(first);
  ip6_reass_unlink(ipr);
  IPSTACK_ASSERT("ip6_reass_pbufcount >= clen", ip6_reass_pbufcount >= total_clen);
  ip6_reass_pbufcount = (uint16_t)(ip6_reass_pbufcount - total_clen);
  ipstack_stats.ip6_reassembled++;
  return first;
}

void ip6_reass_tmr(void) {
  ip6_reassdata* r = ip6_reassdatagrams;
  while (r != nullptr) {
    // Saved first, because expiry releases r.
    ip6_reassdata* next = r->next;
    // A record expires on the call that finds 0: a maximum age of 3 survives three calls and goes
    // on the fourth.
    if (r->timer > 0) {
      r->timer--;
    } else {
      ipstack_stats.ip6_reass_timeout++;
      ip6_reass_free_complete_datagram(r, true);
    }
    r = next;
  }
}
