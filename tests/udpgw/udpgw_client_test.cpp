// The UDP gateway client against a peer that speaks raw frames (conids, flags, the receive checks, an
// oversize frame), and the client over SOCKS end to end: local proxy, gateway server, UDP echo, with
// reconnection when the gateway is down or misbehaves.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>

#include "system/BConnection.h"
#include "tunrelay/SocksUdpGwClient.h"
#include "udpgw/udpgw.h"
#include "udpgw_client/UdpGwClient.h"
#include "udpgw_kit.h"

using namespace udpgwtest;

namespace {

struct Datagram {
  BAddr local;
  BAddr remote;
  std::string data;
};

// Datagram texts must outlive the reactor turn that sends them: keep them here.
struct Texts {
  // A deque keeps references to its elements valid when more are appended. In a vector, growth
  // could move the strings while a datagram still points to them.
  std::deque<std::string> items;
  const std::string &add(std::string s)
  {
    items.push_back(std::move(s));
    return items.back();
  }
};

// Encodes both addresses into otherwise identical frames and compares those, so only address and
// port count, not unused bytes inside BAddr.
bool sameAddr(const BAddr &a, const BAddr &b)
{
  Bytes x = udpgwFrame(0, 0, a, {});
  Bytes y = udpgwFrame(0, 0, b, {});
  return x == y;
}

// A UdpGwClient whose server stream is one end of a socket pair; the test plays the server on the other.
class UdpGwClientTest : public ReactorFixture {
protected:
  void SetUp() override
  {
    ReactorFixture::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    m_peer = Fd(sv[1]);
    // This end stays a plain descriptor until connectStream hands it to the BConnection. TearDown
    // closes it only if that never happened.
    m_streamFd = sv[0];
  }
  // The order matters: the stream is detached while the client still exists, then the client is
  // freed, and the reactor they both use goes last, in the base class.
  void TearDown() override
  {
    freeStream();
    if (m_haveClient) {
      UdpGwClient_Free(&m_client);
    }
    if (m_streamFd >= 0) {
      close(m_streamFd);
    }
    ReactorFixture::TearDown();
  }

  void init(int maxConnections)
  {
    ASSERT_TRUE(UdpGwClient_Init(&m_client, kUdpMtu, maxConnections, 8, 10000, &m_reactor, this, serverError, received));
    m_haveClient = true;
  }
  void connectStream()
  {
    ASSERT_TRUE(BConnection_Init(&m_con, BConnection_source_pipe(m_streamFd, 1), &m_reactor, this, connectionEvent));
    // The connection owns the descriptor from here on; -1 keeps TearDown from closing it a second
    // time.
    m_streamFd = -1;
    m_haveCon = true;
    // The send and receive interfaces must exist before the client is given them below.
    BConnection_SendAsync_Init(&m_con);
    BConnection_RecvAsync_Init(&m_con);
    ASSERT_TRUE(UdpGwClient_ConnectServer(&m_client, BConnection_SendAsync_GetIf(&m_con),
                                          BConnection_RecvAsync_GetIf(&m_con)));
    m_haveServer = true;
  }
  // Undoes connectStream in reverse: the client lets go of the interfaces before they are freed.
  // The flags make repeated calls harmless, which is needed because the error callbacks and
  // TearDown can all come here.
  void freeStream()
  {
    if (m_haveServer) {
      UdpGwClient_DisconnectServer(&m_client);
      m_haveServer = false;
    }
    if (m_haveCon) {
      BConnection_SendAsync_Free(&m_con);
      BConnection_RecvAsync_Free(&m_con);
      BConnection_Free(&m_con);
      m_haveCon = false;
    }
  }
  void submit(const BAddr &local, const BAddr &remote, const std::string &text)
  {
    const std::string &kept = m_texts.add(text);
    UdpGwClient_SubmitPacket(&m_client, local, remote, 0, reinterpret_cast<const uint8_t *>(kept.data()),
                             static_cast<int>(kept.size()));
    // Gives the reactor a moment to write this frame before the next submission, so frames reach
    // the peer in the order of the calls.
    runFor(2);
  }
  // Runs the loop until the peer end holds a whole frame, and reads it.
  Frame nextFrame()
  {
    // The test plays the server on the same thread that runs the client, so a blocking read of a
    // half-written frame would stop the client from finishing it. Peeking at the length and asking
    // how many bytes are waiting leaves the stream untouched until the frame is whole.
    runUntil([&] {
      uint8_t hdr[2];
      int avail = 0;
      if (recv(m_peer.get(), hdr, 2, MSG_PEEK | MSG_DONTWAIT) != 2 || ioctl(m_peer.get(), FIONREAD, &avail) != 0) {
        return false;
      }
      // The length is little-endian and does not count its own two bytes: 0b 00 means 11, so 13
      // bytes must be waiting.
      return avail >= 2 + (hdr[0] | (hdr[1] << 8));
    });
    return readFrame(m_peer.get(), 100);
  }
  bool peerHasData()
  {
    uint8_t b;
    return recv(m_peer.get(), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }

  // Only the stream is dropped; the client itself stays alive until TearDown.
  static void serverError(void *user)
  {
    auto *t = static_cast<UdpGwClientTest *>(user);
    t->m_serverErrors++;
    t->freeStream();
  }
  static void received(void *user, BAddr local, BAddr remote, const uint8_t *data, int len)
  {
    auto *t = static_cast<UdpGwClientTest *>(user);
    t->m_received.push_back({local, remote, std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(len))});
  }
  // Reached when the connection itself reports an event. It drops the stream but does not count as
  // a server error, so m_serverErrors reflects the client's own verdicts alone.
  static void connectionEvent(void *user, int)
  {
    static_cast<UdpGwClientTest *>(user)->freeStream();
  }

