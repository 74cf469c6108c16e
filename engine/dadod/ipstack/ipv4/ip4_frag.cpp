#include "ip4_frag.h"

#include "../inet_chksum.h"
#include "../ip.h"
#include "../mem.h"
#include "icmp.h"

ip_reassdata* reassdatagrams = nullptr;
uint16_t ip_reass_pbufcount = 0;

// Largest end offset of fragment data, so that the reassembled datagram fits 65535 bytes with its header.
static const uint32_t kIpReassMaxEnd = 0xFFFF - IP_HLEN;

// While a fragment waits, its own IPv4 header (kept once in the record) holds the link to the next
// fragment and the fragment's data range.
struct ip_reass_helper {
  pbuf* next_pbuf;
  uint16_t start;
  uint16_t end;
};
static_assert(sizeof(ip_reass_helper) <= IP_HLEN, "helper must fit over the IPv4 header");

static ip_reass_helper helper_get(const pbuf* p) {
  ip_reass_helper h;
  memcpy(&h, p->payload, sizeof h);
  return h;
}
static void helper_set(pbuf* p, const ip_reass_helper& h) { memcpy(p->payload, &h, sizeof h); }

static bool ip_reass_match(const ip_reassdata* ipr, const uint8_t* fraghdr) {
  return memcmp(ipr->iphdr + 12, fraghdr + 12, 8) == 0 && IPH_ID(ipr->iphdr) == IPH_ID(fraghdr);
}

static void ip_reass_dequeue_datagram(ip_reassdata* ipr, ip_reassdata* prev) {
  if (reassdatagrams == ipr) {
    reassdatagrams = ipr->next;
  } else {
    IPSTACK_ASSERT("sanity check linked list", prev != nullptr);
    IPSTACK_ASSERT("prev->next == ipr", prev->next == ipr);
    prev->next = ipr->next;
  }
  memp_free(MEMP_REASSDATA, ipr);
}

// Frees a datagram under reassembly; when its first fragment is held, the sender learns of the expiry.
static int ip_reass_free_complete_datagram(ip_reassdata* ipr, ip_reassdata* prev) {
  IPSTACK_ASSERT("prev != ipr", prev != ipr);
  if (prev != nullptr) IPSTACK_ASSERT("prev->next == ipr", prev->next == ipr);
  int pbufs_freed = 0;
  pbuf* p = ipr->p;
  if (p != nullptr && helper_get(p).start == 0) {
    ip_reass_helper h = helper_get(p);
    ipr->p = h.next_pbuf;
    memcpy(p->payload, ipr->iphdr, IP_HLEN);
    icmp_time_exceeded(p, ICMP_TE_FRAG);
    pbufs_freed += pbuf_clen(p);
    pbuf_free(p);
  }
  p = ipr->p;
  while (p != nullptr) {
    pbuf* next = helper_get(p).next_pbuf;
    pbufs_freed += pbuf_clen(p);
    pbuf_free(p);
    p = next;
  }
  ip_reass_dequeue_datagram(ipr, prev);
  IPSTACK_ASSERT("ip_reass_pbufcount >= pbufs_freed", ip_reass_pbufcount >= pbufs_freed);
  ip_reass_pbufcount = (uint16_t)(ip_reass_pbufcount - pbufs_freed);
  return pbufs_freed;
}

// Frees the oldest datagrams other than the fragment's own until enough buffers are free.
static int ip_reass_remove_oldest_datagram(const uint8_t* fraghdr, int pbufs_needed) {
  int pbufs_freed = 0, other_datagrams;
  do {
    ip_reassdata* oldest = nullptr;
    ip_reassdata* oldest_prev = nullptr;
    ip_reassdata* prev = nullptr;
    other_datagrams = 0;
    for (ip_reassdata* r = reassdatagrams; r != nullptr; prev = r, r = r->next) {
      if (ip_reass_match(r, fraghdr)) continue;
      other_datagrams++;
      if (oldest == nullptr || r->timer <= oldest->timer) {
        oldest = r;
        oldest_prev = prev;
      }
    }
    if (oldest != nullptr) {
      pbufs_freed += ip_reass_free_complete_datagram(oldest, oldest_prev);
      ipstack_stats.ip4_reass_evicted++;
    }
  } while (pbufs_freed < pbufs_needed && other_datagrams > 1);
  return pbufs_freed;
}

