// The whole tunnel against the test cloud computer's relay peer, with the real local proxy and UDP gateway:
// UDP and TCP through relay, stack and proxy; exit policy; relay loss, retarget, reset, stop and restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tunnel_kit.h"
#include "tunrelay/relay_frame.h"

namespace {

using relaypeer::Bytes;
using relaypeer::ip4;
using relaypeer::PeerTcp;
using relaypeer::RelayPeer;
using relaypeer::UdpPacket;
using tuntest::TunnelHarness;
using tuntest::waitFor;

const uint32_t kCloud = ip4(tuntest::kCloudIp);
const uint32_t kLoop = ip4("127.0.0.1");

TunRelayConfig configAllowing(std::initializer_list<uint16_t> loopbackPorts)
{
  TunRelayConfig c = TunnelHarness::fastConfig();
  for (uint16_t p : loopbackPorts) {
    c.policy.exceptions.push_back(tuntest::loopbackAddr(p));
  }
  return c;
}

// One UDP round trip from the cloud computer's port sport to the loopback echo.
void udpRoundTrip(RelayPeer &peer, uint16_t echoPort, uint16_t sport, const Bytes &payload, bool zeroChecksum = false)
{
  ASSERT_TRUE(peer.sendPacket(relaypeer::buildUdp(kCloud, sport, kLoop, echoPort, payload, zeroChecksum)));
  UdpPacket u;
  ASSERT_TRUE(peer.waitUdp(u)) << "no reply for " << payload.size() << " bytes";
  EXPECT_EQ(u.src, kLoop);
  EXPECT_EQ(u.sport, echoPort);
  EXPECT_EQ(u.dst, kCloud);
  EXPECT_EQ(u.dport, sport);
  EXPECT_TRUE(u.ipChecksumOk);
  EXPECT_TRUE(u.udpChecksumOk);
  EXPECT_EQ(u.payload, payload);
}

TEST(Tunnel, UdpEchoThroughRelayAndGateway)
{
  tuntest::UdpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  for (size_t len : {1u, 100u, 1472u}) {
    udpRoundTrip(peer, echo.port(), 40000, tuntest::randomBytes(len, (uint32_t)len));
  }
  // A datagram sent without a checksum is legal and relayed.
  udpRoundTrip(peer, echo.port(), 40001, {'z', 'e', 'r', 'o'}, true);
  EXPECT_EQ(peer.badFrames(), 0);
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
}

TEST(Tunnel, BurstOfNewUdpPairsKeepsEveryPayload)
{
  // Many first datagrams of new pairs back to back, their frames cut across writes: each must reach the
  // gateway with its own bytes, although the relay's read buffer moves on under them.
  tuntest::UdpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  constexpr int kPairs = 64;
  Bytes stream;
  for (int i = 0; i < kPairs; i++) {
    const Bytes payload = tuntest::randomBytes((size_t)(200 + i * 13), (uint32_t)(i + 500));
    const Bytes packet = relaypeer::buildUdp(kCloud, (uint16_t)(45000 + i), kLoop, echo.port(), payload);
    uint8_t frame[RELAY_MAX_FRAME];
    const int n = relay_frame_encode(frame, packet.data(), (int)packet.size());
    stream.insert(stream.end(), frame, frame + n);
  }
  for (size_t off = 0; off < stream.size(); off += 1000) {
    ASSERT_TRUE(peer.sendRaw(Bytes(stream.begin() + (long)off, stream.begin() + (long)std::min(stream.size(), off + 1000))));
  }
  std::map<uint16_t, Bytes> replies;
  UdpPacket u;
  while ((int)replies.size() < kPairs && peer.waitUdp(u)) {
    replies[u.dport] = u.payload;
  }
  ASSERT_EQ((int)replies.size(), kPairs);
  for (int i = 0; i < kPairs; i++) {
    EXPECT_EQ(replies[(uint16_t)(45000 + i)], tuntest::randomBytes((size_t)(200 + i * 13), (uint32_t)(i + 500))) << i;
  }
}

TEST(Tunnel, ExitPolicyRefusesUdpToLocalDestinations)
{
  tuntest::UdpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({})));
  const uint64_t before = tunrelay_stats().udp_refused_policy;
  const char *refused[] = {"127.0.0.1", "169.254.1.1", "224.0.0.251", "0.0.0.0", "192.168.1.1", "10.0.0.2"};
  for (const char *ip : refused) {
    peer.sendPacket(relaypeer::buildUdp(kCloud, 41000, ip4(ip), echo.port(), {'x'}));
  }
  const uint64_t want = before + sizeof refused / sizeof refused[0];
  EXPECT_TRUE(waitFor([&] { return tunrelay_stats().udp_refused_policy == want; }));
  UdpPacket u;
  EXPECT_FALSE(peer.waitUdp(u, 300));
}

