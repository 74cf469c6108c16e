// Relay client: destinations, hand-over of connected sockets, slow retries, liveness and loss.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tunnel_kit.h"
#include "tunrelay/vo_socket_client.h"

namespace {

using tuntest::waitFor;

struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(uint16_t want = 0)
  {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(want);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::listen(fd, 16);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(fd); }
};

uint16_t closedPort()
{
  Listener l;
  return l.port; // closed again when l goes
}

struct ClientFixture : ::testing::Test {
  std::atomic<int> changes{0};
  VoClient *vo = nullptr;
  std::vector<int> taken;

  void make(VoClientConfig cfg)
  {
    vo = voclient_create(cfg, [](void *u) { static_cast<ClientFixture *>(u)->changes++; }, this);
    ASSERT_NE(vo, nullptr);
  }
  static VoClientConfig fast()
  {
    VoClientConfig c;
    c.retry_pause_ms = 20;
    c.connect_timeout_ms = 2000;
    return c;
  }
  // Takes the waiting socket once one is there.
  int takeSocket(VoClientState *st, int timeoutMs = 10000)
  {
    int fd = -1;
    waitFor([&] {
      fd = voclient_take(vo, st);
      return fd >= 0;
    }, timeoutMs);
    if (fd >= 0) {
      taken.push_back(fd);
    }
    return fd;
  }
  void TearDown() override
  {
    voclient_destroy(vo);
    for (int fd : taken) {
      ::close(fd);
    }
  }
};

TEST_F(ClientFixture, NoDestinationMakesNoAttempt)
{
  make(fast());
  const struct {
    const char *host;
    int port;
  } none[] = {{"0.0.0.0", 6703}, {"", 80}, {"ab", 80}, {"127.0.0.1", 0}};
  for (const auto &d : none) {
    voclient_connect(vo, d.host, d.port, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const VoClientState st = voclient_state(vo);
    EXPECT_EQ(st.connects, 0u) << d.host;
    EXPECT_EQ(st.failures, 0) << d.host;
  }
}

TEST_F(ClientFixture, ANewDestinationIsFirstTriedAfterTheRetryPause)
{
  Listener l;
  VoClientConfig cfg = fast();
  cfg.retry_pause_ms = 1500;
  make(cfg);
  voclient_connect(vo, "127.0.0.1", l.port, nullptr);
  // Nothing comes during the first part of the pause (the listener's queue stays empty) ...
  pollfd p{l.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 700), 0) << "the new destination was tried before the pause";
  EXPECT_EQ(voclient_state(vo).connects, 0u);
  // ... and the attempt follows it.
  VoClientState st{};
  ASSERT_GE(takeSocket(&st), 0);
  EXPECT_EQ(st.connects, 1u);
}

