#include "support/socket_kit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace sockkit {

Bytes bytes(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<uint8_t>(x));
    return b;
}

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Fd &Fd::operator=(Fd &&o) noexcept
{
    if (this != &o) {
        reset();
        m_fd = o.release();
    }
    return *this;
}

Fd::~Fd() { reset(); }

int Fd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Fd listenLoopback(uint16_t *port, int backlog)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&sa), &len) != 0 || ::listen(fd.get(), backlog) != 0)
        return Fd();
    *port = ntohs(sa.sin_port);
    return fd;
}

uint16_t closedPort()
{
    // Below the ports the kernel gives outgoing connections (ip_local_port_range): one of those, free now, can
    // be taken by any connection another test opens before this test's server binds it. At random there, so
    // that tests started together do not pick the same one.
    int ephemeralFrom = 32768;
    if (FILE *range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int from = 0;
        int to = 0;
        if (std::fscanf(range, "%d %d", &from, &to) == 2 && from > 0)
            ephemeralFrom = from;
        std::fclose(range);
    }
    constexpr int kFrom = 10000;
    if (ephemeralFrom > kFrom + 1000) {
        thread_local std::mt19937 pick{std::random_device{}()};
        std::uniform_int_distribution<int> below(kFrom, ephemeralFrom - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto candidate = static_cast<uint16_t>(below(pick));
            Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(candidate);
            if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
                return candidate; // closed again when fd goes
        }
    }
    uint16_t port = 0;
    Fd fd = listenLoopback(&port, 1);
    return port; // closed again when fd goes
}

} // namespace sockkit
