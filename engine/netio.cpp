/*
 * Opens TCP connections by host and port, moves whole buffers over them, and bounds each wait with
 * poll. A connect first turns the host into a list of targets, then tries them in turn on
 * non-blocking sockets; the one that connects goes back to blocking mode and to the caller, who
 * owns it from then on. Transfers still pass MSG_DONTWAIT per call, so waiting happens in poll and
 * not in send or recv. The state shared between calls is the replaceable name look-up.
 */
#include "netio.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UC::net {

namespace {

int pollOne(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r;
        // A descriptor that is not open makes poll return at once with POLLNVAL; taken as ready,
        // it would send the caller into a pointless transfer.
        if (p.revents & POLLNVAL)
            return -1;
        // POLLERR and POLLHUP count as ready too: the caller's next send or recv then reports the
        // actual cause.
        return 1;
    }
}

// A connect's wait is cut into slices so a cancelled connect stops soon.
constexpr int kConnectSliceMs = 20;

// Connects s (non-blocking) to addr within timeoutMs: 0, or an errno value.
int connectWithin(int s, const sockaddr *addr, socklen_t len, int timeoutMs, const std::atomic<bool> *cancelled)
{
    if (::connect(s, addr, len) == 0)
        return 0;
    // An interrupted connect goes on in the background like one in progress, so both are waited
    // for below instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    int left = timeoutMs;
    for (;;) {
        if (cancelled != nullptr && cancelled->load())
            return ECANCELED;
        if (left <= 0)
            return ETIMEDOUT;
        // With a cancel flag, 50 ms is waited as 20, 20 and 10, the flag being read before each
        // slice. Without one, a single poll covers the whole time.
        const int slice = cancelled != nullptr ? std::min(left, kConnectSliceMs) : left;
        pollfd p{s, POLLOUT, 0};
        const int r = ::poll(&p, 1, slice);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r > 0)
            break;
        left -= slice;
    }
    // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome, 0
    // for a connected socket.
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0)
        return errno;
    return err;
}

struct Target
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    std::string text;
};

// Built on first use and shared by all connects; an empty function means getaddrinfo.
NameLookup &nameLookup()
{
    static NameLookup lookup;
    return lookup;
}

int systemLookup(const NameLookup &lookup, const char *host, const addrinfo *hints, addrinfo **res)
{
    return lookup ? lookup(host, "1100", hints, res) : ::getaddrinfo(host, "1100", hints, res);
}

// Looks host up. An address written as numbers is read at once. A name whose caller can be cancelled is
// looked up on a thread of its own: the system's resolver cannot be interrupted, and with name servers that
// do not answer it takes many seconds, which a quit would otherwise wait for. A cancelled caller leaves
// (*wasCancelled set); the look-up ends on its own and its answer is dropped.
int lookUp(const std::string &host, const addrinfo &hints, addrinfo **res, const std::atomic<bool> *cancelled,
           bool *wasCancelled)
{
    // AI_NUMERICHOST keeps getaddrinfo from asking a name server, so this call needs no thread. It
    // also comes before the replaceable look-up, which therefore does not see numeric addresses.
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    if (::getaddrinfo(host.c_str(), "1100", &numeric, res) == 0)
        return 0;
    *res = nullptr;
    // A copy, so the detached thread does not depend on the shared function after this call has
    // returned.
    const NameLookup lookup = nameLookup();
    if (cancelled == nullptr)
        return systemLookup(lookup, host.c_str(), &hints, res);
    struct Pending
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        int result = EAI_FAIL;
        addrinfo *found = nullptr;
        // Runs when the last holder lets go, caller or thread, and frees an answer nobody took,
        // such as one that came after a cancel.
        ~Pending()
        {
            if (found != nullptr)
                ::freeaddrinfo(found);
        }
    };
    // Shared ownership, because the thread may outlive this call; for the same reason it captures
    // host and hints by value.
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, host, hints, lookup] {
            addrinfo *found = nullptr;
            const int result = systemLookup(lookup, host.c_str(), &hints, &found);
            std::lock_guard<std::mutex> guard(pending->lock);
            pending->result = result;
            pending->found = found;
            pending->finished = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // When no thread can be started the look-up runs here, and a cancel is not noticed until
        // it returns.
        return systemLookup(lookup, host.c_str(), &hints, res);
    }
    std::unique_lock<std::mutex> guard(pending->lock);
    while (!pending->finished) {
        if (cancelled->load()) {
            *wasCancelled = true;
            return EAI_FAIL;
        }
        // Waiting releases the lock so the thread can store its answer; the time limit brings the
        // loop back to the cancel flag.
        pending->done.wait_for(guard, std::chrono::milliseconds(kConnectSliceMs));
    }
    *res = pending->found;
    // The list now belongs to the caller, so the destructor must not free it as well.
    pending->found = nullptr;
    return pending->result;
}

