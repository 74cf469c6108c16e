/*
 * Assembles packets byte by byte in network order and moves them in and out of the stack's
 * buffers. Upper-layer builders return plain byte vectors that become the payload of build_ip4 or
 * build_ip6, and to_pbuf then turns the finished packet into one buffer or a chain. All checksums
 * go back to naive_sum, which shares no code with the stack. Lengths and checksums are filled in
 * last, once the bytes they cover are in place.
 */
#include "packet_factory.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace ipkit {

A6 a6(const char* text) {
  A6 a{};
  if (inet_pton(AF_INET6, text, a.data()) != 1) ADD_FAILURE() << "bad IPv6 text in test: " << text;
  return a;
}

ipaddr to_ipaddr(const A4& a) { return ipaddr_v4(a[0], a[1], a[2], a[3]); }
ipaddr to_ipaddr(const A6& a, uint8_t zone) { return ipaddr_v6_bytes(a.data(), zone); }

// Bytes at even positions are the high half of a word, so an odd last byte counts as if a zero
// followed it: 01 02 03 gives 0x0102 + 0x0300 = 0x0402. Carries are folded back until the sum fits
// 16 bits.
uint16_t naive_sum(const uint8_t* data, size_t len, uint32_t start) {
  uint64_t sum = start;
  for (size_t i = 0; i < len; i++) sum += (i % 2 == 0) ? (uint64_t)data[i] << 8 : data[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint16_t)sum;
}

uint16_t naive_checksum(const Bytes& b) { return (uint16_t)~naive_sum(b.data(), b.size()); }

// Returns the value to store when the segment's checksum field is zero, and 0 when the field
// already holds the right value. The pseudo header is 12 bytes, an even count, so its sum can seed
// the segment's sum without shifting any byte to the other half of a word.
uint16_t pseudo4_checksum(const A4& src, const A4& dst, uint8_t proto, const Bytes& segment) {
  Bytes ph;
  ph.insert(ph.end(), src.begin(), src.end());
  ph.insert(ph.end(), dst.begin(), dst.end());
  ph.push_back(0);
  ph.push_back(proto);
  ph.push_back((uint8_t)(segment.size() >> 8));
  ph.push_back((uint8_t)segment.size());
  uint16_t s = naive_sum(ph.data(), ph.size());
  return (uint16_t)~naive_sum(segment.data(), segment.size(), s);
}

uint16_t pseudo6_checksum(const A6& src, const A6& dst, uint8_t nexth, const Bytes& segment) {
  Bytes ph;
  ph.insert(ph.end(), src.begin(), src.end());
  ph.insert(ph.end(), dst.begin(), dst.end());
  // IPv6 uses a 32-bit length and three zero bytes before the next header value, which makes a
  // 40-byte pseudo header.
  uint32_t len = (uint32_t)segment.size();
  ph.push_back((uint8_t)(len >> 24));
  ph.push_back((uint8_t)(len >> 16));
  ph.push_back((uint8_t)(len >> 8));
  ph.push_back((uint8_t)len);
  ph.push_back(0);
  ph.push_back(0);
  ph.push_back(0);
  ph.push_back(nexth);
  uint16_t s = naive_sum(ph.data(), ph.size());
  return (uint16_t)~naive_sum(segment.data(), segment.size(), s);
}

static void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = (uint8_t)(v >> 8);
  b[at + 1] = (uint8_t)v;
}

// Zero padding keeps the header a multiple of 4 bytes, as its length field counts 4-byte words: 3
// option bytes become 4, the header 24 bytes and the first byte 0x46. That field has four bits, so
// options must not exceed 40 bytes.
Bytes build_ip4(const Ip4& s) {
  Bytes opts = s.options;
  while (opts.size() % 4) opts.push_back(0);
  size_t hlen = 20 + opts.size();
  Bytes b(hlen);
  b[0] = (uint8_t)((s.version << 4) | (hlen / 4));
  b[1] = s.tos;
  size_t total = hlen + s.payload.size();
  // A negative override means the real length; 0 and above is written as given, while the packet
  // itself keeps its size.
  put16(b, 2, (uint16_t)(s.total_len_override >= 0 ? s.total_len_override : total));
  put16(b, 4, s.id);
  put16(b, 6, s.frag);
  b[8] = s.ttl;
  b[9] = s.proto;
  std::memcpy(&b[12], s.src.data(), 4);
  std::memcpy(&b[16], s.dst.data(), 4);
  if (!opts.empty()) std::memcpy(&b[20], opts.data(), opts.size());
  // Taken while bytes 10 and 11 are still zero and before the payload is appended, because this
  // checksum covers the header alone.
  uint16_t cs = naive_checksum(b);
  if (s.bad_checksum) cs = (uint16_t)(cs ^ 0x0101);
  put16(b, 10, cs);
  b.insert(b.end(), s.payload.begin(), s.payload.end());
  return b;
}