TEST_F(ClientFixture, HandsOverSocketsAndFollowsDestinations)
{
  Listener a, b;
  make(fast());
  voclient_connect(vo, "127.0.0.1", a.port, nullptr);
  VoClientState st{};
  const int fd1 = takeSocket(&st);
  ASSERT_GE(fd1, 0);
  EXPECT_TRUE(st.connected);
  const uint64_t epoch1 = st.epoch;
  EXPECT_GE(changes.load(), 1);

  // The same destination again changes nothing.
  voclient_connect(vo, "127.0.0.1", a.port, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  st = voclient_state(vo);
  EXPECT_EQ(st.epoch, epoch1);
  EXPECT_EQ(st.connects, 1u);

  // A stale loss report is ignored; the current one ends the connection (one line with the destination's
  // port), and it comes back.
  const std::string closeLine = "[" + std::to_string(a.port) + "]voclient_close.\n";
  tuntest::clearLog();
  voclient_lost(vo, epoch1 - 1);
  EXPECT_EQ(voclient_state(vo).epoch, epoch1);
  EXPECT_EQ(tuntest::logCount(closeLine), 0);
  voclient_lost(vo, epoch1);
  EXPECT_EQ(tuntest::logCount(closeLine), 1);
  st = voclient_state(vo);
  EXPECT_NE(st.epoch, epoch1);
  const int fd2 = takeSocket(&st);
  ASSERT_GE(fd2, 0);
  EXPECT_EQ(st.connects, 2u);

  // A new destination: the old connection ends at once, the next one goes to b.
  const uint64_t epoch2 = st.epoch;
  voclient_connect(vo, "127.0.0.1", b.port, nullptr);
  EXPECT_NE(voclient_state(vo).epoch, epoch2);
  const int fd3 = takeSocket(&st);
  ASSERT_GE(fd3, 0);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(::getpeername(fd3, reinterpret_cast<sockaddr *>(&peer), &len), 0);
  EXPECT_EQ(ntohs(peer.sin_port), b.port);

  // Reset: a fresh connection to the same destination.
  voclient_reset(vo);
  const int fd4 = takeSocket(&st);
  ASSERT_GE(fd4, 0);
  EXPECT_EQ(st.connects, 4u);
}

TEST_F(ClientFixture, SlowRetriesAfterTheFailureLimitUntilTheDestinationAnswers)
{
  tuntest::clearLog();
  VoClientConfig cfg = fast();
  cfg.max_failures = 3;
  cfg.slow_retry_max_ms = 160;
  make(cfg);
  const uint16_t port = closedPort();
  const auto start = std::chrono::steady_clock::now();
  voclient_connect(vo, "127.0.0.1", port, nullptr); // notifies once, on this thread
  VoClientState st{};
  ASSERT_TRUE(waitFor([&] {
    st = voclient_state(vo);
    return st.slow_retry == 1;
  }));
  EXPECT_GE(st.failures, 3);
  // The switch notifies too, from the client's thread, just after it shows in the state.
  ASSERT_TRUE(waitFor([&] { return changes.load() == 2; }));

  // Attempts go on, at pauses of 40, 80, 160, 160 ms instead of 20: seven failures take at least
  // 3 x 20 + 40 + 80 + 160 + 160 = 500 ms from the connect, where the normal pace takes 140. A busy
  // machine only makes them later, so the bound holds however slow it is.
  ASSERT_TRUE(waitFor([&] {
    st = voclient_state(vo);
    return st.failures >= 7;
  }, 30000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(st.has_destination);
  EXPECT_EQ(st.slow_retry, 1);
  EXPECT_EQ(changes.load(), 2); // failed slow attempts change nothing the tunnel acts on
  EXPECT_EQ(tuntest::logCount("not reached in 3 attempts"), 1);

  // The destination answers again: connected at the next slow attempt, back to the normal pace.
  Listener l(port);
  ASSERT_EQ(l.port, port);
  ASSERT_GE(takeSocket(&st), 0);
  EXPECT_EQ(st.slow_retry, 0);
  EXPECT_EQ(st.failures, 0);
  EXPECT_EQ(tuntest::logCount("reached again after"), 1);

  // A new destination starts afresh even in the slow retries.
  voclient_connect(vo, "127.0.0.1", closedPort(), nullptr);
  ASSERT_TRUE(waitFor([&] { return voclient_state(vo).slow_retry == 1; }));
  Listener other;
  voclient_connect(vo, "127.0.0.1", other.port, nullptr);
  EXPECT_EQ(voclient_state(vo).slow_retry, 0);
  ASSERT_GE(takeSocket(&st), 0);
}

TEST_F(ClientFixture, SilentLinkIsDroppedHeartbeatsKeepItUp)
{
  Listener l;
  VoClientConfig cfg = fast();
  cfg.liveness_ms = 2000;
  make(cfg);
  voclient_connect(vo, "127.0.0.1", l.port, nullptr);
  VoClientState st{};
  ASSERT_GE(takeSocket(&st), 0);
  const uint64_t epoch = st.epoch;

  // Heartbeats far more often than the liveness time keep the connection. Every 13th heartbeat of the
  // process leaves a line with the clock: 3 or 4 of these 50, whatever came before.
  tuntest::clearLog();
  for (int i = 0; i < 50; i++) {
    voclient_heartbeat(vo);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  st = voclient_state(vo);
  EXPECT_EQ(st.epoch, epoch);
  EXPECT_TRUE(st.connected);
  const int tickLines = tuntest::logCount("GetSystemTick: ");
  EXPECT_GE(tickLines, 3);
  EXPECT_LE(tickLines, 4);

  // Silence: lost, and connected again.
  ASSERT_TRUE(waitFor([&] { return voclient_state(vo).epoch != epoch; }));
  ASSERT_GE(takeSocket(&st), 0);
  EXPECT_EQ(st.connects, 2u);
}

// The threads of this process, by id.
std::set<std::string> threadIds()
{
  std::set<std::string> ids;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename());
  }
  return ids;
}

// Times so far the threads with these ids went to sleep (their voluntary context switches: a thread that is
// preempted on a loaded machine has not woken for work).
long switchesOf(const std::set<std::string> &ids)
{
  long total = 0;
  for (const std::string &id : ids) {
    std::ifstream status("/proc/self/task/" + id + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

// With nothing due (no destination; a connection whose liveness deadline is far off), the connect thread
// sleeps until told of a change: it does not wake the idle client on a clock. Told, it acts at once.
TEST_F(ClientFixture, ConnectThreadSleepsUntilItHasWork)
{
  Listener l;
  VoClientConfig cfg = fast();
  cfg.liveness_ms = 60000;
  // The client's own thread: the one its creation adds (the runtime's threads, a sanitizer's among them,
  // wake on their own).
  const std::set<std::string> before = threadIds();
  make(cfg);
  std::set<std::string> client;
  for (const std::string &id : threadIds()) {
    if (!before.count(id)) {
      client.insert(id);
    }
  }
  ASSERT_EQ(client.size(), 1u);
  const auto quietSecond = [&client] {
    const long start = switchesOf(client);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return switchesOf(client) - start;
  };
  EXPECT_LE(quietSecond(), 4) << "without a destination";

  voclient_connect(vo, "127.0.0.1", l.port, nullptr);
  VoClientState st{};
  ASSERT_GE(takeSocket(&st), 0);
  EXPECT_LE(quietSecond(), 4) << "connected, the liveness deadline a minute away";

  // A loss wakes it for the next attempt, long before that deadline.
  voclient_lost(vo, st.epoch);
  ASSERT_GE(takeSocket(&st, 5000), 0);
  EXPECT_EQ(st.connects, 2u);
}

} // namespace
