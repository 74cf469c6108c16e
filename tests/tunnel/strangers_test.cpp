// Strangers on every port the engine listens on, against the engine's own tunnel object (its proxy, UDP
// gateway and tunnel core wired as the engine wires them) and its command server, in a child process with
// the descriptor limit it inherits or with 1,024 (soft and hard). This process plays another program:
// - three gateway clients and a newcomer beyond them (on trial), each asking for 256 connections (one UDP
//   socket each on the gateway's side), the three after 400 UDP associations (two UDP sockets each on the
//   proxy's side) and 1,150 silent connections on the proxy's public port;
// - 1,150 silent connections on each port: the proxy's public port, the gateway's, the command server's.
// The tunnel must then carry 8 of 8 TCP flows (all open at once) and 8 of 8 UDP flows, the newcomer on trial
// must have had no datagram sent, and no stranger can have reached anything of the tunnel's.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sock5unit.h"
#include "support/socket_kit.h"
#include "engine_tunnel.h"
#include "tunnel_kit.h"
#include "udpgw/udpgw.h"
#include "udpgw/udpgw_proto.h"
#include "vosvrsocket.h"

namespace {

using relaypeer::Bytes;
using relaypeer::ip4;
using relaypeer::RelayPeer;
using sockkit::Fd;
using tuntest::TunnelHarness;
using tuntest::waitFor;

constexpr const char *kChildEnv = "QV_TUNNEL_STRANGERS_CHILD";
constexpr int kStrangersPerPort = 1150;
constexpr int kUdpAssociations = 400;
constexpr int kGatewayClients = 3; // the gateway's places for other programs
constexpr int kConnectionsPerClient = 256;
constexpr int kFlows = 8;

const uint32_t kCloud = ip4(tuntest::kCloudIp);
const uint32_t kLoop = ip4("127.0.0.1");

sockaddr_in loopback(uint16_t port)
{
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  return sa;
}

// The TCP ports a process listens on (IPv4 and IPv6), from its descriptors and the system's socket tables.
std::set<int> listeningPorts(pid_t pid)
{
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d)) {
      char target[64] = {};
      const std::string path = dir + "/" + e->d_name;
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      if (n > 9 && std::strncmp(target, "socket:[", 8) == 0) {
        inodes.insert(std::string(target + 8, (size_t)n - 9));
      }
    }
    ::closedir(d);
  }
  std::set<int> ports;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode) != 0) {
        ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
      }
    }
  }
  return ports;
}

// Opens n connections to a loopback port without waiting on each, then waits (bounded) until every one is
// connected or refused. The connections that stand.
std::vector<Fd> silentStrangers(uint16_t port, int n)
{
  std::vector<Fd> pending;
  const sockaddr_in sa = loopback(port);
  for (int i = 0; i < n; i++) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      break;
    }
    const int r = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    if (r == 0 || errno == EINPROGRESS) {
      pending.push_back(std::move(fd));
    }
  }
  std::vector<Fd> standing;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pending.empty() && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> p;
    for (const Fd &fd : pending) {
      p.push_back(pollfd{fd.get(), POLLOUT, 0});
    }
    if (::poll(p.data(), p.size(), 200) <= 0) {
      continue;
    }
    std::vector<Fd> still;
    for (size_t i = 0; i < pending.size(); i++) {
      if (p[i].revents == 0) {
        still.push_back(std::move(pending[i]));
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(pending[i].get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) {
        standing.push_back(std::move(pending[i]));
      }
    }
    pending.swap(still);
  }
  return standing;
}

// n clients of the proxy's public port that each ask for a UDP association (two UDP sockets on the proxy's
// side) and keep it: their TCP connections, once every one has its answer or was closed (bounded).
std::vector<Fd> udpAssociations(uint16_t port, int n)
{
  std::vector<Fd> clients = silentStrangers(port, n);
  const Bytes ask{5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0}; // hello, then UDP ASSOCIATE from anywhere
  for (Fd &c : clients) {
    (void)::send(c.get(), ask.data(), ask.size(), MSG_NOSIGNAL);
  }
  std::vector<int> fds;
  for (const Fd &c : clients) {
    fds.push_back(c.get());
  }
  (void)tuntest::readEach(fds, 12, 20000);
  return clients;
}

Fd connectBlocking(uint16_t port)
{
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in sa = loopback(port);
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
    return Fd();
  }
  return fd;
}