TEST(Tunnel, FramesSplitAcrossWritesAreReassembled)
{
  tuntest::UdpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  const Bytes payload = tuntest::randomBytes(700, 3);
  const Bytes packet = relaypeer::buildUdp(kCloud, 42000, kLoop, echo.port(), payload);
  uint8_t frame[RELAY_MAX_FRAME];
  const int n = relay_frame_encode(frame, packet.data(), (int)packet.size());
  // Header and packet in pieces of 1, 2, 3 ... bytes, each its own write.
  for (int off = 0, step = 1; off < n; off += step, step++) {
    const int len = std::min(step, n - off);
    ASSERT_TRUE(peer.sendRaw(Bytes(frame + off, frame + off + len)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  UdpPacket u;
  ASSERT_TRUE(peer.waitUdp(u));
  EXPECT_EQ(u.payload, payload);
  EXPECT_EQ(peer.connections(), 1);
}

TEST(Tunnel, BadFrameOrClosedRelayIsDroppedAndReconnected)
{
  tuntest::UdpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  // A header whose check word is wrong: the tunnel drops the link instead of guessing. The line names the
  // header's size.
  const uint64_t errors = tunrelay_stats().framing_errors;
  tuntest::clearLog();
  ASSERT_TRUE(peer.sendRaw({5, 0, 0, 0, 5, 0, 0, 0}));
  ASSERT_TRUE(peer.waitConnections(2));
  EXPECT_EQ(tunrelay_stats().framing_errors, errors + 1);
  EXPECT_EQ(tuntest::logCount("header check result invalid: 8\n"), 1);
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().relay_up == 1; }));
  udpRoundTrip(peer, echo.port(), 43000, {'a'});

  // The far end closes the link: noticed at once, and connected again.
  peer.dropConnection();
  ASSERT_TRUE(peer.waitConnections(3));
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().relay_up == 1; }));
  udpRoundTrip(peer, echo.port(), 43001, {'b'});

  // The far end resets the link: the read error is told on the relay device's channel and as a line of its
  // own, and the link comes back.
  tuntest::clearLog();
  peer.resetConnection();
  ASSERT_TRUE(peer.waitConnections(4));
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().relay_up == 1; }));
  EXPECT_EQ(tuntest::logCount("WARNING(uctap): --- detect err: " + std::to_string(ECONNRESET) + "\n"), 1);
  EXPECT_EQ(tuntest::logCount("--- detect err: " + std::to_string(ECONNRESET) + "\n"), 2);
  udpRoundTrip(peer, echo.port(), 43002, {'c'});
}

// An ICMP echo request from the cloud computer to the tunnel's own address (the stack answers it).
Bytes icmpEcho(uint16_t seq, size_t dataLen)
{
  Bytes icmp(8 + dataLen, 0x61);
  icmp[0] = 8;
  icmp[1] = 0;
  icmp[2] = icmp[3] = 0;
  icmp[4] = 0x12;
  icmp[5] = 0x34;
  icmp[6] = (uint8_t)(seq >> 8);
  icmp[7] = (uint8_t)seq;
  const uint16_t c = relaypeer::inetChecksum(icmp.data(), icmp.size());
  icmp[2] = (uint8_t)(c >> 8);
  icmp[3] = (uint8_t)c;
  Bytes ip(20, 0);
  ip[0] = 0x45;
  ip[2] = (uint8_t)((20 + icmp.size()) >> 8);
  ip[3] = (uint8_t)(20 + icmp.size());
  ip[8] = 64;
  ip[9] = 1;
  const uint32_t src = kCloud, dst = ip4("10.0.0.2");
  for (int i = 0; i < 4; i++) {
    ip[12 + i] = (uint8_t)(src >> (24 - 8 * i));
    ip[16 + i] = (uint8_t)(dst >> (24 - 8 * i));
  }
  const uint16_t hc = relaypeer::inetChecksum(ip.data(), 20);
  ip[10] = (uint8_t)(hc >> 8);
  ip[11] = (uint8_t)hc;
  ip.insert(ip.end(), icmp.begin(), icmp.end());
  return ip;
}

