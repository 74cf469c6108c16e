/*
 * Gives tests real loopback sockets, a second process and a running tunnel. The harness brings up
 * proxy and gateway first, because the ports they end up on go into the tunnel's configuration,
 * and takes everything down in reverse, tunnel first. Results and port errors cross from the
 * worker threads through atomics that the test thread polls. ChildTest writes an environment
 * variable that childRole parses, so both must keep to one format.
 */
#include "tunnel_kit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "sock5unit.h"
#include "support/eventually.h"
#include "udpgw/udpgw.h"

namespace tuntest {

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
  return qvtest::eventually(pred, std::chrono::milliseconds(timeoutMs));
}

Bytes randomBytes(size_t n, uint32_t seed)
{
  // The standard fixes mt19937's output, so the same n and seed give the same bytes again; a test
  // can rebuild what it sent instead of keeping it.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) {
    x = (uint8_t)rng();
  }
  return b;
}

std::string sha256(const Bytes &data)
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; i++) {
    // High half first: byte 0xAF gives 'a', then 'f'.
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

BAddr loopbackAddr(uint16_t port)
{
  BAddr a;
  BAddr_InitIPv4(&a, htonl(INADDR_LOOPBACK), htons(port));
  return a;
}

namespace {

int listenLoopback(int type, uint16_t *port)
{
  const uint32_t ip = INADDR_LOOPBACK;
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip);
  ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  if (type == SOCK_STREAM) {
    ::listen(fd, SOMAXCONN);
  }
  // sin_port was left 0, so the kernel chose the port and only getsockname can tell which.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

} // namespace

bool sendAll(int fd, const Bytes &data)
{
  size_t off = 0;
  while (off < data.size()) {
    // Without MSG_NOSIGNAL a closed far end would raise SIGPIPE and end the whole test program.
    // send may take only part, so off carries on from there.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    off += (size_t)n;
  }
  return true;
}

std::vector<Bytes> readEach(const std::vector<int> &fds, size_t n, int timeoutMs)
{
  std::vector<Bytes> got(fds.size());
  std::vector<bool> done(fds.size(), false);
  size_t pending = fds.size();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pending > 0 && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> p;
    // Maps poll entries back to fds: with three sockets and the second done, at is {0, 2}, so p[1]
    // belongs to fds[2].
    std::vector<size_t> at;
    for (size_t i = 0; i < fds.size(); i++) {
      if (!done[i]) {
        p.push_back(pollfd{fds[i], POLLIN, 0});
        at.push_back(i);
      }
    }
    // Waits in slices of 200 ms so that the loop looks at the deadline again; the call can overrun
    // timeoutMs by about one slice.
    if (::poll(p.data(), p.size(), 200) <= 0) {
      continue;
    }
    for (size_t k = 0; k < p.size(); k++) {
      if (p[k].revents == 0) {
        continue;
      }
      const size_t i = at[k];
      uint8_t buf[256];
      // Never takes more than the socket's share: for n = 300 the reads ask for 256, then at most
      // 44 bytes.
      const ssize_t r = ::recv(fds[i], buf, std::min(sizeof buf, n - got[i].size()), MSG_DONTWAIT);
      if (r > 0) {
        got[i].insert(got[i].end(), buf, buf + r);
      }
      // EAGAIN only means nothing was there after all, so the socket stays pending; a close,
      // another error or a full share finishes it.
      if (r == 0 || (r < 0 && errno != EAGAIN) || got[i].size() == n) {
        done[i] = true;
        pending--;
      }
    }
  }
  return got;
}

TcpSource::TcpSource(Bytes data) : m_data(std::move(data))
{
  m_fd = listenLoopback(SOCK_STREAM, &m_port);
  m_thread = std::thread([this] {
    pollfd p{m_fd, POLLIN, 0};
    // The limit lets the thread end, and the destructor's join return, when no client ever
    // connects.
    if (::poll(&p, 1, 20000) <= 0) {
      return;
    }
    const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      return;
    }
    sendAll(c, m_data);
    ::close(c);
  });
}

TcpSource::~TcpSource()
{
  // The thread polls and accepts on m_fd, so it must have ended before the descriptor is closed.
  m_thread.join();
  ::close(m_fd);
}

bool readLine(int fd, std::string &line, int timeoutMs)
{
  line.clear();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, (int)left.count()) <= 0) {
      continue;
    }
    char ch;
    // One byte at a time, so nothing behind the line end is consumed and the next call starts at
    // the next line.
    if (::read(fd, &ch, 1) != 1) {
      return false;
    }
    if (ch == '\n') {
      return true;
    }
    line.push_back(ch);
  }
}

void writeLine(int fd, const std::string &line)
{
  const std::string l = line + "\n";
  // ASSERT_EQ returns from this function only: the test is marked failed, but the caller goes on.
  ASSERT_EQ(::write(fd, l.data(), l.size()), (ssize_t)l.size());
}

