// The whole tunnel path under real load, beside plain loopback TCP in the same run.
//
// The cloud computer is the Linux kernel in a network namespace this program creates: its TCP goes out
// through a TUN device, the relay peer frames the packets onto the relay link, the tunnel terminates them
// in its stack and bridges them through the local proxy to servers on this machine's own address. The
// same clients then run over loopback without the tunnel. Printed: bulk throughput each way (one flow),
// many short connections, and the same again with a delay the relay peer adds to the relay link.
//
//   bench_tunnel_path [MiB per bulk flow through the tunnel (default 512)] [relay delay ms each way (default 15)]
//                     [tunnel-only]
//
// Needs CAP_NET_ADMIN (a network namespace and a TUN device); prints why and exits 0 without it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/BLog.h"
#include "ipstack/tcp.h"
#include "relaypeer.h"
#include "sock5unit.h"
#include "support/tun_device.h"
#include "system/BAddr.h"
#include "tunrelay/relay_frame.h"
#include "tunrelay/tunrelay.h"
#include "udpgw/udpgw.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kCloudIp = "10.0.0.1"; // the namespace's own address on the TUN device

void quietLine(const char *) {}
void quietProxy(ProxyLogKind, const char *) {}

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The local proxy and the UDP gateway for the whole program, and one tunnel run at a time.
class Services {
public:
  Services()
  {
    // Every bridged connection of the tunnel is a client of the proxy.
    ProxyLimits limits = sock5unit_get_limits();
    limits.max_clients = std::max(limits.max_clients, TunRelayConfig{}.max_clients);
    sock5unit_set_limits(limits);
    m_proxy = std::thread([] { doSocks5Proxy(0); });
    m_udpgw = std::thread([] { udpgw_run(0); });
    m_ok = waitFor([] { return sock5unit_bound_port() != 0 && udpgw_bound_port() != 0; }, 10000);
  }
  ~Services()
  {
    stopRun();
    terminate_udpgw();
    m_udpgw.join();
    terminate_proxy();
    m_proxy.join();
  }
  bool ok() const { return m_ok; }
  // Starts a tunnel run towards the relay peer; true once the peer holds the relay connection.
  bool startRun(relaypeer::RelayPeer &peer, TunRelayConfig config)
  {
    config.socks_server = "127.0.0.1:" + std::to_string(sock5unit_bound_port());
    config.udpgw_server = "127.0.0.1:" + std::to_string(udpgw_bound_port());
    config.retry_pause_ms = 50;
    tunrelay_set_config(config);
    const int before = peer.connections();
    const int port = peer.port();
    m_run = std::thread([port] { do_tunrelay("127.0.0.1", port, 1080, 7300); });
    return peer.waitConnections(before + 1) && waitFor([] { return tunrelay_stats().relay_up == 1; }, 10000);
  }
  void stopRun()
  {
    if (m_run.joinable()) {
      terminate_tunrelay();
      m_run.join();
    }
  }

private:
  std::thread m_proxy, m_udpgw, m_run;
  bool m_ok = false;
};