static ip_reassdata* ip_reass_enqueue_new_datagram(const uint8_t* fraghdr, int clen) {
  ip_reassdata* ipr = (ip_reassdata*)memp_malloc(MEMP_REASSDATA);
  if (ipr == nullptr) {
    if (ip_reass_remove_oldest_datagram(fraghdr, clen) >= clen) ipr = (ip_reassdata*)memp_malloc(MEMP_REASSDATA);
    if (ipr == nullptr) return nullptr;
  }
  memset(ipr, 0, sizeof *ipr);
  ipr->timer = IP_REASS_MAXAGE;
  ipr->next = reassdatagrams;
  reassdatagrams = ipr;
  memcpy(ipr->iphdr, fraghdr, IP_HLEN);
  return ipr;
}

static void ip_reass_drop(pbuf* p) {
  ipstack_stats.ip4_reass_drop++;
  pbuf_free(p);
}

// Unlinks and frees a record that holds no fragment (its only fragment was refused).
static void ip_reass_forget_empty(ip_reassdata* ipr) {
  ip_reassdata* prev = nullptr;
  for (ip_reassdata* r = reassdatagrams; r != nullptr && r != ipr; r = r->next) prev = r;
  ip_reass_dequeue_datagram(ipr, prev);
}

pbuf* ip4_reass(pbuf* p) {
  const uint8_t* fraghdr = (const uint8_t*)p->payload;
  uint16_t hlen = IPH_HL_BYTES(fraghdr);
  if (hlen != IP_HLEN || IPH_LEN(fraghdr) < hlen) {
    ip_reass_drop(p);  // fragments with options are not supported
    return nullptr;
  }
  uint32_t offset = (uint32_t)(IPH_OFFSET(fraghdr) & IP_OFFMASK) * 8u;
  uint32_t len = (uint32_t)IPH_LEN(fraghdr) - hlen;
  uint32_t end = offset + len;
  bool is_last = (IPH_OFFSET(fraghdr) & IP_MF) == 0;
  // No datagram can extend past 65515 bytes of data; such a fragment can never be part of one.
  if (end > kIpReassMaxEnd) {
    ip_reass_drop(p);
    return nullptr;
  }

  int clen = pbuf_clen(p);
  if (ip_reass_pbufcount + clen > IP_REASS_MAX_PBUFS) {
    if (!ip_reass_remove_oldest_datagram(fraghdr, clen) || ip_reass_pbufcount + clen > IP_REASS_MAX_PBUFS) {
      ip_reass_drop(p);
      return nullptr;
    }
  }

  ip_reassdata* ipr = nullptr;
  for (ip_reassdata* r = reassdatagrams; r != nullptr; r = r->next) {
    if (ip_reass_match(r, fraghdr)) {
      ipr = r;
      break;
    }
  }
  bool created = false;
  if (ipr == nullptr) {
    ipr = ip_reass_enqueue_new_datagram(fraghdr, clen);
    if (ipr == nullptr) {
      ip_reass_drop(p);
      return nullptr;
    }
    created = true;
  }

  // Once the end of the datagram is known, nothing may lie beyond it and no other end may be claimed;
  // a last fragment must not cut off data already held. Either would make the reassembled data
  // disagree with its length.
  bool refuse = false;
  if (ipr->flags & IP_REASS_FLAG_LASTFRAG) {
    if (end > ipr->datagram_len || (is_last && end != ipr->datagram_len)) refuse = true;
  } else if (is_last) {
    for (pbuf* q = ipr->p; q != nullptr; q = helper_get(q).next_pbuf) {
      if (helper_get(q).end > end) refuse = true;
    }
  }

  // Insert by offset; refuse a repeated start or any overlap with a neighbour.
  pbuf* prev = nullptr;
  pbuf* q = ipr->p;
  if (!refuse) {
    for (; q != nullptr; prev = q, q = helper_get(q).next_pbuf) {
      ip_reass_helper qh = helper_get(q);
      if (offset < qh.start) {
        if (end > qh.start) refuse = true;
        break;
      }
      if (offset == qh.start || offset < qh.end) {
        refuse = true;
        break;
      }
    }
    if (!refuse && prev != nullptr && helper_get(prev).end > offset) refuse = true;
  }
  if (refuse) {
    ip_reass_drop(p);
    if (created) ip_reass_forget_empty(ipr);
    return nullptr;
  }

  // The offset-0 fragment's header becomes the datagram's (only once that fragment is accepted).
  if (offset == 0 && (IPH_OFFSET(ipr->iphdr) & IP_OFFMASK) != 0) memcpy(ipr->iphdr, fraghdr, IP_HLEN);
  if (is_last) {
    ipr->flags |= IP_REASS_FLAG_LASTFRAG;
    ipr->datagram_len = (uint16_t)end;
  }
  ip_reass_helper nh = {q, (uint16_t)offset, (uint16_t)end};
  helper_set(p, nh);
  if (prev == nullptr) {
    ipr->p = p;
  } else {
    ip_reass_helper ph = helper_get(prev);
    ph.next_pbuf = p;
    helper_set(prev, ph);
  }
  ip_reass_pbufcount = (uint16_t)(ip_reass_pbufcount + clen);

  if (!(ipr->flags & IP_REASS_FLAG_LASTFRAG)) return nullptr;
  // Complete when the fragments run without a gap from 0 to the known end.
  uint32_t expect = 0;
  for (pbuf* r = ipr->p; r != nullptr; r = helper_get(r).next_pbuf) {
    ip_reass_helper rh = helper_get(r);
    if (rh.start != expect) return nullptr;
    expect = rh.end;
  }
  if (expect != ipr->datagram_len) return nullptr;

  // Rebuild the first fragment's header for the whole datagram and chain the others' data behind it.
  pbuf* first = ipr->p;
  pbuf* r = helper_get(first).next_pbuf;
  uint8_t* h = (uint8_t*)first->payload;
  memcpy(h, ipr->iphdr, IP_HLEN);
  ipstack_put16(h + 2, (uint16_t)(ipr->datagram_len + IP_HLEN));
  ipstack_put16(h + 6, 0);
  ipstack_put16(h + 10, 0);
  ipstack_put16(h + 10, inet_chksum(h, IP_HLEN));
  while (r != nullptr) {
    pbuf* next = helper_get(r).next_pbuf;
    pbuf_remove_header(r, IP_HLEN);
    pbuf_cat(first, r);
    r = next;
  }
  ip_reassdata* rprev = nullptr;
  for (ip_reassdata* x = reassdatagrams; x != nullptr && x != ipr; x = x->next) rprev = x;
  ip_reass_dequeue_datagram(ipr, rprev);
  uint16_t total_clen = pbuf_clen(first);
  IPSTACK_ASSERT("ip_reass_pbufcount >= clen", ip_reass_pbufcount >= total_clen);
  ip_reass_pbufcount = (uint16_t)(ip_reass_pbufcount - total_clen);
  ipstack_stats.ip4_reassembled++;
  return first;
}

