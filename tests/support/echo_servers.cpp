/*
 * Echo servers for TCP and UDP, each bound to a port the system picks and run on background
 * threads. The constructors bind the socket before starting the thread, so the port is known once
 * construction ends; if binding fails, the port stays 0 and the thread ends at once. The loops
 * wait in short polls and recheck a shared stop flag, which the destructors set before joining.
 */
#include "support/echo_servers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace sockkit {

namespace {

constexpr int kPollMs = 20;

// Waits at most 20 ms, which bounds how long a loop takes to notice m_stop. A hang-up or error
// also counts as readable, so the following recv gets to report it.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kPollMs) > 0;
}

// A socket of the given type bound to the options' address, port chosen by the system.
Fd bound(const EchoOptions &o, int type, uint16_t *port)
{
    Fd fd(::socket(o.family, type | SOCK_CLOEXEC, 0));
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (o.family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(o.bindIpv4);
        len = sizeof *a;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0)
        return Fd();
    // Bind was given port 0, so the number actually assigned has to be read back from the socket.
    socklen_t got = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&ss), &got);
    *port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    return fd;
}

bool sendWhole(int fd, const uint8_t *data, std::size_t len)
{
    std::size_t off = 0;
    while (off < len) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return; SIGPIPE would by
        // default end the whole test process.
        const ssize_t w = ::send(fd, data + off, len - off, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        // A send may take only part: if 10000 of 16384 bytes go out, the next round sends the
        // remaining 6384 from offset 10000.
        off += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

TcpEcho::TcpEcho(EchoOptions options) : m_options(options)
{
    m_listen = bound(m_options, SOCK_STREAM, &m_port);
    if (m_listen)
        ::listen(m_listen.get(), SOMAXCONN);
    m_thread = std::thread([this] {
        while (!m_stop && m_listen) {
            if (!readable(m_listen.get()))
                continue;
            const int c = ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            m_accepted++;
            std::lock_guard<std::mutex> lock(m_mu);
            m_conns.emplace_back([this, c] {
                uint8_t buf[16384];
                std::size_t echoed = 0;
                while (!m_stop) {
                    if (!readable(c))
                        continue;
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0 || !sendWhole(c, buf, static_cast<std::size_t>(n)))
                        break;
                    echoed += static_cast<std::size_t>(n);
                    // Checked only after a whole chunk is echoed, so the total may pass the limit:
                    // with closeAfter 100 and two reads of 60, the connection closes after 120.
                    if (m_options.closeAfter != 0 && echoed >= m_options.closeAfter)
                        break;
                }
                ::close(c);
            });
        }
    });
}

TcpEcho::~TcpEcho()
{
    m_stop = true;
    // The accept thread goes first, so m_conns can no longer grow. Joining it while holding m_mu
    // could deadlock, as it takes that lock to add a connection.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto &t : m_conns)
        t.join();
}

UdpEcho::UdpEcho(EchoOptions options) : m_options(options)
{
    m_sock = bound(m_options, SOCK_DGRAM, &m_port);
    uint16_t otherPort = 0;
    if (m_options.spoofFirst)
        m_other = bound(m_options, SOCK_DGRAM, &otherPort);
    m_thread = std::thread([this] {
        // Larger than any UDP payload over IPv4 (65507 bytes), so datagrams are not cut short.
        std::vector<uint8_t> buf(70000);
        while (!m_stop && m_sock) {
            if (!readable(m_sock.get()))
                continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(m_sock.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
            // Zero is a valid empty datagram and is echoed too.
            if (n < 0)
                continue;
            m_received++;
            {
                // The inner scope releases the lock before the sleep and the sends, so sources()
                // is not held up by them.
                std::lock_guard<std::mutex> lock(m_mu);
                m_sources.push_back(from.ss_family == AF_INET6
                                        ? ntohs(reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in *>(&from)->sin_port));
            }
            if (m_other) {
                ::sendto(m_other.get(), "spoof", 5, 0, reinterpret_cast<sockaddr *>(&from), fromLen);
                // Let the forged datagram arrive first.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::sendto(m_sock.get(), buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr *>(&from),
                     fromLen);
        }
    });
}

UdpEcho::~UdpEcho()
{
    m_stop = true;
    m_thread.join();
}

std::vector<uint16_t> UdpEcho::sources() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_sources;
}

} // namespace sockkit
