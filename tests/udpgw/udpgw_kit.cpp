/*
 * Helpers that let a test thread talk over loopback to a proxy and a gateway running on threads of
 * their own, and drive a reactor in the calling thread. The socket helpers bound each wait with a
 * steady-clock deadline, so a lost answer ends a read early instead of hanging the test. Frames
 * are built in memory first, then sent whole and read back as a length followed by a body. Both
 * server wrappers start their thread, wait for a bound port to appear, and must stop the server
 * before joining.
 */
#include "udpgw_kit.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/debug.h"
#include "sock5unit.h"
#include "udpgw/udpgw.h"

namespace udpgwtest {

std::string hex(const Bytes &b)
{
  std::string s;
  // Two hex digits, a space and the terminating null fill the four bytes; 0x0a, 0xff gives "0a ff
  // " with a trailing space.
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof(buf), "%02x ", x);
    s += buf;
  }
  return s;
}

BAddr addr4(const char *ip, uint16_t port)
{
  BAddr a;
  uint32_t v;
  inet_pton(AF_INET, ip, &v);
  // Address and port both go in in network order, which lets udpgwFrame copy their bytes
  // unchanged; ip must be a numeric literal.
  BAddr_InitIPv4(&a, v, htons(port));
  return a;
}

BAddr addr6(const char *ip, uint16_t port)
{
  BAddr a;
  uint8_t v[16];
  inet_pton(AF_INET6, ip, v);
  BAddr_InitIPv6(&a, v, htons(port));
  return a;
}

// Creating the socket is not enough: a kernel may offer IPv6 while ::1 is not configured, and only
// the bind shows that.
bool ipv6LoopbackAvailable()
{
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

namespace {

socklen_t loopbackSockaddr(int family, uint16_t port, sockaddr_storage *ss)
{
  std::memset(ss, 0, sizeof(*ss));
  if (family == AF_INET6) {
    auto *sa = reinterpret_cast<sockaddr_in6 *>(ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = in6addr_loopback;
    sa->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  auto *sa = reinterpret_cast<sockaddr_in *>(ss);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa->sin_port = htons(port);
  return sizeof(sockaddr_in);
}

uint16_t localPort(int fd)
{
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  if (ss.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

bool waitReadable(int fd, int timeoutMs)
{
  pollfd p{fd, POLLIN, 0};
  // A hang-up or error also makes poll return above zero, so the recv that follows gets to report
  // it.
  return poll(&p, 1, timeoutMs) > 0;
}

} // namespace

Fd listenTcp(int family, uint16_t *port)
{
  Fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss;
  socklen_t len = loopbackSockaddr(family, 0, &ss);
  // Port 0 lets the kernel pick, so localPort can only be asked after the bind. On failure *port
  // stays untouched.
  if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd.get(), 16) != 0) {
    return Fd();
  }
  *port = localPort(fd.get());
  return fd;
}

Fd connectTcp(const char *ip, uint16_t port)
{
  int family = std::strchr(ip, ':') ? AF_INET6 : AF_INET;
  Fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
    sa->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip, &sa->sin6_addr);
    sa->sin6_port = htons(port);
    len = sizeof(*sa);
  } else {
    auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
    sa->sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa->sin_addr);
    sa->sin_port = htons(port);
    len = sizeof(*sa);
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0) {
    return Fd();
  }
  return fd;
}

bool sendAll(int fd, const Bytes &data)
{
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test process. A short send just advances off.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

Bytes recvExact(int fd, size_t n, int timeoutMs)
{
  Bytes out(n);
  size_t got = 0;
  // One deadline covers all the reads: with 5000 ms, a first piece arriving after 3000 leaves 2000
  // for the rest.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < n) {
    int left = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !waitReadable(fd, left)) {
      break;
    }
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) {
      break;
    }
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

// Data still arriving is read and thrown away, since the close is only seen after it. A reset
// counts as closed too.
bool waitClosed(int fd, int timeoutMs)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[4096];
  for (;;) {
    int left = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !waitReadable(fd, left)) {
      return false;
    }
    ssize_t r = recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) {
      return true;
    }
  }
}

// ---- reactor fixture ----

void ReactorFixture::SetUp()
{
  // Counted before the reactor exists and compared after it is freed, so the reactor itself cannot
  // upset the balance. Objects kept as fixture members must be gone before TearDown, which runs
  // ahead of member destructors.
  m_liveBefore = DebugObjectGlobal_Count();
  ASSERT_TRUE(BReactor_Init(&m_reactor));
  clearCapturedLog();
}

void ReactorFixture::TearDown()
{
  BReactor_Free(&m_reactor);
  EXPECT_EQ(DebugObjectGlobal_Count(), m_liveBefore) << "tunnel objects left alive";
}

