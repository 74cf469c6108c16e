/*
 * Runs a TCP server for one client on the loopback address, in a thread of its own. The
 * constructor binds, listens and then starts run(), which accepts the client and stores its
 * unmasked frames until the connection ends or a frame has an impossible length. Tests read the
 * frames, token and flags under m_lock and are woken through m_cv; their own messages are sent
 * from the calling thread. RefusingPort is separate: it holds a port that is bound but has no
 * listener.
 */
#include "EnginePeer.h"

#include "vomessage.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridgetest {

namespace {

// Copies instead of casting, because p need not be aligned for a uint32_t. The value is read in
// the machine's own byte order, as frame() writes it.
uint32_t readU32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The address the command client connects to for "localhost": the first IPv6 one, else the last IPv4 one.
bool localhostAddress(sockaddr_storage &out, socklen_t &len)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo("localhost", "0", &hints, &res) != 0 || !res)
        return false;
    bool found = false;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET6) {
            std::memcpy(&out, ai->ai_addr, ai->ai_addrlen);
            len = ai->ai_addrlen;
            found = true;
            break;
        }
        if (ai->ai_family == AF_INET) {
            std::memcpy(&out, ai->ai_addr, ai->ai_addrlen);
            len = ai->ai_addrlen;
            found = true;
        }
    }
    ::freeaddrinfo(res);
    return found;
}

// Asks the kernel which port it chose, since the sockets here are bound to port 0. Returns 0 on
// failure.
int boundPort(int fd)
{
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLen) != 0)
        return 0;
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
}

} // namespace

// If a step fails, port() stays 0.
RefusingPort::RefusingPort(bool localhost)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(sockaddr_in);
    if (localhost) {
        if (!localhostAddress(addr, len))
            return;
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
        v4->sin_family = AF_INET;
        // sin_port stays zero from the initialisation, so bind picks a free port.
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    m_fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len) == 0)
        m_port = boundPort(m_fd);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// If a step fails, port() stays 0 and no thread is started.
EnginePeer::EnginePeer()
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!localhostAddress(addr, len))
        return;
    m_listen = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_listen, 4) != 0) {
        ::close(m_listen);
        // Marks the socket as gone, so the destructor does not close the same number again.
        m_listen = -1;
        return;
    }
    m_port = boundPort(m_listen);
    // Started last, because run() uses m_listen as soon as it begins.
    m_thread = std::thread([this] { run(); });
}

EnginePeer::~EnginePeer()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
        // Shutdown wakes a recv that is blocking in run(). The descriptor itself is closed only
        // after the join, so its number cannot be reused while the thread still reads from it.
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_client >= 0)
        ::close(m_client);
    if (m_listen >= 0)
        ::close(m_listen);
}

// A stream may deliver a frame in pieces, so recv is repeated until n bytes are in. Returns false
// when the client closes or an error occurs, even if part of the data has arrived.
bool EnginePeer::readExactly(char *dst, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(m_client, dst + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void EnginePeer::run()
{
    // Accept one client, waking now and then to notice the end of the test.
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stop)
                return;
        }
        // The 20 ms limit returns control to the m_stop check above; a plain accept would block
        // there until a client came.
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard guard(m_lock);
                m_client = fd;
                m_connected = true;
                break;
            }
        }
    }
    m_cv.notify_all();

    // Only the first frame can be the hello. If it has another id, it is stored like an ordinary
    // frame.
    bool hello = true;
    for (;;) {
        char header[8];
        if (!readExactly(header, 8))
            break;
        // The header must be unmasked before its id and length mean anything.
        UC::maskLocal(header, 8);
        const uint32_t id = readU32(header);
        const uint32_t total = readU32(header + 4);
        // The length counts the 8 header bytes. Testing total < 8 first keeps the unsigned total -
        // 8 from wrapping round to a huge value.
        if (total < 8 || total - 8 > UC::kMaxBody)
            break;
        QByteArray body(static_cast<qsizetype>(total - 8), '\0');
        if (!body.isEmpty() && !readExactly(body.data(), static_cast<std::size_t>(body.size())))
            break;
        // The offset of 8 continues the mask where the header left off, matching frame(), which
        // masks a short frame in one pass. Longer bodies arrive unmasked and are left as they are.
        if (body.size() <= static_cast<qsizetype>(UC::kMaxMaskedBody))
            UC::maskLocal(body.data(), static_cast<unsigned>(body.size()), 8);
        std::lock_guard guard(m_lock);
        if (hello) {
            hello = false;
            if (id == UC::MsgClientHello) {
                // strnlen stops at the zero byte, or at the end of the body if there is none.
                m_token.assign(body.constData(), strnlen(body.constData(), static_cast<std::size_t>(body.size())));
                m_cv.notify_all();
                continue;
            }
        }
        m_frames.push_back({id, body});
        m_cv.notify_all();
    }
    // Reached after a rejected length as well as after a closed connection, so waitClientClosed()
    // reports both.
    std::lock_guard guard(m_lock);
    m_clientClosed = true;
    m_cv.notify_all();
}

bool EnginePeer::connected() const
{
    std::lock_guard guard(m_lock);
    return m_connected;
}

std::string EnginePeer::token() const
{
    std::lock_guard guard(m_lock);
    return m_token;
}

// Returns what is there when the time runs out, possibly fewer than n, so callers check the size.
// Frames are not taken off the list, and more than n may come back.
std::vector<Frame> EnginePeer::waitFrames(std::size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    m_cv.wait_for(guard, timeout, [&] { return m_frames.size() >= n; });
    return m_frames;
}

std::vector<Frame> EnginePeer::frames() const
{
    std::lock_guard guard(m_lock);
    return m_frames;
}

// A frame still on its way is recorded after the clear, so wait for the expected frames first.
void EnginePeer::clearFrames()
{
    std::lock_guard guard(m_lock);
    m_frames.clear();
}

QByteArray EnginePeer::frame(uint32_t id, const QByteArray &body)
{
    QByteArray out(8, '\0');
    // The length includes the header: a 3-byte body gives 11.
    const uint32_t total = static_cast<uint32_t>(body.size()) + 8;
    std::memcpy(out.data(), &id, 4);
    std::memcpy(out.data() + 4, &total, 4);
    out.append(body);
    // Uses the same size limit as run(): short frames are masked whole, longer ones only in the
    // header.
    if (body.size() <= static_cast<qsizetype>(UC::kMaxMaskedBody))
        UC::maskLocal(out.data(), static_cast<unsigned>(out.size()));
    else
        UC::maskLocal(out.data(), 8);
    return out;
}

void EnginePeer::send(uint32_t id, const QByteArray &body) { sendRaw(frame(id, body)); }

void EnginePeer::sendRaw(const QByteArray &bytes)
{
    // Held for the whole message, so messages sent from several threads do not mix. Without a
    // client the loop does not run and nothing is sent.
    std::lock_guard guard(m_lock);
    qsizetype sent = 0;
    while (m_client >= 0 && sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the test process.
        const ssize_t r = ::send(m_client, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (r <= 0)
            return;
        sent += r;
    }
}

void EnginePeer::closeClient()
{
    std::lock_guard guard(m_lock);
    // Shuts down without closing, because run() may be in recv on this descriptor; the destructor
    // closes it after the thread has ended.
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
}

bool EnginePeer::waitClientClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    // Gives the state of the flag when the wait ends, so a timeout returns false.
    return m_cv.wait_for(guard, timeout, [&] { return m_clientClosed; });
}

} // namespace bridgetest