TEST(Tunnel, BlockedRelayDropsWholePacketsOnly)
{
  // The far end stops reading while the stack keeps answering: the tunnel's queue fills and it drops
  // whole packets; what arrives once the far end reads again is whole frames on the same connection.
  tuntest::UdpEcho echo;
  RelayPeer::Options opts;
  opts.receiveBuffer = 4096;
  RelayPeer peer(opts);
  TunnelHarness h;
  TunRelayConfig cfg = configAllowing({echo.port()});
  cfg.relay_send_queue = 32 * 1024;
  ASSERT_TRUE(h.start(peer, cfg));
  const uint64_t dropsBefore = tunrelay_stats().packets_dropped_queue_full;
  peer.pauseReading(true);
  constexpr int kRequests = 6000;
  for (int i = 0; i < kRequests; i++) {
    ASSERT_TRUE(peer.sendPacket(icmpEcho((uint16_t)i, 1400)));
    if (tunrelay_stats().packets_dropped_queue_full > dropsBefore + 100) {
      break;
    }
  }
  // The stack answers at its own pace: on a busy machine the queue fills after the last request went out.
  EXPECT_TRUE(waitFor([dropsBefore] { return tunrelay_stats().packets_dropped_queue_full > dropsBefore; }))
      << "the tunnel never dropped a packet with the far end not reading";
  peer.pauseReading(false);
  // Echo answers to the flood may still fill the queue for a while, and a reply that meets a full queue
  // is dropped like any other packet: the request is repeated until one comes back.
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; attempt++) {
    ASSERT_TRUE(peer.sendPacket(relaypeer::buildUdp(kCloud, 46000, kLoop, echo.port(), {'o', 'k'})));
    UdpPacket u;
    answered = peer.waitUdp(u, 1000) && u.payload == Bytes{'o', 'k'} && u.udpChecksumOk;
  }
  EXPECT_TRUE(answered) << "no UDP answer once the far end read again";
  EXPECT_GT(peer.otherCount(), 0);
  EXPECT_EQ(peer.badFrames(), 0);
  EXPECT_EQ(peer.connections(), 1);
}

TEST(Tunnel, SilentRelayIsDroppedAndReconnected)
{
  RelayPeer::Options opts;
  opts.heartbeatMs = 0;
  RelayPeer peer(opts);
  TunnelHarness h;
  TunRelayConfig cfg = TunnelHarness::fastConfig();
  cfg.liveness_ms = 500;
  ASSERT_TRUE(h.start(peer, cfg));
  EXPECT_TRUE(peer.waitConnections(2));
}

TEST(Tunnel, RetargetResetAndStop)
{
  tuntest::UdpEcho echo;
  RelayPeer first, second;
  TunnelHarness h;
  ASSERT_TRUE(h.start(first, configAllowing({echo.port()})));

  do_tun_connect("127.0.0.1", second.port());
  ASSERT_TRUE(second.waitConnections(1));
  EXPECT_TRUE(first.waitDisconnected());
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().relay_up == 1; }));
  udpRoundTrip(second, echo.port(), 44000, {'r'});

  clear_last_state();
  ASSERT_TRUE(second.waitConnections(2));
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().relay_up == 1; }));
  udpRoundTrip(second, echo.port(), 44001, {'s'});

  // No destination: the link goes and stays away.
  do_tun_connect("0.0.0.0", 6703);
  clear_last_state();
  EXPECT_TRUE(second.waitDisconnected());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(second.connections(), 2);

  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
  EXPECT_EQ(tunrelay_stats().running, 0);
}