namespace {

struct Poller {
  BReactor *reactor;
  BTimer timer;
  const std::function<bool()> *pred;
  std::chrono::steady_clock::time_point deadline;

  static void handler(void *user)
  {
    auto *p = static_cast<Poller *>(user);
    if ((*p->pred)() || std::chrono::steady_clock::now() >= p->deadline) {
      BReactor_Quit(p->reactor, 0);
      return;
    }
    // The timer fires once per setting, so it is armed again until the predicate holds or the
    // deadline passes.
    BReactor_SetTimer(p->reactor, &p->timer);
  }
};

} // namespace

bool ReactorFixture::runUntil(const std::function<bool()> &pred, int timeoutMs)
{
  if (pred()) {
    return true;
  }
  Poller p;
  p.reactor = &m_reactor;
  p.pred = &pred;
  p.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  BTimer_Init(&p.timer, 1, Poller::handler, &p);
  BReactor_SetTimer(&m_reactor, &p.timer);
  // The previous run ended through BReactor_Quit; without clearing the flag the next run on this
  // reactor would stop at once.
  m_reactor.exiting.store(0);
  BReactor_Exec(&m_reactor);
  // The timer and its user data live on this stack frame, so the reactor must not keep them after
  // the return.
  BReactor_RemoveTimer(&m_reactor, &p.timer);
  return pred();
}

void ReactorFixture::runFor(int ms)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra second keeps the time-out behind the predicate: for 200 ms the run ends at 200, not
  // at 1200.
  runUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

// ---- proxy ----

ProxyThread::ProxyThread()
{
  m_thread = std::thread([] { doSocks5Proxy(0); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sock5unit_bound_port() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_port = static_cast<uint16_t>(sock5unit_bound_port());
}

ProxyThread::~ProxyThread()
{
  terminate_proxy();
  m_thread.join();
}

// ---- gateway ----

GatewayThread::GatewayThread(int port)
{
  // Started in the constructor body, when m_done is already initialised. Setting it once udpgw_run
  // returns spares the constructor the full five seconds if the server ends early.
  m_thread = std::thread([this, port] {
    udpgw_run(port);
    m_done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (udpgw_bound_port() == 0 && !m_done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_port = static_cast<uint16_t>(udpgw_bound_port());
}

GatewayThread::~GatewayThread()
{
  stop();
}

std::chrono::milliseconds GatewayThread::stop()
{
  // The destructor calls this again after an explicit stop, and joining a thread twice would
  // throw.
  if (m_stopped) {
    return std::chrono::milliseconds(0);
  }
  m_stopped = true;
  auto start = std::chrono::steady_clock::now();
  terminate_udpgw();
  m_thread.join();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// ---- frames ----

Bytes frame(const Bytes &message)
{
  Bytes out;
  // Low byte first, not counting the two length bytes: 300 bytes of message give 2C 01. The length
  // can express at most 65535.
  out.push_back(static_cast<uint8_t>(message.size() & 0xFF));
  out.push_back(static_cast<uint8_t>((message.size() >> 8) & 0xFF));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Bytes udpgwFrame(uint8_t flags, uint16_t conid, const BAddr &addr, const Bytes &payload)
{
  Bytes m;
  if (addr.type == BADDR_TYPE_IPV6) {
    // The flag tells the receiver the address size, so the payload starts at byte 21 (3 + 16 + 2)
    // for IPv6 and at byte 9 (3 + 4 + 2) otherwise.
    flags |= 0x08;
  }
  m.push_back(flags);
  m.push_back(static_cast<uint8_t>(conid & 0xFF));
  m.push_back(static_cast<uint8_t>(conid >> 8));
  if (addr.type == BADDR_TYPE_IPV6) {
    m.insert(m.end(), addr.ipv6.ip, addr.ipv6.ip + 16);
    const auto *p = reinterpret_cast<const uint8_t *>(&addr.ipv6.port);
    m.insert(m.end(), p, p + 2);
  } else {
    const auto *ip = reinterpret_cast<const uint8_t *>(&addr.ipv4.ip);
    m.insert(m.end(), ip, ip + 4);
    const auto *p = reinterpret_cast<const uint8_t *>(&addr.ipv4.port);
    m.insert(m.end(), p, p + 2);
  }
  m.insert(m.end(), payload.begin(), payload.end());
  return frame(m);
}

Frame readFrame(int fd, int timeoutMs)
{
  Frame f;
  Bytes len = recvExact(fd, 2, timeoutMs);
  if (len.size() != 2) {
    return f;
  }
  size_t n = len[0] | (len[1] << 8);
  // The body gets a fresh time-out, so a call may take twice timeoutMs. A zero length yields ok
  // with an empty message; a cut body leaves its partial bytes with ok false.
  f.message = recvExact(fd, n, timeoutMs);
  f.ok = f.message.size() == n;
  return f;
}

} // namespace udpgwtest
