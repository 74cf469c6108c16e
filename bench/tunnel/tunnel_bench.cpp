// Throughput and round trip through the tunnel, each beside the same work over direct loopback (the
// machine's baseline in the same run). The cloud computer's side is the relay peer with its own TCP.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/BLog.h"
#include "sock5unit.h"
#include "system/BNetwork.h"
#include "tunnel_kit.h"

namespace {

using relaypeer::Bytes;
using relaypeer::ip4;

// Both sinks drop their input, so log output neither mixes with the benchmark report nor adds
// writing time to the measured loops.
void quietLine(const char *) {}
void quietProxy(ProxyLogKind, const char *) {}

// One tunnel with its two echo servers, shared by both benchmarks. The servers are members, so
// they exist before the constructor body asks for their ports.
struct Rig {
  tuntest::TcpEcho tcp;
  tuntest::UdpEcho udp;
  relaypeer::RelayPeer peer;
  tuntest::TunnelHarness harness;
  bool up = false;
  Rig()
  {
    TunRelayConfig cfg = tuntest::TunnelHarness::fastConfig();
    // The ports are known only at run time, so both loopback destinations join the policy here,
    // before start() receives the configuration.
    cfg.policy.exceptions.push_back(tuntest::loopbackAddr(tcp.port()));
    cfg.policy.exceptions.push_back(tuntest::loopbackAddr(udp.port()));
    up = harness.start(peer, cfg);
  }
};

Rig &rig()
{
  // Built on the first call only. If start() failed, up stays false and every later benchmark
  // skips as well.
  static Rig *r = new Rig; // lives until exit
  return *r;
}

int directTcp(uint16_t port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  return fd;
}

bool echoDirect(int fd, const Bytes &data)
{
  // Sending needs its own thread: the echo comes back while data is still going out, and with 1
  // MiB a single thread could block in send while the echo server blocks on its own full buffers.
  std::thread writer([&] { tuntest::sendAll(fd, data); });
  size_t got = 0;
  uint8_t buf[65536];
  while (got < data.size()) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream (0) and errors (negative) both stop the loop, and the short count then makes
    // the result false.
    if (n <= 0) {
      break;
    }
    got += (size_t)n;
  }
  writer.join();
  return got == data.size();
}

bool echoTunnel(relaypeer::PeerTcp &c, const Bytes &data)
{
  c.send(data);
  size_t got = 0;
  while (got < data.size()) {
    // Asks only for what is still missing; an empty part counts as failure, so a stalled echo
    // cannot loop forever.
    const Bytes part = c.recv(data.size() - got, 10000);
    if (part.empty()) {
      return false;
    }
    got += part.size();
  }
  return true;
}

// Bulk echo of 1 MiB per iteration (bytes counted once each way).
void BM_TcpBulkEcho(benchmark::State &state)
{
  const bool tunnel = state.range(0) == 1;
  Rig &r = rig();
  if (!r.up) {
    state.SkipWithError("tunnel did not come up");
    return;
  }
  const Bytes data(1 << 20, 0x5A);
  // The library may call this function several times while it settles the iteration count. Being
  // static, the port moves on with each tunnel connection (20000, 20001, ...), so successive
  // connections differ in their source port.
  static uint16_t sport = 20000;
  std::shared_ptr<relaypeer::PeerTcp> c;
  int fd = -1;
  if (tunnel) {
    c = r.peer.tcpConnect(ip4(tuntest::kCloudIp), sport++, ip4("127.0.0.1"), r.tcp.port());
    if (!c->waitEstablished()) {
      state.SkipWithError("no connection");
      return;
    }
  } else {
    fd = directTcp(r.tcp.port());
  }
  for (auto _ : state) {
    const bool ok = tunnel ? echoTunnel(*c, data) : echoDirect(fd, data);
    if (!ok) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  // Ten iterations count as 10 * 1048576 * 2 = 20971520 bytes.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size() * 2);
  state.SetLabel(tunnel ? "tunnel" : "direct");
  if (c) {
    c->shutdownWrite();
  }
  if (fd >= 0) {
    ::close(fd);
  }
}
BENCHMARK(BM_TcpBulkEcho)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64-byte UDP round trip.
void BM_UdpRoundTrip(benchmark::State &state)
{
  const bool tunnel = state.range(0) == 1;
  Rig &r = rig();
  if (!r.up) {
    state.SkipWithError("tunnel did not come up");
    return;
  }
  const Bytes payload(64, 0x33);
  int fd = -1;
  if (!tunnel) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(r.udp.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  }
  // Built once outside the loop, so packet construction is not timed.
  const Bytes packet = relaypeer::buildUdp(ip4(tuntest::kCloudIp), 30000, ip4("127.0.0.1"), r.udp.port(), payload);
  for (auto _ : state) {
    if (tunnel) {
      r.peer.sendPacket(packet);
      relaypeer::UdpPacket u;
      if (!r.peer.waitUdp(u, 5000)) {
        state.SkipWithError("lost");
        break;
      }
    } else {
      uint8_t buf[256];
      ::send(fd, payload.data(), payload.size(), 0);
      pollfd p{fd, POLLIN, 0};
      // The poll bounds the wait for a lost datagram. The buffer is larger than 64 bytes, so an
      // oversized reply fails the length check instead of being cut to fit.
      if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, buf, sizeof buf, 0) != 64) {
        state.SkipWithError("lost");
        break;
      }
    }
  }
  state.SetLabel(tunnel ? "tunnel" : "direct");
  if (fd >= 0) {
    ::close(fd);
  }
}
BENCHMARK(BM_UdpRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(quietLine);
  sock5unit_set_log(quietProxy);
  BNetwork_GlobalInit();
  // The process-wide setup must precede the run, because the first benchmark builds the rig.
  tunrelay_process_init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // _Exit runs no static destructors or atexit handlers, which the still running threads could
  // otherwise collide with.
  std::_Exit(0); // the rig's threads are not joined
}