TEST(Tunnel, StopsWithoutDestinationAndBeforeTheRun)
{
  TunnelHarness h;
  h.startRun("0.0.0.0", 6703);
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().running == 1; }));
  // A stop asked for twice ends the run once and takes nothing down.
  terminate_tunrelay();
  terminate_tunrelay();
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);

  // A stop that comes first makes the next run return at once.
  terminate_tunrelay();
  EXPECT_EQ(do_tunrelay("0.0.0.0", 6703, 0, 0), TUNRELAY_END_STOPPED);
}

TEST(Tunnel, TheGatewayClientStartsWithTheFirstRelayConnection)
{
  // No gateway to reach. While the run waits for its first relay connection the gateway client does not
  // exist (nothing could use the gateway yet, and the engine starts its gateway a moment after the tunnel);
  // once the relay is up it tries, says once that there is no gateway, and goes on trying.
  RelayPeer peer;
  TunRelayConfig c = TunnelHarness::fastConfig();
  c.udpgw_link = {nullptr, [] { return -1; }};
  tunrelay_set_config(c);
  tuntest::clearLog();
  const uint64_t triedBefore = tunrelay_stats().udpgw_no_server;
  std::atomic<int> result{-100};
  std::thread run([&] { result = do_tunrelay("0.0.0.0", 6703, 0, 0); });
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().running == 1; }));
  EXPECT_EQ(tunrelay_stats().udpgw_no_server, triedBefore);
  do_tun_connect("127.0.0.1", peer.port());
  EXPECT_TRUE(peer.waitConnections(1));
  EXPECT_TRUE(waitFor([&] { return tunrelay_stats().udpgw_no_server >= triedBefore + 3; }));
  terminate_tunrelay();
  run.join();
  EXPECT_EQ(result.load(), TUNRELAY_END_STOPPED);
  EXPECT_EQ(tuntest::logCount("WARNING(ucudp_client_socks): no UDP gateway to connect to; trying again\n"), 1);
}

TEST(Tunnel, StartFailuresAndSecondRunAreReported)
{
  TunnelHarness h;
  TunRelayConfig bad = TunnelHarness::fastConfig();
  h.startRun("0.0.0.0", 6703, bad); // the harness fills in good addresses: start it properly first
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().running == 1; }));
  EXPECT_EQ(do_tunrelay("0.0.0.0", 6703, 0, 0), TUNRELAY_END_BUSY);
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);

  // A failed start names its cause at error level, then ends as every run ends: "exiting", a notice.
  tuntest::clearLog();
  bad.socks_server = "not an address";
  tunrelay_set_config(bad);
  EXPECT_EQ(do_tunrelay("0.0.0.0", 6703, 0, 0), TUNRELAY_END_START_FAILED);
  EXPECT_EQ(tuntest::logCount("ERROR(dadod): socks server addr: BAddr_Parse2 failed\n"), 1);
  bad.socks_server = "127.0.0.1:1";
  bad.udpgw_server = "127.0.0.1:99999";
  tunrelay_set_config(bad);
  EXPECT_EQ(do_tunrelay("0.0.0.0", 6703, 0, 0), TUNRELAY_END_START_FAILED);
  EXPECT_EQ(tuntest::logCount("ERROR(dadod): remote udpgw server addr: BAddr_Parse2 failed\n"), 1);
  EXPECT_EQ(tuntest::logCount("ERROR(dadod): Failed to process arguments\n"), 2);
  EXPECT_EQ(tuntest::logCount("NOTICE(dadod): exiting\n"), 2);
  EXPECT_EQ(tuntest::logCount("ERROR(dadod): exiting"), 0);
}


// A server that reads one connection to its end and keeps the bytes.
class TcpSink {
public:
  TcpSink()
  {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::listen(m_fd, 4);
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) {
        return;
      }
      const int c = ::accept(m_fd, nullptr, nullptr);
      uint8_t buf[65536];
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          break;
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_data.insert(m_data.end(), buf, buf + n);
      }
      ::close(c);
      m_done = true;
    });
  }
  ~TcpSink()
  {
    m_thread.join();
    ::close(m_fd);
  }
  uint16_t port() const { return m_port; }
  bool waitDone(int ms = 30000) { return waitFor([this] { return m_done.load(); }, ms); }
  Bytes data()
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_data;
  }

private:
  int m_fd;
  uint16_t m_port = 0;
  std::mutex m_lock;
  Bytes m_data;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

