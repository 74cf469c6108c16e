#pragma once
// Whole-buffer socket reads and writes with poll-based time-outs, for the engine's TCP links.
// They loop until every byte moved, so a frame is never cut by a short transfer.

#include <cstddef>

namespace UC::net {

enum class IoResult { Ok, Closed, Timeout, Error };

// Writes all len bytes (MSG_NOSIGNAL). Fails with Timeout when the socket accepts nothing for
// idleMs. *moved (optional) receives how many bytes went out.
IoResult sendAll(int fd, const char *data, std::size_t len, int idleMs, std::size_t *moved = nullptr);

// Reads exactly len bytes. Fails with Timeout when nothing arrives for idleMs (idleMs < 0 waits
// without bound), with Closed when the peer closed first. *moved (optional) as above.
IoResult recvAll(int fd, char *data, std::size_t len, int idleMs, std::size_t *moved = nullptr);

// Waits up to ms for fd to become readable: 1 readable (or hung up), 0 not, -1 error.
int waitReadable(int fd, int ms);

void setNoDelay(int fd);
void closeFd(int &fd);

} // namespace UC::net