double secondsSince(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- servers on the host address: 'U' sink (answers the byte count at EOF), 'D' source of n bytes,
// 'S' short exchange (64 bytes echoed, then close) ----
class BenchServer {
public:
  explicit BenchServer(uint32_t ip)
  {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::listen(m_fd, SOMAXCONN);
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { acceptLoop(); });
  }
  ~BenchServer()
  {
    m_stop = true;
    m_thread.join();
    for (auto &t : m_conns) {
      t.join();
    }
    ::close(m_fd);
  }
  uint16_t port() const { return m_port; }

private:
  void acceptLoop()
  {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        m_conns.emplace_back([c] { serve(c); });
      }
    }
  }
  static void serve(int fd)
  {
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    uint8_t mode = 0;
    if (::recv(fd, &mode, 1, MSG_WAITALL) != 1) {
      ::close(fd);
      return;
    }
    static thread_local std::vector<uint8_t> buf(256 * 1024, 0x5A);
    if (mode == 'U') {
      uint64_t want = 0, total = 0;
      if (::recv(fd, &want, sizeof want, MSG_WAITALL) == sizeof want) {
        while (total < want) {
          const ssize_t n = ::recv(fd, buf.data(), std::min<uint64_t>(buf.size(), want - total), 0);
          if (n <= 0) {
            break;
          }
          total += (uint64_t)n;
        }
      }
      (void)!::send(fd, &total, sizeof total, MSG_NOSIGNAL);
    } else if (mode == 'D') {
      uint64_t want = 0;
      if (::recv(fd, &want, sizeof want, MSG_WAITALL) == sizeof want) {
        while (want > 0) {
          const ssize_t n = ::send(fd, buf.data(), std::min<uint64_t>(want, buf.size()), MSG_NOSIGNAL);
          if (n <= 0) {
            break;
          }
          want -= (uint64_t)n;
        }
      }
    } else if (mode == 'S') {
      uint8_t msg[64];
      if (::recv(fd, msg, sizeof msg, MSG_WAITALL) == sizeof msg) {
        (void)!::send(fd, msg, sizeof msg, MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_conns;
};

int dial(uint32_t ip, uint16_t port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0}; // also bounds connect()
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(ip);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Gbit/s of one upload flow of `bytes` (the server confirms the count; the proxy ends a relay at the first
// half-close, so the length goes first); 0 on failure.
double bulkUp(uint32_t ip, uint16_t port, uint64_t bytes)
{
  const int fd = dial(ip, port);
  if (fd < 0) {
    return 0;
  }
  std::vector<uint8_t> buf(256 * 1024, 0xA5);
  uint8_t head[9];
  head[0] = 'U';
  std::memcpy(head + 1, &bytes, sizeof bytes);
  const auto t0 = Clock::now();
  bool ok = ::send(fd, head, sizeof head, MSG_NOSIGNAL) == (ssize_t)sizeof head;
  uint64_t sent = 0;
  while (ok && sent < bytes) {
    const ssize_t n = ::send(fd, buf.data(), std::min<uint64_t>(buf.size(), bytes - sent), MSG_NOSIGNAL);
    if (n <= 0) {
      std::fprintf(stderr, "upload: send failed after %llu bytes: %s\n", (unsigned long long)sent, std::strerror(errno));
      ok = false;
      break;
    }
    sent += (uint64_t)n;
  }
  uint64_t got = 0;
  ok = ok && ::recv(fd, &got, sizeof got, MSG_WAITALL) == sizeof got && got == bytes;
  const double t = secondsSince(t0);
  ::close(fd);
  return ok ? (double)bytes * 8 / t / 1e9 : 0;
}

// Gbit/s of one download flow of `bytes`; 0 on failure.
double bulkDown(uint32_t ip, uint16_t port, uint64_t bytes)
{
  const int fd = dial(ip, port);
  if (fd < 0) {
    return 0;
  }
  uint8_t head[9];
  head[0] = 'D';
  std::memcpy(head + 1, &bytes, sizeof bytes);
  const auto t0 = Clock::now();
  if (::send(fd, head, sizeof head, MSG_NOSIGNAL) != (ssize_t)sizeof head) {
    ::close(fd);
    return 0;
  }
  std::vector<uint8_t> buf(256 * 1024);
  uint64_t got = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
      break;
    }
    got += (uint64_t)n;
  }
  const double t = secondsSince(t0);
  ::close(fd);
  return got == bytes ? (double)bytes * 8 / t / 1e9 : 0;
}

// Completed short connections per second: `count` connect/exchange/close cycles over `parallel` threads;
// failures are printed.
double shortConns(uint32_t ip, uint16_t port, int count, int parallel)
{
  std::atomic<int> next{0}, bad{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; w++) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < count) {
        const int fd = dial(ip, port);
        uint8_t msg[65], back[64];
        std::memset(msg, 'x', sizeof msg);
        msg[0] = 'S';
        bool ok = fd >= 0 && ::send(fd, msg, sizeof msg, MSG_NOSIGNAL) == (ssize_t)sizeof msg &&
                  ::recv(fd, back, sizeof back, MSG_WAITALL) == (ssize_t)sizeof back;
        const int err = errno;
        if (fd >= 0) {
          ::close(fd);
        }
        if (!ok) {
          if (bad.fetch_add(1) == 0) {
            std::printf("  (first failed short connection: %s: %s)\n", fd < 0 ? "connect" : "exchange", std::strerror(err));
          }
        }
      }
    });
  }
  for (auto &t : workers) {
    t.join();
  }
  const double t = secondsSince(t0);
  if (bad.load() > 0) {
    std::printf("  (short connections: %d of %d failed)\n", bad.load(), count);
  }
  return (count - bad.load()) / t;
}

