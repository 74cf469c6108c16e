#include "netio.h"

#include <cerrno>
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
        if (p.revents & POLLNVAL)
            return -1;
        return 1;
    }
}

} // namespace

IoResult sendAll(int fd, const char *data, std::size_t len, int idleMs, std::size_t *moved)
{
    std::size_t done = 0;
    IoResult result = IoResult::Ok;
    while (done < len) {
        const ssize_t n = ::send(fd, data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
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
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace UC::net
