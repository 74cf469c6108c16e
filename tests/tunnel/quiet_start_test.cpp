// The engine's start as the application loads it: the local proxy, the tunnel and, a moment later, the UDP
// gateway, each on a thread of its own; then a session points the tunnel at the cloud computer and a datagram
// goes through the gateway. Nothing of it writes a line on the terminal's standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engineharness.h"
#include "sock5unit.h"
#include "support/socket_kit.h"
#include "tunnel.h"
#include "tunnel_kit.h"
#include "udpgw/udpgw.h"

namespace {

using relaypeer::RelayPeer;
using tuntest::waitFor;

// Standard error into a file while it lives.
class StderrCapture {
public:
  StderrCapture()
  {
    std::fflush(stderr);
    m_saved = ::dup(2);
    std::FILE *f = std::tmpfile();
    m_file = f ? ::dup(::fileno(f)) : -1;
    if (f) {
      std::fclose(f);
    }
    if (m_file >= 0) {
      ::dup2(m_file, 2);
    }
  }
  ~StderrCapture() { restore(); }
  // Restores standard error and returns what was written to it.
  std::string restore()
  {
    if (m_saved < 0) {
      return m_text;
    }
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
    if (m_file >= 0) {
      char buf[4096];
      ssize_t n;
      ::lseek(m_file, 0, SEEK_SET);
      while ((n = ::read(m_file, buf, sizeof buf)) > 0) {
        m_text.append(buf, (size_t)n);
      }
      ::close(m_file);
      m_file = -1;
    }
    return m_text;
  }
  bool ok() const { return m_file >= 0; }

private:
  int m_saved = -1;
  int m_file = -1;
  std::string m_text;
};

TEST(TunnelStart, TheEnginesStartAndASessionsTunnelWriteNothingToStandardError)
{
  UC::setTunnelFactory({}); // the engine's real tunnel
  tuntest::UdpEcho echo;
  TunRelayConfig config = tuntest::TunnelHarness::fastConfig();
  config.policy.exceptions = {tuntest::loopbackAddr(echo.port())};
  tunrelay_set_config(config);
  ::setenv("QV_TEST_PROXY_PORT", std::to_string(sockkit::closedPort()).c_str(), 1);
  ::setenv("QV_TEST_UDPGW_PORT", std::to_string(sockkit::closedPort()).c_str(), 1);
  RelayPeer peer;

  StderrCapture terminal;
  ASSERT_TRUE(terminal.ok());
  bool through = false;
  {
    UC::test::EngineHarness engine;
    if (engine.start() && waitFor([] { return sock5unit_running() && udpgw_running(); })) {
      // What the engine does once a session's stream channels are up.
      do_tun_connect("127.0.0.1", peer.port());
      if (peer.waitConnections(1) && waitFor([] { return tunrelay_stats().relay_up == 1; })) {
        const relaypeer::Bytes payload{'q', 'u', 'i', 'e', 't'};
        relaypeer::UdpPacket reply;
        through = peer.sendPacket(relaypeer::buildUdp(relaypeer::ip4(tuntest::kCloudIp), 40000,
                                                      relaypeer::ip4("127.0.0.1"), echo.port(), payload)) &&
                  peer.waitUdp(reply) && reply.payload == payload;
      }
    }
    engine.unload();
  }
  const std::string written = terminal.restore();
  ::unsetenv("QV_TEST_PROXY_PORT");
  ::unsetenv("QV_TEST_UDPGW_PORT");
  tunrelay_set_config(TunRelayConfig{});
  EXPECT_TRUE(through) << "no datagram came back through the engine's tunnel";
  EXPECT_EQ(written, "");
}

} // namespace
