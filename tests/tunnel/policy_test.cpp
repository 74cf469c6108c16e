// Exit policy: the destinations the cloud computer may reach, judged on parsed addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tunrelay/exit_policy.h"

namespace {

// Builds addresses from text and runs them through exit_policy_check, comparing each verdict with
// a table of expected ones. The helpers here turn IPv4, IPv6 and interface notation into the
// structures the policy takes. The tables are then judged twice, by a default policy and by one
// with LAN allowed, with or without a list of the machine's own networks. Separate tests cover
// exceptions, which open one address and port, and the interface list read from the running
// system. The cases share no state, since each test builds its own policies.
BAddr v4(const char *ip, uint16_t port = 80)
{
  BAddr a;
  in_addr x{};
  EXPECT_EQ(inet_pton(AF_INET, ip, &x), 1) << ip;
  BAddr_InitIPv4(&a, x.s_addr, htons(port));
  return a;
}

// IPv6 counterpart of v4: the sixteen parsed bytes are already in network order, so only the port
// is swapped. A malformed literal is reported but does not stop the test; the address then stays
// all zeros.
BAddr v6(const char *ip, uint16_t port = 80)
{
  BAddr a;
  in6_addr x{};
  EXPECT_EQ(inet_pton(AF_INET6, ip, &x), 1) << ip;
  BAddr_InitIPv6(&a, x.s6_addr, htons(port));
  return a;
}

// A destination and its verdict without and with LAN allowed.
struct Case {
  // One row holds both expectations, so a range that LAN access must not open, such as loopback,
  // repeats its refusal in the second column.
  BAddr addr;
  ExitVerdict byDefault;
  ExitVerdict withLan;
};
using V = ExitVerdict;

// N is deduced from the array, so a table can grow without a count to keep in step. A null host
// means the check gets no interface list, and the verdict rests on the address and the policy
// alone.
template <size_t N>
void expectVerdicts(const Case (&cases)[N], const HostNets *host = nullptr)
{
  ExitPolicy strict;
  ExitPolicy lan;
  lan.allow_lan = true;
  for (const Case &c : cases) {
    // The printed address names the failing row, since both checks report from the same two lines
    // for the whole table.
    char text[64];
    BAddr_Print(&c.addr, text);
    EXPECT_EQ(exit_policy_check(strict, c.addr, host), c.byDefault) << text;
    EXPECT_EQ(exit_policy_check(lan, c.addr, host), c.withLan) << text;
  }
}

TEST(ExitPolicy, ClassesByDefaultAndWithLanAllowed)
{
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
      // Special-purpose blocks that are never a destination out there.
      {v4("192.0.0.1"), V::Reserved, V::Reserved},
      {v4("192.0.0.255"), V::Reserved, V::Reserved},
      {v4("198.18.0.1"), V::Reserved, V::Reserved},
      {v4("198.19.255.254"), V::Reserved, V::Reserved},
      {v4("192.0.1.1"), V::Allowed, V::Allowed},
      {v4("198.17.255.255"), V::Allowed, V::Allowed},
      {v4("198.20.0.0"), V::Allowed, V::Allowed},
      // IPv6 forms wrapping an IPv4 address are judged by the address inside.
      {v6("::ffff:0:127.0.0.1"), V::Loopback, V::Loopback},
      {v6("::ffff:0:192.168.1.1"), V::Lan, V::Allowed},
      {v6("::ffff:0:8.8.8.8"), V::Allowed, V::Allowed},
      {v6("64:ff9b:1::7f00:1"), V::Loopback, V::Loopback},          // local-use NAT64, /96 position
      {v6("64:ff9b:1:7f00:0:100::"), V::Loopback, V::Loopback},     // local-use NAT64, /48 position
      {v6("64:ff9b:1:c0a8:1:100::"), V::Lan, V::Allowed},
      {v6("64:ff9b:1:808:8:800::"), V::Allowed, V::Allowed},
      {v6("64:ff9b:1::808:808"), V::Allowed, V::Allowed},
      {v6("2002:7f00:1::1"), V::Loopback, V::Loopback},             // 6to4
      {v6("2002:a9fe:a9fe::1"), V::LinkLocal, V::LinkLocal},
      {v6("2002:c0a8:101::1"), V::Lan, V::Allowed},
      {v6("2002:808:808::1"), V::Allowed, V::Allowed},
      {v6("2001:0:7f00:1::808:808"), V::Loopback, V::Loopback},     // Teredo: the server's address
      {v6("2001:0:808:808::80ff:fffe"), V::Loopback, V::Loopback},  // Teredo: the client's, inverted
      {v6("2001:0:808:808::3f57:fefe"), V::Lan, V::Allowed},        // client 192.168.1.1
      {v6("2001:0:808:808::f7f7:f7f7"), V::Allowed, V::Allowed},    // client 8.8.8.8
      {v6("2001:1::1"), V::Allowed, V::Allowed},                     // next to Teredo
  };
  expectVerdicts(cases);
  ExitPolicy strict;
  // An address of no family at all must be refused too, not fall through to Allowed.
  BAddr none;
  BAddr_InitNone(&none);
  EXPECT_EQ(exit_policy_check(strict, none), ExitVerdict::Unspecified);
}

