#pragma once
// Whole-buffer socket reads and writes with poll-based time-outs, for the engine's TCP links.
// They loop until every byte moved, so a frame is never cut by a short transfer.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

struct addrinfo;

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

// Which resolved addresses a connect tries.
enum class AddressChoice
{
    EachInTurn,            // every address, in the resolver's order, until one connects
    FirstIpv6ElseLastIpv4, // one address: the first IPv6 one, without one the last IPv4 one
};

struct Connected
{
    int fd = -1;          // the connected socket (blocking mode, close-on-exec), or -1
    int error = 0;        // 0, or why the last attempt failed (ETIMEDOUT, ECANCELED, the connect's errno)
    bool resolved = true; // false when the host resolved to no usable address
    std::string address;  // the address tried last, as text
};

// Resolves host, then connects a TCP socket to (host, port), each attempt within timeoutMs. A set
// *cancelled ends the wait early (checked every few ms) with ECANCELED, the wait for a name's look-up too.
Connected connectTcp(const std::string &host, int port, int timeoutMs,
                     AddressChoice choice = AddressChoice::EachInTurn,
                     const std::atomic<bool> *cancelled = nullptr);

// The log line of a failed connect: "Port %d Timeout in select() - Cancelling!\n" after the time-out,
// "Error in connection() %d - %s\n" (error number and text) for any other error; empty when there is
// nothing to report (the host did not resolve, the connect was cancelled by a stop, or it succeeded).
std::string connectFailureLine(const Connected &c, int port);

// The system's look-up of a name (getaddrinfo's form). Tests stand in with it for name servers that do not
// answer; empty restores getaddrinfo. Set it while no connect runs.
using NameLookup = std::function<int(const char *host, const char *service, const addrinfo *hints, addrinfo **res)>;
void setNameLookupForTesting(NameLookup lookup);

void setNoDelay(int fd);
void closeFd(int &fd);

} // namespace UC::net