// One udpgw message in its length-prefixed frame: a datagram for conid to the loopback port.
Bytes gatewayFrame(uint16_t conid, uint16_t port, const std::string &payload)
{
  BAddr to;
  BAddr_InitIPv4(&to, htonl(INADDR_LOOPBACK), htons(port));
  uint8_t header[UDPGW_HEADER_LEN + UDPGW_ADDR_IPV6_LEN];
  const int n = udpgw_write_header(header, 0, conid, &to);
  const size_t len = (size_t)n + payload.size();
  Bytes f{(uint8_t)(len & 0xFF), (uint8_t)(len >> 8)};
  f.insert(f.end(), header, header + n);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Where the other program's gateway connections send their datagrams; counts them by their first letter.
struct DatagramSink {
  DatagramSink() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
  {
    sockaddr_in sa = loopback(0);
    socklen_t len = sizeof sa;
    ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  // Takes what arrives until `want` datagrams came or none came for a second (bounded).
  void drain(int want)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held + onTrial < want && std::chrono::steady_clock::now() < end) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) {
        return;
      }
      char b[64];
      while (::recv(fd.get(), b, sizeof b, MSG_DONTWAIT) > 0) {
        ++(b[0] == 't' ? onTrial : held);
      }
    }
  }
  Fd fd;
  uint16_t port = 0;
  int held = 0;    // from clients in a place
  int onTrial = 0; // from the newcomer on trial
};

struct Case {
  const char *name;
  int descriptorLimit; // 0: the one inherited
};

class TunnelStrangers : public ::testing::TestWithParam<Case> {};

