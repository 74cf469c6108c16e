#include "tunrelay/exit_policy.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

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

ExitVerdict checkV4(const ExitPolicy &policy, uint32_t ip) // host order
{
  if (inNet(ip, 0x00000000u, 8)) return ExitVerdict::Unspecified;
  if (inNet(ip, 0x7F000000u, 8)) return ExitVerdict::Loopback;
  if (inNet(ip, 0xA9FE0000u, 16)) return ExitVerdict::LinkLocal;
  if (inNet(ip, 0xE0000000u, 4)) return ExitVerdict::Multicast;
  if (ip == 0xFFFFFFFFu) return ExitVerdict::Broadcast;
  if (inNet(ip, 0xF0000000u, 4)) return ExitVerdict::Reserved;
  if (inNet(ip, 0x0A000000u, 24)) return ExitVerdict::TunnelNet;
  const bool lan = inNet(ip, 0x0A000000u, 8) || inNet(ip, 0xAC100000u, 12) || inNet(ip, 0xC0A80000u, 16) ||
                   inNet(ip, 0x64400000u, 10);
  if (lan && !policy.allow_lan) return ExitVerdict::Lan;
  return ExitVerdict::Allowed;
}

uint32_t v4At(const uint8_t *p)
{
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

ExitVerdict checkV6(const ExitPolicy &policy, const uint8_t *a)
{
  static const uint8_t zero[16] = {};
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, zero, 16) == 0) return ExitVerdict::Unspecified;
  if (std::memcmp(a, zero, 15) == 0 && a[15] == 1) return ExitVerdict::Loopback;
  if (std::memcmp(a, mapped, 12) == 0 || std::memcmp(a, nat64, 12) == 0) return checkV4(policy, v4At(a + 12));
  // The deprecated IPv4-compatible form ::a.b.c.d.
  if (std::memcmp(a, zero, 12) == 0) return checkV4(policy, v4At(a + 12));
  if (a[0] == 0xFF) return ExitVerdict::Multicast;
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return ExitVerdict::LinkLocal;
  const bool lan = (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0);
  if (lan && !policy.allow_lan) return ExitVerdict::Lan;
  return ExitVerdict::Allowed;
}

} // namespace

ExitVerdict exit_policy_check(const ExitPolicy &policy, const BAddr &dest)
{
  for (const BAddr &e : policy.exceptions) {
    if (sameAddr(e, dest)) {
      return ExitVerdict::Allowed;
    }
  }
  if (dest.type == BADDR_TYPE_IPV4) {
    if (dest.ipv4.port == 0) return ExitVerdict::Unspecified;
    return checkV4(policy, ntohl(dest.ipv4.ip));
  }
  if (dest.type == BADDR_TYPE_IPV6) {
    if (dest.ipv6.port == 0) return ExitVerdict::Unspecified;
    return checkV6(policy, dest.ipv6.ip);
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
  }
  return "?";
}
