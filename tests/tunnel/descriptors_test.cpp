// A cloud computer that opens and holds more TCP connections through the tunnel than the process has
// descriptors for, against the engine's own tunnel object in a child process whose hard descriptor limit is
// 1,024 or 4,096 (so the proxy's raise of the soft limit gains nothing), and under 1,024 with 400 more held by
// the rest of the process, as a client's windows and web pages would. The destination runs in this
// process, so that only the tunnel's side of every connection counts against the child's limit. After the
// flood, 8 fresh connections opened at once must all carry their bytes both ways, the session must still be
// able to open its own sockets, and no part of the tunnel may have run out of descriptors on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/BLog.h"
#include "engine_tunnel.h"
#include "fdlimit.h"
#include "support/socket_kit.h"
#include "tunnel_kit.h"

// Named, so that the program's other files (built as one unit) keep their own names.
namespace tunnel_descriptors {
namespace {

using relaypeer::Bytes;
using relaypeer::ip4;
using relaypeer::PeerTcp;
using relaypeer::RelayPeer;
using tuntest::TunnelHarness;

constexpr const char *kChildEnv = "QV_TUNNEL_DESCRIPTORS_CHILD";
constexpr int kHeld = 1100;         // more than the tunnel admits under either limit (1,024 at most)
constexpr int kBatch = 100;         // connections opened at once during the flood
constexpr int kFresh = 8;
constexpr int kSessionSockets = 64; // what the session and the web service might open meanwhile

const uint32_t kCloud = ip4(tuntest::kCloudIp);
const uint32_t kLoop = ip4("127.0.0.1");

struct Case {
  const char *name;
  int limit;
  int otherHeld; // descriptors the rest of the process holds besides the engine's (windows, web pages)
};

class TunnelDescriptors : public ::testing::TestWithParam<Case> {};

TEST_P(TunnelDescriptors, ACloudHoldingMoreConnectionsThanFitLeavesFreshFlowsAndTheSessionWorking)
{
  if (std::getenv(kChildEnv) != nullptr) {
    GTEST_SKIP() << "the child's part runs in TunnelDescriptorsChild";
  }
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_GT(rl.rlim_cur, (rlim_t)(2 * kHeld)) << "too few descriptors here for the destination's side";
  ASSERT_GE(rl.rlim_max, (rlim_t)GetParam().limit) << "the child cannot be given this limit here";

  tuntest::TcpEcho echo; // the destination of every connection
  tuntest::ChildTest child(kChildEnv, "TunnelDescriptorsChild.*",
                           std::to_string(GetParam().limit) + " " + std::to_string(echo.port()) + " " +
                               std::to_string(GetParam().otherHeld));
  ASSERT_TRUE(child.started());
  std::string line;
  ASSERT_TRUE(child.readLine(line, 240000)) << "the child did not finish";
  EXPECT_EQ(line, "ok");
  EXPECT_TRUE(child.finish());
}

INSTANTIATE_TEST_SUITE_P(HardLimit, TunnelDescriptors,
                         ::testing::Values(Case{"Descriptors1024", 1024, 0}, Case{"Descriptors4096", 4096, 0},
                                           Case{"Descriptors1024HeavyProcess", 1024, 400}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the child: the engine's tunnel under the limit ----

// Lines of the tunnel, the gateway and the proxy that tell of a descriptor that could not be had.
std::atomic<int> g_outOfDescriptors{0};

void countLine(const char *text)
{
  const std::string line(text);
  if (line.find("errno 24") != std::string::npos || line.find("socketpair failed") != std::string::npos ||
      line.find("BSocksClient_Init failed") != std::string::npos) {
    if (g_outOfDescriptors++ == 0) {
      std::fprintf(stderr, "first: %s", text);
    }
  }
}

void countProxyLine(ProxyLogKind, const char *text) { countLine(text); }

// Opens n connections from the cloud computer at once and waits until each is answered (set up or reset).
std::vector<std::shared_ptr<PeerTcp>> openFlows(RelayPeer &peer, uint16_t firstPort, int n, uint16_t dport)
{
  std::vector<std::shared_ptr<PeerTcp>> flows;
  for (int i = 0; i < n; i++) {
    flows.push_back(peer.tcpConnect(kCloud, (uint16_t)(firstPort + i), kLoop, dport));
  }
  for (auto &f : flows) {
    f->waitEstablished(30000);
  }
  return flows;
}

TEST(TunnelDescriptorsChild, EngineTunnelUnderAHoldingCloud)
{
  int in = -1, out = -1;
  std::string arg;
  if (!tuntest::childRole(kChildEnv, in, out, &arg)) {
    GTEST_SKIP() << "run by TunnelDescriptors as its child";
  }
  int limit = 0, echoPort = 0, otherHeld = 0;
  ASSERT_EQ(std::sscanf(arg.c_str(), "%d %d %d", &limit, &echoPort, &otherHeld), 3) << arg;
  const rlimit low{(rlim_t)limit, (rlim_t)limit};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // What a client with its windows and web pages holds besides the engine, as the engine starts.
  std::vector<sockkit::Fd> other;
  for (int i = 0; i < otherHeld; i++) {
    other.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other.back());
  }
  // The engine's gateway on a free port of its own.
  ::setenv("QV_TEST_UDPGW_PORT", std::to_string(sockkit::closedPort()).c_str(), 1);

  RelayPeer peer;
  TunRelayConfig config = TunnelHarness::fastConfig();
  config.policy.exceptions = {tuntest::loopbackAddr((uint16_t)echoPort)};
  tuntest::EngineTunnel engine(peer, config);
  ASSERT_TRUE(engine.ready);
  BLog_SetLineWriter(countLine);
  sock5unit_set_log(countProxyLine);

  // The cloud computer opens more connections than fit, in batches, and holds every one it got, idle.
  const uint64_t acceptedBefore = tunrelay_stats().tcp_accepted;
  const int openBefore = open_descriptor_count();
  std::vector<std::shared_ptr<PeerTcp>> held;
  for (int i = 0; i < kHeld; i += kBatch) {
    auto batch = openFlows(peer, (uint16_t)(20000 + i), std::min(kBatch, kHeld - i), (uint16_t)echoPort);
    held.insert(held.end(), batch.begin(), batch.end());
  }
  // The tunnel takes a connection in once its handshake is complete, a little after the cloud side sees it
  // set up; one it could not take in never counts, so this wait is bounded and not a check.
  tuntest::waitFor([&] { return tunrelay_stats().tcp_accepted >= acceptedBefore + kHeld; }, 20000);
  // The proxy's sides of the last ones come a little later (for the figure only, also bounded).
  tuntest::waitFor([&] {
    return open_descriptor_count() >= openBefore + kDescriptorsPerBridgedFlow * tunrelay_stats().clients;
  }, 10000);
  const int inUse = open_descriptor_count();
  const TunRelayStats atLimit = tunrelay_stats();

  // The session's own sockets still open.
  int sessionSockets = 0;
  {
    std::vector<sockkit::Fd> session;
    for (int i = 0; i < kSessionSockets; i++) {
      sockkit::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sessionSockets += fd ? 1 : 0;
      session.push_back(std::move(fd));
    }
  }

  // Eight fresh connections at once, each carrying its own bytes both ways.
  auto fresh = openFlows(peer, 45000, kFresh, (uint16_t)echoPort);
  int working = 0;
  for (int i = 0; i < kFresh; i++) {
    if (fresh[(size_t)i]->state() != PeerTcp::State::Established) {
      continue;
    }
    const Bytes data = tuntest::randomBytes(3000, 45000 + (uint32_t)i);
    fresh[(size_t)i]->send(data);
    working += fresh[(size_t)i]->recv(data.size(), 20000) == data ? 1 : 0;
  }
  int stillHeld = 0;
  for (auto &f : held) {
    stillHeld += f->state() == PeerTcp::State::Established ? 1 : 0;
  }
  std::printf("descriptor limit %d, %d held by the rest: %d connections opened, %d bridged at the limit (admitted at most %d), %d ended "
              "to make room, %d refused; %d descriptors in use at the limit; session sockets %d of %d; fresh flows "
              "%d of %d; %d of the held connections still up; %d lines of descriptors running out\n",
              limit, otherHeld, kHeld, atLimit.clients, atLimit.tcp_capacity, (int)atLimit.tcp_evicted,
              (int)atLimit.tcp_refused_cap, inUse, sessionSockets, kSessionSockets, working, kFresh, stillHeld,
              g_outOfDescriptors.load());
  EXPECT_EQ(working, kFresh);
  EXPECT_EQ(sessionSockets, kSessionSockets);
  EXPECT_EQ(g_outOfDescriptors.load(), 0);
  for (auto &f : fresh) {
    f->abort();
  }
  tuntest::writeLine(out, working == kFresh && sessionSockets == kSessionSockets && g_outOfDescriptors.load() == 0
                              ? "ok"
                              : "failed");
}

} // namespace
} // namespace tunnel_descriptors
