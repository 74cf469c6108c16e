#include "inet_chksum.h"

static uint32_t fold(uint32_t acc) {
  acc = (acc >> 16) + (acc & 0xFFFFu);
  acc = (acc >> 16) + (acc & 0xFFFFu);
  return acc;
}

uint16_t ipstack_standard_chksum(const void* dataptr, int len) {
  const uint8_t* pb = (const uint8_t*)dataptr;
  uint32_t sum = 0;
  // Data at an odd address: the first byte is taken alone and the result swapped at the end, so that
  // the words summed in between are aligned; the value equals that of the same bytes at an even address.
  bool odd = ((uintptr_t)pb & 1) != 0;
  uint16_t t = 0;
  if (odd && len > 0) {
    t = (uint16_t)(*pb++ << 8);  // becomes the low byte after the final swap
    len--;
  }
  while (len > 1) {
    sum += (uint32_t)((pb[0] << 8) | pb[1]);
    pb += 2;
    len -= 2;
  }
  if (len > 0) sum += (uint32_t)(pb[0] << 8);
  sum = fold(sum);
  if (odd) {
    // The aligned words were summed one byte out of phase with the packet; rotate back and add the
    // lone first byte in the position it has in the packet.
    sum = (uint32_t)ipstack_swap16((uint16_t)sum);
    sum += t;
    sum = fold(sum);
  }
  return (uint16_t)sum;
}

uint16_t inet_chksum(const void* dataptr, uint16_t len) {
  return (uint16_t)~ipstack_standard_chksum(dataptr, len);
}

// Sums a chain (or its first chksum_len bytes) onto acc, keeping track of odd-length buffers.
static uint32_t chain_sum(const pbuf* p, uint32_t acc, uint32_t chksum_len, bool partial) {
  bool swapped = false;
  for (const pbuf* q = p; q != nullptr && (!partial || chksum_len > 0); q = q->next) {
    uint16_t chklen = q->len;
    if (partial) {
      if (chklen > chksum_len) chklen = (uint16_t)chksum_len;
      chksum_len -= chklen;
      IPSTACK_ASSERT("delete me", chksum_len < 0x7FFF);
    }
    acc += ipstack_standard_chksum(q->payload, chklen);
    acc = fold(acc);
    if (chklen % 2 != 0) {
      swapped = !swapped;
      acc = ipstack_swap16((uint16_t)acc);
    }
  }
  if (swapped) acc = ipstack_swap16((uint16_t)acc);
  return acc;
}

uint16_t inet_chksum_pbuf(const pbuf* p) {
  uint32_t acc = chain_sum(p, 0, 0, false);
  return (uint16_t)~(acc & 0xFFFFu);
}

static uint32_t addr_halves(const ipaddr* a, int bytes) {
  uint32_t acc = 0;
  for (int i = 0; i < bytes; i += 2) acc += ipstack_get16(&a->addr[i]);
  return fold(acc);
}

static uint16_t finish_pseudo(uint32_t acc, uint8_t proto, uint16_t proto_len) {
  acc += proto;
  acc += proto_len;
  acc = fold(acc);
  return (uint16_t)~(acc & 0xFFFFu);
}

static uint16_t pseudo4(const pbuf* p, uint8_t proto, uint16_t proto_len, uint32_t chksum_len, bool partial,
                        const ipaddr* src, const ipaddr* dest) {
  uint32_t acc = fold(addr_halves(src, 4) + addr_halves(dest, 4));
  acc = chain_sum(p, acc, chksum_len, partial);
  return finish_pseudo(acc, proto, proto_len);
}

static uint16_t pseudo6(const pbuf* p, uint8_t proto, uint16_t proto_len, uint32_t chksum_len, bool partial,
                        const ipaddr* src, const ipaddr* dest) {
  uint32_t acc = fold(addr_halves(src, 16) + addr_halves(dest, 16));
  acc = chain_sum(p, acc, chksum_len, partial);
  return finish_pseudo(acc, proto, proto_len);
}

uint16_t inet_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len, const ipaddr* src,
                            const ipaddr* dest) {
  return pseudo4(p, proto, proto_len, 0, false, src, dest);
}

uint16_t ip6_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len, const ipaddr* src, const ipaddr* dest) {
  return pseudo6(p, proto, proto_len, 0, false, src, dest);
}

uint16_t ip_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len, const ipaddr* src, const ipaddr* dest) {
  if (dest->type == ADDR_V6) return ip6_chksum_pseudo(p, proto, proto_len, src, dest);
  return inet_chksum_pseudo(p, proto, proto_len, src, dest);
}

uint16_t inet_chksum_pseudo_partial(const pbuf* p, uint8_t proto, uint16_t proto_len, uint16_t chksum_len,
                                    const ipaddr* src, const ipaddr* dest) {
  return pseudo4(p, proto, proto_len, chksum_len, true, src, dest);
}

uint16_t ip6_chksum_pseudo_partial(const pbuf* p, uint8_t proto, uint16_t proto_len, uint16_t chksum_len,
                                   const ipaddr* src, const ipaddr* dest) {
  return pseudo6(p, proto, proto_len, chksum_len, true, src, dest);
}

uint16_t ip_chksum_pseudo_partial(const pbuf* p, uint8_t proto, uint16_t proto_len, uint16_t chksum_len,
                                  const ipaddr* src, const ipaddr* dest) {
  if (dest->type == ADDR_V6) return ip6_chksum_pseudo_partial(p, proto, proto_len, chksum_len, src, dest);
  return inet_chksum_pseudo_partial(p, proto, proto_len, chksum_len, src, dest);
}
