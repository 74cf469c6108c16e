#include "tunrelay/vo_socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/BLog.h"

struct VoClient {
  VoClientConfig config;
  voclient_changed_handler handler;
  void *user;

  std::mutex lock; // guards everything below except last_active and stop
  std::condition_variable wake;
  std::string host;
  int port = 0;
  std::string bind_addr;
  uint64_t epoch = 1;
  int connected = 0;
  int pending_fd = -1;
  int slow_retry = 0;
  int failures = 0;
  uint64_t connects = 0;
  int64_t next_attempt = 0;
  int kicked = 0;

  std::atomic<int64_t> last_active{0};
  std::atomic<int> stop{0};
  std::thread thread;
};

namespace {

void logLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void logLine(const char *fmt, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  dadod_writeLine(buf);
}

bool destValid(const VoClient *o)
{
  return o->host.size() > 2 && o->port > 0 && o->port <= 65535 && o->host != "0.0.0.0";
}

VoClientState stateOf(const VoClient *o)
{
  return VoClientState{o->epoch, o->connected, o->slow_retry, o->failures, destValid(o) ? 1 : 0, o->connects};
}

// The pause after the given number of failed attempts in a row: the retry pause for the first max_failures,
// then twice the retry pause, doubling on every further failure up to slow_retry_max_ms.
int64_t retryPause(const VoClientConfig &c, int failures)
{
  const int64_t base = c.retry_pause_ms > 0 ? c.retry_pause_ms : 1;
  if (failures < c.max_failures) {
    return base;
  }
  const int64_t cap = c.slow_retry_max_ms > base ? c.slow_retry_max_ms : base;
  int64_t pause = base * 2;
  for (int i = c.max_failures; i < failures && pause < cap; i++) {
    pause *= 2;
  }
  return pause < cap ? pause : cap;
}

void closeFd(int fd)
{
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

// Ends the current connection under the lock. Returns 1 when the tunnel must be told.
int endConnection(VoClient *o, int64_t now)
{
  if (!o->connected) {
    return 0;
  }
  o->connected = 0;
  o->epoch++;
  logLine("[%d]voclient_close.\n", o->port);
  closeFd(o->pending_fd);
  o->pending_fd = -1;
  o->next_attempt = now + o->config.retry_pause_ms;
  o->kicked = 1; // the connect thread, asleep until the old connection's deadline, has the next attempt to make
  return 1;
}

// Resolves host to an IPv4 address (the last of the results, as the system lists them).
bool resolve(const std::string &host, in_addr *out)
{
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    logLine("gethostbyname error for host:%s\n", host.c_str());
    return false;
  }
  bool found = false;
  for (addrinfo *ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      *out = reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr;
      found = true;
    }
  }
  ::freeaddrinfo(res);
  if (!found) {
    logLine("unknown address type\n");
  }
  return found;
}

// One connect attempt, without the lock. Returns the connected socket (non-blocking, TCP_NODELAY) or -1.
int doConnect(VoClient *o, const std::string &host, int port, const std::string &bind_addr, bool logFailure)
{
  in_addr ip{};
  if (!resolve(host, &ip)) {
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    logLine("socket: %s\n", std::strerror(errno));
    return -1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind_addr.empty() || ::inet_aton(bind_addr.c_str(), &local.sin_addr) == 0) {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    logLine("bind: %s\n", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr = ip;
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &ip, text, sizeof text);
  int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  if (rc != 0 && errno != EINPROGRESS) {
    if (logFailure) {
      logLine("connect %s port %d failed: %d.\n", text, port, errno);
    }
    ::close(fd);
    return -1;
  }
  if (rc != 0) {
    // Wait for the outcome in short slices, so that a stop is seen at once.
    int waited = 0;
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int slice = 50;
      const int n = ::poll(&p, 1, slice);
      if (o->stop.load()) {
        ::close(fd);
        return -1;
      }
      if (n > 0) {
        break;
      }
      if (n < 0 && errno != EINTR) {
        ::close(fd);
        return -1;
      }
      waited += slice;
      if (waited >= o->config.connect_timeout_ms) {
        if (logFailure) {
          logLine("Port %d Timeout in select() - Cancelling!\n", port);
        }
        ::close(fd);
        return -1;
      }
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      if (logFailure) {
        logLine("Error in connection() %d - %s\n", err, std::strerror(err));
      }
      ::close(fd);
      return -1;
    }
  }
  int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    logLine("set TCP_NODELAY err: %d: setsockopt\n", errno);
    ::close(fd);
    return -1;
  }
  logLine("connect %s port %d ok.\n", text, port);
  return fd;
}

// When the connect thread has work that no change will announce: the connection's liveness deadline (just
// past it, as a connection is lost only once silent for longer than liveness_ms) or the next attempt. Without
// a connection or a destination there is none, and the thread sleeps until a change or the stop.
bool nextDue(const VoClient *o, int64_t *due)
{
  if (o->connected) {
    *due = o->last_active.load() + o->config.liveness_ms + 1;
    return true;
  }
  if (destValid(o)) {
    *due = o->next_attempt;
    return true;
  }
  return false;
}