Bytes recvAll(PeerTcp &c, size_t n, int timeoutMs = 60000)
{
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    Bytes part = c.recv(n - out.size(), 1000);
    out.insert(out.end(), part.begin(), part.end());
    if (part.empty() && (c.finReceived() || c.state() == PeerTcp::State::Reset)) {
      break;
    }
  }
  return out;
}

TEST(TunnelTcp, EchoAndTenMegabytesWithMatchingHash)
{
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  auto c = peer.tcpConnect(kCloud, 50000, kLoop, echo.port());
  ASSERT_TRUE(c->waitEstablished());
  c->send({'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(recvAll(*c, 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));

  const Bytes big = tuntest::randomBytes(10u << 20, 99);
  c->send(big);
  const Bytes back = recvAll(*c, big.size(), 120000);
  ASSERT_EQ(back.size(), big.size());
  EXPECT_EQ(tuntest::sha256(back), tuntest::sha256(big));
  c->shutdownWrite();
  EXPECT_TRUE(c->waitFin());
  EXPECT_TRUE(c->waitAllAcked());
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().clients == 0; }));
  EXPECT_EQ(peer.badFrames(), 0);
}

TEST(TunnelTcp, ManyConcurrentFlows)
{
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  std::vector<std::shared_ptr<PeerTcp>> flows;
  std::vector<Bytes> sent;
  for (int i = 0; i < 32; i++) {
    flows.push_back(peer.tcpConnect(kCloud, (uint16_t)(51000 + i), kLoop, echo.port()));
  }
  for (int i = 0; i < 32; i++) {
    ASSERT_TRUE(flows[i]->waitEstablished()) << i;
    sent.push_back(tuntest::randomBytes(64 * 1024, (uint32_t)i));
    flows[i]->send(sent[i]);
  }
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(recvAll(*flows[i], sent[i].size()), sent[i]) << i;
    flows[i]->shutdownWrite();
  }
  for (auto &f : flows) {
    EXPECT_TRUE(f->waitFin());
  }
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().clients == 0; }));
}

TEST(TunnelTcp, ThousandConnectionsOpenedAtOnceAllComplete)
{
  // Every SYN of the burst is sent before the first answer arrives: far more half-open connections than a
  // small cap would take. None may be reset; all carry their data both ways.
  constexpr int kFlows = 1000;
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  const uint64_t refusedBefore = tunrelay_stats().tcp_refused_cap;  // the count lives as long as the process
  std::vector<std::shared_ptr<PeerTcp>> flows;
  for (int i = 0; i < kFlows; i++) {
    flows.push_back(peer.tcpConnect(kCloud, (uint16_t)(20000 + i), kLoop, echo.port()));
  }
  int established = 0;
  for (int i = 0; i < kFlows; i++) {
    if (flows[(size_t)i]->waitEstablished(20000)) {
      established++;
      flows[(size_t)i]->send(tuntest::randomBytes(2048 + (size_t)i, (uint32_t)i));
    }
  }
  EXPECT_EQ(established, kFlows);
  int intact = 0;
  for (int i = 0; i < kFlows; i++) {
    const Bytes want = tuntest::randomBytes(2048 + (size_t)i, (uint32_t)i);
    if (flows[(size_t)i]->state() == PeerTcp::State::Established && recvAll(*flows[(size_t)i], want.size(), 20000) == want) {
      intact++;
    }
    flows[(size_t)i]->shutdownWrite();
  }
  EXPECT_EQ(intact, kFlows);
  int finished = 0;
  for (auto &f : flows) {
    finished += f->waitFin(20000) ? 1 : 0;
  }
  EXPECT_EQ(finished, kFlows);
  EXPECT_EQ(tunrelay_stats().tcp_refused_cap, refusedBefore);
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().clients == 0; }, 20000));
  EXPECT_EQ(peer.badFrames(), 0);
}

TEST(TunnelTcp, CloudCloseDeliversEverythingToTheDestination)
{
  TcpSink sink;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({sink.port()})));
  auto c = peer.tcpConnect(kCloud, 52000, kLoop, sink.port());
  ASSERT_TRUE(c->waitEstablished());
  const Bytes data = tuntest::randomBytes(300 * 1024, 5);
  c->send(data);
  c->shutdownWrite(); // FIN right behind the data
  ASSERT_TRUE(sink.waitDone());
  EXPECT_EQ(tuntest::sha256(sink.data()), tuntest::sha256(data));
  EXPECT_TRUE(c->waitFin());
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().clients == 0; }));
}