struct Figures {
  double up = 0, down = 0, shortRate = 0;
};

Figures measure(uint32_t ip, uint16_t port, uint64_t bulkBytes, int shortCount)
{
  Figures f;
  f.up = bulkUp(ip, port, bulkBytes);
  f.down = bulkDown(ip, port, bulkBytes);
  f.shortRate = shortConns(ip, port, shortCount, 8);
  return f;
}

void printRow(const char *name, const Figures &f, const Figures *base)
{
  if (base) {
    std::printf("%-34s up %7.3f Gbit/s (%5.1f %%)  down %7.3f Gbit/s (%5.1f %%)  short %7.0f conn/s (%5.1f %%)\n", name,
                f.up, base->up > 0 ? 100 * f.up / base->up : 0, f.down, base->down > 0 ? 100 * f.down / base->down : 0,
                f.shortRate, base->shortRate > 0 ? 100 * f.shortRate / base->shortRate : 0);
  } else {
    std::printf("%-34s up %7.3f Gbit/s           down %7.3f Gbit/s           short %7.0f conn/s\n", name, f.up, f.down,
                f.shortRate);
  }
  std::fflush(stdout);
}

// One tunnel run through a relay peer with the given delay, measured from inside the namespace.
bool tunnelRun(Services &services, uint32_t host, BenchServer &server, int delayMs, uint64_t bulkBytes, int shortCount,
               Figures &out, std::string &why)
{
  relaypeer::RelayPeer::Options opt;
  opt.delayToClientMs = delayMs;
  opt.delayFromClientMs = delayMs;
  relaypeer::RelayPeer peer(opt);
  std::atomic<int> tunFd{-1};
  peer.setTap([&](const relaypeer::Bytes &p) {
    const int fd = tunFd.load();
    if (fd >= 0) {
      (void)!::write(fd, p.data(), p.size());
    }
  });
  TunRelayConfig cfg;
  BAddr a;
  BAddr_InitIPv4(&a, htonl(host), htons(server.port()));
  cfg.policy.exceptions.push_back(a);
  if (!services.startRun(peer, cfg)) {
    services.stopRun();
    why = "the tunnel did not connect to the relay peer";
    return false;
  }
  std::atomic<int> ready{0};
  std::atomic<bool> stop{false};
  std::thread ns([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("no new network namespace (") + std::strerror(errno) + ")";
      ready = -1;
      return;
    }
    const int fd = tunkit::makeTun("qvpath0", kCloudIp, why, 4096);
    if (fd < 0) {
      ready = -1;
      return;
    }
    tunFd = fd;
    // The kernel's packets: read in batches and framed into one write to the relay link.
    std::thread reader([&, fd] {
      std::vector<uint8_t> batch;
      batch.reserve(64 * RELAY_MAX_FRAME);
      uint8_t pkt[RELAY_MTU + 64];
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
          continue;
        }
        batch.clear();
        for (int i = 0; i < 64; i++) {
          const ssize_t n = ::read(fd, pkt, sizeof pkt);
          if (n <= 0) {
            break;
          }
          if ((pkt[0] >> 4) != 4 || n > RELAY_MTU) {
            continue;
          }
          const size_t at = batch.size();
          batch.resize(at + RELAY_HEADER_LEN + (size_t)n);
          relay_frame_encode(batch.data() + at, pkt, (int)n);
        }
        if (!batch.empty()) {
          peer.sendRaw(batch);
        }
      }
    });
    ready = 1;
    out = measure(host, server.port(), bulkBytes, shortCount);
    const TunRelayStats st = tunrelay_stats();
    std::printf("  (tunnel since the program began: %llu connections accepted, %llu refused by the cap, %llu by the policy; frames in %llu, out"
                " %llu; %llu packets dropped on a full relay queue)\n",
                (unsigned long long)st.tcp_accepted, (unsigned long long)st.tcp_refused_cap,
                (unsigned long long)st.tcp_refused_policy, (unsigned long long)st.frames_in,
                (unsigned long long)st.frames_out, (unsigned long long)st.packets_dropped_queue_full);
    stop = true;
    reader.join();
    tunFd = -1;
    ::close(fd);
  });
  ns.join();
  services.stopRun();
  return ready.load() > 0;
}

} // namespace