  static constexpr int kUdpMtu = 1472;
  UdpGwClient m_client;
  bool m_haveClient = false;
  BConnection m_con;
  bool m_haveCon = false;
  bool m_haveServer = false;
  int m_streamFd = -1;
  Fd m_peer;
  Texts m_texts;
  std::vector<Datagram> m_received;
  int m_serverErrors = 0;
};

const BAddr kLocalA = addr4("10.0.0.1", 5000);
const BAddr kLocalB = addr4("10.0.0.1", 5001);
const BAddr kLocalX = addr4("10.0.0.1", 5002);
const BAddr kRemote7 = addr4("127.0.0.1", 7);
const BAddr kRemote8 = addr4("127.0.0.1", 8);
const BAddr kRemote9 = addr4("127.0.0.1", 9);

TEST_F(UdpGwClientTest, ConidsInOrderWithRebindOnlyOnTheFirstDatagram)
{
  init(256);
  connectStream();
  submit(kLocalA, kRemote7, "hi");
  Frame f = nextFrame();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(hex(frame(f.message)), hex(bytes({0x0b, 0x00, 0x02, 0x00, 0x00, 0x7f, 0x00, 0x00, 0x01, 0x00, 0x07, 'h', 'i'})));

  submit(kLocalB, kRemote7, "b");
  submit(kLocalA, kRemote7, "a2");
  submit(kLocalA, kRemote8, "c");
  struct Expect {
    uint8_t flags;
    uint16_t conid;
    BAddr remote;
    // A conid belongs to the pair of local and remote address: A's second datagram to port 7
    // reuses conid 0 without the flag, while the same local address sending to port 8 gets a new
    // conid, 2.
    std::string payload;
  } expected[] = {{0x02, 1, kRemote7, "b"}, {0x00, 0, kRemote7, "a2"}, {0x02, 2, kRemote8, "c"}};
  for (const Expect &e : expected) {
    Frame g = nextFrame();
    ASSERT_TRUE(g.ok);
    // Skips the two length bytes at the start of the hex text, three characters each, since
    // g.message has no length.
    EXPECT_EQ(hex(g.message), hex(udpgwFrame(e.flags, e.conid, e.remote, bytes(e.payload))).substr(6)) << e.payload;
  }
  // No keep-alive however long the stream stays idle.
  runFor(20);
  EXPECT_FALSE(peerHasData());
}

TEST_F(UdpGwClientTest, LeastRecentlyUsedConidIsReassignedAtTheLimit)
{
  init(2);
  connectStream();
  submit(kLocalA, kRemote7, "A");
  submit(kLocalB, kRemote8, "B");
  submit(kLocalX, kRemote9, "X"); // takes A's conid 0
  submit(kLocalA, kRemote7, "A2"); // A is new again: takes B's conid 1
  struct Expect {
    uint8_t flags;
    uint16_t conid;
    BAddr remote;
    // Both reassignments carry flag 0x02, just like a first use, which tells the server that the
    // conid now stands for another pair.
    std::string payload;
  } expected[] = {{0x02, 0, kRemote7, "A"}, {0x02, 1, kRemote8, "B"}, {0x02, 0, kRemote9, "X"}, {0x02, 1, kRemote7, "A2"}};
  for (const Expect &e : expected) {
    Frame g = nextFrame();
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(hex(g.message), hex(udpgwFrame(e.flags, e.conid, e.remote, bytes(e.payload))).substr(6)) << e.payload;
  }
  // A reply for conid 0 under A's old remote address no longer matches: conid 0 is X's now.
  ASSERT_TRUE(sendAll(m_peer.get(), udpgwFrame(0, 0, kRemote7, bytes("late"))));
  // Sent after the late reply on the same stream, so by the time this one is delivered the late
  // one has been judged. Exactly one received datagram then proves that it was dropped.
  ASSERT_TRUE(sendAll(m_peer.get(), udpgwFrame(0, 0, kRemote9, bytes("for X"))));
  ASSERT_TRUE(runUntil([&] { return !m_received.empty(); }));
  EXPECT_TRUE(logContains("wrong remote address"));
  ASSERT_EQ(m_received.size(), 1u);
  EXPECT_TRUE(sameAddr(m_received[0].local, kLocalX));
  EXPECT_EQ(m_received[0].data, "for X");
}

TEST_F(UdpGwClientTest, HostileRepliesAreDroppedAndTheStreamGoesOn)
{
  init(256);
  connectStream();
  // Puts conid 0 in use for port 7, which the last two bad frames and the good replies rely on.
  submit(kLocalA, kRemote7, "q");
  ASSERT_TRUE(nextFrame().ok);
  // Each row fails a different check. The IPv6 row has ten bytes where an address and port need
  // eighteen. The row with 1473 bytes of data makes a message of 1482, still within the frame
  // limit, so the data check rejects it and not the decoder.
  struct Hostile {
    Bytes frame;
    const char *log;
  } hostile[] = {
    {frame(bytes({0, 0})), "missing header"},
    {frame(bytes({0, 0, 0})), "missing ipv4 address"},
    {frame(bytes({0x08, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), "missing ipv6 address"},
    {udpgwFrame(0, 0, kRemote7, Bytes(kUdpMtu + 1, 1)), "too much data"},
    {udpgwFrame(0, 5, kRemote7, bytes("x")), "unknown conid"},
    {udpgwFrame(0, 0, kRemote8, bytes("x")), "wrong remote address"},
  };
  // All the bad frames go ahead of the good ones, so the arrival of "pong" shows that the stream
  // survived every one of them.
  for (const Hostile &h : hostile) {
    ASSERT_TRUE(sendAll(m_peer.get(), h.frame));
  }
  ASSERT_TRUE(sendAll(m_peer.get(), udpgwFrame(0, 0, kRemote7, bytes("pong"))));
  ASSERT_TRUE(sendAll(m_peer.get(), udpgwFrame(0, 0, kRemote7, {}))); // 9 bytes: an empty datagram
  ASSERT_TRUE(runUntil([&] { return m_received.size() >= 2; }));
  EXPECT_EQ(m_received[0].data, "pong");
  EXPECT_TRUE(sameAddr(m_received[0].local, kLocalA));
  EXPECT_TRUE(sameAddr(m_received[0].remote, kRemote7));
  EXPECT_EQ(m_received[1].data, "");
  for (const Hostile &h : hostile) {
    EXPECT_TRUE(logContains(h.log)) << h.log;
  }
  EXPECT_EQ(m_serverErrors, 0);
}

TEST_F(UdpGwClientTest, OversizeFrameIsAServerError)
{
  init(256);
  connectStream();
  // The largest message is the UDP limit plus 21 bytes: flags 1, conid 2, IPv6 address 16 and port
  // 2. That gives 1493, so the frame below announces 1494, written as D6 05. Unlike a bad message
  // within the limit, this costs the whole stream.
  const int udpgwMtu = kUdpMtu + 21;
  Bytes big = bytes({(udpgwMtu + 1) & 0xFF, (udpgwMtu + 1) >> 8});
  big.resize(2 + static_cast<size_t>(udpgwMtu) + 1, 0);
  ASSERT_TRUE(sendAll(m_peer.get(), big));
  ASSERT_TRUE(runUntil([&] { return m_serverErrors > 0; }));
  EXPECT_TRUE(logContains("decoder error"));
}

TEST_F(UdpGwClientTest, FramesWaitForAServer)
{
  init(256);
  // Submitted with no stream attached: the client has to hold the frame and send it once
  // connectStream has run.
  submit(kLocalA, kRemote7, "early");
  connectStream();
  Frame f = nextFrame();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(hex(f.message), hex(udpgwFrame(0x02, 0, kRemote7, bytes("early"))).substr(6));
}

// ---- over SOCKS, through the real local proxy ----

class SocksUdpGw : public ReactorFixture {
protected:
  // Proxy, gateway and echo are locals of the test body and are already gone here, so the client
  // has to be freed after its peers, yet before the reactor.
  void TearDown() override
  {
    if (m_have) {
      SocksUdpGwClient_Free(&m_client);
    }
    ReactorFixture::TearDown();
  }
  // The short default reconnect delay keeps the tests that wait for several attempts quick. m_auth
  // is a member because the client is given its address and opens further SOCKS connections after
  // this call returns.
  void start(uint16_t proxyPort, uint16_t gatewayPort, btime_t reconnectMs = 50)
  {
    m_auth = BSocksClient_auth_none();
    ASSERT_TRUE(SocksUdpGwClient_Init(&m_client, 1472, 256, 8, 10000, addr4("127.0.0.1", proxyPort), &m_auth, 1,
                                      addr4("127.0.0.1", gatewayPort), reconnectMs, &m_reactor, this, received));
    m_have = true;
  }
  void submit(const BAddr &local, const BAddr &remote, const std::string &text)
  {
    const std::string &kept = m_texts.add(text);
    SocksUdpGwClient_SubmitPacket(&m_client, local, remote, 0, reinterpret_cast<const uint8_t *>(kept.data()),
                                  static_cast<int>(kept.size()));
    runFor(1);
  }
  static void received(void *user, BAddr local, BAddr remote, const uint8_t *data, int len)
  {
    auto *t = static_cast<SocksUdpGw *>(user);
    t->m_received.push_back({local, remote, std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(len))});
  }

  SocksUdpGwClient m_client;
  bool m_have = false;
  BSocksClient_auth_info m_auth;
  Texts m_texts;
  std::vector<Datagram> m_received;
};

TEST_F(SocksUdpGw, DatagramsRoundTripThroughProxyAndGateway)
{
  ProxyThread proxy;
  GatewayThread gw;
  UdpEcho echo;
  ASSERT_NE(proxy.port(), 0);
  ASSERT_TRUE(gw.started());
  start(proxy.port(), gw.port());
  const BAddr remote = addr4("127.0.0.1", echo.port());
  // The second differs from the first only in port and the third only in address, so confusing
  // either part would send a reply to the wrong pair.
  const BAddr locals[] = {addr4("10.0.0.1", 4000), addr4("10.0.0.1", 4001), addr4("10.0.0.7", 4000)};
  std::vector<std::string> sent;
  for (int round = 0; round < 3; round++) {
    for (const BAddr &l : locals) {
      std::string text = "round " + std::to_string(round) + " pair " + std::to_string(sent.size() % 3);
      // The last round is padded to 1472 bytes, the largest datagram this client was set up for.
      text.resize(round == 2 ? 1472 : text.size(), '.');
      sent.push_back(text);
      submit(l, remote, text);
    }
    ASSERT_TRUE(runUntil([&] { return m_received.size() >= sent.size(); })) << "round " << round;
  }
  ASSERT_EQ(m_received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    // Each reply comes back to the pair whose datagram it answers.
    const Datagram &d = m_received[i];
    EXPECT_TRUE(sameAddr(d.remote, remote));
    bool matched = false;
    // Replies may arrive in any order, so each is found by its text, which is unique. Index j
    // gives the sender: "round 1 pair 2" is number 5, and 5 % 3 = 2 is 10.0.0.7.
    for (size_t j = 0; j < sent.size(); j++) {
      if (sent[j] == d.data) {
        matched = sameAddr(d.local, locals[j % 3]);
      }
    }
    EXPECT_TRUE(matched) << d.data.substr(0, 20);
  }
  EXPECT_TRUE(logContains("SOCKS up"));
}

TEST_F(SocksUdpGw, RetriesUntilTheGatewayListens)
{
  ProxyThread proxy;
  UdpEcho echo;
  const uint16_t gwPort = closedPort();
  start(proxy.port(), gwPort);
  const BAddr local = addr4("10.0.0.1", 4000);
  const BAddr remote = addr4("127.0.0.1", echo.port());
  // Two errors, not one, show that a failed retry leads to another.
  ASSERT_TRUE(runUntil([&] { return logCount("SOCKS error") >= 2; }));

  // The gateway now opens on the very port the client has been trying, so the running client has
  // to find it without being restarted.
  GatewayThread gw(gwPort);
  ASSERT_TRUE(gw.started());
  ASSERT_TRUE(runUntil([&] { return logContains("SOCKS up"); }));
  submit(local, remote, "after restore");
  ASSERT_TRUE(runUntil([&] { return !m_received.empty(); }));
  EXPECT_EQ(m_received[0].data, "after restore");
}

// A gateway that answers every connection with a frame longer than the client's largest message.
class OversizeGateway {
public:
  OversizeGateway()
  {
    m_listen = listenTcp(AF_INET, &m_port);
    m_thread = std::thread([this] {
      std::vector<Fd> conns;
      while (!m_stop) {
        pollfd p{m_listen.get(), POLLIN, 0};
        // The short wait lets the loop notice m_stop soon after the destructor sets it.
        if (poll(&p, 1, 10) <= 0) {
          continue;
        }
        Fd c(accept(m_listen.get(), nullptr, nullptr));
        // One byte above the client's largest message of 1493.
        const int len = 1472 + 21 + 1;
        Bytes bad = bytes({len & 0xFF, len >> 8});
        bad.resize(2 + len, 0);
        sendAll(c.get(), bad);
        m_accepts++;
        // Keeps the connection open, so what ends the stream is the client's reaction to the frame
        // and not a close from this side.
        conns.push_back(std::move(c));
      }
    });
  }
  ~OversizeGateway()
  {
    m_stop = true;
    m_thread.join();
  }
  uint16_t port() const { return m_port; }
  int accepts() const { return m_accepts.load(); }

private:
  Fd m_listen;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepts{0};
  std::thread m_thread;
};

TEST_F(SocksUdpGw, OversizeReplyFrameDropsTheStreamAndReconnects)
{
  ProxyThread proxy;
  OversizeGateway bad;
  start(proxy.port(), bad.port());
  // A second accept can only follow a reconnection, and the second log line shows that the new
  // stream was dropped in the same way.
  ASSERT_TRUE(runUntil([&] { return bad.accepts() >= 2 && logCount("client reports server error") >= 2; }));
  EXPECT_TRUE(logContains("decoder error"));
}

} // namespace

// A local process holds every place of the gateway; the tunnel's own client (this one) still gets in.
TEST_F(SocksUdpGw, GetsInWhileLocalClientsHoldEveryPlace)
{
  // The limits are shared by the whole process, so they are put back on every way out, including
  // an ASSERT that returns early. As it is declared outside the inner block, this happens after
  // the gateway thread has gone.
  struct Restore {
    UdpGwLimits saved = udpgw_get_limits();
    ~Restore() { udpgw_set_limits(saved); }
  } restore;
  UdpGwLimits limits;
  limits.max_clients = 2;
  limits.claim_wait_ms = 300;
  udpgw_set_limits(limits);
  {
    ProxyThread proxy;
    GatewayThread gw;
    UdpEcho echo;
    ASSERT_TRUE(gw.started());
    // Two connections for two places: the gateway is full before the tunnel's client starts.
    Fd holders[] = {connectTcp("127.0.0.1", gw.port()), connectTcp("127.0.0.1", gw.port())};
    for (Fd &h : holders) {
      ASSERT_TRUE(sendAll(h.get(), frame({0x01, 0, 0})));
    }
    start(proxy.port(), gw.port());
    runFor(700); // past the trial
    submit(addr4("10.0.0.1", 4000), addr4("127.0.0.1", echo.port()), "through the held gateway");
    EXPECT_TRUE(runUntil([&] { return m_received.size() == 1; }));
    // A single "SOCKS up" means that the reply came over the first stream. Without this check, a
    // client that was thrown out and then reconnected would pass as well.
    EXPECT_EQ(logCount("SOCKS up"), 1) << "the stream was dropped and opened again";
  }
}
