// Test kit of the tunnel: log capture, loopback echo servers, and a harness that runs the real local proxy,
// the UDP gateway and the tunnel (each on a thread of its own, on free ports) against a relay peer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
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

// Proxy, gateway and tunnel for one test. The tunnel's first destination is the given relay peer.
class TunnelHarness {
public:
  TunnelHarness() = default;
  // The proxy and the gateway on these ports (0: free ones). A service that cannot listen ends at once
  // with its error (proxyResult, udpgwResult) and the tunnel runs without it.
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
  // What doSocks5Proxy and udpgw_run returned (-100 while they run).
  int proxyResult() const { return m_proxyResult.load(); }
  int udpgwResult() const { return m_udpgwResult.load(); }

private:
  void startServices();
  std::thread m_proxy, m_udpgw, m_relay;
  int m_wantProxyPort = 0, m_wantUdpgwPort = 0;
  uint16_t m_proxyPort = 0, m_udpgwPort = 0;
  std::atomic<int> m_proxyResult{-100}, m_udpgwResult{-100};
  std::atomic<int> m_result{-100};
};

// The cloud computer's address and the tunnel's interface address.
constexpr const char *kCloudIp = "10.0.0.1";

} // namespace tuntest
