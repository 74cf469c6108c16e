// The tunnel's LAN allowance as the engine runs it: the engine's configuration (the application's option)
// decides, when the tunnel starts, whether the cloud computer may reach a private LAN address.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "misc.h"
#include "support/socket_kit.h"
#include "tunnel.h"
#include "tunnel_kit.h"

namespace {

using relaypeer::RelayPeer;
using tuntest::TunnelHarness;
using tuntest::waitFor;

const uint32_t kCloud = relaypeer::ip4(tuntest::kCloudIp);
const uint32_t kPrinter = relaypeer::ip4("192.168.77.20"); // a private LAN address

// Stands where the UDP gateway would: takes the tunnel's gateway connection and reads what it is sent, so a
// datagram the policy lets through ends here instead of leaving this machine.
class GatewaySink {
public:
  GatewaySink() : m_listener(sockkit::listenLoopback(&m_port, 4))
  {
    m_thread = std::thread([this] { run(); });
  }
  ~GatewaySink()
  {
    m_stop = true;
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

private:
  void run()
  {
    std::vector<sockkit::Fd> conns;
    char buf[4096];
    while (!m_stop) {
      std::vector<pollfd> fds{{m_listener.get(), POLLIN, 0}};
      for (const sockkit::Fd &c : conns)
        fds.push_back({c.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0)
        continue;
      if (fds[0].revents & POLLIN)
        conns.emplace_back(::accept(m_listener.get(), nullptr, nullptr));
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          // Drained and dropped: what came, or that nothing could be read, does not matter here.
          [[maybe_unused]] const ssize_t drained = ::read(fds[i].fd, buf, sizeof buf);
        }
      }
    }
  }
  uint16_t m_port = 0;
  sockkit::Fd m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct Case {
  const char *name;
  bool allowLan;
  bool reached; // handed to the UDP gateway (here a sink on loopback; else refused by the policy)
};

class LanAllowance : public ::testing::TestWithParam<Case> {
protected:
  void TearDown() override { UC::loadEngineConfig(false); }
};

TEST_P(LanAllowance, PrivateAddressFollowsTheSetting)
{
  // The local proxy and UDP gateway of the kit; the engine's tunnel takes their addresses from the tunnel's
  // configuration, with no interface addresses of this machine in the way.
  RelayPeer services;
  TunnelHarness h;
  ASSERT_TRUE(h.start(services));
  ASSERT_EQ(h.stop(), TUNRELAY_END_STOPPED);
  GatewaySink gateway;
  ASSERT_NE(gateway.port(), 0);
  TunRelayConfig config = TunnelHarness::fastConfig();
  config.socks_server = "127.0.0.1:" + std::to_string(h.proxyPort());
  config.udpgw_server = "127.0.0.1:" + std::to_string(gateway.port());
  config.host_nets_reader = [](HostNets *out) {
    out->clear();
    return true;
  };
  config.policy.allow_lan = !GetParam().allowLan; // the engine's setting must win over what was there
  tunrelay_set_config(config);

  UC::loadEngineConfig(GetParam().allowLan);
  RelayPeer peer;
  UC::DadodTunnel tunnel;
  std::atomic<int> result{-100};
  std::thread run([&] { result = tunnel.doTunRelay("127.0.0.1", peer.port(), 1080, 7300); });
  const bool up = peer.waitConnections(1) && waitFor([] { return tunrelay_stats().relay_up == 1; });
  if (up) {
    const TunRelayStats before = tunrelay_stats();
    EXPECT_TRUE(peer.sendPacket(relaypeer::buildUdp(kCloud, 53000, kPrinter, 9100, {'p', 'r', 'n'})));
    EXPECT_TRUE(waitFor([&] {
      const TunRelayStats s = tunrelay_stats();
      return s.udp_refused_policy > before.udp_refused_policy || s.udp_out > before.udp_out;
    }));
    const TunRelayStats after = tunrelay_stats();
    EXPECT_EQ(after.udp_out > before.udp_out, GetParam().reached);
    EXPECT_EQ(after.udp_refused_policy > before.udp_refused_policy, !GetParam().reached);
  }
  tunnel.terminateTunRelay();
  run.join();
  ASSERT_TRUE(up);
  EXPECT_EQ(result.load(), TUNRELAY_END_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(Setting, LanAllowance,
                         ::testing::Values(Case{"RefusedByDefault", false, false}, Case{"ReachedWhenAllowed", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
