// A hostile local program and a hostile cloud computer against the whole tunnel (real proxy, gateway,
// tunnel core and stack, the cloud computer's side played by the relay peer):
// - a program that holds the proxy's or the gateway's port first gets no byte of the tunnel's traffic, and
//   the tunnel carries on;
// - the proxy's link for the tunnel serves only who signs in with the process's secret;
// - the cloud computer never reaches this machine's routers, point-to-point peers and local-route addresses,
//   and a refused
//   destination gets a closed port's reset, never a SYN-ACK;
// - a flood of other programs' idle clients with few descriptors left does not take the tunnel down.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sock5unit.h"
#include "support/socket_kit.h"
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
const uint32_t kLoop = ip4("127.0.0.1");

// A listener on 127.0.0.1 that never accepts: every connection to it waits in its queue.
struct Squatter {
  Squatter() : fd(sockkit::listenLoopback(&port, 4096)) {}
  bool anyoneConnected() const
  {
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  uint16_t port = 0;
  sockkit::Fd fd;
};

TunRelayConfig allowing(std::initializer_list<uint16_t> loopbackPorts)
{
  TunRelayConfig c = TunnelHarness::fastConfig();
  for (uint16_t p : loopbackPorts) {
    c.policy.exceptions.push_back(tuntest::loopbackAddr(p));
  }
  return c;
}

// A TCP round trip from the cloud computer through the tunnel to the loopback echo.
bool tcpRoundTrip(RelayPeer &peer, uint16_t sport, uint16_t echoPort)
{
  auto c = peer.tcpConnect(kCloud, sport, kLoop, echoPort);
  if (!c->waitEstablished()) {
    return false;
  }
  const Bytes data = tuntest::randomBytes(3000, sport);
  c->send(data);
  const Bytes got = c->recv(data.size());
  c->abort();
  return got == data;
}

bool udpRoundTrip(RelayPeer &peer, uint16_t sport, uint16_t echoPort)
{
  const Bytes payload = tuntest::randomBytes(200, sport);
  if (!peer.sendPacket(relaypeer::buildUdp(kCloud, sport, kLoop, echoPort, payload))) {
    return false;
  }
  UdpPacket u;
  return peer.waitUdp(u) && u.payload == payload && u.dport == sport;
}

// ---- port squatting ----

// A program that holds the proxy's or the gateway's public port before the start costs that public service
// alone: the service tells the error and serves the tunnel, whose TCP and UDP go on; the squatter gets no
// connection.
struct SquatCase {
  const char *name;
  bool proxy; // the proxy's port is taken, else the gateway's
};

class TunnelSquatter : public ::testing::TestWithParam<SquatCase> {};

TEST_P(TunnelSquatter, OnlyTheServiceThatLostItsPortStopsAndTheTunnelCarriesOn)
{
  Squatter squatter;
  ASSERT_NE(squatter.port, 0);
  tuntest::TcpEcho echo;
  tuntest::UdpEcho uecho;
  RelayPeer peer;
  TunnelHarness h(GetParam().proxy ? squatter.port : 0, GetParam().proxy ? 0 : squatter.port);
  ASSERT_TRUE(h.start(peer, allowing({echo.port(), uecho.port()})));
  EXPECT_EQ(GetParam().proxy ? h.proxyPortError() : h.udpgwPortError(), EADDRINUSE);
  EXPECT_EQ(GetParam().proxy ? h.udpgwPortError() : h.proxyPortError(), 0);

  for (uint16_t i = 0; i < 8; i++) {
    EXPECT_TRUE(tcpRoundTrip(peer, (uint16_t)(41000 + i), echo.port())) << "TCP " << i;
    EXPECT_TRUE(udpRoundTrip(peer, (uint16_t)(41100 + i), uecho.port())) << "UDP " << i;
  }
  EXPECT_FALSE(squatter.anyoneConnected());
}

INSTANTIATE_TEST_SUITE_P(Port, TunnelSquatter,
                         ::testing::Values(SquatCase{"proxy", true}, SquatCase{"gateway", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the proxy's port for the tunnel ----

int connectTo(uint16_t port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends bytes and reads what comes back until n bytes or the close; the bytes read.
Bytes exchange(int fd, const Bytes &out, size_t n)
{
  if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != (ssize_t)out.size()) {
    return {};
  }
  Bytes in;
  uint8_t buf[64];
  while (in.size() < n) {
    const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - in.size()), 0);
    if (r <= 0) {
      break;
    }
    in.insert(in.end(), buf, buf + r);
  }
  return in;
}

bool closedByPeer(int fd)
{
  uint8_t b;
  return ::recv(fd, &b, 1, 0) == 0;
}

Bytes signIn(const std::string &user, const std::string &password)
{
  Bytes m{1, (uint8_t)user.size()};
  m.insert(m.end(), user.begin(), user.end());
  m.push_back((uint8_t)password.size());
  m.insert(m.end(), password.begin(), password.end());
  return m;
}

Bytes connectRequest(uint16_t port)
{
  return {5, 1, 0, 1, 127, 0, 0, 1, (uint8_t)(port >> 8), (uint8_t)port};
}

// The tunnel's links to the proxy exist only inside this process; even there a client must sign in with the
// process's secret.
TEST(TunnelProxyLink, ServesOnlyWhoSignsInWithTheProcessSecret)
{
  tuntest::TcpEcho echo;
  TunnelHarness h;
  h.startRun("0.0.0.0", 0);
  ASSERT_TRUE(sock5unit_running());
  const auto link = [] {
    const int fd = sock5unit_own_link();
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  const ProxyOwnCredentials secret = sock5unit_own_credentials();
  ASSERT_GE(secret.password.size(), 32u);

  const struct {
    const char *name;
    Bytes hello;
    std::string user, password;
    Bytes wantMethod;
  } strangers[] = {
      {"no authentication offered", {5, 1, 0}, "", "", {5, 0xFF}},
      {"wrong password", {5, 2, 0, 2}, secret.user, std::string(secret.password.size(), 'a'), {5, 2}},
      {"password one short", {5, 1, 2}, secret.user, secret.password.substr(1), {5, 2}},
      {"wrong user", {5, 1, 2}, "guest", secret.password, {5, 2}},
  };
  for (const auto &s : strangers) {
    SCOPED_TRACE(s.name);
    const int fd = link();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, s.hello, 2), s.wantMethod);
    if (s.wantMethod[1] == 2) {
      EXPECT_EQ(exchange(fd, signIn(s.user, s.password), 2), (Bytes{1, 1}));
    }
    // No request is taken: the connection ends.
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }
  // A stranger that says nothing is cut once the own link's sign-in time has passed.
  const int idle = link();
  ASSERT_GE(idle, 0);
  const timeval wait{ProxyLimits{}.own_negotiation_timeout_ms / 1000 + 10, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_TRUE(closedByPeer(idle));
  ::close(idle);

  // The secret opens the way.
  const int fd = link();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, {5, 1, 2}, 2), (Bytes{5, 2}));
  EXPECT_EQ(exchange(fd, signIn(secret.user, secret.password), 2), (Bytes{1, 0}));
  const Bytes reply = exchange(fd, connectRequest(echo.port()), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);
  EXPECT_EQ(exchange(fd, {'p', 'i', 'n', 'g'}, 4), (Bytes{'p', 'i', 'n', 'g'}));
  ::close(fd);
  h.stop();
}