TEST(TunnelTcp, DestinationCloseDeliversEverythingToTheCloud)
{
  const Bytes data = tuntest::randomBytes(500 * 1024, 6);
  tuntest::TcpSource source(data);
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({source.port()})));
  auto c = peer.tcpConnect(kCloud, 52100, kLoop, source.port());
  ASSERT_TRUE(c->waitEstablished());
  const Bytes got = recvAll(*c, data.size() + 1);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_EQ(tuntest::sha256(got), tuntest::sha256(data));
  EXPECT_TRUE(c->waitFin());
  EXPECT_NE(c->state(), PeerTcp::State::Reset);
  c->shutdownWrite();
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().clients == 0; }));
}

TEST(TunnelTcp, ExitPolicyRefusesWithResetAndTheCapEndsAConnectionThatNeverCarriedData)
{
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  TunRelayConfig cfg = configAllowing({echo.port()});
  cfg.max_clients = 2;
  std::atomic<int64_t> tunnelMs{0}; // the tunnel's clock, stepped by the test
  cfg.clock_ms = [&tunnelMs] { return tunnelMs.load(); };
  ASSERT_TRUE(h.start(peer, cfg));
  const uint64_t refusedBefore = tunrelay_stats().tcp_refused_policy;
  const struct {
    const char *ip;
    uint16_t port;
  } refused[] = {{"127.0.0.1", h.proxyPort()}, {"127.0.0.1", h.udpgwPort()}, {"169.254.169.254", 80},
                 {"192.168.1.1", 80},         {"10.0.0.5", 80}};
  uint16_t sport = 53000;
  for (const auto &r : refused) {
    auto c = peer.tcpConnect(kCloud, sport++, ip4(r.ip), r.port);
    EXPECT_TRUE(c->waitReset()) << r.ip << ":" << r.port;
  }
  EXPECT_EQ(tunrelay_stats().tcp_refused_policy, refusedBefore + sizeof refused / sizeof refused[0]);

  // The cap: two bridged connections at once. A third is admitted and ends the one that never carried data
  // in the grace it had for its first bytes (b), with a reset; a, which did, stays.
  auto a = peer.tcpConnect(kCloud, 53100, kLoop, echo.port());
  ASSERT_TRUE(a->waitEstablished());
  auto b = peer.tcpConnect(kCloud, 53101, kLoop, echo.port());
  ASSERT_TRUE(b->waitEstablished());
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().clients == 2; }));
  a->send({'1'});
  EXPECT_EQ(recvAll(*a, 1), Bytes{'1'});
  tunnelMs += kTunnelFirstBytesGraceMs;
  const uint64_t evictedBefore = tunrelay_stats().tcp_evicted;
  auto third = peer.tcpConnect(kCloud, 53102, kLoop, echo.port());
  ASSERT_TRUE(third->waitEstablished());
  EXPECT_TRUE(b->waitReset());
  EXPECT_EQ(tunrelay_stats().tcp_evicted, evictedBefore + 1);
  third->send({'3'});
  EXPECT_EQ(recvAll(*third, 1), Bytes{'3'});
  a->send({'2'});
  EXPECT_EQ(recvAll(*a, 1), Bytes{'2'});
  EXPECT_EQ(tunrelay_stats().clients, 2);
}

