/*
 * Recognises UDP datagrams in raw IP packets and builds the packets that carry answers back.
 * Parsing checks lengths before it reads the fields behind them, then the checksums, and fills the
 * result only once everything has passed. Building writes headers and payload first and the UDP
 * checksum last, since it covers them. Both directions share one running 32-bit sum, passed from
 * pseudo-header to UDP header to payload and folded to 16 bits at the end.
 */
#include "tunrelay/udp_packets.h"

#include <cstring>

namespace {

uint16_t get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

void put16(uint8_t *p, uint16_t v)
{
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

// Loops because adding the carry can itself carry: 0x1FFFF gives 0x10000, which gives 1.
uint16_t fold(uint32_t sum)
{
  while (sum >> 16) {
    sum = (sum & 0xFFFFu) + (sum >> 16);
  }
  return (uint16_t)sum;
}

// 0 and 0xFFFF are the same number in one's complement, so the swap still verifies and keeps 0
// free for "not computed".
uint16_t finishUdp(uint32_t sum)
{
  const uint16_t c = (uint16_t)~fold(sum);
  return c == 0 ? 0xFFFF : c;
}

uint32_t sumUdpBody(const uint8_t *udp_header, const uint8_t *payload, int payload_len, uint32_t sum)
{
  uint8_t h[8];
  std::memcpy(h, udp_header, 8);
  // Zeroed in a copy, so a received packet stays untouched and checking and building get the same
  // sum.
  h[6] = h[7] = 0;
  sum = udp_checksum_summer(h, 8, sum);
  // The payload must come last: an odd length pads its final byte, and anything summed after it
  // would be misaligned.
  return udp_checksum_summer(payload, payload_len, sum);
}

// The UDP header and payload inside an IP payload of n bytes: 1 when the UDP length fits.
int udp_check(const uint8_t *data, int n, const uint8_t **payload, int *payload_len)
{
  if (n < 8) {
    return 0;
  }
  const int ulen = get16(data + 4);
  // The UDP length may be below n, and the bytes after it are ignored: ulen 12 with n 20 gives a
  // 4-byte payload.
  if (ulen < 8 || ulen > n) {
    return 0;
  }
  *payload = data + 8;
  *payload_len = ulen - 8;
  return 1;
}

} // namespace

uint32_t udp_checksum_summer(const uint8_t *data, int len, uint32_t sum)
{
  int i = 0;
  for (; i + 1 < len; i += 2) {
    sum += (uint32_t)((data[i] << 8) | data[i + 1]);
    // Folding early keeps the sum from wrapping on long input, as wrapping would lose a carry.
    if (sum & 0x80000000u) {
      sum = (sum & 0xFFFFu) + (sum >> 16);
    }
  }
  if (i < len) {
    sum += (uint32_t)(data[i] << 8);
  }
  return sum;
}

uint16_t ipv4_checksum(const uint8_t *header20, const uint8_t *options, int optlen)
{
  uint8_t h[20];
  std::memcpy(h, header20, 20);
  h[10] = h[11] = 0;
  uint32_t sum = udp_checksum_summer(h, 20, 0);
  if (optlen > 0) {
    sum = udp_checksum_summer(options, optlen, sum);
  }
  return (uint16_t)~fold(sum);
}

uint16_t udp_checksum(const uint8_t *udp_header, const uint8_t *payload, int payload_len, uint32_t src, uint32_t dst)
{
  uint8_t pseudo[12];
  std::memcpy(pseudo, &src, 4);
  std::memcpy(pseudo + 4, &dst, 4);
  pseudo[8] = 0;
  pseudo[9] = 17;
  put16(pseudo + 10, (uint16_t)(8 + payload_len));
  uint32_t sum = udp_checksum_summer(pseudo, 12, 0);
  return finishUdp(sumUdpBody(udp_header, payload, payload_len, sum));
}

uint16_t udp_ip6_checksum(const uint8_t *udp_header, const uint8_t *payload, int payload_len, const uint8_t *src,
                          const uint8_t *dst)
{
  uint8_t pseudo[40] = {};
  std::memcpy(pseudo, src, 16);
  std::memcpy(pseudo + 16, dst, 16);
  const uint32_t ulen = (uint32_t)(8 + payload_len);
  pseudo[32] = (uint8_t)(ulen >> 24);
  pseudo[33] = (uint8_t)(ulen >> 16);
  pseudo[34] = (uint8_t)(ulen >> 8);
  pseudo[35] = (uint8_t)ulen;
  pseudo[39] = 17;
  uint32_t sum = udp_checksum_summer(pseudo, 40, 0);
  return finishUdp(sumUdpBody(udp_header, payload, payload_len, sum));
}

int udp_parse_packet(const uint8_t *packet, int len, int ipv6, UdpDatagram *out)
{
  if (len < 1) {
    return 0;
  }
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (len < 20 || packet[9] != 17) {
      return 0;
    }
    // The low nibble counts 4-byte words: 0x45 gives 20 bytes, 0x46 gives 24 with 4 bytes of
    // options.
    const int hlen = (packet[0] & 0x0F) * 4;
    const int total = get16(packet + 2);
    if (hlen < 20 || hlen > len || total < hlen || total > len) {
      return 0;
    }
    // A fragment is not a whole datagram: leave it to the stack.
    if ((get16(packet + 6) & 0x3FFF) != 0) {
      // The mask leaves out the don't-fragment bit, so 0x4000 passes, while a more-fragments bit
      // or a nonzero offset ends here.
      return 0;
    }
    if (ipv4_checksum(packet, packet + 20, hlen - 20) != get16(packet + 10)) {
      return 0;
    }
    const uint8_t *udp = packet + hlen;
    const uint8_t *payload;
    int payload_len;
    if (!udp_check(udp, total - hlen, &payload, &payload_len)) {
      return 0;
    }
    uint32_t src, dst;
    std::memcpy(&src, packet + 12, 4);
    std::memcpy(&dst, packet + 16, 4);
    const uint16_t stored = get16(udp + 6);
    if (stored != 0 && udp_checksum(udp, payload, payload_len, src, dst) != stored) {
      return 0;
    }
    // Ports are copied without a byte swap, so they stay in network order; the builders copy them
    // back the same way.
    uint16_t sport, dport;
    std::memcpy(&sport, udp, 2);
    std::memcpy(&dport, udp + 2, 2);
    BAddr_InitIPv4(&out->local, src, sport);
    BAddr_InitIPv4(&out->remote, dst, dport);
    out->payload = payload;
    out->payload_len = payload_len;
    return 1;
  }
  if (version == 6 && ipv6) {
    // Extension headers are not walked: UDP behind one returns 0.
    if (len < 40 || packet[6] != 17) {
      return 0;
    }
    const int plen = get16(packet + 4);
    if (plen > len - 40) {
      return 0;
    }
    const uint8_t *udp = packet + 40;
    const uint8_t *payload;
    int payload_len;
    if (!udp_check(udp, plen, &payload, &payload_len)) {
      return 0;
    }
    // IPv6 has no "no checksum" form: 0 never matches.
    if (udp_ip6_checksum(udp, payload, payload_len, packet + 8, packet + 24) != get16(udp + 6)) {
      return 0;
    }
    uint16_t sport, dport;
    std::memcpy(&sport, udp, 2);
    std::memcpy(&dport, udp + 2, 2);
    BAddr_InitIPv6(&out->local, packet + 8, sport);
    BAddr_InitIPv6(&out->remote, packet + 24, dport);
    out->payload = payload;
    out->payload_len = payload_len;
    return 1;
  }
  return 0;
}