// ---- the exit policy: routers and point-to-point peers ----

// The machine seen by the test: one interface 192.0.2.10/24, a VPN peer 198.51.100.1 on a point-to-point
// link, a route through a router outside every prefix, 203.0.113.1.
bool injectedMachine(HostNets *out)
{
  HostNet iface;
  iface.family = AF_INET;
  const uint8_t a[4] = {192, 0, 2, 10};
  std::memcpy(iface.addr, a, 4);
  iface.prefix = 24;
  HostNet vpnPeer;
  vpnPeer.family = AF_INET;
  vpnPeer.neighbour = true;
  const uint8_t p[4] = {198, 51, 100, 1};
  std::memcpy(vpnPeer.addr, p, 4);
  HostNet router = vpnPeer;
  const uint8_t r[4] = {203, 0, 113, 1};
  std::memcpy(router.addr, r, 4);
  *out = {iface, vpnPeer, router};
  return true;
}

TEST(TunnelNeighbours, APointToPointPeerAndAnOffPrefixGatewayAreRefusedUnlessLanIsAllowed)
{
  const uint32_t neighbours[] = {ip4("198.51.100.1"), ip4("203.0.113.1")};
  {
    RelayPeer peer;
    TunnelHarness h;
    TunRelayConfig cfg = TunnelHarness::fastConfig();
    cfg.host_nets_reader = injectedMachine;
    ASSERT_TRUE(h.start(peer, cfg));
    uint16_t sport = 42000;
    for (uint32_t dst : neighbours) {
      SCOPED_TRACE(dst);
      const TunRelayStats before = tunrelay_stats();
      auto c = peer.tcpConnect(kCloud, sport++, dst, 80);
      EXPECT_TRUE(c->waitReset());
      EXPECT_EQ(c->synAcksReceived(), 0);
      EXPECT_EQ(tunrelay_stats().tcp_refused_policy, before.tcp_refused_policy + 1);
      ASSERT_TRUE(peer.sendPacket(relaypeer::buildUdp(kCloud, sport++, dst, 53, {'q'})));
      EXPECT_TRUE(waitFor([&] { return tunrelay_stats().udp_refused_policy == before.udp_refused_policy + 1; }));
      EXPECT_EQ(tunrelay_stats().udp_out, before.udp_out);
    }
  }
  {
    // With LAN allowed they are the user's to reach: the datagrams go to the gateway.
    RelayPeer peer;
    TunnelHarness h;
    TunRelayConfig cfg = TunnelHarness::fastConfig();
    cfg.host_nets_reader = injectedMachine;
    cfg.policy.allow_lan = true;
    ASSERT_TRUE(h.start(peer, cfg));
    uint16_t sport = 42100;
    for (uint32_t dst : neighbours) {
      const TunRelayStats before = tunrelay_stats();
      ASSERT_TRUE(peer.sendPacket(relaypeer::buildUdp(kCloud, sport++, dst, 53, {'q'})));
      EXPECT_TRUE(waitFor([&] { return tunrelay_stats().udp_out == before.udp_out + 1; }));
      EXPECT_EQ(tunrelay_stats().udp_refused_policy, before.udp_refused_policy);
    }
  }
}

