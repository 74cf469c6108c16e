// Builds IPv4/IPv6 packets (TCP, ICMP, ICMPv6, UDP, options, extension headers, fragments) for the stack's
// tests, with correct or deliberately broken fields. Checksums here are computed independently of the
// stack (a plain sum over bytes), so they serve as an oracle.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pbuf.h"
#include "ip_addr.h"

namespace ipkit {

using Bytes = std::vector<uint8_t>;
using A4 = std::array<uint8_t, 4>;
using A6 = std::array<uint8_t, 16>;

A6 a6(const char* text);  // textual IPv6 address (test input, must be valid)
ipaddr to_ipaddr(const A4& a);
ipaddr to_ipaddr(const A6& a, uint8_t zone = 0);

// One's-complement sum of bytes as big-endian words, folded, not complemented (reference implementation).
uint16_t naive_sum(const uint8_t* data, size_t len, uint32_t start = 0);
uint16_t naive_checksum(const Bytes& b);  // complemented
uint16_t pseudo4_checksum(const A4& src, const A4& dst, uint8_t proto, const Bytes& segment);
uint16_t pseudo6_checksum(const A6& src, const A6& dst, uint8_t nexth, const Bytes& segment);

struct Ip4 {
  A4 src{203, 0, 113, 9};
  A4 dst{10, 0, 0, 2};
  uint8_t proto = 6;
  uint8_t ttl = 64;
  uint8_t tos = 0;
  uint16_t id = 0x1234;
  uint16_t frag = 0;  // flags and offset field as sent
  Bytes options;      // padded to 4 bytes by the builder
  Bytes payload;
  bool bad_checksum = false;
  int total_len_override = -1;
  int version = 4;
};
Bytes build_ip4(const Ip4& spec);

struct Ip6 {
  A6 src = a6("2001:db8::9");
  A6 dst = a6("2001:db8::1");
  uint8_t nexth = 6;
  uint8_t hop = 64;
  Bytes payload;  // extension headers and upper layer
  int plen_override = -1;
};
Bytes build_ip6(const Ip6& spec);

// Upper layers.
Bytes tcp_syn(uint16_t sport, uint16_t dport, uint32_t seq);
void tcp_fix_checksum4(Bytes& seg, const A4& src, const A4& dst);
void tcp_fix_checksum6(Bytes& seg, const A6& src, const A6& dst);
Bytes udp(uint16_t sport, uint16_t dport, const Bytes& data);  // checksum 0
Bytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const Bytes& data);
// An echo request whose checksum field comes out as `checksum` (two data bytes are chosen to make it so).
Bytes icmp_echo_with_checksum(uint16_t checksum, size_t data_len);
Bytes icmp6(uint8_t type, uint8_t code, const Bytes& body, const A6& src, const A6& dst);

// IPv6 extension headers; the option area is padded with PadN to a multiple of 8 bytes.
Bytes ext_options(uint8_t nexth, const Bytes& options);
Bytes ext_routing(uint8_t nexth, uint8_t type, uint8_t segleft, uint8_t len_units = 0);
Bytes ext_fragment(uint8_t nexth, uint16_t offset_bytes, bool more, uint32_t id);

// Fragments of an IPv4 datagram: each range [start, end) of base.payload becomes one fragment.
std::vector<Bytes> fragments4(const Ip4& base, const std::vector<std::pair<size_t, size_t>>& ranges);

Bytes concat(std::initializer_list<Bytes> parts);

// Buffer chains.
pbuf* to_pbuf(const Bytes& b, const std::vector<size_t>& splits = {}, pbuf_type type = PBUF_POOL);
Bytes flatten(const pbuf* p);

}  // namespace ipkit