ChildTest::ChildTest(const char *env, const char *filter, const std::string &arg)
{
  // Close-on-exec keeps the parent's ends out of the child's program. If it inherited the write
  // end of toChild, it would never see the end of its input.
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) {
    return;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  // Descriptor numbers survive fork and exec, so the child can use them as written, for example
  // "5,8,arg".
  const std::string role = std::to_string(toChild[0]) + "," + std::to_string(fromChild[1]) + "," + arg;
  const std::string filterArg = std::string("--gtest_filter=") + filter;
  m_pid = ::fork();
  if (m_pid == 0) {
    // The child's ends stay open across the exec.
    ::fcntl(toChild[0], F_SETFD, 0);
    ::fcntl(fromChild[1], F_SETFD, 0);
    ::setenv(env, role.c_str(), 1);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, const_cast<char *>(filterArg.c_str()), nullptr};
    ::execv(self, argv);
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  m_toChild = toChild[1];
  m_fromChild = fromChild[0];
}

bool ChildTest::finish()
{
  // Closing the pipe first gives a child that waits for a line its end of input; otherwise
  // waitpid, which has no time limit, could block for good. Clearing m_pid keeps the destructor
  // from signalling a process number that may be in use again.
  if (m_pid <= 0) {
    return false;
  }
  ::close(m_toChild);
  m_toChild = -1;
  int status = 0;
  const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
  m_pid = -1;
  return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ChildTest::~ChildTest()
{
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_toChild >= 0) {
    ::close(m_toChild);
  }
  if (m_fromChild >= 0) {
    ::close(m_fromChild);
  }
}

bool childRole(const char *env, int &in, int &out, std::string *arg)
{
  const char *role = std::getenv(env);
  int used = 0;
  // %n is not counted in sscanf's result, so used tells whether the second comma was there:
  // "5,8,x" gives 2 and used = 4, leaving "x" as arg.
  if (role == nullptr || std::sscanf(role, "%d,%d,%n", &in, &out, &used) < 2 || used == 0) {
    return false;
  }
  if (arg != nullptr) {
    *arg = role + used;
  }
  return true;
}

TunRelayConfig TunnelHarness::fastConfig()
{
  TunRelayConfig c;
  c.retry_pause_ms = 50;
  c.connect_timeout_ms = 2000;
  c.udpgw_reconnect_ms = 200;
  return c;
}

void TunnelHarness::startServices()
{
  if (m_proxy.joinable()) {
    return;
  }
  m_proxy = std::thread([this] {
    m_proxyResult = doSocks5Proxy(m_wantProxyPort, [this](int error) { m_proxyPortError = error; });
  });
  m_udpgw = std::thread([this] {
    m_udpgwResult = udpgw_run(m_wantUdpgwPort, [this](int error) { m_udpgwPortError = error; });
  });
  // Each serves (on its port, or alone once it told why not), or has ended.
  waitFor([this] {
    const bool proxy = (sock5unit_running() && (sock5unit_bound_port() != 0 || m_proxyPortError != 0)) ||
                       m_proxyResult != -100;
    const bool udpgw =
        (udpgw_running() && (udpgw_bound_port() != 0 || m_udpgwPortError != 0)) || m_udpgwResult != -100;
    return proxy && udpgw;
  });
  // A service without a public port reports the wanted one, although it does not listen there.
  m_proxyPort = (uint16_t)(sock5unit_bound_port() != 0 ? sock5unit_bound_port() : m_wantProxyPort);
  m_udpgwPort = (uint16_t)(udpgw_bound_port() != 0 ? udpgw_bound_port() : m_wantUdpgwPort);
}

void TunnelHarness::startRun(const char *host, int port, TunRelayConfig config)
{
  startServices();
  config.socks_server = "127.0.0.1:" + std::to_string(m_proxyPort);
  config.udpgw_server = "127.0.0.1:" + std::to_string(m_udpgwPort);
  // As the engine runs it: a link to the proxy and to the gateway inside this process at every connection.
  config.socks_link = {[] { return sock5unit_running(); }, [] { return sock5unit_own_link(); }};
  config.udpgw_link = {nullptr, [] { return udpgw_own_link(); }};
  const ProxyOwnCredentials own = sock5unit_own_credentials();
  config.socks_user = own.user;
  config.socks_password = own.password;
  // do_tunrelay takes only host and port, so the configuration must be in place before the thread
  // starts.
  tunrelay_set_config(config);
  std::string h = host;
  // Reset before the thread starts, or a run that ends quickly could have its result overwritten.
  // An earlier run must have been stopped: assigning to a joinable std::thread terminates the
  // program.
  m_result = -100;
  m_relay = std::thread([this, h, port] { m_result = do_tunrelay(h.c_str(), port, 1080, 7300); });
}

bool TunnelHarness::start(relaypeer::RelayPeer &peer, TunRelayConfig config)
{
  // A peer may have served earlier runs: with 1 connection so far, this start waits for the
  // second.
  const int before = peer.connections();
  startRun("127.0.0.1", peer.port(), config);
  return peer.waitConnections(before + 1) && waitFor([] { return tunrelay_stats().relay_up == 1; });
}

int TunnelHarness::stop()
{
  // Without a run, terminate_tunrelay would make the next one return at once, so it is called only
  // for a started thread. Repeated stops return the same result.
  if (m_relay.joinable()) {
    terminate_tunrelay();
    m_relay.join();
  }
  return m_result.load();
}

TunnelHarness::~TunnelHarness()
{
  // The tunnel uses links into proxy and gateway, so it ends before them. Each thread must be
  // joined, since they write to members of this object.
  stop();
  if (m_udpgw.joinable()) {
    terminate_udpgw();
    m_udpgw.join();
  }
  if (m_proxy.joinable()) {
    terminate_proxy();
    m_proxy.join();
  }
}

} // namespace tuntest