// The system's own list carries the gateway of the default route (read from the routing table).
TEST(TunnelNeighbours, TheSystemsDefaultGatewayIsInTheList)
{
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line); // header
  uint32_t gateway = 0;      // network order, as the file has it
  while (std::getline(routes, line)) {
    char iface[64];
    unsigned dest = 0, gw = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%63s %x %x %x", iface, &dest, &gw, &flags) == 4 && dest == 0 && gw != 0) {
      gateway = gw;
      break;
    }
  }
  if (gateway == 0) {
    GTEST_SKIP() << "no IPv4 default route with a gateway here";
  }
  HostNets nets;
  ASSERT_TRUE(host_nets_read(&nets));
  bool found = false;
  for (const HostNet &n : nets) {
    found = found || (n.family == AF_INET && n.neighbour && std::memcmp(n.addr, &gateway, 4) == 0);
  }
  EXPECT_TRUE(found);
}

// Runs the ip tool with these arguments (an argument vector, no shell) in the calling thread's network
// namespace; true when it succeeded.
bool ipTool(std::vector<std::string> args)
{
  args.insert(args.begin(), "ip");
  std::vector<char *> argv;
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An address that no interface carries but a local-type route delivers to the machine is the machine's
// own, whichever table holds the route, and LAN allowed or not. Read from the system in a network namespace
// of the test's own, where the routes are made.
TEST(TunnelNeighbours, AnAddressMadeLocalByALocalRouteIsTheMachinesOwn)
{
  struct Case {
    const char *family;
    const char *prefix;
    const char *table;
    const char *inside;  // an address the route covers
    const char *outside; // one it does not
  };
  const Case cases[] = {
      {"-4", "198.51.100.0/24", "local", "198.51.100.77", "198.51.101.77"},
      {"-4", "203.0.113.64/26", "main", "203.0.113.100", "203.0.113.10"},
      {"-4", "192.0.2.9/32", "100", "192.0.2.9", "192.0.2.10"},
      {"-6", "2001:db8:77::/48", "local", "2001:db8:77::5", "2001:db8:78::5"},
  };
  std::string skip;
  std::thread ns([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = std::string("no new network namespace (") + std::strerror(errno) + ")";
      return;
    }
    if (!ipTool({"link", "set", "lo", "up"})) {
      skip = "the ip tool cannot set up loopback here";
      return;
    }
    ExitPolicy lanAllowed;
    lanAllowed.allow_lan = true;
    const auto verdict = [&](const HostNets &nets, const char *text) {
      BAddr a;
      if (std::strchr(text, ':') != nullptr) {
        uint8_t v6[16];
        ::inet_pton(AF_INET6, text, v6);
        BAddr_InitIPv6(&a, v6, htons(80));
      } else {
        BAddr_InitIPv4(&a, htonl(ip4(text)), htons(80));
      }
      return exit_policy_check(lanAllowed, a, &nets);
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.prefix) + " in table " + c.table);
      HostNets before;
      ASSERT_TRUE(host_nets_read(&before));
      EXPECT_EQ(verdict(before, c.inside), ExitVerdict::Allowed);
      ASSERT_TRUE(ipTool({c.family, "route", "add", "local", c.prefix, "dev", "lo", "table", c.table}));
      HostNets after;
      ASSERT_TRUE(host_nets_read(&after));
      EXPECT_EQ(verdict(after, c.inside), ExitVerdict::HostAddress);
      EXPECT_EQ(verdict(after, c.outside), ExitVerdict::Allowed);
    }
  });
  ns.join();
  if (!skip.empty()) {
    GTEST_SKIP() << skip;
  }
}

