// UDP recognition and reply packets, checked against the relay peer's own packet code.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "relaypeer.h"
#include "tunrelay/udp_packets.h"

namespace {

using relaypeer::Bytes;
using relaypeer::ip4;

// Checks the tunnel's UDP code in both directions against an independent implementation. Packets
// built by the relay peer, some altered by a byte or two, go into udp_parse_packet, and packets
// built by udp_build_ipv4 are read back by the relay peer's parser. The IPv6 test instead feeds
// the tunnel's own builder into its own parser. Both address constants are in host byte order, so
// tests convert them with htonl before giving them to tunnel code.
const uint32_t kSrc = ip4("10.0.0.1");
const uint32_t kDst = ip4("93.184.216.34");

// Recomputes the IPv4 header checksum after a header field was changed, so that a case is rejected
// for that field and not merely for a stale checksum. The checksum bytes are zeroed first because
// they lie inside the summed range.
void fixIpChecksum(Bytes &p)
{
  const size_t hl = (size_t)(p[0] & 15) * 4;
  p[10] = p[11] = 0;
  const uint16_t c = relaypeer::inetChecksum(p.data(), hl);
  p[10] = (uint8_t)(c >> 8);
  p[11] = (uint8_t)c;
}

TEST(UdpPackets, RecognisesWellFormedDatagramsOnly)
{
  const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char *name;
    std::function<void(Bytes &)> change;
    bool recognised;
  };
  // The offsets assume a 20-byte IP header: bytes 24 and 25 are the UDP length, 26 and 27 its
  // checksum, and the payload starts at 28. As built, the packet is 20 + 8 + 5 = 33 bytes, so
  // raising the total length to 34 points one byte past its end.
  const Case cases[] = {
      {"as built", [](Bytes &) {}, true},
      {"UDP checksum 0 (not computed)", [](Bytes &p) { p[26] = p[27] = 0; }, true},
      {"UDP checksum wrong", [](Bytes &p) { p[27] ^= 1; }, false},
      {"payload changed", [](Bytes &p) { p[28] ^= 0x40; }, false},
      {"IP header checksum wrong", [](Bytes &p) { p[11] ^= 1; }, false},
      {"not UDP", [](Bytes &p) { p[9] = 6; fixIpChecksum(p); }, false},
      {"fragment (more fragments)", [](Bytes &p) { p[6] = 0x20; fixIpChecksum(p); }, false},
      {"fragment (offset)", [](Bytes &p) { p[7] = 1; fixIpChecksum(p); }, false},
      {"total length beyond the packet", [](Bytes &p) { p[3] += 1; fixIpChecksum(p); }, false},
      {"UDP length beyond the IP payload", [](Bytes &p) { p[25] += 1; }, false},
      {"UDP length below its header", [](Bytes &p) { p[25] = 7; }, false},
      {"header length below 20", [](Bytes &p) { p[0] = 0x44; }, false},
      {"truncated to the IP header", [](Bytes &p) { p.resize(20); }, false},
      {"version 6 while IPv6 is off", [](Bytes &p) { p[0] = 0x65; }, false},
      {"trailing bytes after the total length", [](Bytes &p) { p.push_back(0xEE); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = relaypeer::buildUdp(kSrc, 4000, kDst, 53, payload);
    c.change(p);
    UdpDatagram d{};
    const int got = udp_parse_packet(p.data(), (int)p.size(), 0, &d);
    EXPECT_EQ(got, c.recognised ? 1 : 0);
    if (got) {
      EXPECT_EQ(d.local.type, BADDR_TYPE_IPV4);
      EXPECT_EQ(ntohl(d.local.ipv4.ip), kSrc);
      EXPECT_EQ(ntohs(d.local.ipv4.port), 4000);
      EXPECT_EQ(ntohl(d.remote.ipv4.ip), kDst);
      EXPECT_EQ(ntohs(d.remote.ipv4.port), 53);
      // In the trailing-byte case this also proves that 0xEE was left out: the payload must end
      // where the IP total length ends, not where the buffer does.
      EXPECT_EQ(Bytes(d.payload, d.payload + d.payload_len), payload);
    }
  }
}

TEST(UdpPackets, HeaderWithOptionsIsRecognised)
{
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7};
  const Bytes plain = relaypeer::buildUdp(kSrc, 1000, kDst, 2000, payload);
  Bytes p(plain.begin(), plain.begin() + 20);
  p.insert(p.end(), {1, 1, 1, 1}); // four no-operation options
  p.insert(p.end(), plain.begin() + 20, plain.end());
  // 0x46 is version 4 with a header of 6 words, or 24 bytes, so the payload starts at 24 + 8 = 32.
  // The total length goes from 35 to 39, which needs no carry into byte 2. The UDP checksum stays
  // valid because it does not cover IP options.
  p[0] = 0x46;
  p[3] = (uint8_t)(p[3] + 4);
  fixIpChecksum(p);
  UdpDatagram d{};
  ASSERT_EQ(udp_parse_packet(p.data(), (int)p.size(), 0, &d), 1);
  EXPECT_EQ(d.payload, p.data() + 32);
  EXPECT_EQ(Bytes(d.payload, d.payload + d.payload_len), payload);
}

TEST(UdpPackets, ChecksumThatComputesToZeroTravelsAsAllOnes)
{
  // Find a payload whose checksum computes to 0: it must be sent as 0xFFFF and accepted so.
  for (uint32_t v = 0; v < 65536; v++) {
    const Bytes payload = {(uint8_t)(v >> 8), (uint8_t)v};
    Bytes p = relaypeer::buildUdp(kSrc, 7, kDst, 9, payload);
    // A stored checksum of 0 would mean "not computed", hence the substitute. Other payloads are
    // skipped.
    if (p[26] != 0xFF || p[27] != 0xFF) {
      continue;
    }
    UdpDatagram d{};
    EXPECT_EQ(udp_parse_packet(p.data(), (int)p.size(), 0, &d), 1);
    uint32_t src = htonl(kSrc), dst = htonl(kDst);
    // The header still holds 0xFFFF in its checksum field. Adding 0xFFFF leaves a nonzero one's
    // complement sum unchanged, so the field does not disturb the result.
    EXPECT_EQ(udp_checksum(p.data() + 20, p.data() + 28, 2, src, dst), 0xFFFF);
    return;
  }
  FAIL() << "no payload with a zero checksum found";
}

TEST(UdpPackets, RepliesAreCompleteIpv4Packets)
{
  BAddr local, remote;
  BAddr_InitIPv4(&local, htonl(kSrc), htons(4000));
  BAddr_InitIPv4(&remote, htonl(kDst), htons(53));
  // Covers an empty payload, odd lengths, whose last byte has no partner in the 16-bit sum, and
  // 1472, which with 28 header bytes fills the 1500-byte buffer exactly.
  for (int len : {0, 1, 2, 513, 1472}) {
    SCOPED_TRACE(len);
    const Bytes payload = Bytes((size_t)len, (uint8_t)(len * 7));
    uint8_t out[1500];
    const int n = udp_build_ipv4(out, sizeof out, local, remote, payload.data(), len);
    ASSERT_EQ(n, len + 28);
    relaypeer::UdpPacket u;
    ASSERT_TRUE(relaypeer::parseUdp(Bytes(out, out + n), u));
    EXPECT_TRUE(u.ipChecksumOk);
    EXPECT_TRUE(u.udpChecksumOk);
    // A reply travels from the remote end to the local one, so the packet's source is the remote
    // address.
    EXPECT_EQ(u.src, kDst);
    EXPECT_EQ(u.sport, 53);
    EXPECT_EQ(u.dst, kSrc);
    EXPECT_EQ(u.dport, 4000);
    EXPECT_EQ(u.ttl, 64);
    EXPECT_EQ(u.payload, payload);
  }
  uint8_t out[1500];
  const Bytes big(1473, 1);
  // 1473 + 28 = 1501, one byte more than the buffer holds.
  EXPECT_EQ(udp_build_ipv4(out, sizeof out, local, remote, big.data(), 1473), -1);
  BAddr v6;
  const uint8_t ip6[16] = {0x20, 0x01, 0x0d, 0xb8};
  BAddr_InitIPv6(&v6, ip6, htons(53));
  // Ten bytes would fit, so the refusal here comes from mixing an IPv4 and an IPv6 address.
  EXPECT_EQ(udp_build_ipv4(out, sizeof out, local, v6, big.data(), 10), -1);
}

TEST(UdpPackets, Ipv6RepliesAndRecognitionAgree)
{
  BAddr local, remote;
  const uint8_t a[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  BAddr_InitIPv6(&local, a, htons(5000));
  BAddr_InitIPv6(&remote, b, htons(53));
  const Bytes payload = {9, 8, 7};
  uint8_t out[1500];
  const int n = udp_build_ipv6(out, sizeof out, local, remote, payload.data(), 3);
  // 40 bytes of IPv6 header, 8 of UDP header and 3 of payload.
  ASSERT_EQ(n, 51);
  // The reply, read back as a datagram from its sender: addresses turn round.
  UdpDatagram d{};
  ASSERT_EQ(udp_parse_packet(out, n, 1, &d), 1);
  EXPECT_EQ(std::memcmp(d.local.ipv6.ip, b, 16), 0);
  EXPECT_EQ(std::memcmp(d.remote.ipv6.ip, a, 16), 0);
  // The same valid packet is not recognised once the third argument turns IPv6 off.
  EXPECT_EQ(udp_parse_packet(out, n, 0, &d), 0);
  out[47] ^= 1; // checksum
  EXPECT_EQ(udp_parse_packet(out, n, 1, &d), 0);
}

} // namespace