void ip_reass_tmr(void) {
  ip_reassdata* prev = nullptr;
  ip_reassdata* r = reassdatagrams;
  while (r != nullptr) {
    if (r->timer > 0) {
      r->timer--;
      prev = r;
      r = r->next;
    } else {
      ip_reassdata* tmp = r;
      r = r->next;
      ipstack_stats.ip4_reass_timeout++;
      ip_reass_free_complete_datagram(tmp, prev);
    }
  }
}

static void ipfrag_free_pbuf_custom(pbuf* p) {
  pbuf_custom_ref* pcr = (pbuf_custom_ref*)p;
  IPSTACK_ASSERT("pcr != NULL", pcr != nullptr);
  if (pcr->original != nullptr) pbuf_free(pcr->original);
  memp_free(MEMP_FRAG_PBUF, pcr);
}

err_t ip4_frag(pbuf* p, netif* netif, const ipaddr* dest) {
  IPSTACK_ASSERT("ip4_frag(): pbuf too short", p->len >= IP_HLEN);
  const uint8_t* original_iphdr = (const uint8_t*)p->payload;
  IPSTACK_ASSERT("ip4_frag() does not support IP options", IPH_HL_BYTES(original_iphdr) == IP_HLEN);
  uint16_t tmp = IPH_OFFSET(original_iphdr);
  IPSTACK_ASSERT("ip_frag(): MF already set", (tmp & IP_MF) == 0);
  // Data per fragment in 8-byte blocks; an interface MTU too small for one block cannot be served.
  uint16_t nfb = (uint16_t)((netif->mtu - IP_HLEN) / 8);
  if (netif->mtu <= IP_HLEN || nfb == 0) return E_BADVAL;
  uint8_t saved_hdr[IP_HLEN];
  memcpy(saved_hdr, original_iphdr, IP_HLEN);
  uint16_t ofo = tmp & IP_OFFMASK;
  uint16_t left = (uint16_t)(p->tot_len - IP_HLEN);
  pbuf_remove_header(p, IP_HLEN);
  pbuf* src = p;
  uint16_t poff = 0;
  err_t result = E_OK;
  while (left > 0) {
    uint16_t fragsize = left < nfb * 8 ? left : (uint16_t)(nfb * 8);
    pbuf* rambuf = pbuf_alloc(PBUF_LINK, IP_HLEN, PBUF_RAM);
    if (rambuf == nullptr) {
      result = E_NOMEM;
      break;
    }
    IPSTACK_ASSERT("this needs a pbuf in one piece!", rambuf->len == IP_HLEN);
    memcpy(rambuf->payload, saved_hdr, IP_HLEN);
    uint16_t left_to_copy = fragsize;
    while (left_to_copy > 0) {
      IPSTACK_ASSERT("p->len >= poff", src->len >= poff);
      uint16_t plen = (uint16_t)(src->len - poff);
      uint16_t newpbuflen = plen < left_to_copy ? plen : left_to_copy;
      if (newpbuflen == 0) {
        poff = 0;
        src = src->next;
        continue;
      }
      pbuf_custom_ref* pcr = (pbuf_custom_ref*)memp_malloc(MEMP_FRAG_PBUF);
      if (pcr == nullptr) {
        pbuf_free(rambuf);
        result = E_NOMEM;
        goto done;
      }
      pcr->original = nullptr;
      pcr->pc.custom_free_function = ipfrag_free_pbuf_custom;
      pbuf* newpbuf = pbuf_alloced_custom(PBUF_RAW, newpbuflen, PBUF_REF, &pcr->pc, (uint8_t*)src->payload + poff,
                                          newpbuflen);
      pbuf_ref(src);
      pcr->original = src;
      pbuf_cat(rambuf, newpbuf);
      left_to_copy = (uint16_t)(left_to_copy - newpbuflen);
      poff = (uint16_t)(poff + newpbuflen);
      if (left_to_copy > 0) {
        poff = 0;
        src = src->next;
      }
    }
    {
      bool last = left <= nfb * 8;
      uint8_t* h = (uint8_t*)rambuf->payload;
      uint16_t off = (uint16_t)(ofo & IP_OFFMASK);
      if (!last) off |= IP_MF;
      ipstack_put16(h + 6, off);
      ipstack_put16(h + 2, (uint16_t)(fragsize + IP_HLEN));
      ipstack_put16(h + 10, 0);
      ipstack_put16(h + 10, inet_chksum(h, IP_HLEN));
      if (netif->output != nullptr) netif->output(netif, rambuf, dest);
      pbuf_free(rambuf);
      left = (uint16_t)(left - fragsize);
      ofo = (uint16_t)(ofo + nfb);
    }
  }
done:
  pbuf_add_header_force(p, IP_HLEN);
  return result;
}