TEST_P(TunnelStrangers, OnEveryPortTheTunnelStillCarriesEveryFlow)
{
  if (std::getenv(kChildEnv) != nullptr) {
    GTEST_SKIP() << "the child's part runs in TunnelStrangersChild";
  }
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_GT(rl.rlim_cur, (rlim_t)(3 * kStrangersPerPort + kUdpAssociations + 256)) << "too few descriptors here for the strangers";

  tuntest::ChildTest child(kChildEnv, "TunnelStrangersChild.*", std::to_string(GetParam().descriptorLimit));
  ASSERT_TRUE(child.started());
  std::string line;
  ASSERT_TRUE(child.readLine(line, 30000)) << "the child did not start the engine's tunnel";
  int proxyPort = 0, gatewayPort = 0, commandPort = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d", &proxyPort, &gatewayPort, &commandPort), 3) << line;
  // Whatever else the child listens on is the test's own (the cloud computer's relay end and the echoes):
  // the engine listens on these three ports and nothing else, so no way into the tunnel is left out below.
  ASSERT_TRUE(child.readLine(line, 30000));
  std::set<int> engine = listeningPorts(child.pid());
  {
    std::istringstream fixtures(line);
    int port = 0;
    while (fixtures >> port) {
      engine.erase(port);
    }
  }
  EXPECT_EQ(engine, (std::set<int>{proxyPort, gatewayPort, commandPort}));

  // The other program's gateway clients: three in the places (each has its first connection), then a
  // newcomer beyond them, on trial, that asks for 256 connections at once.
  DatagramSink sink;
  const auto manyConnections = [&](char tag) {
    Bytes all;
    for (int i = 0; i < kConnectionsPerClient; i++) {
      const Bytes f = gatewayFrame((uint16_t)(i + 1), sink.port, std::string(1, tag));
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  };
  std::vector<Fd> gatewayClients;
  for (int k = 0; k < kGatewayClients; k++) {
    Fd c = connectBlocking((uint16_t)gatewayPort);
    ASSERT_TRUE(c);
    ASSERT_TRUE(tuntest::sendAll(c.get(), gatewayFrame(0, sink.port, "h")));
    sink.drain(sink.held + 1); // in its place before the next one comes
    gatewayClients.push_back(std::move(c));
  }
  ASSERT_EQ(sink.held, kGatewayClients);
  Fd newcomer = connectBlocking((uint16_t)gatewayPort);
  ASSERT_TRUE(newcomer);
  ASSERT_TRUE(tuntest::sendAll(newcomer.get(), manyConnections('t')));

  // Clients of the proxy's port that keep UDP associations, then silent strangers there: with few
  // descriptors they take all the proxy leaves to other programs (the silent ones are held for the time a
  // client has to send its request, longer than what follows).
  const std::vector<Fd> associations = udpAssociations((uint16_t)proxyPort, kUdpAssociations);
  const std::vector<Fd> onProxy = silentStrangers((uint16_t)proxyPort, kStrangersPerPort);
  // Then the clients in the places ask for their 256 connections each: with few descriptors, only the
  // tunnel's are left.
  for (Fd &c : gatewayClients) {
    tuntest::sendAll(c.get(), manyConnections('h')); // a client closed for want of descriptors is no failure
  }
  // Whatever the gateway sends for them has come once none came for a second (the newcomer's would be
  // among it).
  sink.drain((kGatewayClients + 1) * (kConnectionsPerClient + 1));
  // Silent strangers on the other ports.
  const std::vector<Fd> onGateway = silentStrangers((uint16_t)gatewayPort, kStrangersPerPort);
  const std::vector<Fd> onCommand = silentStrangers((uint16_t)commandPort, kStrangersPerPort);
  std::printf("other program: %d gateway datagrams sent for it (%d on trial); silent connections standing: "
              "%zu on the proxy, %zu on the gateway, %zu on the command server\n",
              sink.held, sink.onTrial, onProxy.size(), onGateway.size(), onCommand.size());

  child.writeLine("go");
  ASSERT_TRUE(child.readLine(line, 120000)) << "the child did not finish";
  EXPECT_EQ(line, "ok");
  EXPECT_EQ(sink.onTrial, 0) << "the newcomer on trial had UDP sockets opened";
  EXPECT_GT(sink.held, 0);
  EXPECT_TRUE(child.finish());
}

INSTANTIATE_TEST_SUITE_P(Limit, TunnelStrangers,
                         ::testing::Values(Case{"Inherited", 0}, Case{"Descriptors1024", 1024}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the child: the engine's tunnel and command server ----

struct EngineServices {
  explicit EngineServices(RelayPeer &peer, TunRelayConfig config) : engine(peer, config)
  {
    command.setToken("a token no stranger has");
    command.setStopCheck([this] { return stopCommand.load(); });
    commandThread = std::thread([this] {
      int port = 0;
      command.initialize("127.0.0.1", port);
    });
    ready = engine.ready && waitFor([this] { return command.port() != 0; });
  }
  ~EngineServices()
  {
    stopCommand = true;
    commandThread.join();
  }
  tuntest::EngineTunnel engine;
  UC::VoSvrSocket command;
  std::atomic<bool> stopCommand{false};
  std::thread commandThread;
  bool ready = false;
};

TEST(TunnelStrangersChild, EngineTunnelUnderStrangers)
{
  int in = -1, out = -1;
  std::string arg;
  if (!tuntest::childRole(kChildEnv, in, out, &arg)) {
    GTEST_SKIP() << "run by TunnelStrangers as its child";
  }
  const int limit = std::atoi(arg.c_str());
  if (limit > 0) {
    const rlimit low{(rlim_t)limit, (rlim_t)limit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  // The engine's gateway on a free port of its own.
  ::setenv("QV_TEST_UDPGW_PORT", std::to_string(sockkit::closedPort()).c_str(), 1);

  tuntest::TcpEcho echo;
  tuntest::UdpEcho uecho;
  RelayPeer peer;
  TunRelayConfig config = TunnelHarness::fastConfig();
  config.policy.exceptions = {tuntest::loopbackAddr(echo.port()), tuntest::loopbackAddr(uecho.port())};
  EngineServices engine(peer, config);
  ASSERT_TRUE(engine.ready);
  tuntest::writeLine(out, std::to_string(sock5unit_bound_port()) + " " + std::to_string(udpgw_bound_port()) + " " +
                              std::to_string(engine.command.port()));
  tuntest::writeLine(out, std::to_string(peer.port()) + " " + std::to_string(echo.port()));
  std::string line;
  ASSERT_TRUE(tuntest::readLine(in, line, 120000));
  ASSERT_EQ(line, "go");

  // Eight TCP flows open at once, each carrying its own bytes both ways.
  int tcp = 0;
  std::vector<std::shared_ptr<relaypeer::PeerTcp>> flows;
  for (uint16_t i = 0; i < kFlows; i++) {
    flows.push_back(peer.tcpConnect(kCloud, (uint16_t)(45000 + i), kLoop, echo.port()));
  }
  for (uint16_t i = 0; i < kFlows; i++) {
    if (!flows[i]->waitEstablished()) {
      continue;
    }
    const Bytes data = tuntest::randomBytes(3000, 45000 + i);
    flows[i]->send(data);
    tcp += flows[i]->recv(data.size()) == data;
  }
  for (auto &f : flows) {
    f->abort();
  }
  int udp = 0;
  for (uint16_t i = 0; i < kFlows; i++) {
    const Bytes payload = tuntest::randomBytes(200, 46000 + i);
    relaypeer::UdpPacket u;
    udp += peer.sendPacket(relaypeer::buildUdp(kCloud, (uint16_t)(46000 + i), kLoop, uecho.port(), payload)) &&
           peer.waitUdp(u) && u.payload == payload && u.dport == 46000 + i;
  }
  std::printf("tunnel: TCP %d of %d, UDP %d of %d\n", tcp, kFlows, udp, kFlows);
  EXPECT_EQ(tcp, kFlows);
  EXPECT_EQ(udp, kFlows);
  tuntest::writeLine(out, tcp == kFlows && udp == kFlows ? "ok" : "failed");
}

} // namespace