Bytes build_ip6(const Ip6& s) {
  Bytes b(40);
  b[0] = 0x60;
  // The IPv6 length leaves out the 40-byte header but includes extension headers, which are part
  // of payload here.
  put16(b, 4, (uint16_t)(s.plen_override >= 0 ? s.plen_override : s.payload.size()));
  b[6] = s.nexth;
  b[7] = s.hop;
  std::memcpy(&b[8], s.src.data(), 16);
  std::memcpy(&b[24], s.dst.data(), 16);
  b.insert(b.end(), s.payload.begin(), s.payload.end());
  return b;
}

// The checksum stays zero; call tcp_fix_checksum4 or tcp_fix_checksum6 after the last change to
// the segment.
Bytes tcp_syn(uint16_t sport, uint16_t dport, uint32_t seq) {
  Bytes t(24, 0);
  put16(t, 0, sport);
  put16(t, 2, dport);
  t[4] = (uint8_t)(seq >> 24);
  t[5] = (uint8_t)(seq >> 16);
  t[6] = (uint8_t)(seq >> 8);
  t[7] = (uint8_t)seq;
  t[12] = 6 << 4;  // data offset: 20 bytes + MSS option
  t[13] = 0x02;    // SYN
  put16(t, 14, 65535);
  t[20] = 2;
  t[21] = 4;
  put16(t, 22, 1460);
  return t;
}

void tcp_fix_checksum4(Bytes& seg, const A4& src, const A4& dst) {
  // The old value would otherwise be summed along with the segment, so clearing it first allows
  // repeated calls.
  put16(seg, 16, 0);
  put16(seg, 16, pseudo4_checksum(src, dst, 6, seg));
}

void tcp_fix_checksum6(Bytes& seg, const A6& src, const A6& dst) {
  put16(seg, 16, 0);
  put16(seg, 16, pseudo6_checksum(src, dst, 6, seg));
}

Bytes udp(uint16_t sport, uint16_t dport, const Bytes& data) {
  Bytes u(8, 0);
  put16(u, 0, sport);
  put16(u, 2, dport);
  put16(u, 4, (uint16_t)(8 + data.size()));
  u.insert(u.end(), data.begin(), data.end());
  return u;
}

Bytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const Bytes& data) {
  Bytes m(8, 0);
  m[0] = type;
  put16(m, 4, id);
  put16(m, 6, seq);
  m.insert(m.end(), data.begin(), data.end());
  put16(m, 2, naive_checksum(m));
  return m;
}

// Needs data_len of at least 2, since the filler occupies bytes 8 and 9. For checksum 0 and two
// data bytes the words 0x0800, 0x0101 and 0x0007 sum to 0x0908, so the filler is 0xF6F7.
Bytes icmp_echo_with_checksum(uint16_t checksum, size_t data_len) {
  // With the checksum field set to the wanted value, the message must sum to 0xFFFF; the first two data
  // bytes absorb the difference.
  Bytes m(8 + data_len, 0);
  m[0] = 8;
  put16(m, 4, 0x0101);
  put16(m, 6, 7);
  for (size_t i = 10; i < m.size(); i++) m[i] = (uint8_t)(i * 7);
  put16(m, 2, checksum);
  uint16_t s = naive_sum(m.data(), m.size());
  uint16_t filler = (uint16_t)~s;  // adding this word makes the sum 0xFFFF
  put16(m, 8, filler);
  EXPECT_EQ(naive_sum(m.data(), m.size()), 0xFFFF);
  return m;
}

