// Test kit of the tunnel: log capture, loopback echo servers, and a harness that runs the real local proxy,
// the UDP gateway and the tunnel (each on a thread of its own, on free ports) against a relay peer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "relaypeer.h"
#include "support/echo_servers.h"
#include "support/tunnel_log_capture.h"
#include "tunrelay/tunrelay.h"

namespace tuntest {

using relaypeer::Bytes;

// ---- log capture (the shared test entry installs it) ----
using logcapture::logCount;
inline void clearLog() { logcapture::clearCapturedLog(); }

// Runs until pred() holds or timeoutMs passes; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 10000);

Bytes randomBytes(size_t n, uint32_t seed);
// Writes all of data to the stream socket fd (blocking); false when the far end is gone.
bool sendAll(int fd, const Bytes &data);
std::string sha256(const Bytes &data);
// Reads up to n bytes from each of the stream sockets fds at once until every one has its n or was closed,
// or timeoutMs passes: what each sent (fewer than n when it closed or the time ran out).
std::vector<Bytes> readEach(const std::vector<int> &fds, size_t n, int timeoutMs);

// A TCP echo server on 127.0.0.1, or on bindIp (host order) (thread per connection). With closeAfter > 0 a
// connection is closed by the server once it has echoed that many bytes.
class TcpEcho : public sockkit::TcpEcho {
public:
  explicit TcpEcho(size_t closeAfter = 0, uint32_t bindIp = 0x7F000001u)
      : sockkit::TcpEcho(sockkit::EchoOptions{AF_INET, bindIp, closeAfter, false})
  {
  }
};

// A TCP server that accepts and sends a fixed block, then closes.
class TcpSource {
public:
  explicit TcpSource(Bytes data);
  ~TcpSource();
  uint16_t port() const { return m_port; }

private:
  int m_fd = -1;
  uint16_t m_port = 0;
  Bytes m_data;
  std::thread m_thread;
};

// A UDP echo server on 127.0.0.1, or on bindIp (host order).
class UdpEcho : public sockkit::UdpEcho {
public:
  explicit UdpEcho(uint32_t bindIp = 0x7F000001u) : sockkit::UdpEcho(sockkit::EchoOptions{AF_INET, bindIp, 0, false}) {}
};

BAddr loopbackAddr(uint16_t port);

// A line of text between a test and its child process over a pipe: read (without the line end) within
// timeoutMs, false on time-out or the pipe's end; written whole.
bool readLine(int fd, std::string &line, int timeoutMs);
void writeLine(int fd, const std::string &line);

// This test program again in a child process, running the tests of filter (a gtest filter), joined to this
// one by two pipes; the child finds them, and arg, in the environment variable env (see childRole). A child
// still running when this goes is killed and reaped.
class ChildTest {
public:
  ChildTest(const char *env, const char *filter, const std::string &arg = {});
  ~ChildTest();
  ChildTest(const ChildTest &) = delete;
  ChildTest &operator=(const ChildTest &) = delete;
  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  bool readLine(std::string &line, int timeoutMs) { return tuntest::readLine(m_fromChild, line, timeoutMs); }
  void writeLine(const std::string &line) { tuntest::writeLine(m_toChild, line); }
  // Waits for the child's end; true when it exited with 0.
  bool finish();

private:
  pid_t m_pid = -1;
  int m_toChild = -1, m_fromChild = -1;
};

// In the child: the pipes (in: from the parent, out: to it) and arg; false when this is no child of env.
bool childRole(const char *env, int &in, int &out, std::string *arg = nullptr);

// Proxy, gateway and tunnel for one test. The tunnel's first destination is the given relay peer.
class TunnelHarness {
public:
  TunnelHarness() = default;
  // The proxy and the gateway on these ports (0: free ones). A service that cannot listen on its port
  // tells the error (proxyPortError, udpgwPortError) and serves the tunnel alone.
  TunnelHarness(int proxyPort, int udpgwPort) : m_wantProxyPort(proxyPort), m_wantUdpgwPort(udpgwPort) {}
  ~TunnelHarness();
  // Starts the proxy and gateway (once) and a tunnel run with config (its proxy and gateway addresses are
  // filled in here). Returns when the peer has the relay connection.
  bool start(relaypeer::RelayPeer &peer, TunRelayConfig config = fastConfig());
  // Starts a run without waiting for a relay connection (host, port as given).
  void startRun(const char *host, int port, TunRelayConfig config = fastConfig());
  // terminate_tunrelay and join; the run's result.
  int stop();
  bool running() const { return m_relay.joinable(); }
  int lastResult() const { return m_result.load(); }

  static TunRelayConfig fastConfig();
  uint16_t proxyPort() const { return m_proxyPort; }
  uint16_t udpgwPort() const { return m_udpgwPort; }
  // What doSocks5Proxy and udpgw_run told of their public ports (0: they listen).
  int proxyPortError() const { return m_proxyPortError.load(); }
  int udpgwPortError() const { return m_udpgwPortError.load(); }

private:
  void startServices();
  std::thread m_proxy, m_udpgw, m_relay;
  int m_wantProxyPort = 0, m_wantUdpgwPort = 0;
  uint16_t m_proxyPort = 0, m_udpgwPort = 0;
  std::atomic<int> m_proxyResult{-100}, m_udpgwResult{-100}; // what they returned (-100 while they run)
  std::atomic<int> m_proxyPortError{0}, m_udpgwPortError{0};
  std::atomic<int> m_result{-100};
};

// The cloud computer's address and the tunnel's interface address.
constexpr const char *kCloudIp = "10.0.0.1";

} // namespace tuntest
