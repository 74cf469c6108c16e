#pragma once
// A peer's writes to its client: bounded, so that a client that stops reading (a hung or quitting engine)
// costs the peer at most a few seconds of waiting for room, after which the peer gives that client up as a
// server gives up an unresponsive client. The peer's stop can cut the wait short.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace peer {

// How long a write waits for room in the client's socket without any of it being taken.
inline constexpr std::chrono::milliseconds kStallLimit{5000};

enum class SendResult {
    Sent,    // every byte went out
    Closed,  // the connection is gone (closed, reset or shut down)
    Stalled, // the client took nothing for the stall limit: give it up
    Stopped, // the peer is stopping
};

// Writes all `len` bytes to the connected socket `fd`, whatever its blocking mode: each write is
// non-blocking, and while the socket has no room the call waits for it, at most `stallLimit` without
// progress, and not beyond `*stopping` turning true.
SendResult sendBounded(int fd, const uint8_t *data, std::size_t len, const std::atomic<bool> *stopping,
                       std::chrono::milliseconds stallLimit = kStallLimit);

} // namespace peer