// At the cap, connections just set up that have not carried their first bytes yet keep their places while
// they are no more than those that carried data (a newcomer then waits, its SYN unanswered); once they
// outnumber them, the cloud computer opens connections faster than it uses them, and a newcomer ends the
// oldest of them at once. The tunnel's clock stands still: every connection stays within its grace.
TEST(TunnelTcp, AtTheCapConnectionsJustSetUpKeepTheirPlacesUntilTheyOutnumberTheOnesThatCarriedData)
{
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  TunRelayConfig cfg = configAllowing({echo.port()});
  cfg.max_clients = 4;
  cfg.clock_ms = [] { return (int64_t)0; };
  ASSERT_TRUE(h.start(peer, cfg));
  uint16_t sport = 53200;
  const auto open = [&](bool carry) {
    auto c = peer.tcpConnect(kCloud, sport++, kLoop, echo.port());
    EXPECT_TRUE(c->waitEstablished());
    if (carry) {
      c->send({'c'});
      EXPECT_EQ(recvAll(*c, 1), Bytes{'c'});
    }
    return c;
  };
  auto a = open(true);
  auto b = open(false);
  auto c = open(true);
  auto d = open(false);
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().clients == 4; }));
  const uint64_t evictedBefore = tunrelay_stats().tcp_evicted;

  // Two just set up, two that carried data: a newcomer ends none and waits.
  const uint64_t unansweredBefore = tunrelay_stats().tcp_refused_cap;
  auto e = peer.tcpConnect(kCloud, sport++, kLoop, echo.port());
  EXPECT_TRUE(waitFor([&] { return tunrelay_stats().tcp_refused_cap > unansweredBefore; }))
      << "the newcomer's SYN was answered";
  EXPECT_EQ(e->synAcksReceived(), 0);
  EXPECT_EQ(b->state(), PeerTcp::State::Established);
  EXPECT_EQ(d->state(), PeerTcp::State::Established);

  // One that carried data ends: the newcomer's SYN, sent again, gets the free place, and three are just set
  // up beside one that carried data. The next newcomer ends the oldest of them (b) at once.
  c->abort();
  ASSERT_TRUE(e->waitEstablished());
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().clients == 4; }));
  EXPECT_EQ(tunrelay_stats().tcp_evicted, evictedBefore) << "a connection was ended for the free place";
  auto f = peer.tcpConnect(kCloud, sport++, kLoop, echo.port());
  EXPECT_TRUE(f->waitEstablished());
  EXPECT_TRUE(b->waitReset());
  EXPECT_EQ(tunrelay_stats().tcp_evicted, evictedBefore + 1);
  EXPECT_EQ(d->state(), PeerTcp::State::Established);
  EXPECT_EQ(e->state(), PeerTcp::State::Established);
  for (const auto &flow : {a, d, e, f}) {
    flow->send({'x'});
    EXPECT_EQ(recvAll(*flow, 1), Bytes{'x'});
  }
}

TEST(TunnelTcp, RefusedByTheDestinationClosesGracefully)
{
  uint16_t closedPort;
  {
    tuntest::TcpEcho gone;
    closedPort = gone.port();
  }
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({closedPort})));
  auto c = peer.tcpConnect(kCloud, 54000, kLoop, closedPort);
  ASSERT_TRUE(c->waitEstablished());
  EXPECT_TRUE(c->waitFin());
  EXPECT_NE(c->state(), PeerTcp::State::Reset);
  c->shutdownWrite();
  EXPECT_TRUE(waitFor([] { return tunrelay_stats().clients == 0; }));
}

TEST(TunnelTcp, FlowsSurviveRelayReconnect)
{
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, configAllowing({echo.port()})));
  auto c = peer.tcpConnect(kCloud, 55000, kLoop, echo.port());
  ASSERT_TRUE(c->waitEstablished());
  c->send({'a'});
  EXPECT_EQ(recvAll(*c, 1), Bytes{'a'});
  clear_last_state();
  ASSERT_TRUE(peer.waitConnections(2));
  ASSERT_TRUE(waitFor([] { return tunrelay_stats().relay_up == 1; }));
  c->send({'b'});
  EXPECT_EQ(recvAll(*c, 1), Bytes{'b'});
}


TEST(Tunnel, RestartInTheSameProcess)
{
  tuntest::UdpEcho udp;
  tuntest::TcpEcho tcp;
  RelayPeer peer;
  TunnelHarness h;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(h.start(peer, configAllowing({udp.port(), tcp.port()})));
    auto c = peer.tcpConnect(kCloud, (uint16_t)(56000 + round), kLoop, tcp.port());
    ASSERT_TRUE(c->waitEstablished());
    c->send({'t', (uint8_t)round});
    EXPECT_EQ(c->recv(2), (Bytes{'t', (uint8_t)round}));
    udpRoundTrip(peer, udp.port(), (uint16_t)(57000 + round), {'u', (uint8_t)round});
    EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
    EXPECT_TRUE(peer.waitDisconnected());
  }
}

} // namespace