// ---- no SYN-ACK for a refused destination ----

TEST(TunnelRefusal, ARefusedDestinationGetsAClosedPortsResetAndNoSynAck)
{
  tuntest::TcpEcho echo;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, allowing({echo.port()})));
  const struct {
    const char *ip;
    uint16_t port;
  } refused[] = {{"127.0.0.1", h.proxyPort()}, {"169.254.169.254", 80}, {"192.168.1.1", 22},
                 {"10.0.0.5", 80},             {"198.18.0.1", 80},      {"10.20.30.40", 445}};
  uint16_t sport = 43000;
  for (const auto &r : refused) {
    SCOPED_TRACE(std::string(r.ip) + ":" + std::to_string(r.port));
    auto c = peer.tcpConnect(kCloud, sport++, ip4(r.ip), r.port);
    EXPECT_TRUE(c->waitReset());
    EXPECT_EQ(c->synAcksReceived(), 0);
  }
  // An allowed destination is answered as before.
  auto ok = peer.tcpConnect(kCloud, sport++, kLoop, echo.port());
  EXPECT_TRUE(ok->waitEstablished());
  EXPECT_EQ(ok->synAcksReceived(), 1);
}

// ---- other programs' clients against the tunnel, with few descriptors ----
//
// The tunnel runs in a child process whose descriptor limit is 1,024 (soft and hard); this process plays
// the other program: 1,279 clients of the proxy's public port that either CONNECT and then stay idle, or
// connect and never say a word (each held for its negotiation time). The child then checks the tunnel's TCP
// and UDP.

constexpr const char *kChildEnv = "QV_TUNNEL_STARVE_CHILD";
constexpr int kChildDescriptors = 1024;
constexpr int kForeignClients = 1279;

using tuntest::readLine;
using tuntest::writeLine;

// The clients waiting in the accept queue of the listening socket on 127.0.0.1:port; -1 when none listens.
int acceptQueue(uint16_t port)
{
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line); // the column names
  while (std::getline(table, line)) {
    unsigned slot = 0, localIp = 0, localPort = 0, remoteIp = 0, remotePort = 0, state = 0, txQueue = 0, rxQueue = 0;
    if (std::sscanf(line.c_str(), " %u: %X:%X %X:%X %X %X:%X", &slot, &localIp, &localPort, &remoteIp, &remotePort,
                    &state, &txQueue, &rxQueue) == 8 &&
        localPort == port && state == 0x0A) {
      return (int)rxQueue; // of a listening socket: the connections not yet accepted
    }
  }
  return -1;
}

