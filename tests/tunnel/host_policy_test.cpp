// The exit policy on the machine's own interfaces, through the whole tunnel: packets the cloud computer
// sends over the relay to this machine's own address, to its connected subnet and to IPv6 forms wrapping
// refused IPv4 addresses never reach a server here; the list follows interface changes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "tunnel_kit.h"
#include "tunrelay/host_nets.h"

namespace {

using relaypeer::Bytes;
using relaypeer::ip4;
using relaypeer::RelayPeer;
using relaypeer::UdpPacket;
using tuntest::TunnelHarness;
using tuntest::waitFor;

const uint32_t kCloud = ip4(tuntest::kCloudIp);

// The first IPv4 address of a non-loopback interface with a real subnet, host order; false when none.
bool firstOwnIpv4(uint32_t *ip, int *prefix)
{
  HostNets nets;
  if (!host_nets_read(&nets)) {
    return false;
  }
  for (const HostNet &n : nets) {
    if (n.family == AF_INET && n.addr[0] != 127 && n.prefix >= 8 && n.prefix <= 30) {
      *ip = ((uint32_t)n.addr[0] << 24) | ((uint32_t)n.addr[1] << 16) | ((uint32_t)n.addr[2] << 8) | n.addr[3];
      *prefix = n.prefix;
      return true;
    }
  }
  return false;
}

std::string text4(uint32_t ip)
{
  in_addr a{htonl(ip)};
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Sends one datagram from the cloud computer and waits until the tunnel either refused it (true) or handed
// it to the gateway (false).
bool udpRefused(RelayPeer &peer, uint32_t dst, uint16_t dport, uint16_t sport)
{
  const TunRelayStats before = tunrelay_stats();
  EXPECT_TRUE(peer.sendPacket(relaypeer::buildUdp(kCloud, sport, dst, dport, {'h', 'i'})));
  EXPECT_TRUE(waitFor([&] {
    const TunRelayStats s = tunrelay_stats();
    return s.udp_refused_policy > before.udp_refused_policy || s.udp_out > before.udp_out;
  }));
  return tunrelay_stats().udp_refused_policy > before.udp_refused_policy;
}

// Opens a TCP connection from the cloud computer; true when the tunnel refused it by its policy (reset).
bool tcpRefused(RelayPeer &peer, uint32_t dst, uint16_t dport, uint16_t sport)
{
  const uint64_t before = tunrelay_stats().tcp_refused_policy;
  auto c = peer.tcpConnect(kCloud, sport, dst, dport);
  const bool reset = c->waitReset(5000);
  return reset && tunrelay_stats().tcp_refused_policy == before + 1;
}

TEST(TunnelHostPolicy, OwnAddressAndConnectedSubnetAreRefused)
{
  uint32_t own = 0;
  int prefix = 0;
  if (!firstOwnIpv4(&own, &prefix)) {
    GTEST_SKIP() << "no non-loopback IPv4 interface here";
  }
  // Servers on this machine's own address: without the policy the cloud computer would reach them.
  tuntest::TcpEcho echo(0, own);
  tuntest::UdpEcho uecho(own);
  const uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
  uint32_t neighbour = (own & mask) + 1; // the usual gateway; any other address of the subnet would do
  if (neighbour == own) {
    neighbour++;
  }
  SCOPED_TRACE(text4(own) + "/" + std::to_string(prefix) + ", neighbour " + text4(neighbour));

  {
    RelayPeer peer;
    TunnelHarness h;
    ASSERT_TRUE(h.start(peer, TunnelHarness::fastConfig()));
    EXPECT_TRUE(tcpRefused(peer, own, echo.port(), 52000));
    EXPECT_TRUE(udpRefused(peer, own, uecho.port(), 52001));
    EXPECT_TRUE(tcpRefused(peer, neighbour, 80, 52002));
    EXPECT_TRUE(udpRefused(peer, neighbour, 53, 52003));
    UdpPacket u;
    EXPECT_FALSE(peer.waitUdp(u, 300)) << "a server on this machine answered";
    EXPECT_EQ(echo.accepted(), 0);
    EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
  }
  {
    // With LAN allowed the subnet is reachable; the machine itself still is not.
    RelayPeer peer;
    TunnelHarness h;
    TunRelayConfig cfg = TunnelHarness::fastConfig();
    cfg.policy.allow_lan = true;
    ASSERT_TRUE(h.start(peer, cfg));
    // (That the subnet is then let through is shown by the policy table: a datagram to a neighbour here
    // would leave this machine.)
    EXPECT_TRUE(tcpRefused(peer, own, echo.port(), 52010));
    EXPECT_TRUE(udpRefused(peer, own, uecho.port(), 52011));
    EXPECT_EQ(echo.accepted(), 0);
    EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
  }
}

// Interface addresses a test sets; the tunnel re-reads them on its timer.
struct FakeInterfaces {
  std::mutex lock;
  HostNets nets;
  void set(HostNets n)
  {
    std::lock_guard<std::mutex> g(lock);
    nets = std::move(n);
  }
  HostNetsReader reader()
  {
    return [this](HostNets *out) {
      std::lock_guard<std::mutex> g(lock);
      *out = nets;
      return true;
    };
  }
};

HostNet net4(const char *ip, int prefix)
{
  HostNet n;
  n.family = AF_INET;
  EXPECT_EQ(inet_pton(AF_INET, ip, n.addr), 1);
  n.prefix = prefix;
  return n;
}

TEST(TunnelHostPolicy, FollowsInterfaceChanges)
{
  // Only datagrams that the tunnel refuses name other machines; every one it lets through goes to this
  // machine's own address (which the fake interface list leaves out), so nothing leaves the machine.
  uint32_t own = 0;
  int prefix = 0;
  if (!firstOwnIpv4(&own, &prefix)) {
    GTEST_SKIP() << "no non-loopback IPv4 interface here";
  }
  tuntest::UdpEcho uecho(own);
  FakeInterfaces ifs;
  RelayPeer peer;
  TunnelHarness h;
  TunRelayConfig cfg = TunnelHarness::fastConfig();
  cfg.host_nets_reader = ifs.reader();
  cfg.host_nets_refresh_ms = 50;
  ASSERT_TRUE(h.start(peer, cfg));
  const uint32_t other = ip4("198.51.100.9");
  EXPECT_FALSE(udpRefused(peer, own, uecho.port(), 52100));

  // An interface comes up with this address on a /24, and another on 198.51.100.7/24.
  in_addr a{htonl(own)};
  ifs.set({net4(inet_ntoa(a), 24), net4("198.51.100.7", 24)});
  uint16_t sport = 52101;
  EXPECT_TRUE(waitFor([&] { return udpRefused(peer, own, uecho.port(), sport++); }, 5000));
  EXPECT_TRUE(udpRefused(peer, other, 9, sport++));
  EXPECT_TRUE(tcpRefused(peer, own, 80, 52200));

  // And goes away again.
  ifs.set({net4("198.51.100.7", 24)});
  EXPECT_TRUE(waitFor([&] { return !udpRefused(peer, own, uecho.port(), sport++); }, 5000));
  EXPECT_TRUE(udpRefused(peer, other, 9, sport++));
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
}

// ---- IPv6 from the cloud computer ----

void put16(Bytes &b, size_t at, uint16_t v)
{
  b[at] = (uint8_t)(v >> 8);
  b[at + 1] = (uint8_t)v;
}

// An IPv6 packet carrying a UDP datagram or a TCP SYN, with a correct checksum.
Bytes build6(const uint8_t src[16], const uint8_t dst[16], uint8_t proto, uint16_t sport, uint16_t dport)
{
  Bytes l4(proto == IPPROTO_UDP ? 8 + 4 : 20, 0);
  put16(l4, 0, sport);
  put16(l4, 2, dport);
  if (proto == IPPROTO_UDP) {
    put16(l4, 4, (uint16_t)l4.size());
    std::memcpy(&l4[8], "ping", 4);
  } else {
    l4[7] = 1;    // sequence number
    l4[12] = 0x50;
    l4[13] = 0x02; // SYN
    put16(l4, 14, 65535);
  }
  Bytes pseudo(40, 0);
  std::memcpy(&pseudo[0], src, 16);
  std::memcpy(&pseudo[16], dst, 16);
  pseudo[34] = (uint8_t)(l4.size() >> 8);
  pseudo[35] = (uint8_t)l4.size();
  pseudo[39] = proto;
  uint32_t sum = 0;
  for (size_t i = 0; i < pseudo.size(); i += 2) {
    sum += (uint32_t)(pseudo[i] << 8 | pseudo[i + 1]);
  }
  uint16_t cs = relaypeer::inetChecksum(l4.data(), l4.size(), sum);
  if (proto == IPPROTO_UDP && cs == 0) {
    cs = 0xFFFF;
  }
  put16(l4, proto == IPPROTO_UDP ? 6 : 16, cs);
  Bytes ip(40 + l4.size(), 0);
  ip[0] = 0x60;
  put16(ip, 4, (uint16_t)l4.size());
  ip[6] = proto;
  ip[7] = 64;
  std::memcpy(&ip[8], src, 16);
  std::memcpy(&ip[24], dst, 16);
  std::memcpy(ip.data() + 40, l4.data(), l4.size());
  return ip;
}

TEST(TunnelHostPolicy, WrappedIpv4FormsNeverReachTheMachine)
{
  tuntest::TcpEcho echo;  // on 127.0.0.1
  tuntest::UdpEcho uecho; // on 127.0.0.1
  FakeInterfaces ifs;
  ifs.set({net4("192.0.2.2", 24)});
  RelayPeer peer;
  TunnelHarness h;
  TunRelayConfig cfg = TunnelHarness::fastConfig();
  cfg.host_nets_reader = ifs.reader();
  ASSERT_TRUE(h.start(peer, cfg));
  const char *wrapped[] = {
      "::ffff:0:127.0.0.1",   "::ffff:127.0.0.1",       "64:ff9b::7f00:1",           "64:ff9b:1::7f00:1",
      "64:ff9b:1:7f00:0:100::", "2002:7f00:1::1",       "2001:0:7f00:1::808:808",    "2001:0:808:808::80ff:fffe",
      "::ffff:0:192.0.2.2",   "2002:c000:202::1",       "2002:c000:201::1",          "64:ff9b:1::c000:202",
  };
  uint8_t cloud6[16];
  ASSERT_EQ(inet_pton(AF_INET6, "fd00:10::1", cloud6), 1);
  const TunRelayStats before = tunrelay_stats();
  uint16_t sport = 52300;
  for (const char *text : wrapped) {
    uint8_t dst[16];
    ASSERT_EQ(inet_pton(AF_INET6, text, dst), 1) << text;
    ASSERT_TRUE(peer.sendPacket(build6(cloud6, dst, IPPROTO_TCP, sport++, echo.port()))) << text;
    ASSERT_TRUE(peer.sendPacket(build6(cloud6, dst, IPPROTO_UDP, sport++, uecho.port()))) << text;
  }
  // Nothing may be bridged or relayed (the tunnel's interface has no IPv6 address and ends IPv6 there; the
  // policy would refuse these forms as well).
  Bytes other;
  while (peer.waitOtherPacket(other, 500)) {
    EXPECT_NE(other.size() >= 1 ? other[0] >> 4 : 0, 6) << "the tunnel answered an IPv6 packet";
  }
  const TunRelayStats after = tunrelay_stats();
  EXPECT_EQ(after.tcp_accepted, before.tcp_accepted);
  EXPECT_EQ(after.udp_out, before.udp_out);
  EXPECT_EQ(echo.accepted(), 0);
  UdpPacket u;
  EXPECT_FALSE(peer.waitUdp(u, 300));
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
}

} // namespace
