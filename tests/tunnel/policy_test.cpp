// Exit policy: the destinations the cloud computer may reach, judged on parsed addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tunrelay/exit_policy.h"

namespace {

BAddr v4(const char *ip, uint16_t port = 80)
{
  BAddr a;
  in_addr x{};
  EXPECT_EQ(inet_pton(AF_INET, ip, &x), 1) << ip;
  BAddr_InitIPv4(&a, x.s_addr, htons(port));
  return a;
}

BAddr v6(const char *ip, uint16_t port = 80)
{
  BAddr a;
  in6_addr x{};
  EXPECT_EQ(inet_pton(AF_INET6, ip, &x), 1) << ip;
  BAddr_InitIPv6(&a, x.s6_addr, htons(port));
  return a;
}

TEST(ExitPolicy, ClassesByDefaultAndWithLanAllowed)
{
  struct Case {
    BAddr addr;
    ExitVerdict byDefault;
    ExitVerdict withLan;
  };
  using V = ExitVerdict;
  const Case cases[] = {
      {v4("93.184.216.34"), V::Allowed, V::Allowed},
      {v4("8.8.8.8", 53), V::Allowed, V::Allowed},
      // Neighbours of refused ranges stay allowed: no text matching.
      {v4("110.0.0.7"), V::Allowed, V::Allowed},
      {v4("210.0.0.9"), V::Allowed, V::Allowed},
      {v4("172.32.0.1"), V::Allowed, V::Allowed},
      {v4("172.15.255.255"), V::Allowed, V::Allowed},
      {v4("11.0.0.1"), V::Allowed, V::Allowed},
      {v4("126.255.255.255"), V::Allowed, V::Allowed},
      {v4("128.0.0.1"), V::Allowed, V::Allowed},
      {v4("223.255.255.255"), V::Allowed, V::Allowed},
      {v4("127.0.0.1"), V::Loopback, V::Loopback},
      {v4("127.0.0.1", 6710), V::Loopback, V::Loopback},
      {v4("127.255.0.3", 6711), V::Loopback, V::Loopback},
      {v4("0.0.0.0"), V::Unspecified, V::Unspecified},
      {v4("0.1.2.3"), V::Unspecified, V::Unspecified},
      {v4("8.8.8.8", 0), V::Unspecified, V::Unspecified},
      {v4("169.254.169.254"), V::LinkLocal, V::LinkLocal},
      {v4("224.0.0.251", 5353), V::Multicast, V::Multicast},
      {v4("239.255.255.250", 1900), V::Multicast, V::Multicast},
      {v4("255.255.255.255"), V::Broadcast, V::Broadcast},
      {v4("240.0.0.1"), V::Reserved, V::Reserved},
      {v4("10.0.0.5"), V::TunnelNet, V::TunnelNet},
      {v4("10.0.0.2"), V::TunnelNet, V::TunnelNet},
      {v4("10.0.1.5"), V::Lan, V::Allowed},
      {v4("10.255.255.255"), V::Lan, V::Allowed},
      {v4("172.16.0.1"), V::Lan, V::Allowed},
      {v4("172.31.255.254"), V::Lan, V::Allowed},
      {v4("192.168.1.1"), V::Lan, V::Allowed},
      {v4("100.64.0.1"), V::Lan, V::Allowed},
      {v6("2001:db8::1"), V::Allowed, V::Allowed},
      {v6("2606:4700::1111"), V::Allowed, V::Allowed},
      {v6("::1"), V::Loopback, V::Loopback},
      {v6("::"), V::Unspecified, V::Unspecified},
      {v6("fe80::1"), V::LinkLocal, V::LinkLocal},
      {v6("febf::1"), V::LinkLocal, V::LinkLocal},
      {v6("ff02::fb"), V::Multicast, V::Multicast},
      {v6("fd00::1"), V::Lan, V::Allowed},
      {v6("fc00::1"), V::Lan, V::Allowed},
      {v6("fec0::1"), V::Lan, V::Allowed},
      {v6("::ffff:127.0.0.1"), V::Loopback, V::Loopback},
      {v6("::ffff:192.168.0.1"), V::Lan, V::Allowed},
      {v6("::ffff:8.8.8.8"), V::Allowed, V::Allowed},
      {v6("64:ff9b::7f00:1"), V::Loopback, V::Loopback},
      {v6("::127.0.0.1"), V::Loopback, V::Loopback},
  };
  ExitPolicy strict;
  ExitPolicy lan;
  lan.allow_lan = true;
  for (const Case &c : cases) {
    char text[64];
    BAddr_Print(&c.addr, text);
    EXPECT_EQ(exit_policy_check(strict, c.addr), c.byDefault) << text;
    EXPECT_EQ(exit_policy_check(lan, c.addr), c.withLan) << text;
  }
  BAddr none;
  BAddr_InitNone(&none);
  EXPECT_EQ(exit_policy_check(strict, none), ExitVerdict::Unspecified);
}

TEST(ExitPolicy, ExceptionsMatchAddressAndPortExactly)
{
  ExitPolicy p;
  p.exceptions.push_back(v4("127.0.0.1", 5000));
  EXPECT_EQ(exit_policy_check(p, v4("127.0.0.1", 5000)), ExitVerdict::Allowed);
  EXPECT_EQ(exit_policy_check(p, v4("127.0.0.1", 5001)), ExitVerdict::Loopback);
  EXPECT_EQ(exit_policy_check(p, v4("127.0.0.2", 5000)), ExitVerdict::Loopback);
  EXPECT_EQ(exit_policy_check(p, v6("::ffff:127.0.0.1", 5000)), ExitVerdict::Loopback);
}

} // namespace
