// A cloud computer that keeps opening connections while the tunnel is at its descriptor-derived bound, against
// the engine's own tunnel object in a child process whose descriptor limit is 1,024 (the destination, an echo
// server, runs in this process). The bound is filled with connections of three kinds: a few that never carry
// a byte, then most of them busy, each carrying a byte a second, and a few that exchanged a byte and went
// quiet. Then:
// - a newcomer every 100 ms that carries a byte a second from its start, as the busy ones do (a program
//   opening one connection after another): no connection that carries traffic is ended; the newcomers take
//   the places of the ones that never carried data, then of the quiet ones once they have been idle for the
//   stated time, and the rest wait with their SYNs unanswered;
// - newcomers that send at once, one at a time: they take the places of the ones that never carried data
//   (the oldest first), then wait until the quiet ones have been idle for the stated time and take theirs (the
//   least recently active first), then wait with no answer to their SYN (no reset) until a place frees;
// - a connection just set up whose first bytes are still on their way keeps its place when the next newcomer
//   comes, until the grace for them has passed;
// - newcomers arriving together end one connection each, and when the bound is counted lower than the
//   connections held just after a connection ended (its descriptors may still be open), a newcomer ends none
//   and waits, which the log tells once however many SYNs go unanswered; it gets in once the descriptors are
//   given back;
// - when the bound stays lower than the connections held (the rest of the process took descriptors for good),
//   each count made a recount period after the last end ends one connection that never carried data, until
//   the connections fit and the newcomer gets in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_tunnel.h"
#include "fdlimit.h"
#include "support/engine_log_file.h"
#include "support/socket_kit.h"
#include "tunnel_kit.h"