// The resolved addresses with the port set, in the order they are to be tried.
std::vector<Target> resolve(const std::string &host, int port, AddressChoice choice,
                            const std::atomic<bool> *cancelled, bool *wasCancelled)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *res = nullptr;
    std::vector<Target> all;
    if (lookUp(host, hints, &res, cancelled, wasCancelled) != 0 || res == nullptr)
        return all;
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        // The length check ensures that the copy below reads no further than the address the
        // resolver supplied.
        const bool v4 = ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in);
        const bool v6 = ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6);
        if (!v4 && !v6)
            continue;
        Target t;
        t.len = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&t.addr, ai->ai_addr, t.len);
        // The port from the look-up's service text is overwritten here with the caller's, in
        // network byte order.
        const uint16_t netPort = htons(static_cast<uint16_t>(port));
        const void *raw = nullptr;
        if (v4) {
            auto *a = reinterpret_cast<sockaddr_in *>(&t.addr);
            a->sin_port = netPort;
            raw = &a->sin_addr;
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&t.addr);
            a->sin6_port = netPort;
            raw = &a->sin6_addr;
        }
        char text[INET6_ADDRSTRLEN] = {0};
        inet_ntop(ai->ai_family, raw, text, sizeof text);
        t.text = text;
        all.push_back(std::move(t));
    }
    ::freeaddrinfo(res);
    if (choice == AddressChoice::EachInTurn || all.empty())
        return all;
    // For IPv4 A, IPv6 B, IPv6 C this picks B. For IPv4 A, IPv4 D the loop finds nothing and the
    // last entry, D, is returned.
    for (const Target &t : all) {
        if (t.addr.ss_family == AF_INET6)
            return {t};
    }
    return {all.back()};
}

} // namespace

void setNameLookupForTesting(NameLookup lookup)
{
    nameLookup() = std::move(lookup);
}

std::string connectFailureLine(const Connected &c, int port)
{
    // A port out of range is still reported: it leaves resolved true and sets EINVAL.
    if (c.fd >= 0 || !c.resolved || c.error == ECANCELED)
        return {};
    char line[256];
    if (c.error == ETIMEDOUT)
        std::snprintf(line, sizeof line, "Port %d Timeout in select() - Cancelling!\n", port);
    else
        std::snprintf(line, sizeof line, "Error in connection() %d - %s\n", c.error, std::strerror(c.error));
    return line;
}

Connected connectTcp(const std::string &host, int port, int timeoutMs, AddressChoice choice,
                     const std::atomic<bool> *cancelled)
{
    Connected out;
    if (port <= 0 || port > 65535) {
        out.error = EINVAL;
        return out;
    }
    bool lookUpCancelled = false;
    const std::vector<Target> targets = resolve(host, port, choice, cancelled, &lookUpCancelled);
    if (lookUpCancelled) {
        out.error = ECANCELED;
        return out;
    }
    if (targets.empty()) {
        out.resolved = false;
        out.error = EHOSTUNREACH;
        return out;
    }
    // Each address gets the full timeoutMs, so three silent ones at 5000 ms take about 15 seconds.
    // The error and address of the last attempt are what remain in the result.
    for (const Target &t : targets) {
        out.address = t.text;
        const int s = ::socket(t.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (s < 0) {
            out.error = errno;
            // A socket that cannot be created, for instance for an address family the system
            // lacks, does not rule out the next address.
            continue;
        }
        out.error = connectWithin(s, reinterpret_cast<const sockaddr *>(&t.addr), t.len, timeoutMs, cancelled);
        if (out.error == 0) {
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) & ~O_NONBLOCK);
            out.fd = s;
            return out;
        }
        ::close(s);
        // A cancel ends the whole connect; other errors move on to the next address.
        if (out.error == ECANCELED)
            break;
    }
    return out;
}

IoResult sendAll(int fd, const char *data, std::size_t len, int idleMs, std::size_t *moved)
{
    std::size_t done = 0;
    IoResult result = IoResult::Ok;
    while (done < len) {
        // The descriptor is in blocking mode, so without MSG_DONTWAIT a full send buffer would
        // hold the call beyond idleMs. MSG_NOSIGNAL turns a broken connection into EPIPE instead
        // of a process-ending signal.
        const ssize_t n = ::send(fd, data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The limit starts anew at each wait, so it bounds a stall and not the whole transfer:
            // a slow peer that keeps taking bytes does not time out.
            const int r = pollOne(fd, POLLOUT, idleMs);
            if (r == 0) {
                result = IoResult::Timeout;
                break;
            }
            if (r < 0) {
                result = IoResult::Error;
                break;
            }
            continue;
        }
        result = (n < 0 && (errno == EPIPE || errno == ECONNRESET)) ? IoResult::Closed : IoResult::Error;
        break;
    }
    // Filled in on failure as well, so the caller can tell a partly sent buffer from an untouched
    // one.
    if (moved)
        *moved = done;
    return result;
}

IoResult recvAll(int fd, char *data, std::size_t len, int idleMs, std::size_t *moved)
{
    std::size_t done = 0;
    IoResult result = IoResult::Ok;
    while (done < len) {
        const ssize_t n = ::recv(fd, data + done, len - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // At least one byte is still wanted here, so 0 means the peer ended its stream. If 10
        // bytes are wanted and 4 came before that, the result is Closed with *moved at 4, and
        // those 4 are in data.
        if (n == 0) {
            result = IoResult::Closed;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int r = pollOne(fd, POLLIN, idleMs);
            if (r == 0) {
                result = IoResult::Timeout;
                break;
            }
            if (r < 0) {
                result = IoResult::Error;
                break;
            }
            continue;
        }
        result = (errno == ECONNRESET) ? IoResult::Closed : IoResult::Error;
        break;
    }
    if (moved)
        *moved = done;
    return result;
}

int waitReadable(int fd, int ms) { return pollOne(fd, POLLIN, ms); }

void setNoDelay(int fd)
{
    // TCP_NODELAY sends small writes at once instead of holding them back to be merged while
    // earlier data is unacknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        // The caller's variable is reset, so a second call does nothing and cannot close a
        // descriptor number reused since.
        fd = -1;
    }
}

} // namespace UC::net
