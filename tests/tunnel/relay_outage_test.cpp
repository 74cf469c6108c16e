// A relay link that goes away for a long time: the tunnel keeps trying at a slow pace for the whole run and
// comes back when the relay does, and it tells its link state as it goes. Times are scaled down 25 times
// (a 500 ms retry pause becomes 20 ms, a 30 s outage 1.2 s), so the test takes seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tunnel_kit.h"

namespace {

using relaypeer::Bytes;
using relaypeer::ip4;
using relaypeer::RelayPeer;
using relaypeer::UdpPacket;
using tuntest::TunnelHarness;
using tuntest::waitFor;

constexpr int kScale = 25;

// Stands between the tunnel and the relay peer on a fixed loopback port. cut() closes the port and every
// connection through it, as a relay that went down; restore() opens the same port again.
class RelayGate {
public:
  explicit RelayGate(uint16_t target) : m_target(target)
  {
    open();
    m_thread = std::thread([this] { loop(); });
  }
  ~RelayGate()
  {
    m_stop = true;
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    closeAll();
  }
  uint16_t port() const { return m_port; }
  void cut()
  {
    std::lock_guard<std::mutex> guard(m_lock);
    closeAll();
  }
  bool restore()
  {
    std::lock_guard<std::mutex> guard(m_lock);
    return open();
  }

private:
  struct Pair {
    int a, b;
  };
  bool open()
  {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(m_port);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(m_listen, 8) != 0) {
      ::close(m_listen);
      m_listen = -1;
      return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    return true;
  }
  void closeAll()
  {
    if (m_listen >= 0) {
      ::close(m_listen);
      m_listen = -1;
    }
    for (const Pair &p : m_pairs) {
      ::close(p.a);
      ::close(p.b);
    }
    m_pairs.clear();
  }
  int connectTarget()
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(m_target);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void loop()
  {
    char buf[65536];
    while (!m_stop) {
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        fds.push_back({m_listen, POLLIN, 0});
        for (const Pair &p : m_pairs) {
          fds.push_back({p.a, POLLIN, 0});
          fds.push_back({p.b, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), 10) <= 0) {
        continue;
      }
      std::lock_guard<std::mutex> guard(m_lock);
      // A cut while polling closed what fds names: look again.
      if (fds[0].fd != m_listen || fds.size() != 1 + 2 * m_pairs.size()) {
        continue;
      }
      for (size_t i = 0; i < m_pairs.size(); i++) {
        for (int side = 0; side < 2; side++) {
          if (!fds[1 + 2 * i + side].revents) {
            continue;
          }
          const int from = side ? m_pairs[i].b : m_pairs[i].a;
          const int to = side ? m_pairs[i].a : m_pairs[i].b;
          const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0 && tuntest::sendAll(to, Bytes(buf, buf + n))) {
            continue;
          }
          if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            ::shutdown(to, SHUT_RDWR);
            ::shutdown(from, SHUT_RDWR);
          }
        }
      }
      if (m_listen >= 0 && (fds[0].revents & POLLIN)) {
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          const int t = connectTarget();
          if (t < 0) {
            ::close(c);
          } else {
            m_pairs.push_back({c, t});
          }
        }
      }
    }
  }

  uint16_t m_target;
  uint16_t m_port = 0;
  int m_listen = -1;
  std::vector<Pair> m_pairs;
  std::mutex m_lock;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct StateLog {
  std::mutex lock;
  std::vector<int> states;
  static void handler(int state, void *user)
  {
    auto *self = static_cast<StateLog *>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->states.push_back(state);
  }
  std::vector<int> get()
  {
    std::lock_guard<std::mutex> guard(lock);
    return states;
  }
  bool waitLast(int state)
  {
    return waitFor([&] {
      std::lock_guard<std::mutex> guard(lock);
      return !states.empty() && states.back() == state;
    });
  }
};

void udpRoundTrip(RelayPeer &peer, uint16_t echoPort, uint16_t sport)
{
  const Bytes payload = {'o', 'k', static_cast<uint8_t>(sport)};
  ASSERT_TRUE(peer.sendPacket(relaypeer::buildUdp(ip4(tuntest::kCloudIp), sport, ip4("127.0.0.1"), echoPort, payload)));
  UdpPacket u;
  ASSERT_TRUE(peer.waitUdp(u));
  EXPECT_EQ(u.payload, payload);
}

TEST(RelayOutage, LinkComesBackAfterALongOutageAndStatesAreTold)
{
  tuntest::clearLog();
  tuntest::UdpEcho echo;
  RelayPeer peer;
  RelayGate gate(peer.port());
  StateLog log;
  tunrelay_set_state_handler(StateLog::handler, &log);

  TunRelayConfig cfg = TunnelHarness::fastConfig();
  cfg.policy.exceptions.push_back(tuntest::loopbackAddr(echo.port()));
  cfg.retry_pause_ms = 500 / kScale;
  cfg.slow_retry_max_ms = 30000 / kScale;
  cfg.connect_timeout_ms = 3000 / kScale;
  TunnelHarness h;
  h.startRun("127.0.0.1", gate.port(), cfg);
  ASSERT_TRUE(peer.waitConnections(1));
  ASSERT_TRUE(log.waitLast(TUNRELAY_LINK_UP));
  udpRoundTrip(peer, echo.port(), 45000);

  // The relay goes away for "30 s": the fast attempts run out, the slow ones go on.
  gate.cut();
  ASSERT_TRUE(log.waitLast(TUNRELAY_LINK_RETRYING));
  EXPECT_EQ(tunrelay_stats().relay_slow_retry, 1);
  EXPECT_EQ(tuntest::logCount("not reached in 11 attempts"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30000 / kScale));
  EXPECT_EQ(tunrelay_stats().relay_up, 0);

  // Back: found again within the slow pause, and traffic flows.
  ASSERT_TRUE(gate.restore());
  ASSERT_TRUE(peer.waitConnections(2, 4 * 30000 / kScale + 2000));
  ASSERT_TRUE(log.waitLast(TUNRELAY_LINK_UP));
  EXPECT_EQ(tunrelay_stats().relay_slow_retry, 0);
  udpRoundTrip(peer, echo.port(), 45001);

  // No destination, then the end of the run.
  do_tun_connect("0.0.0.0", 6703);
  ASSERT_TRUE(log.waitLast(TUNRELAY_LINK_NONE));
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
  tunrelay_set_state_handler(nullptr, nullptr);

  // Up, the loss (connecting), the slow retries, up again, none; nothing else in between.
  const std::vector<int> states = log.get();
  const std::vector<int> expected = {TUNRELAY_LINK_UP, TUNRELAY_LINK_CONNECTING, TUNRELAY_LINK_RETRYING,
                                     TUNRELAY_LINK_UP, TUNRELAY_LINK_NONE};
  ASSERT_GE(states.size(), expected.size());
  // The run may report "connecting" before its first connection.
  const size_t skip = states.size() - expected.size();
  EXPECT_EQ(std::vector<int>(states.begin() + (long)skip, states.end()), expected);
  for (size_t i = 0; i < skip; i++) {
    EXPECT_EQ(states[i], TUNRELAY_LINK_CONNECTING);
  }
}

} // namespace