int udp_build_ipv4(uint8_t *out, int cap, const BAddr &local, const BAddr &remote, const uint8_t *data, int len)
{
  // 65507 is 65535 less 28 header bytes. Testing len first also keeps len + 28 from overflowing.
  if (local.type != BADDR_TYPE_IPV4 || remote.type != BADDR_TYPE_IPV4 || len < 0 || len > 65507 ||
      len + 28 > cap) {
    return -1;
  }
  uint8_t *ip = out;
  ip[0] = 0x45;
  ip[1] = 0;
  put16(ip + 2, (uint16_t)(len + 28));
  put16(ip + 4, 0);
  put16(ip + 6, 0);
  ip[8] = 64;
  ip[9] = 17;
  // The far end becomes the source, the reverse of parsing.
  std::memcpy(ip + 12, &remote.ipv4.ip, 4);
  std::memcpy(ip + 16, &local.ipv4.ip, 4);
  put16(ip + 10, ipv4_checksum(ip, nullptr, 0));
  uint8_t *udp = out + 20;
  std::memcpy(udp, &remote.ipv4.port, 2);
  std::memcpy(udp + 2, &local.ipv4.port, 2);
  put16(udp + 4, (uint16_t)(len + 8));
  if (len > 0) {
    // data may overlap the payload area, but not the 28 bytes before it, which are already
    // overwritten.
    std::memmove(udp + 8, data, (size_t)len);
  }
  put16(udp + 6, udp_checksum(udp, udp + 8, len, remote.ipv4.ip, local.ipv4.ip));
  return len + 28;
}

int udp_build_ipv6(uint8_t *out, int cap, const BAddr &local, const BAddr &remote, const uint8_t *data, int len)
{
  // The limit is 65535 - 8 here, as the IPv6 length field leaves out the 40-byte header.
  if (local.type != BADDR_TYPE_IPV6 || remote.type != BADDR_TYPE_IPV6 || len < 0 || len > 65527 ||
      len + 48 > cap) {
    return -1;
  }
  uint8_t *ip = out;
  ip[0] = 0x60;
  ip[1] = ip[2] = ip[3] = 0;
  put16(ip + 4, (uint16_t)(len + 8));
  ip[6] = 17;
  ip[7] = 64;
  std::memcpy(ip + 8, remote.ipv6.ip, 16);
  std::memcpy(ip + 24, local.ipv6.ip, 16);
  uint8_t *udp = out + 40;
  std::memcpy(udp, &remote.ipv6.port, 2);
  std::memcpy(udp + 2, &local.ipv6.port, 2);
  put16(udp + 4, (uint16_t)(len + 8));
  if (len > 0) {
    std::memmove(udp + 8, data, (size_t)len);
  }
  put16(udp + 6, udp_ip6_checksum(udp, udp + 8, len, ip + 8, ip + 24));
  return len + 48;
}
