// Test kit for the SOCKS5 client and the UDP gateway: log capture, a reactor fixture that runs the loop
// until a condition holds, the real local proxy and the gateway server on threads of their own, and
// blocking loopback peers (scripted SOCKS5 server, TCP echo, UDP echo, raw udpgw client).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/BAddr.h"
#include "system/BReactor.h"

namespace udpgwtest {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<int> v);
Bytes bytes(const std::string &s);
std::string hex(const Bytes &b);

// ---- log capture (main.cpp installs it as the tunnel logger's line writer) ----
std::vector<std::string> capturedLog();
void clearCapturedLog();
bool logContains(const std::string &needle);
int logCount(const std::string &needle);

// ---- addresses ----
BAddr addr4(const char *ip, uint16_t port); // port in host order
BAddr addr6(const char *ip, uint16_t port);
bool ipv6LoopbackAvailable();

// ---- blocking sockets (receive time-out of a few seconds) ----
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd &&o) noexcept : m_fd(o.release()) {}
  Fd &operator=(Fd &&o) noexcept;
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd();
  int get() const { return m_fd; }
  int release();
  void reset();
  explicit operator bool() const { return m_fd >= 0; }

private:
  int m_fd = -1;
};

Fd listenTcp(int family, uint16_t *port);
Fd connectTcp(const char *ip, uint16_t port);
bool sendAll(int fd, const Bytes &data);
Bytes recvExact(int fd, size_t n, int timeoutMs = 5000); // fewer bytes on close or time-out
bool waitClosed(int fd, int timeoutMs = 5000);              // true when the peer closes in time
uint16_t closedPort();                                       // a loopback TCP port nothing listens on

// ---- reactor fixture: every tunnel object a test makes must be freed by its end ----
class ReactorFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the loop until pred() holds (checked every millisecond) or timeoutMs passes; returns pred().
  bool runUntil(const std::function<bool()> &pred, int timeoutMs = 5000);
  // Runs the loop for ms milliseconds.
  void runFor(int ms);

  BReactor m_reactor;
  int m_liveBefore = 0;
};

// ---- the real local proxy (engine/sock5unit) on an ephemeral port ----
class ProxyThread {
public:
  ProxyThread();
  ~ProxyThread();
  uint16_t port() const { return m_port; }

private:
  std::thread m_thread;
  uint16_t m_port = 0;
};

// ---- the gateway server on a thread of its own ----
class GatewayThread {
public:
  explicit GatewayThread(int port = 0); // 0: an ephemeral port
  ~GatewayThread();
  uint16_t port() const { return m_port; }
  bool started() const { return m_port != 0; }
  // terminate_udpgw and join; how long until udpgw_run returned.
  std::chrono::milliseconds stop();

private:
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  uint16_t m_port = 0;
  bool m_stopped = false;
};

// ---- TCP echo server: echoes every connection until it closes ----
class TcpEcho {
public:
  explicit TcpEcho(int family = AF_INET);
  ~TcpEcho();
  uint16_t port() const { return m_port; }

private:
  Fd m_listen;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mu;
  std::vector<std::thread> m_conns;
};

// ---- UDP echo server. With fromOtherPort it first answers each datagram from a second socket with
// the text "spoof", then echoes from its own. Records the source ports it saw. ----
class UdpEcho {
public:
  explicit UdpEcho(int family = AF_INET, bool fromOtherPort = false);
  ~UdpEcho();
  uint16_t port() const { return m_port; }
  std::vector<uint16_t> sources() const;
  int received() const { return m_received.load(); }

private:
  Fd m_sock;
  Fd m_other;
  uint16_t m_port = 0;
  bool m_fromOther;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_received{0};
  mutable std::mutex m_mu;
  std::vector<uint16_t> m_sources;
  std::thread m_thread;
};

// ---- raw udpgw frames ----
// A message: flags, conid, address (BAddr) and payload, framed with its 2-byte length.
Bytes udpgwFrame(uint8_t flags, uint16_t conid, const BAddr &addr, const Bytes &payload);
// A frame around any message bytes.
Bytes frame(const Bytes &message);
// Reads one frame from fd; empty optional-like: ok=false on close or time-out.
struct Frame {
  bool ok = false;
  Bytes message;
};
Frame readFrame(int fd, int timeoutMs = 5000);

} // namespace udpgwtest