void connectThread(VoClient *o)
{
  std::unique_lock<std::mutex> guard(o->lock);
  bool failureLogged = false;
  while (!o->stop.load()) {
    const auto changed = [o] { return o->stop.load() || o->kicked; };
    int64_t due = 0;
    if (!nextDue(o, &due)) {
      o->wake.wait(guard, changed);
    } else if (const int64_t left = due - voclient_now_ms(); left > 0) {
      o->wake.wait_for(guard, std::chrono::milliseconds(left), changed);
    }
    o->kicked = 0;
    if (o->stop.load()) {
      break;
    }
    const int64_t now = voclient_now_ms();
    int notify = 0;
    if (o->connected) {
      const int64_t last = o->last_active.load();
      if (now - last > o->config.liveness_ms) {
        logLine("[%d]relay link silent for %lld ms, dropped\n", o->port, (long long)(now - last));
        notify = endConnection(o, now);
      }
    } else if (destValid(o) && now >= o->next_attempt) {
      const std::string host = o->host;
      const int port = o->port;
      const std::string bind_addr = o->bind_addr;
      const uint64_t epoch = o->epoch;
      guard.unlock();
      const int fd = doConnect(o, host, port, bind_addr, !failureLogged);
      guard.lock();
      const int64_t after = voclient_now_ms();
      if (o->stop.load() || o->epoch != epoch || o->connected || o->host != host || o->port != port) {
        // The destination changed or a stop came while connecting: this attempt does not count.
        closeFd(fd);
      } else if (fd >= 0) {
        if (o->slow_retry) {
          logLine("[%d]relay destination %s reached again after %d attempts\n", port, host.c_str(), o->failures);
        }
        failureLogged = false;
        o->slow_retry = 0;
        o->connected = 1;
        o->epoch++;
        o->pending_fd = fd;
        o->failures = 0;
        o->connects++;
        o->last_active.store(after);
        notify = 1;
      } else {
        failureLogged = true;
        o->failures++;
        o->next_attempt = after + retryPause(o->config, o->failures);
        if (o->failures == o->config.max_failures) {
          // The destination stays set: a relay that comes back after a long outage is found again.
          logLine("[%d]relay destination %s not reached in %d attempts, trying on every %d ms at most\n", port,
                  host.c_str(), o->failures, o->config.slow_retry_max_ms);
          o->slow_retry = 1;
          notify = 1;
        }
      }
    }
    if (notify) {
      guard.unlock();
      o->handler(o->user);
      guard.lock();
    }
  }
}

} // namespace

int64_t voclient_now_ms()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

VoClient *voclient_create(const VoClientConfig &config, voclient_changed_handler handler, void *user)
{
  auto *o = new VoClient;
  o->config = config;
  o->handler = handler;
  o->user = user;
  try {
    o->thread = std::thread(connectThread, o);
  } catch (...) {
    delete o;
    return nullptr;
  }
  return o;
}

void voclient_destroy(VoClient *o)
{
  if (!o) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(o->lock);
    o->stop.store(1);
  }
  o->wake.notify_all();
  o->thread.join();
  closeFd(o->pending_fd);
  delete o;
}

void voclient_connect(VoClient *o, const char *host, int port, const char *bind_addr)
{
  if (!o || !host) {
    return;
  }
  int notify = 0;
  {
    std::lock_guard<std::mutex> guard(o->lock);
    std::string h(host, strnlen(host, 255));
    if (h == o->host && port == o->port) {
      return;
    }
    logLine("[%d]in close, connect %s\n", port, h.c_str());
    o->host = h;
    o->port = port;
    o->bind_addr = bind_addr ? std::string(bind_addr, strnlen(bind_addr, 15)) : std::string();
    o->failures = 0;
    o->slow_retry = 0;
    const int64_t now = voclient_now_ms();
    endConnection(o, now);
    notify = 1; // the tunnel's view of the link changes even when nothing was connected
    o->next_attempt = now + o->config.retry_pause_ms; // the pause comes before every attempt, the first too
    o->kicked = 1;
  }
  o->wake.notify_all();
  if (notify) {
    o->handler(o->user);
  }
}

void voclient_reset(VoClient *o)
{
  if (!o) {
    return;
  }
  int notify;
  {
    std::lock_guard<std::mutex> guard(o->lock);
    notify = endConnection(o, voclient_now_ms());
  }
  o->wake.notify_all();
  if (notify) {
    o->handler(o->user);
  }
}

void voclient_lost(VoClient *o, uint64_t epoch)
{
  int notify = 0;
  {
    std::lock_guard<std::mutex> guard(o->lock);
    if (o->epoch == epoch) {
      notify = endConnection(o, voclient_now_ms());
    }
  }
  o->wake.notify_all();
  if (notify) {
    o->handler(o->user);
  }
}

void voclient_heartbeat(VoClient *o)
{
  // Heartbeats of every run are counted together; every 13th leaves a line with the tunnel's clock.
  static std::atomic<unsigned> heartbeats{0};
  o->last_active.store(voclient_now_ms());
  if (++heartbeats % 13 == 0) {
    logLine("GetSystemTick: %d\n", (int)GetSystemTick());
  }
}

int voclient_take(VoClient *o, VoClientState *state)
{
  std::lock_guard<std::mutex> guard(o->lock);
  *state = stateOf(o);
  const int fd = o->pending_fd;
  o->pending_fd = -1;
  return fd;
}

VoClientState voclient_state(VoClient *o)
{
  std::lock_guard<std::mutex> guard(o->lock);
  return stateOf(o);
}
