// The UDP gateway server, driven by a raw udpgw client over TCP: datagrams round-trip to a loopback UDP
// echo, conids rebind, hostile messages are dropped without harming the stream, replies are taken only
// from the remote address, the client limit holds, and a stop with idle clients returns promptly.
#include <fcntl.h>

#include <cerrno>
#include <future>

#include "udpgw/udpgw.h"
#include "udpgw_kit.h"

using namespace udpgwtest;

namespace {

constexpr uint8_t kRebind = 0x02;
constexpr uint8_t kKeepalive = 0x01;

struct Reply {
  uint8_t flags = 0;
  uint16_t conid = 0;
  Bytes addr; // address and port bytes as sent
  Bytes payload;
};

Reply parseReply(const Bytes &m)
{
  Reply r;
  if (m.size() < 3) {
    ADD_FAILURE() << "short reply";
    return r;
  }
  r.flags = m[0];
  r.conid = static_cast<uint16_t>(m[1] | (m[2] << 8));
  size_t addrLen = (r.flags & 0x08) ? 18 : 6;
  if (m.size() < 3 + addrLen) {
    ADD_FAILURE() << "reply without address";
    return r;
  }
  r.addr.assign(m.begin() + 3, m.begin() + 3 + static_cast<long>(addrLen));
  r.payload.assign(m.begin() + 3 + static_cast<long>(addrLen), m.end());
  return r;
}

Bytes addrBytes(const BAddr &a)
{
  Bytes f = udpgwFrame(0, 0, a, {});
  return Bytes(f.begin() + 5, f.end());
}

Bytes pattern(size_t n, int seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    b[i] = static_cast<uint8_t>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
  }
  return b;
}

class UdpGwServer : public ::testing::Test {
protected:
  void SetUp() override
  {
    clearCapturedLog();
    ASSERT_TRUE(m_gw.started());
  }
  Fd connectClient()
  {
    Fd fd = connectTcp("127.0.0.1", m_gw.port());
    EXPECT_TRUE(fd);
    return fd;
  }
  // Sends one datagram and reads the one reply frame it should bring back.
  Reply roundTrip(int fd, uint8_t flags, uint16_t conid, const BAddr &to, const Bytes &payload)
  {
    EXPECT_TRUE(sendAll(fd, udpgwFrame(flags, conid, to, payload)));
    Frame f = readFrame(fd);
    EXPECT_TRUE(f.ok) << "no reply";
    return f.ok ? parseReply(f.message) : Reply{};
  }

  GatewayThread m_gw;
};

TEST_F(UdpGwServer, DatagramsRoundTripToUdpEcho)
{
  UdpEcho echo;
  Fd c = connectClient();
  const BAddr to = addr4("127.0.0.1", echo.port());
  const size_t sizes[] = {0, 1, 1472, 60000};
  bool first = true;
  for (size_t n : sizes) {
    Bytes payload = pattern(n, static_cast<int>(n));
    Reply r = roundTrip(c.get(), first ? kRebind : 0, 7, to, payload);
    first = false;
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.conid, 7);
    EXPECT_EQ(r.addr, addrBytes(to));
    EXPECT_EQ(r.payload.size(), n);
    EXPECT_TRUE(r.payload == payload) << "payload of " << n << " bytes changed";
  }
  // One conid and one address: one UDP socket for all of them.
  std::vector<uint16_t> src = echo.sources();
  ASSERT_EQ(src.size(), std::size(sizes));
  for (uint16_t p : src) {
    EXPECT_EQ(p, src[0]);
  }
}

TEST_F(UdpGwServer, IPv6DatagramsRoundTrip)
{
  if (!ipv6LoopbackAvailable()) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  UdpEcho echo(AF_INET6);
  Fd c = connectClient();
  const BAddr to = addr6("::1", echo.port());
  Reply r = roundTrip(c.get(), kRebind, 300, to, bytes("over six"));
  EXPECT_EQ(r.flags, 0x08);
  EXPECT_EQ(r.conid, 300);
  EXPECT_EQ(r.addr, addrBytes(to));
  EXPECT_EQ(r.payload, bytes("over six"));
}