int main(int argc, char **argv)
{
  const uint64_t mib = argc > 1 ? (uint64_t)std::atoll(argv[1]) : 512;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 15;
  BLog_Init(vo_log, vo_log_free);
  BLog_SetLineWriter(quietLine);
  sock5unit_set_log(quietProxy);

  const uint32_t host = tunkit::hostAddress();
  if (host == 0) {
    std::printf("bench_tunnel_path skipped: this machine has no non-loopback IPv4 address for the servers\n");
    return 0;
  }
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
    std::printf("bench_tunnel_path skipped: no access to /dev/net/tun (needs CAP_NET_ADMIN)\n");
    return 0;
  }
  BenchServer server(host);
  const uint64_t bytes = mib << 20;
  std::printf("whole tunnel path (namespace kernel TCP -> TUN -> relay peer -> relay link -> stack -> local proxy ->"
              " server) beside loopback; one bulk flow of %llu MiB each way, 2000 short connections (8 at a time)\n",
              (unsigned long long)mib);
  // "tunnel-only" as the third argument leaves the baseline out (for profiling the tunnel alone).
  const bool baseline = !(argc > 3 && std::strcmp(argv[3], "tunnel-only") == 0);
  const Figures base = baseline ? measure(host, server.port(), bytes * 4, 2000) : Figures{};
  if (baseline) {
    printRow("loopback TCP (baseline)", base, nullptr);
  }

  tunrelay_process_init();
  Services services;
  if (!services.ok()) {
    std::printf("bench_tunnel_path: the local proxy or the UDP gateway did not start\n");
    return 1;
  }
  Figures tun;
  std::string why;
  if (!tunnelRun(services, host, server, 0, bytes, 2000, tun, why)) {
    std::printf("bench_tunnel_path skipped: %s\n", why.c_str());
    return 0;
  }
  printRow("tunnel path, no relay delay", tun, &base);
  if (delayMs > 0) {
    Figures slow;
    if (tunnelRun(services, host, server, delayMs, bytes / 8, 200, slow, why)) {
      char name[64];
      std::snprintf(name, sizeof name, "tunnel path, relay +%d ms each way", delayMs);
      printRow(name, slow, &base);
      // One flow cannot exceed its window per round trip: the stack's receive window bounds the upload,
      // its send buffer the download.
      const double rtt = 2 * delayMs / 1000.0;
      std::printf("(per-flow bound at %d ms RTT: up %d B window -> %.4f Gbit/s, down %d B send buffer -> %.4f Gbit/s)\n",
                  2 * delayMs, TCP_WND, TCP_WND * 8 / rtt / 1e9, TCP_SND_BUF, TCP_SND_BUF * 8 / rtt / 1e9);
    }
  }
  return 0;
}
