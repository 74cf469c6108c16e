/*
 * Pushes a buffer through a socket in non-blocking sends, sleeps in short polls while there is no
 * room, and tells how the attempt ended. It keeps no state between calls.
 */
#include "peerio.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace peer {

SendResult sendBounded(int fd, const uint8_t *data, std::size_t len, const std::atomic<bool> *stopping,
                       std::chrono::milliseconds stallLimit)
{
    using Clock = std::chrono::steady_clock;
    // The stop is looked at this often while the socket has no room.
    constexpr std::chrono::milliseconds kSlice{50};
    auto lastProgress = Clock::now();
    while (len > 0) {
        if (stopping && stopping->load())
            return SendResult::Stopped;
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            len -= static_cast<std::size_t>(n);
            // Each accepted byte restarts the limit, so a slow but steady reader may take far
            // longer than stallLimit in total.
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return SendResult::Closed;
        const auto left = stallLimit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
        if (left.count() <= 0)
            return SendResult::Stalled;
        pollfd p{fd, POLLOUT, 0};
        // With 20 ms of the limit left this polls for 20 ms, with 3000 ms left for 50, so a stop
        // is noticed within about one slice.
        if (::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count())) < 0 && errno != EINTR)
            return SendResult::Closed;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return SendResult::Closed;
    }
    return SendResult::Sent;
}

} // namespace peer
