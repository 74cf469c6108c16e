// End to end with a real peer: the Linux kernel plays the cloud computer. A TUN device in a network
// namespace of the test's own carries the kernel's packets to and from the relay peer, which frames them
// onto the relay link. The kernel's TCP flows and UDP round trips cross the relay, the tunnel's stack, the
// local proxy and the UDP gateway to echo servers on this machine's own address, and come back.
// Needs CAP_NET_ADMIN (a new network namespace and a TUN device); skips with a clear line without it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/tun_device.h"
#include "tunnel_kit.h"

namespace {

using relaypeer::Bytes;
using tuntest::TunnelHarness;
using tuntest::waitFor;

struct FlowResult {
  std::atomic<int> tcpOk{0};
  std::atomic<int> tcpBad{0};
  std::atomic<int> udpOk{0};
  std::atomic<int> udpLost{0};
  std::atomic<int> firstLost{-1}; // index of the first lost round, for the failure message
};

void tcpFlow(uint32_t ip, uint16_t port, int index, FlowResult &r)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(ip);
  const Bytes data = tuntest::randomBytes(256 * 1024, (uint32_t)index + 1000);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  std::thread writer;
  if (ok) {
    writer = std::thread([&] { tuntest::sendAll(fd, data); });
    Bytes got;
    uint8_t buf[65536];
    while (got.size() < data.size()) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    ok = got == data;
  }
  ::close(fd);
  (ok ? r.tcpOk : r.tcpBad)++;
}

void udpRounds(uint32_t ip, uint16_t port, int rounds, FlowResult &r)
{
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(ip);
  ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  for (int i = 0; i < rounds; i++) {
    const Bytes msg = tuntest::randomBytes((size_t)(1 + (i * 37) % 1400), (uint32_t)i);
    ::send(fd, msg.data(), msg.size(), 0);
    pollfd p{fd, POLLIN, 0};
    uint8_t buf[2048];
    if (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == (ssize_t)msg.size() && std::memcmp(buf, msg.data(), msg.size()) == 0) {
        r.udpOk++;
        continue;
      }
    }
    int none = -1;
    r.firstLost.compare_exchange_strong(none, i);
    r.udpLost++;
  }
  ::close(fd);
}

TEST(KernelEndToEnd, ManyTcpFlowsAndUdpRoundTripsThroughTheTunnel)
{
  const uint32_t host = tunkit::hostAddress();
  if (host == 0) {
    GTEST_SKIP() << "kernel end-to-end test skipped: this machine has no non-loopback IPv4 address";
  }
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "kernel end-to-end test skipped: no /dev/net/tun";
  }
  tuntest::TcpEcho tcp(0, host);
  tuntest::UdpEcho udp(host);
  relaypeer::RelayPeer peer;
  std::atomic<int> tunFd{-1};
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0}; // 1 ready, -1 failed
  std::string why;
  FlowResult result;
  constexpr int kFlows = 32;
  constexpr int kUdpRounds = 200;

  // Packets from the tunnel go to the kernel.
  peer.setTap([&](const Bytes &p) {
    const int fd = tunFd.load();
    if (fd >= 0) {
      (void)!::write(fd, p.data(), p.size());
    }
  });

  TunnelHarness h;
  TunRelayConfig cfg = TunnelHarness::fastConfig();
  BAddr a;
  BAddr_InitIPv4(&a, htonl(host), htons(tcp.port()));
  cfg.policy.exceptions.push_back(a);
  BAddr_InitIPv4(&a, htonl(host), htons(udp.port()));
  cfg.policy.exceptions.push_back(a);
  ASSERT_TRUE(h.start(peer, cfg));

  // The namespace thread: its own network namespace, the TUN device, and the kernel's flows.
  std::thread ns([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("no new network namespace (") + std::strerror(errno) + ")";
      ready = -1;
      return;
    }
    const int fd = tunkit::makeTun("qvtun0", tuntest::kCloudIp, why);
    if (fd < 0) {
      ready = -1;
      return;
    }
    tunFd = fd;
    std::thread reader([&, fd] {
      uint8_t buf[2048];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
          continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0 && (buf[0] >> 4) == 4) {
          peer.sendPacket(Bytes(buf, buf + n));
        }
      }
    });
    ready = 1;
    std::vector<std::thread> flows;
    for (int i = 0; i < kFlows; i++) {
      flows.emplace_back(tcpFlow, host, tcp.port(), i, std::ref(result));
    }
    flows.emplace_back(udpRounds, host, udp.port(), kUdpRounds, std::ref(result));
    for (auto &t : flows) {
      t.join();
    }
    stop = true;
    reader.join();
    tunFd = -1;
    ::close(fd);
  });
  waitFor([&] { return ready.load() != 0; }, 10000);
  ns.join();
  if (ready.load() < 0) {
    GTEST_SKIP() << "kernel end-to-end test skipped: " << why;
  }
  EXPECT_EQ(result.tcpOk.load(), kFlows);
  EXPECT_EQ(result.tcpBad.load(), 0);
  EXPECT_EQ(result.udpOk.load(), kUdpRounds);
  EXPECT_EQ(result.udpLost.load(), 0) << "first lost round " << result.firstLost.load();
  EXPECT_EQ(peer.badFrames(), 0);
  EXPECT_EQ(h.stop(), TUNRELAY_END_STOPPED);
}

} // namespace
