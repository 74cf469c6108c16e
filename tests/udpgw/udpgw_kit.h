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

#include "support/echo_servers.h"
#include "support/socket_kit.h"
#include "support/tunnel_log_capture.h"

namespace udpgwtest {

using sockkit::Bytes;
using sockkit::bytes;
using sockkit::closedPort;
using sockkit::Fd;

std::string hex(const Bytes &b);

// ---- log capture (the shared test entry installs it as the tunnel logger's line writer) ----
using logcapture::capturedLog;
using logcapture::clearCapturedLog;
using logcapture::logContains;
using logcapture::logCount;

// ---- addresses ----
BAddr addr4(const char *ip, uint16_t port); // port in host order
BAddr addr6(const char *ip, uint16_t port);
bool ipv6LoopbackAvailable();

// ---- blocking sockets (receive time-out of a few seconds) ----
Fd listenTcp(int family, uint16_t *port);
Fd connectTcp(const char *ip, uint16_t port);
bool sendAll(int fd, const Bytes &data);
Bytes recvExact(int fd, size_t n, int timeoutMs = 5000); // fewer bytes on close or time-out
bool waitClosed(int fd, int timeoutMs = 5000);              // true when the peer closes in time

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

// ---- echo servers (UDP: with fromOtherPort each datagram is first answered from a second socket with
// the text "spoof", then echoed from its own; the source ports seen are recorded) ----
inline sockkit::EchoOptions echoOn(int family, bool spoofFirst = false)
{
  sockkit::EchoOptions o;
  o.family = family;
  o.spoofFirst = spoofFirst;
  return o;
}

class TcpEcho : public sockkit::TcpEcho {
public:
  explicit TcpEcho(int family = AF_INET) : sockkit::TcpEcho(echoOn(family)) {}
};

class UdpEcho : public sockkit::UdpEcho {
public:
  explicit UdpEcho(int family = AF_INET, bool fromOtherPort = false) : sockkit::UdpEcho(echoOn(family, fromOtherPort)) {}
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