TEST_F(UdpGwServer, RebindOrNewAddressReplacesTheSocket)
{
  UdpEcho a;
  UdpEcho b;
  Fd c = connectClient();
  const BAddr toA = addr4("127.0.0.1", a.port());
  const BAddr toB = addr4("127.0.0.1", b.port());
  roundTrip(c.get(), kRebind, 1, toA, bytes("1"));
  roundTrip(c.get(), 0, 1, toA, bytes("2"));      // same socket
  roundTrip(c.get(), kRebind, 1, toA, bytes("3")); // new socket
  roundTrip(c.get(), 0, 1, toA, bytes("4"));      // the new one again
  std::vector<uint16_t> src = a.sources();
  ASSERT_EQ(src.size(), 4u);
  EXPECT_EQ(src[0], src[1]);
  EXPECT_NE(src[1], src[2]);
  EXPECT_EQ(src[2], src[3]);

  // The same conid for another address: the reply carries the new address.
  Reply r = roundTrip(c.get(), 0, 1, toB, bytes("5"));
  EXPECT_EQ(r.addr, addrBytes(toB));
  EXPECT_EQ(r.payload, bytes("5"));
}

TEST_F(UdpGwServer, HostileMessagesAreDroppedAndTheStreamGoesOn)
{
  UdpEcho echo;
  Fd c = connectClient();
  const BAddr to = addr4("127.0.0.1", echo.port());
  Bytes tooMuch = udpgwFrame(kRebind, 2, to, Bytes(65521, 0x55));
  struct Hostile {
    Bytes frame;
    const char *log;
  } hostile[] = {
    {frame(bytes({0x00, 0x01})), "missing header"},
    {frame(bytes({0x00, 0x02, 0x00, 127, 0, 0, 1, 0})), "missing ipv4 address"},
    {frame(bytes({0x08, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "missing ipv6 address"},
    {tooMuch, "too much data"},
    {frame(bytes({kKeepalive, 0, 0})), "received keepalive"},
    {frame(Bytes{}), "missing header"},
  };
  for (const Hostile &h : hostile) {
    ASSERT_TRUE(sendAll(c.get(), h.frame));
  }
  // Nothing was answered or sent: the first reply is the valid datagram's.
  Reply r = roundTrip(c.get(), kRebind, 9, to, bytes("still here"));
  EXPECT_EQ(r.conid, 9);
  EXPECT_EQ(r.payload, bytes("still here"));
  EXPECT_EQ(echo.received(), 1);
  for (const Hostile &h : hostile) {
    EXPECT_TRUE(logContains(h.log)) << h.log;
  }
}

TEST_F(UdpGwServer, TruncatedFrameAndCloseFreeTheClient)
{
  UdpEcho echo;
  const BAddr to = addr4("127.0.0.1", echo.port());
  {
    Fd c = connectClient();
    roundTrip(c.get(), kRebind, 4, to, bytes("live conid"));
    // A frame that announces 100 bytes and brings 10, then the peer goes.
    Bytes partial = bytes({100, 0});
    partial.resize(12, 0x41);
    ASSERT_TRUE(sendAll(c.get(), partial));
  }
  for (int i = 0; i < 5000 && !logContains("client closed"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(logContains("client closed"));
  Fd again = connectClient();
  Reply r = roundTrip(again.get(), kRebind, 4, to, bytes("next client"));
  EXPECT_EQ(r.payload, bytes("next client"));
}

TEST_F(UdpGwServer, FourthClientIsDropped)
{
  UdpEcho echo;
  const BAddr to = addr4("127.0.0.1", echo.port());
  std::vector<Fd> clients;
  for (int i = 0; i < 3; i++) {
    clients.push_back(connectClient());
    Reply r = roundTrip(clients.back().get(), kRebind, 0, to, bytes("client " + std::to_string(i)));
    EXPECT_EQ(r.payload, bytes("client " + std::to_string(i)));
  }
  Fd fourth = connectClient();
  EXPECT_TRUE(waitClosed(fourth.get()));
  EXPECT_TRUE(logContains("maximum number of clients reached"));
  // The first three are still served.
  Reply r = roundTrip(clients[0].get(), 0, 0, to, bytes("again"));
  EXPECT_EQ(r.payload, bytes("again"));
}

TEST_F(UdpGwServer, RepliesComeOnlyFromTheRemoteAddress)
{
  UdpEcho echo(AF_INET, true);
  Fd c = connectClient();
  Reply r = roundTrip(c.get(), kRebind, 5, addr4("127.0.0.1", echo.port()), bytes("real"));
  EXPECT_EQ(r.payload, bytes("real")) << "a datagram from another port was passed on";
  EXPECT_TRUE(logContains("datagram from another address dropped"));
}

TEST(UdpGwLifecycle, StopWithIdleClientsReturnsPromptly)
{
  UdpEcho echo;
  GatewayThread gw;
  ASSERT_TRUE(gw.started());
  Fd idle = connectTcp("127.0.0.1", gw.port());
  Fd withConid = connectTcp("127.0.0.1", gw.port());
  ASSERT_TRUE(sendAll(withConid.get(), udpgwFrame(kRebind, 0, addr4("127.0.0.1", echo.port()), bytes("x"))));
  ASSERT_TRUE(readFrame(withConid.get()).ok);
  clearCapturedLog();
  // A hang guard, not a speed goal: the gateway has no timer, only the wake-up can end its wait.
  EXPECT_LT(gw.stop().count(), 2000);
  EXPECT_TRUE(logContains("termination requested"));
  EXPECT_TRUE(logContains("exiting"));
  EXPECT_TRUE(waitClosed(idle.get()));
  EXPECT_EQ(udpgw_bound_port(), 0);
}

TEST(UdpGwLifecycle, StopBeforeStartMakesTheRunReturnAtOnce)
{
  terminate_udpgw();
  auto run = std::async(std::launch::async, [] { return udpgw_run(0); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  // The stop was used up: the next run serves until stopped.
  GatewayThread gw;
  EXPECT_TRUE(gw.started());
}

// The engine's entry answers 1 however the run ended (here: at once, the stop having come first).
TEST(UdpGwLifecycle, EntryPointAnswersOneHoweverTheRunEnded)
{
  terminate_udpgw();
  auto run = std::async(std::launch::async, [] { return do_udp_gw(7300); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), 1);
}

// A port another program holds costs the public service alone: the error is logged and told, the tunnel's
// link is served until the stop, which returns the error; the next run takes its port.
TEST(UdpGwLifecycle, PortTakenIsToldAndTheTunnelsLinkIsStillServed)
{
  uint16_t port = 0;
  Fd taken = listenTcp(AF_INET, &port);
  clearCapturedLog();
  std::promise<int> lost;
  auto told = lost.get_future();
  auto run = std::async(std::launch::async, [&] { return udpgw_run(port, [&](int error) { lost.set_value(error); }); });
  ASSERT_EQ(told.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(told.get(), EADDRINUSE);
  EXPECT_TRUE(logContains("NOTICE(ucudp): cannot listen on"));
  EXPECT_EQ(udpgw_bound_port(), 0);

  UdpEcho echo;
  Fd link(udpgw_own_link());
  ASSERT_TRUE(link);
  ::fcntl(link.get(), F_SETFL, 0); // the test reads and writes it blocking
  ASSERT_TRUE(sendAll(link.get(), udpgwFrame(0, 1, addr4("127.0.0.1", echo.port()), bytes("through the link"))));
  const Frame f = readFrame(link.get(), 5000);
  ASSERT_TRUE(f.ok);
  ASSERT_GE(f.message.size(), 9u);
  EXPECT_EQ(Bytes(f.message.begin() + 9, f.message.end()), bytes("through the link"));

  terminate_udpgw();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), EADDRINUSE);
  EXPECT_EQ(udpgw_own_link(), -1);
  GatewayThread gw;
  EXPECT_TRUE(gw.started());
}

} // namespace