// Named, so that the program's other files (built as one unit) keep their own names.
namespace tunnel_flow_cap {
namespace {

using relaypeer::Bytes;
using relaypeer::ip4;
using relaypeer::PeerTcp;
using relaypeer::RelayPeer;
using Clock = std::chrono::steady_clock;
using Flow = std::shared_ptr<PeerTcp>;

constexpr const char *kChildEnv = "QV_TUNNEL_FLOW_CAP_CHILD";
constexpr int kLimit = 1024;
constexpr int kQuiet = 8;    // exchanged a byte, then quiet
constexpr int kNeverUsed = 8; // never carried a byte
constexpr int kIdleMs = 5000; // the tunnel's idle time for this test (the engine's is minutes)
constexpr int kAttackNewcomers = 50;
constexpr int kBatch = 25;    // busy ones opened at once while far below the bound
constexpr int kOneByOne = 10; // the last busy places before the bound, taken one at a time

const uint32_t kCloud = ip4(tuntest::kCloudIp);
const uint32_t kLoop = ip4("127.0.0.1");

struct Scenario {
  const char *name;
  const char *child; // the child's test
};

class TunnelCap : public ::testing::TestWithParam<Scenario> {};

TEST_P(TunnelCap, BusyFlowsAreNeverEndedToMakeRoom)
{
  if (std::getenv(kChildEnv) != nullptr) {
    GTEST_SKIP() << "the child's part runs in TunnelCapChild";
  }
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  ASSERT_GE(rl.rlim_max, (rlim_t)kLimit) << "the child cannot be given this limit here";
  tuntest::TcpEcho echo; // the destination of every connection
  tuntest::ChildTest child(kChildEnv, GetParam().child, std::to_string(echo.port()));
  ASSERT_TRUE(child.started());
  std::string line;
  ASSERT_TRUE(child.readLine(line, 240000)) << "the child did not finish";
  EXPECT_EQ(line, "ok");
  EXPECT_TRUE(child.finish());
}

INSTANTIATE_TEST_SUITE_P(AtTheBound, TunnelCap,
                         ::testing::Values(Scenario{"ANewcomerEvery100ms", "TunnelCapChild.ANewcomerEvery100ms"},
                                           Scenario{"NeverUsedThenIdleThenWait",
                                                    "TunnelCapChild.NeverUsedThenIdleThenWait"},
                                           Scenario{"OneEndedForEachNewcomer",
                                                    "TunnelCapChild.OneEndedForEachNewcomer"},
                                           Scenario{"AConnectionJustSetUpKeepsItsPlaceForItsFirstBytes",
                                                    "TunnelCapChild.AConnectionJustSetUpKeepsItsPlaceForItsFirstBytes"},
                                           Scenario{"ABoundLeftBelowTheConnectionsHeldComesDownToThem",
                                                    "TunnelCapChild.ABoundLeftBelowTheConnectionsHeldComesDownToThem"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the child: the engine's tunnel at its bound ----

// The engine's tunnel under the limit, filled to its bound: quiet, never used and busy connections.
class TunnelCapChild : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::string arg;
    if (!tuntest::childRole(kChildEnv, in, out, &arg)) {
      GTEST_SKIP() << "run by TunnelCap as its child";
    }
    echoPort = (uint16_t)std::atoi(arg.c_str());
    const rlimit low{(rlim_t)kLimit, (rlim_t)kLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ::setenv("QV_TEST_UDPGW_PORT", std::to_string(sockkit::closedPort()).c_str(), 1);
    TunRelayConfig config = tuntest::TunnelHarness::fastConfig();
    config.policy.exceptions = {tuntest::loopbackAddr(echoPort)};
    config.idle_flow_ms = kIdleMs;
    // The tunnel's time runs with the steady clock, stepped on by the test where it waits for the bound's
    // recount or a connection's grace, or held where the test sets it.
    config.clock_ms = [this] {
      const int64_t held = heldClockMs.load();
      return held >= 0 ? held
                       : std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                                 .count() +
                             clockStepMs.load();
    };
    engine = std::make_unique<tuntest::EngineTunnel>(peer, config);
    ASSERT_TRUE(engine->ready);
    fill();
  }

  void TearDown() override
  {
    stopBusy();
    for (auto *set : {&quiet, &neverUsed, &busy, &newcomers}) {
      for (auto &f : *set) {
        f->abort();
      }
    }
    engine.reset();
    if (out >= 0) {
      tuntest::writeLine(out, ::testing::Test::HasFailure() ? "failed" : "ok");
    }
  }

  Flow connect() { return peer.tcpConnect(kCloud, nextPort++, kLoop, echoPort); }

  // One byte there and back.
  static bool exchange(PeerTcp &f, uint8_t byte)
  {
    f.send({byte});
    return f.recv(1) == Bytes{byte};
  }
  // The same on a connection with echoes of its own still coming: the byte comes back after them.
  static bool echoesLast(PeerTcp &f, uint8_t byte)
  {
    f.send({byte});
    const auto end = Clock::now() + std::chrono::seconds(10);
    Bytes got;
    while (Clock::now() < end && (got.empty() || got.back() != byte) && f.state() == PeerTcp::State::Established) {
      const Bytes more = f.recv(1, 200);
      got.insert(got.end(), more.begin(), more.end());
    }
    return !got.empty() && got.back() == byte;
  }
  // A newcomer that sends at once and then carries a byte a second, as the busy ones do.
  Flow busyNewcomer()
  {
    newcomers.push_back(connect());
    newcomers.back()->send({'n'});
    std::lock_guard<std::mutex> guard(busyLock);
    busyNewcomers.push_back(newcomers.back());
    return newcomers.back();
  }

  void fill()
  {
    // The bound is counted again on a SYN (at most once a second) from the descriptors open then, a third of
    // the room left: a connection on its way may hold one or two that cannot yet be told from the rest of
    // the process. The test takes up to two more itself, so that the room leaves two over and such a
    // count does not move the bound; the first SYN then counts it again.
    held = steadyDescriptorCount();
    const int room = kLimit - held - kTunnelUdpDescriptors - session_descriptor_reserve(kLimit);
    for (int i = 0; i < (room + 1) % kDescriptorsPerBridgedFlow; i++) {
      pad.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(pad.back());
      held++;
    }
    stepToTheRecount();
    busySender = std::thread([this] {
      auto due = Clock::now();
      while (!stopping) {
        due += std::chrono::seconds(1);
        {
          std::lock_guard<std::mutex> guard(busyLock);
          for (auto &f : busy) {
            f->send({'b'});
          }
          for (auto &f : busyNewcomers) {
            f->send({'b'});
          }
        }
        std::this_thread::sleep_until(due);
      }
    });
    // The ones that never carry a byte come first, far below the bound. The busy ones send as soon as they
    // are set up; they come in batches while far below the bound, and the last places are taken one at a
    // time, each once the one before has settled (its echo is back and its descriptors are open), so that
    // the bound is counted exactly when it is reached.
    for (int i = 0; i < kNeverUsed; i++) {
      neverUsed.push_back(connect());
      ASSERT_TRUE(neverUsed.back()->waitEstablished());
      ASSERT_TRUE(settle(i + 1, 30000)) << settledState(i + 1);
    }
    // They are past the grace a connection just set up has for its first bytes.
    clockStepMs += kTunnelFirstBytesGraceMs;
    bound = tunrelay_stats().tcp_capacity;
    ASSERT_GT(bound, kQuiet + kNeverUsed + kBatch + kOneByOne);
    const int nBusy = bound - kQuiet - kNeverUsed;
    while ((int)busy.size() < nBusy) {
      const int n = nBusy - (int)busy.size() > kBatch + kOneByOne ? kBatch : 1;
      std::vector<Flow> batch;
      for (int i = 0; i < n; i++) {
        batch.push_back(connect());
        batch.back()->send({'b'});
      }
      for (auto &f : batch) {
        ASSERT_TRUE(f->waitEstablished(30000));
        ASSERT_EQ(f->recv(1), Bytes{'b'});
      }
      {
        std::lock_guard<std::mutex> guard(busyLock);
        busy.insert(busy.end(), batch.begin(), batch.end());
      }
      ASSERT_TRUE(settle(kNeverUsed + (int)busy.size(), 30000)) << settledState(kNeverUsed + (int)busy.size());
    }
    for (int i = 0; i < kQuiet; i++) {
      quiet.push_back(connect());
      ASSERT_TRUE(quiet.back()->waitEstablished());
      ASSERT_TRUE(exchange(*quiet.back(), 'q'));
      ASSERT_TRUE(settle(kNeverUsed + nBusy + i + 1, 30000)) << settledState(kNeverUsed + nBusy + i + 1);
    }
    ASSERT_EQ(tunrelay_stats().clients, bound);
    ASSERT_EQ(tunrelay_stats().tcp_capacity, bound) << "the bound moved while it was filled";
    ASSERT_EQ(countReset(quiet) + countReset(neverUsed) + countReset(busy), 0);
  }

  // The descriptors the process holds at rest. The tunnel tries its UDP gateway again every
  // udpgw_reconnect_ms (200 here), each try holding a socket for a moment: one count may take such a socket in.
  // Those only add, so the least count over more than a try's period is the one at rest.
  static int steadyDescriptorCount()
  {
    int least = open_descriptor_count();
    const auto until = Clock::now() + std::chrono::milliseconds(3 * tuntest::TunnelHarness::fastConfig().udpgw_reconnect_ms);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      least = std::min(least, open_descriptor_count());
    }
    return least;
  }

  // The tunnel's clock steps on by the bound's recount period: the next SYN counts the bound again.
  void stepToTheRecount() { clockStepMs += kTunnelCapacityRecountMs; }
  // The tunnel's clock stands still from now on, until the test moves it; its time then.
  int64_t holdClock()
  {
    heldClockMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() +
                  clockStepMs.load();
    return heldClockMs.load();
  }

  // Waits until the tunnel holds `clients` connections and the proxy has closed its sides of those ended and
  // opened those of the new ones: the bound, counted again on the next SYN, then counts what stays (it errs
  // low while they are on their way). Bounded; false when it did not come in `ms`.
  bool settle(int clients, int ms = 5000)
  {
    return tuntest::waitFor([&] {
      return tunrelay_stats().clients == clients &&
             open_descriptor_count() == held + kDescriptorsPerBridgedFlow * clients;
    }, ms);
  }
  // While the bound is filled every step must settle: one that does not (a connection ended or a descriptor
  // more than counted) would leave every later step waiting out its bound.
  std::string settledState(int clients) const
  {
    return "the tunnel holds " + std::to_string(tunrelay_stats().clients) + " connections (want " +
           std::to_string(clients) + "), " + std::to_string(tunrelay_stats().tcp_evicted) + " ended to make room, " +
           std::to_string(open_descriptor_count()) + " descriptors open (want " +
           std::to_string(held + kDescriptorsPerBridgedFlow * clients) + "), bound " +
           std::to_string(tunrelay_stats().tcp_capacity);
  }

  void stopBusy()
  {
    stopping = true;
    if (busySender.joinable()) {
      busySender.join();
    }
  }

  static int countReset(const std::vector<Flow> &flows)
  {
    return (int)std::count_if(flows.begin(), flows.end(),
                              [](const Flow &f) { return f->state() == PeerTcp::State::Reset; });
  }
  // Whether exactly the first n of flows were reset.
  static bool firstReset(const std::vector<Flow> &flows, int n)
  {
    for (int i = 0; i < (int)flows.size(); i++) {
      if ((flows[(size_t)i]->state() == PeerTcp::State::Reset) != (i < n)) {
        return false;
      }
    }
    return true;
  }

  int in = -1, out = -1;
  uint16_t echoPort = 0;
  uint16_t nextPort = 20000;
  RelayPeer peer;
  std::unique_ptr<tuntest::EngineTunnel> engine;
  int bound = 0;
  int held = 0; // descriptors the rest of the process holds
  std::vector<sockkit::Fd> pad;
  std::vector<Flow> quiet, neverUsed, busy, newcomers;
  std::mutex busyLock;
  std::vector<Flow> busyNewcomers; // newcomers that carry a byte a second too (under busyLock)
  std::thread busySender;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> clockStepMs{0}; // how far the test stepped the tunnel's clock on
  std::atomic<int64_t> heldClockMs{-1}; // where the test holds the tunnel's clock (-1: it runs)
};

TEST_F(TunnelCapChild, ANewcomerEvery100ms)
{
  const uint64_t evictedBefore = tunrelay_stats().tcp_evicted;
  for (int i = 0; i < kAttackNewcomers; i++) {
    busyNewcomer();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Each newcomer is set up, or waits with its SYN unanswered.
  const auto answerBy = Clock::now() + std::chrono::seconds(2);
  for (auto &f : newcomers) {
    f->waitEstablished((int)std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(answerBy - Clock::now()).count()));
  }
  // Every connection ended is told to the cloud by a reset; wait until the cloud side has them all.
  const auto resets = [&] {
    return countReset(quiet) + countReset(neverUsed) + countReset(busy) + countReset(newcomers);
  };
  tuntest::waitFor([&] { return resets() >= (int)(tunrelay_stats().tcp_evicted - evictedBefore); }, 5000);
  stopBusy();
  int answered = 0, waiting = 0;
  for (auto &f : newcomers) {
    answered += f->synAcksReceived() > 0 ? 1 : 0;
    waiting += f->state() == PeerTcp::State::SynSent && f->synAcksReceived() == 0 ? 1 : 0;
  }
  std::printf("bound %d: %zu busy connections (a byte a second each), %d quiet, %d never used; a newcomer every "
              "100 ms carrying a byte a second, %d in all: %d busy, %d quiet, %d never used and %d newcomers "
              "reset; %d newcomers set up, %d waiting\n",
              bound, busy.size(), kQuiet, kNeverUsed, kAttackNewcomers, countReset(busy), countReset(quiet),
              countReset(neverUsed), countReset(newcomers), answered, waiting);
  EXPECT_EQ(countReset(busy), 0) << "busy connections were ended to make room";
  EXPECT_EQ(countReset(newcomers), 0) << "newcomers that carry traffic were ended to make room";
  EXPECT_EQ(countReset(neverUsed), kNeverUsed);
  EXPECT_EQ(answered + waiting, kAttackNewcomers);
  // The connections kept still carry their bytes.
  EXPECT_TRUE(echoesLast(*busy.front(), 'k'));
  EXPECT_TRUE(echoesLast(*newcomers.front(), 'k'));
}

TEST_F(TunnelCapChild, NeverUsedThenIdleThenWait)
{
  // The quiet ones carry a byte again, in order: the first is then the least recently active.
  const auto quietSince = Clock::now();
  for (auto &f : quiet) {
    ASSERT_TRUE(exchange(*f, 'r'));
  }
  const uint64_t unansweredBefore = tunrelay_stats().tcp_refused_cap;
  // Newcomers that carry data take the places of those that never did, the oldest first.
  for (int i = 0; i < kNeverUsed; i++) {
    settle(bound);
    Flow f = busyNewcomer();
    ASSERT_TRUE(f->waitEstablished()) << i;
    ASSERT_EQ(f->recv(1), Bytes{'n'});
    EXPECT_TRUE(tuntest::waitFor([&] { return countReset(neverUsed) > i; }, 5000));
    EXPECT_TRUE(firstReset(neverUsed, i + 1)) << i;
  }
  EXPECT_EQ(countReset(quiet), 0);

  // Then one waits until the least recently active quiet one has been idle for the stated time, and takes
  // its place.
  settle(bound);
  Flow waiting = busyNewcomer();
  ASSERT_TRUE(waiting->waitEstablished(kIdleMs + 10000));
  ASSERT_EQ(waiting->recv(1), Bytes{'n'});
  EXPECT_GE(Clock::now() - quietSince, std::chrono::milliseconds(kIdleMs))
      << "a connection that carried data less than the idle time ago was ended";
  EXPECT_TRUE(tuntest::waitFor([&] { return countReset(quiet) > 0; }, 5000));
  EXPECT_TRUE(firstReset(quiet, 1));

  // The rest of the quiet ones go, the least recently active first.
  for (int i = 1; i < kQuiet; i++) {
    settle(bound);
    Flow f = busyNewcomer();
    ASSERT_TRUE(f->waitEstablished(kIdleMs + 10000)) << i;
    ASSERT_EQ(f->recv(1), Bytes{'n'});
    EXPECT_TRUE(tuntest::waitFor([&] { return countReset(quiet) > i; }, 5000));
    EXPECT_TRUE(firstReset(quiet, i + 1)) << i;
  }

  // Now every place holds a connection that carries traffic: a newcomer's SYN goes unanswered (its TCP
  // sends it again), neither set up nor reset,
  settle(bound);
  waiting = busyNewcomer();
  EXPECT_FALSE(waiting->waitEstablished(2000));
  EXPECT_EQ(waiting->synAcksReceived(), 0);
  EXPECT_EQ(waiting->state(), PeerTcp::State::SynSent);
  EXPECT_GT(tunrelay_stats().tcp_refused_cap, unansweredBefore);
  // until a place frees.
  busy.front()->abort();
  EXPECT_TRUE(waiting->waitEstablished(10000));
  EXPECT_EQ(waiting->recv(1), Bytes{'n'});

  stopBusy();
  EXPECT_EQ(countReset(busy), 0) << "busy connections were ended to make room";
  EXPECT_EQ(countReset(newcomers), 0);
}

TEST_F(TunnelCapChild, OneEndedForEachNewcomer)
{
  const char *kWaitLine = "the cloud computer's new connections wait";
  qvtest::EngineLogFile log("flow-cap"); // the engine's log, where the tunnel's lines go
  // The tunnel's clock stands still from here on but where the test steps it.
  stepToTheRecount();
  holdClock();
  // Newcomers arriving together take the places of as many that never carried data, one each.
  constexpr int kTogether = 5;
  for (int i = 0; i < kTogether; i++) {
    busyNewcomer();
  }
  for (auto &f : newcomers) {
    ASSERT_TRUE(f->waitEstablished());
  }
  EXPECT_TRUE(tuntest::waitFor([&] { return countReset(neverUsed) >= kTogether; }, 5000));
  ASSERT_TRUE(settle(bound, 30000)) << settledState(bound);
  EXPECT_EQ(countReset(neverUsed), kTogether);

  // A recount period later a connection ends on its own (the cloud computer drops one that never carried
  // data) and the rest of the process takes the descriptors of four connections more: the bound, counted
  // again on the next SYN, is three below the connections held, as it would be for a moment if the proxy
  // still held the descriptors of the one just ended. A newcomer then ends none and waits, its SYN unanswered
  // and sent again,
  heldClockMs += kTunnelCapacityRecountMs;
  neverUsed.back()->abort();
  ASSERT_TRUE(settle(bound - 1, 30000)) << settledState(bound - 1);
  constexpr int kTaken = 4;
  std::vector<sockkit::Fd> taken;
  for (int i = 0; i < kTaken * kDescriptorsPerBridgedFlow; i++) {
    taken.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(taken.back());
  }
  const uint64_t unansweredBefore = tunrelay_stats().tcp_refused_cap;
  Flow waiting = busyNewcomer();
  ASSERT_TRUE(tuntest::waitFor([&] { return tunrelay_stats().tcp_refused_cap >= unansweredBefore + 2; }, 20000))
      << "the SYN was not sent again, or was answered";
  EXPECT_EQ(tunrelay_stats().tcp_capacity, bound - kTaken)
      << "the bound was not counted again on the SYN; " << open_descriptor_count() << " descriptors open, "
      << held + (int)taken.size() + kDescriptorsPerBridgedFlow * (bound - 1) << " expected";
  EXPECT_EQ(waiting->synAcksReceived(), 0);
  EXPECT_EQ(waiting->state(), PeerTcp::State::SynSent);
  EXPECT_EQ(countReset(neverUsed) + countReset(quiet) + countReset(busy), kTogether)
      << "a connection was ended while the count may still have erred low";
  // which the log tells once, as a warning.
  EXPECT_EQ(log.count(kWaitLine), 1);

  // Once the descriptors are given back there is room again: it gets in, ending none.
  taken.clear();
  heldClockMs += kTunnelCapacityRecountMs;
  EXPECT_TRUE(waiting->waitEstablished(15000));
  EXPECT_EQ(waiting->recv(1), Bytes{'n'});
  stopBusy();
  EXPECT_EQ(countReset(neverUsed), kTogether);
  EXPECT_EQ(countReset(quiet) + countReset(busy) + countReset(newcomers), 0);
  EXPECT_EQ(log.count(kWaitLine), 1);
}

// The rest of the process takes the descriptors of three connections for good while every place is held: the
// bound, counted again a recount period after the last end, stays three below the connections held. Each such
// count ends one connection that never carried data (the oldest first) for the newcomer's SYN, and none in
// between however often the SYN comes, until the connections fit the bound and the SYN, sent again, gets in.
// The tunnel's clock stands still but where the test steps it.
TEST_F(TunnelCapChild, ABoundLeftBelowTheConnectionsHeldComesDownToThem)
{
  constexpr int kTaken = 3;
  std::vector<sockkit::Fd> taken;
  for (int i = 0; i < kTaken * kDescriptorsPerBridgedFlow; i++) {
    taken.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(taken.back());
  }
  held += (int)taken.size();
  stepToTheRecount();
  holdClock();
  Flow waiting = busyNewcomer();
  for (int ended = 1;; ended++) {
    ASSERT_TRUE(tuntest::waitFor([&] { return countReset(neverUsed) >= ended; }, 10000))
        << "no connection was ended for the count " << ended << " (bound " << tunrelay_stats().tcp_capacity
        << ", " << tunrelay_stats().clients << " connections): the newcomer waits for good";
    if (ended == kTaken) {
      break;
    }
    // The SYN, sent again within the period, ends none more.
    const uint64_t unanswered = tunrelay_stats().tcp_refused_cap;
    ASSERT_TRUE(tuntest::waitFor([&] { return tunrelay_stats().tcp_refused_cap >= unanswered + 2; }, 10000))
        << "the SYN was not sent again, or was answered: " << settledState(bound - ended);
    EXPECT_EQ(tunrelay_stats().tcp_capacity, bound - kTaken);
    EXPECT_TRUE(firstReset(neverUsed, ended)) << "more than one connection was ended for one count";
    EXPECT_EQ(waiting->synAcksReceived(), 0);
    ASSERT_TRUE(settle(bound - ended, 30000)) << settledState(bound - ended);
    heldClockMs += kTunnelCapacityRecountMs;
  }
  // With that the connections held fit the bound: the SYN, sent again, takes the place of one more that never
  // carried data.
  EXPECT_TRUE(waiting->waitEstablished(10000)) << "the newcomer never got in";
  EXPECT_EQ(waiting->recv(1), Bytes{'n'});
  EXPECT_TRUE(tuntest::waitFor([&] { return countReset(neverUsed) > kTaken; }, 5000));
  stopBusy();
  EXPECT_TRUE(firstReset(neverUsed, kTaken + 1));
  EXPECT_EQ(tunrelay_stats().clients, bound - kTaken);
  EXPECT_EQ(countReset(quiet) + countReset(busy) + countReset(newcomers), 0);
}

// A connection just set up has not carried its first bytes yet (they may still be on their way): the next
// newcomer does not take it for one that never carries data, and waits, however long the first bytes take
// within their grace; once it has been set up for the grace with no byte, it is one, and the newcomer's SYN,
// sent again, takes its place. The tunnel's clock stands still meanwhile and the test sets it, so the grace
// is judged at its very edges.
TEST_F(TunnelCapChild, AConnectionJustSetUpKeepsItsPlaceForItsFirstBytes)
{
  // Newcomers that carry data take all but one of the places of those that never did,
  for (int i = 0; i < kNeverUsed - 1; i++) {
    settle(bound);
    Flow f = busyNewcomer();
    ASSERT_TRUE(f->waitEstablished()) << i;
    ASSERT_EQ(f->recv(1), Bytes{'n'});
  }
  // then the clock stands still, the quiet ones carry a byte again (none is idle at the end of the grace),
  ASSERT_TRUE(settle(bound, 30000)) << settledState(bound);
  const int64_t setUpAt = holdClock();
  for (auto &f : quiet) {
    ASSERT_TRUE(exchange(*f, 'r'));
  }
  // and one whose first bytes are still to come takes the last.
  newcomers.push_back(connect());
  const Flow silent = newcomers.back();
  ASSERT_TRUE(silent->waitEstablished());
  ASSERT_TRUE(tuntest::waitFor([&] { return countReset(neverUsed) == kNeverUsed; }, 5000));
  ASSERT_TRUE(settle(bound, 30000)) << settledState(bound);

  // Just inside the grace the next newcomer's SYN goes unanswered, and the one just set up keeps its place.
  heldClockMs = setUpAt + kTunnelFirstBytesGraceMs - 1;
  const uint64_t unansweredBefore = tunrelay_stats().tcp_refused_cap;
  Flow next = busyNewcomer();
  EXPECT_TRUE(tuntest::waitFor([&] { return tunrelay_stats().tcp_refused_cap > unansweredBefore; }, 5000))
      << "the newcomer's SYN was answered";
  EXPECT_EQ(silent->state(), PeerTcp::State::Established) << "the connection just set up was ended to make room";
  EXPECT_EQ(next->synAcksReceived(), 0);

  // At the end of the grace it is one that never carried data: the newcomer's SYN, sent again, ends it.
  heldClockMs = setUpAt + kTunnelFirstBytesGraceMs;
  EXPECT_TRUE(next->waitEstablished(15000)) << "the newcomer never took the place of the one that sent nothing";
  EXPECT_EQ(next->recv(1), Bytes{'n'});
  EXPECT_TRUE(tuntest::waitFor([&] { return silent->state() == PeerTcp::State::Reset; }, 5000));
  stopBusy();
  EXPECT_EQ(countReset(busy) + countReset(quiet), 0);
}

} // namespace
} // namespace tunnel_flow_cap