Bytes icmp6(uint8_t type, uint8_t code, const Bytes& body, const A6& src, const A6& dst) {
  Bytes m{type, code, 0, 0};
  m.insert(m.end(), body.begin(), body.end());
  put16(m, 2, pseudo6_checksum(src, dst, 58, m));
  return m;
}

Bytes ext_options(uint8_t nexth, const Bytes& options) {
  Bytes h{nexth, 0};
  h.insert(h.end(), options.begin(), options.end());
  // Two header bytes plus 3 option bytes leave a pad of 3: type 1, length 1 and one zero. A pad of
  // 1 needs its own form because PadN takes at least two bytes.
  size_t pad = (8 - h.size() % 8) % 8;
  if (pad == 1) {
    h.push_back(0);  // Pad1
  } else if (pad > 1) {
    h.push_back(1);  // PadN
    h.push_back((uint8_t)(pad - 2));
    for (size_t i = 0; i < pad - 2; i++) h.push_back(0);
  }
  // Counted in 8-byte units without the first one, so 8 bytes give 0 and 16 give 1.
  h[1] = (uint8_t)(h.size() / 8 - 1);
  return h;
}

Bytes ext_routing(uint8_t nexth, uint8_t type, uint8_t segleft, uint8_t len_units) {
  Bytes h((size_t)(len_units + 1) * 8, 0);
  h[0] = nexth;
  h[1] = len_units;
  h[2] = type;
  h[3] = segleft;
  return h;
}

Bytes ext_fragment(uint8_t nexth, uint16_t offset_bytes, bool more, uint32_t id) {
  Bytes h(8, 0);
  h[0] = nexth;
  // The offset field counts 8-byte units in its upper 13 bits, so a byte offset with its low three
  // bits cleared is already in position.
  put16(h, 2, (uint16_t)((offset_bytes & 0xFFF8) | (more ? 1 : 0)));
  h[4] = (uint8_t)(id >> 24);
  h[5] = (uint8_t)(id >> 16);
  h[6] = (uint8_t)(id >> 8);
  h[7] = (uint8_t)id;
  return h;
}

// Ranges may overlap, leave gaps or come in any order, but must lie inside the payload, and each
// start should be a multiple of 8. With 24 payload bytes, {0, 16} and {16, 24} give frag values
// 0x2000 and 0x0002. Every fragment keeps the id of base.
std::vector<Bytes> fragments4(const Ip4& base, const std::vector<std::pair<size_t, size_t>>& ranges) {
  std::vector<Bytes> out;
  for (auto [start, end] : ranges) {
    Ip4 f = base;
    f.payload.assign(base.payload.begin() + (long)start, base.payload.begin() + (long)end);
    bool more = end < base.payload.size();
    f.frag = (uint16_t)((start / 8) | (more ? 0x2000 : 0));
    out.push_back(build_ip4(f));
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The caller owns the result and must handle null. Splits are ascending byte positions: 8 bytes
// with {3} become buffers of 3 and 5 bytes. The type argument applies only without splits; pieces
// are always PBUF_RAM.
pbuf* to_pbuf(const Bytes& b, const std::vector<size_t>& splits, pbuf_type type) {
  if (splits.empty()) {
    pbuf* p = pbuf_alloc(PBUF_RAW, (uint16_t)b.size(), type);
    if (p != nullptr && !b.empty()) pbuf_take(p, b.data(), (uint16_t)b.size());
    return p;
  }
  // One buffer per piece, chained.
  pbuf* head = nullptr;
  size_t from = 0;
  std::vector<size_t> cuts = splits;
  cuts.push_back(b.size());
  for (size_t cut : cuts) {
    pbuf* piece = pbuf_alloc(PBUF_RAW, (uint16_t)(cut - from), PBUF_RAM);
    if (piece == nullptr) {
      if (head) pbuf_free(head);
      return nullptr;
    }
    if (cut > from) pbuf_take(piece, b.data() + from, (uint16_t)(cut - from));
    if (head == nullptr) {
      head = piece;
    } else {
      // The chain takes over the piece, which is why the failure path frees only head.
      pbuf_cat(head, piece);
    }
    from = cut;
  }
  return head;
}

Bytes flatten(const pbuf* p) {
  Bytes b(p->tot_len);
  if (!b.empty()) pbuf_copy_partial(p, b.data(), p->tot_len, 0);
  return b;
}

}  // namespace ipkit