HostNet hostNet(const char *ip, int prefix)
{
  HostNet n;
  // IPv4 is tried first; inet_pton rejects IPv6 text with 0, which leads to the second parse. The
  // family records which one succeeded, and so how many bytes of addr count: 4 or 16.
  if (inet_pton(AF_INET, ip, n.addr) == 1) {
    n.family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, ip, n.addr), 1) << ip;
    n.family = AF_INET6;
  }
  n.prefix = prefix;
  return n;
}

TEST(ExitPolicy, TheMachinesOwnAddressesAndConnectedSubnets)
{
  // A machine on 192.0.2.2/24 (gateway 192.0.2.1), fd00::2/64, and a point-to-point link without a mask.
  const HostNets host = {hostNet("127.0.0.1", 8), hostNet("192.0.2.2", 24), hostNet("fd00::2", 64),
                         hostNet("2001:db8:5::7", 64), hostNet("203.0.113.50", 0)};
  const Case cases[] = {
      {v4("192.0.2.2"), V::HostAddress, V::HostAddress},
      {v4("192.0.2.1"), V::HostSubnet, V::Allowed},
      {v4("192.0.2.254"), V::HostSubnet, V::Allowed},
      {v4("192.0.3.1"), V::Allowed, V::Allowed},
      {v4("203.0.113.50"), V::HostAddress, V::HostAddress},
      {v4("203.0.113.51"), V::Allowed, V::Allowed},
      {v6("2001:db8:5::7"), V::HostAddress, V::HostAddress},
      {v6("2001:db8:5::1"), V::HostSubnet, V::Allowed},
      {v6("2001:db8:6::1"), V::Allowed, V::Allowed},
      {v6("fd00::2"), V::HostAddress, V::HostAddress},
      // Wrapped forms of the machine's own address.
      {v6("::ffff:192.0.2.2"), V::HostAddress, V::HostAddress},
      {v6("::ffff:0:192.0.2.2"), V::HostAddress, V::HostAddress},
      {v6("64:ff9b::c000:202"), V::HostAddress, V::HostAddress},
      {v6("64:ff9b:1::c000:202"), V::HostAddress, V::HostAddress},
      {v6("2002:c000:202::1"), V::HostAddress, V::HostAddress},
      {v6("2001:0:808:808::3fff:fdfd"), V::HostAddress, V::HostAddress},
      {v6("2002:c000:201::1"), V::HostSubnet, V::Allowed},
      {v4("127.0.0.1"), V::Loopback, V::Loopback},
  };
  expectVerdicts(cases, &host);
  // An exception still names one exact service.
  ExitPolicy p;
  // The exception outranks the host address refusal, but for port 8080 alone; 8081 on the same
  // address is still refused.
  p.exceptions.push_back(v4("192.0.2.2", 8080));
  EXPECT_EQ(exit_policy_check(p, v4("192.0.2.2", 8080), &host), V::Allowed);
  EXPECT_EQ(exit_policy_check(p, v4("192.0.2.2", 8081), &host), V::HostAddress);
}

TEST(ExitPolicy, SystemListHoldsLoopback)
{
  HostNets nets;
  ASSERT_TRUE(host_nets_read(&nets));
  bool loop = false;
  for (const HostNet &n : nets) {
    // Entries flagged local or neighbour are passed over, so the prefix is checked on a plain
    // interface entry.
    if (n.family == AF_INET && !n.local && !n.neighbour && n.addr[0] == 127 && n.addr[3] == 1) {
      loop = true;
      EXPECT_EQ(n.prefix, 8);
    }
  }
  // Without this flag an empty list, or one lacking loopback, would pass, because the prefix check
  // inside the loop would never run.
  EXPECT_TRUE(loop);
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
