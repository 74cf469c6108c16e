/*
 * Classifies a destination address as allowed or refused for a stated reason, keeping no state
 * between calls. exit_policy_check tries the exceptions, then passes the address by family to
 * checkV4 or checkV6; checkV6 unwraps embedded IPv4 addresses and gives them to checkV4, so the
 * same rules cover both forms. Each of the two rules out its fixed ranges first, then asks
 * checkHost about the machine's own networks, and applies the private ranges last. The first test
 * that matches decides the verdict, so their order matters.
 */
#include "tunrelay/exit_policy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// The port counts as well, so an exception for one service does not open the other ports of its
// host.
bool sameAddr(const BAddr &a, const BAddr &b)
{
  if (a.type != b.type) {
    return false;
  }
  if (a.type == BADDR_TYPE_IPV4) {
    return a.ipv4.ip == b.ipv4.ip && a.ipv4.port == b.ipv4.port;
  }
  if (a.type == BADDR_TYPE_IPV6) {
    return std::memcmp(a.ipv6.ip, b.ipv6.ip, 16) == 0 && a.ipv6.port == b.ipv6.port;
  }
  return false;
}

bool inNet(uint32_t ip, uint32_t net, int bits)
{
  const uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  return (ip & mask) == (net & mask);
}

// The first `bits` bits of a and b agree.
bool samePrefix(const uint8_t *a, const uint8_t *b, int bits)
{
  // A /20 compares two whole bytes and then the upper four bits of the third.
  const int whole = bits / 8;
  if (std::memcmp(a, b, (size_t)whole) != 0) {
    return false;
  }
  const int rest = bits % 8;
  // Returning here also avoids reading a[whole], which for a full-length prefix lies past the end
  // of the address.
  if (rest == 0) {
    return true;
  }
  // The cast drops what was shifted out of the byte: with rest 4, 0xFF0 becomes 0xF0.
  const uint8_t mask = (uint8_t)(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// The machine's own addresses (its interfaces' and its local routes' prefixes) always; the subnets they sit
// on unless LAN is allowed. `a` in network order, 4 or 16 bytes by family.
ExitVerdict checkHost(const ExitPolicy &policy, const HostNets *host, int family, const uint8_t *a)
{
  // Allowed means only that the host list has no objection; the callers still test the private
  // ranges.
  if (host == nullptr) {
    return ExitVerdict::Allowed;
  }
  const int len = family == AF_INET ? 4 : 16;
  // These two are only remembered during the loop, since a later entry may show that the address
  // is the machine's own, which is refused even with allow_lan.
  bool subnet = false;
  bool neighbour = false;
  for (const HostNet &n : *host) {
    if (n.family != family) {
      continue;
    }
    if (n.neighbour) {
      neighbour = neighbour || std::memcmp(n.addr, a, (size_t)len) == 0;
      continue;
    }
    if (n.local) {
      // Unlike the subnet test below, a prefix of 0 counts here and covers the whole family.
      if (n.prefix <= len * 8 && samePrefix(n.addr, a, n.prefix)) {
        return ExitVerdict::HostAddress;
      }
      continue;
    }
    if (std::memcmp(n.addr, a, (size_t)len) == 0) {
      return ExitVerdict::HostAddress;
    }
    // A prefix of 0 (no mask, or a mask that would cover everything) names no subnet.
    if (n.prefix > 0 && n.prefix <= len * 8 && samePrefix(n.addr, a, n.prefix)) {
      subnet = true;
    }
  }
  if (subnet && !policy.allow_lan) {
    return ExitVerdict::HostSubnet;
  }
  if (neighbour && !policy.allow_lan) {
    return ExitVerdict::HostNeighbour;
  }
  return ExitVerdict::Allowed;
}

ExitVerdict checkV4(const ExitPolicy &policy, const HostNets *host, uint32_t ip) // host order
{
  if (inNet(ip, 0x00000000u, 8)) return ExitVerdict::Unspecified;
  if (inNet(ip, 0x7F000000u, 8)) return ExitVerdict::Loopback;
  if (inNet(ip, 0xA9FE0000u, 16)) return ExitVerdict::LinkLocal;
  if (inNet(ip, 0xE0000000u, 4)) return ExitVerdict::Multicast;
  if (ip == 0xFFFFFFFFu) return ExitVerdict::Broadcast;
  if (inNet(ip, 0xF0000000u, 4)) return ExitVerdict::Reserved;
  if (inNet(ip, 0xC0000000u, 24) || inNet(ip, 0xC6120000u, 15)) return ExitVerdict::Reserved;
  if (inNet(ip, 0x0A000000u, 24)) return ExitVerdict::TunnelNet;
  const uint8_t bytes[4] = {(uint8_t)(ip >> 24), (uint8_t)(ip >> 16), (uint8_t)(ip >> 8), (uint8_t)ip};
  // Asked before the private ranges, so that with allow_lan set the machine's own 192.168.x.x
  // address is still refused.
  const ExitVerdict own = checkHost(policy, host, AF_INET, bytes);
  if (own != ExitVerdict::Allowed) return own;
  const bool lan = inNet(ip, 0x0A000000u, 8) || inNet(ip, 0xAC100000u, 12) || inNet(ip, 0xC0A80000u, 16) ||
                   inNet(ip, 0x64400000u, 10);
  if (lan && !policy.allow_lan) return ExitVerdict::Lan;
  return ExitVerdict::Allowed;
}

// Reads network-order bytes into the host-order value checkV4 expects, at any alignment.
uint32_t v4At(const uint8_t *p)
{
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// The stricter of two verdicts on addresses one wrapped form carries.
ExitVerdict both(ExitVerdict a, ExitVerdict b) { return a != ExitVerdict::Allowed ? a : b; }

ExitVerdict checkV6(const ExitPolicy &policy, const HostNets *host, const uint8_t *a)
{
  static const uint8_t zero[16] = {};
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const uint8_t translated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  static const uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t nat64_local[6] = {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01};
  if (std::memcmp(a, zero, 16) == 0) return ExitVerdict::Unspecified;
  if (std::memcmp(a, zero, 15) == 0 && a[15] == 1) return ExitVerdict::Loopback;
  // Mapped ::ffff:a.b.c.d, translated ::ffff:0:a.b.c.d, NAT64 64:ff9b::a.b.c.d.
  if (std::memcmp(a, mapped, 12) == 0 || std::memcmp(a, translated, 12) == 0 || std::memcmp(a, nat64, 12) == 0)
    return checkV4(policy, host, v4At(a + 12));
  // The deprecated IPv4-compatible form ::a.b.c.d.
  if (std::memcmp(a, zero, 12) == 0) return checkV4(policy, host, v4At(a + 12));
  // Local-use NAT64 64:ff9b:1::/48: a /96 prefix below it carries the IPv4 address in the last 32 bits (the
  // bits between are zero); otherwise it follows the /48 prefix, skipping bits 64-71.
  if (std::memcmp(a, nat64_local, 6) == 0) {
    if (std::memcmp(a + 6, zero, 6) == 0) return checkV4(policy, host, v4At(a + 12));
    // a[8] holds the skipped bits 64-71. In 64:ff9b:1:c0a8:1:100:: the bytes taken are c0, a8, 01
    // and 01, which is 192.168.1.1.
    const uint8_t after48[4] = {a[6], a[7], a[9], a[10]};
    return checkV4(policy, host, v4At(after48));
  }
  // 6to4 2002:aabb:ccdd::/48.
  if (a[0] == 0x20 && a[1] == 0x02) return checkV4(policy, host, v4At(a + 2));
  // Teredo 2001:0::/32: the server's address, and the client's in the last 32 bits, inverted.
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0) {
    // Last bytes 3f 57 fe fe invert to c0 a8 01 01, so the client is 192.168.1.1. The casts cut
    // off the high bits that ~ sets after promotion to int.
    const uint8_t client[4] = {(uint8_t)~a[12], (uint8_t)~a[13], (uint8_t)~a[14], (uint8_t)~a[15]};
    return both(checkV4(policy, host, v4At(a + 4)), checkV4(policy, host, v4At(client)));
  }
  if (a[0] == 0xFF) return ExitVerdict::Multicast;
  // The mask keeps the two bits that complete the /10: fe80 to febf match here, while fec0 to feff
  // go on to the LAN test below.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return ExitVerdict::LinkLocal;
  const ExitVerdict own = checkHost(policy, host, AF_INET6, a);
  if (own != ExitVerdict::Allowed) return own;
  const bool lan = (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0);
  if (lan && !policy.allow_lan) return ExitVerdict::Lan;
  return ExitVerdict::Allowed;
}

} // namespace

ExitVerdict exit_policy_check(const ExitPolicy &policy, const BAddr &dest, const HostNets *host)
{
  // Compares the address as given, before any unwrapping: an exception for an IPv4 address does
  // not match its IPv6-mapped form.
  for (const BAddr &e : policy.exceptions) {
    if (sameAddr(e, dest)) {
      return ExitVerdict::Allowed;
    }
  }
  if (dest.type == BADDR_TYPE_IPV4) {
    if (dest.ipv4.port == 0) return ExitVerdict::Unspecified;
    // The ranges in checkV4 are written in host order, while BAddr holds the address in network
    // order.
    return checkV4(policy, host, ntohl(dest.ipv4.ip));
  }
  if (dest.type == BADDR_TYPE_IPV6) {
    if (dest.ipv6.port == 0) return ExitVerdict::Unspecified;
    return checkV6(policy, host, dest.ipv6.ip);
  }
  return ExitVerdict::Unspecified;
}

const char *exit_verdict_name(ExitVerdict v)
{
  switch (v) {
    case ExitVerdict::Allowed: return "allowed";
    case ExitVerdict::Unspecified: return "unspecified";
    case ExitVerdict::Loopback: return "loopback";
    case ExitVerdict::LinkLocal: return "link-local";
    case ExitVerdict::Multicast: return "multicast";
    case ExitVerdict::Broadcast: return "broadcast";
    case ExitVerdict::Reserved: return "reserved";
    case ExitVerdict::TunnelNet: return "tunnel network";
    case ExitVerdict::Lan: return "local network";
    case ExitVerdict::HostAddress: return "this machine";
    case ExitVerdict::HostSubnet: return "this machine's subnet";
    case ExitVerdict::HostNeighbour: return "this machine's router or link peer";
  }
  // Reached only by a value outside the enum. Without a default label, compilers can warn about a
  // verdict that has no name here.
  return "?";
}
