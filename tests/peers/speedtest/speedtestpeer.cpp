/*
 * Runs a loopback TCP server that answers masked speed-test requests and can misbehave on demand.
 * start() binds the socket and, unless refusing, launches an accept thread, which outside Close
 * mode gives each connection a thread running serve(). m_lock guards the stop flag, the client
 * descriptors and the client threads, while the counters are atomic and the accept times have a
 * lock of their own. stop() sets the flag, unblocks every wait, and joins the accept thread before
 * the client threads, so no new client can appear while they are being joined.
 */
#include "speedtestpeer.h"

#include "TestSpeedClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qv::peers {

namespace {

using UC::TestSpeedClient;
namespace Wire = UC::SpeedTestWire;

// Stores v lowest byte first whatever the host's byte order: 800 (0x320) becomes 20 03 00 00 in
// hex.
void putU32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getU32(const unsigned char *p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// XOR undoes itself, so the same call masks replies and unmasks requests. The key index starts at
// 0 on each call.
void mask(unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        p[i] ^= TestSpeedClient::keys[i % TestSpeedClient::keys.size()];
}

bool readExactly(int fd, unsigned char *p, std::size_t n)
{
    std::size_t got = 0;
    // recv() may deliver only part of a request, so this loops until n bytes are in. A peer that
    // closes midway gives false, and the fragment is dropped.
    while (got < n) {
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const unsigned char *p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        const ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

SpeedTestPeer::SpeedTestPeer(Options options) : m_options(options) {}

SpeedTestPeer::~SpeedTestPeer() { stop(); }

bool SpeedTestPeer::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the kernel pick a free port, and getsockname() then writes the chosen one back
    // into a.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    m_port = ntohs(a.sin_port);
    // Refusing: the port stays bound (so nobody else takes it) but never listens.
    if (m_options.mode == Mode::Refuse)
        return true;
    if (::listen(m_listenFd, 16) != 0)
        return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_wakeFd < 0)
        return false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void SpeedTestPeer::stop()
{
    {
        std::lock_guard guard(m_lock);
        // Set under the lock so that pause() cannot miss it between testing the flag and going to
        // sleep.
        m_stopping = true;
        // Only shut down here, which makes a blocked recv() or send() return; serve() itself
        // closes the descriptor.
        for (int fd : m_clientFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_cv.notify_all();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard guard(m_lock);
        // The threads are moved out so the joins run without m_lock, which serve() must take to
        // finish.
        threads.swap(m_clientThreads);
    }
    for (auto &t : threads)
        t.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

void SpeedTestPeer::acceptLoop()
{
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard guard(m_timesLock);
            m_connectionTimes.push_back(std::chrono::steady_clock::now());
            if (m_connectionTimes.size() > kKeptTimes)
                m_connectionTimes.pop_front();
        }
        m_connections.fetch_add(1);
        if (m_options.mode == Mode::Close) {
            ::close(fd);
            m_closed.fetch_add(1);
            continue;
        }
        // Without Nagle's algorithm the tail of a reply is not held back for an acknowledgement,
        // which would distort the configured delay.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held until the thread is stored, so stop() either finds this connection in the lists or
        // has already set the flag.
        std::lock_guard guard(m_lock);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_clientFds.push_back(fd);
        m_clientThreads.emplace_back([this, fd] { serve(fd); });
    }
}

std::vector<std::chrono::steady_clock::time_point> SpeedTestPeer::connectionTimes() const
{
    std::lock_guard guard(m_timesLock);
    return {m_connectionTimes.begin(), m_connectionTimes.end()};
}

bool SpeedTestPeer::pause(std::chrono::milliseconds ms)
{
    std::unique_lock guard(m_lock);
    if (ms.count() > 0)
        m_cv.wait_for(guard, ms, [this] { return m_stopping; });
    return !m_stopping;
}

void SpeedTestPeer::serve(int fd)
{
    // One reply, built and masked once: header with keys[i % 8], body with keys[i % 8] again.
    std::vector<unsigned char> reply(Wire::kHeaderSize + m_options.replyBytes);
    putU32(reply.data(), Wire::kReplyId);
    // A forged total changes only this number; the bytes sent still follow replyBytes.
    putU32(reply.data() + 4, m_options.headerTotal.value_or(Wire::kHeaderSize + m_options.replyBytes));
    mask(reply.data(), Wire::kHeaderSize);
    for (uint32_t i = 0; i < m_options.replyBytes; ++i)
        reply[Wire::kHeaderSize + i] = static_cast<unsigned char>('a' + i % 26);
    mask(reply.data() + Wire::kHeaderSize, m_options.replyBytes);

    int answered = 0;
    for (;;) {
        unsigned char request[Wire::kHeaderSize];
        if (!readExactly(fd, request, sizeof request))
            break;
        mask(request, sizeof request);
        // A malformed request is only counted differently; it is answered like a good one.
        if (getU32(request) == Wire::kRequestId && getU32(request + 4) == Wire::kHeaderSize)
            m_requests.fetch_add(1);
        else
            m_badRequests.fetch_add(1);
        if (m_options.onRequest)
            m_options.onRequest();
        if (m_options.mode == Mode::Silent)
            continue;
        // The limit counts per connection. With a limit of 2, the third request is still read and
        // counted, then the connection closes or goes silent.
        if (m_options.replyLimit >= 0 && answered >= m_options.replyLimit) {
            if (m_options.silentAfterLimit)
                continue;
            break;
        }
        if (!pause(m_options.delay))
            break;
        if (!writeAll(fd, reply.data(), reply.size()))
            break;
        ++answered;
        m_replies.fetch_add(1);
    }
    {
        // Removal and close share one lock, so stop() cannot shut down a descriptor number already
        // reused elsewhere.
        std::lock_guard guard(m_lock);
        m_clientFds.remove(fd);
        ::close(fd);
    }
    m_closed.fetch_add(1);
}

} // namespace qv::peers