struct ForeignClients {
  const char *name;
  bool request; // CONNECT at once, or never say a word
};

class TunnelStarvation : public ::testing::TestWithParam<ForeignClients> {};

TEST_P(TunnelStarvation, OtherProgramsIdleClientsAndFewDescriptorsLeaveTheTunnelsTcpAndUdpWorking)
{
  if (std::getenv(kChildEnv) != nullptr) {
    GTEST_SKIP() << "the child's part runs in TunnelStarvationChild";
  }
  tuntest::ChildTest child(kChildEnv, "TunnelStarvationChild.*");
  ASSERT_TRUE(child.started());

  std::string line;
  ASSERT_TRUE(child.readLine(line, 30000)) << "the child did not start its tunnel";
  const int proxyPort = std::atoi(line.c_str());
  ASSERT_GT(proxyPort, 0) << line;

  // This side's own descriptors: a client each.
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_GT(rl.rlim_cur, (rlim_t)kForeignClients + 64) << "too few descriptors here for the other program";
  Squatter sink; // where the idle clients CONNECT to (it never accepts)
  std::vector<int> clients;
  int refused = 0;
  for (int i = 0; i < kForeignClients; i++) {
    const int fd = connectTo((uint16_t)proxyPort);
    if (fd < 0) {
      refused++;
      continue;
    }
    clients.push_back(fd);
    if (!GetParam().request) {
      continue;
    }
    Bytes m{5, 1, 0};
    const Bytes req = connectRequest(sink.port);
    m.insert(m.end(), req.begin(), req.end());
    if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL) != (ssize_t)m.size()) {
      refused++;
    }
  }
  if (GetParam().request) {
    // Every client has its answer (or was closed) before the tunnel is tried.
    int relaying = 0;
    for (const Bytes &answer : tuntest::readEach(clients, 12, 60000)) {
      relaying += answer.size() == 12 && answer[3] == 0;
    }
    std::printf("other program: %d clients relaying, %d refused or closed\n", relaying,
                (int)clients.size() - relaying + refused);
  } else {
    // The proxy takes every silent client off its queue before the tunnel is tried: those beyond the
    // tunnel's reserve are closed at once, well within the 15 s each other one may hold its place.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (acceptQueue((uint16_t)proxyPort) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(acceptQueue((uint16_t)proxyPort), 0) << "the proxy stopped taking clients: its descriptors ran out";
  }
  child.writeLine("go");
  ASSERT_TRUE(child.readLine(line, 120000)) << "the child did not finish";
  EXPECT_EQ(line, "ok");
  EXPECT_TRUE(child.finish());
  for (int fd : clients) {
    ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(OtherProgram, TunnelStarvation,
                         ::testing::Values(ForeignClients{"ConnectAndIdle", true}, ForeignClients{"SayNothing", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TunnelStarvationChild, TunnelUnderForeignLoad)
{
  int in = -1, out = -1;
  if (!tuntest::childRole(kChildEnv, in, out)) {
    GTEST_SKIP() << "run by TunnelStarvation as its child";
  }
  const rlimit low{kChildDescriptors, kChildDescriptors};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  tuntest::TcpEcho echo;
  tuntest::UdpEcho uecho;
  RelayPeer peer;
  TunnelHarness h;
  ASSERT_TRUE(h.start(peer, allowing({echo.port(), uecho.port()})));
  writeLine(out, std::to_string(h.proxyPort()));
  std::string line;
  ASSERT_TRUE(readLine(in, line, 120000));
  ASSERT_EQ(line, "go");

  bool ok = true;
  for (uint16_t i = 0; i < 16; i++) {
    const bool tcp = tcpRoundTrip(peer, (uint16_t)(44000 + i), echo.port());
    const bool udp = udpRoundTrip(peer, (uint16_t)(44100 + i), uecho.port());
    EXPECT_TRUE(tcp) << "TCP " << i;
    EXPECT_TRUE(udp) << "UDP " << i;
    ok = ok && tcp && udp;
  }
  writeLine(out, ok ? "ok" : "failed");
}

} // namespace
