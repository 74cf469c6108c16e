#include "vosocketclient.h"

#include "netio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace UC {

namespace {

constexpr int kConnectAttempts = 3;
constexpr auto kAttemptPause = std::chrono::milliseconds(100);
constexpr int kConnectTimeoutMs = 3000;
constexpr int kPollWaitMs = 1;

std::string formatErr(const char *fmt, int value)
{
    char line[256];
    std::snprintf(line, sizeof line, fmt, value);
    return line;
}

} // namespace

int platformConnect(const std::string &host, int32_t port, int timeoutMs, const std::atomic<bool> *cancelled,
                    std::string *failure)
{
    const net::Connected c = net::connectTcp(host, port, timeoutMs, net::AddressChoice::EachInTurn, cancelled);
    if (failure != nullptr)
        *failure = net::connectFailureLine(c, port);
    return c.fd;
}

VoSocketClient::VoSocketClient() : m_buffer(kInitialBufferSize)
{
}

VoSocketClient::~VoSocketClient()
{
    // The listener may already be gone (a derived listener is destroyed first): close quietly.
    closeDescriptor();
}

void VoSocketClient::closeDescriptor()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_connected = false;
}

int VoSocketClient::connect()
{
    std::string failure;
    const int fd = platformConnect(m_host, m_port, kConnectTimeoutMs, m_stopFlag, &failure);
    if (fd < 0) {
        // Each failed attempt is logged as the engine's other connects log theirs.
        if (!failure.empty())
            logLine(failure);
        return -1;
    }
    closeDescriptor();
    m_fd = fd;
    m_connected = true;
    if (m_listener != nullptr)
        m_listener->connected();
    return 0;
}

int VoSocketClient::open(const std::string &host, int32_t port)
{
    if (m_fd >= 0)
        close();
    ++m_generation;
    resetBuffer();
    m_state = EState::Idle;
    m_host = host;
    m_port = port;
    m_stopped = false;
    m_connected = false;

    for (int attempt = 0; attempt < kConnectAttempts && !stopRequested(); ++attempt) {
        if (connect() == 0 || stopRequested())
            break;
        if (attempt + 1 < kConnectAttempts) {
            std::this_thread::sleep_for(kAttemptPause);
            if (m_stopped)
                break;
        }
    }
    if (!m_connected)
        return -1;

    timeval tv{1, 0};
    if (setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        logLine(std::string("set SO_SNDTIMEO ERR: ") + std::strerror(errno) + ": setsockopt\n");
        return -1;
    }
    int one = 1;
    if (setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        logLine(formatErr("set TCP_NODELAY err: %d: setsockopt\n", errno));
        return -1;
    }
    return 0;
}

int VoSocketClient::close()
{
    m_stopped = true;
    if (m_fd >= 0) {
        ++m_generation;
        closeDescriptor();
        if (m_listener != nullptr)
            m_listener->disconnected();
    }
    return 0;
}

int VoSocketClient::send(const uint8_t *bytes, size_t length)
{
    // Non-blocking writes with short waits between them, so that a stop is seen within one wait even
    // while the peer reads nothing.
    constexpr int kWaitSliceMs = 20;
    size_t done = 0;
    int err = 0;
    auto idleSince = std::chrono::steady_clock::now();
    while (done < length) {
        if (stopRequested()) {
            err = ECANCELED;
            break;
        }
        const ssize_t n = ::send(m_fd, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (std::chrono::steady_clock::now() - idleSince >= std::chrono::milliseconds(kSendTimeoutMs)) {
                err = EAGAIN;
                break;
            }
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, kWaitSliceMs);
            continue;
        }
        err = n < 0 ? errno : EPIPE;
        break;
    }
    if (done == length)
        return 0;
    if (m_listener != nullptr)
        m_listener->error(err);
    return -1;
}

void VoSocketClient::consume(size_t n)
{
    m_readPos += n;
    if (m_readPos >= m_writePos)
        resetBuffer();
}

void VoSocketClient::prepareReceive()
{
    size_t cap = m_buffer.size();
    if (cap - m_writePos >= cap / 3)
        return;
    // Unread bytes move to the front first, so traffic that always leaves part of a packet
    // behind cannot grow the buffer without bound.
    if (m_readPos > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_readPos, m_writePos - m_readPos);
        m_writePos -= m_readPos;
        m_readPos = 0;
    }
    if (cap - m_writePos < cap / 3)
        m_buffer.resize(m_writePos + cap / 2);
}

void VoSocketClient::appendReceived(const uint8_t *bytes, size_t length)
{
    while (length > 0) {
        prepareReceive();
        const size_t room = m_buffer.size() - m_writePos;
        const size_t n = length < room ? length : room;
        std::memcpy(m_buffer.data() + m_writePos, bytes, n);
        m_writePos += n;
        bytes += n;
        length -= n;
    }
}

int VoSocketClient::tick()
{
    if (!m_connected)
        return -1;
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, std::exchange(m_skipNextWait, false) ? 0 : kPollWaitMs);
    if (ready < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        return 0;
    }
    if (ready == 0)
        return 0;

    // Every receive has room for a good part of a burst: a flood of small packets (thousands of notices)
    // is taken a few hundred packets a pass, at about the pace the server sends them, so that a heartbeat
    // queued behind them is seen in time. One receive a pass keeps the relay to the application at a pace
    // its receive thread keeps up with.
    prepareReceive();
    if (m_buffer.size() - m_writePos < kReceiveRoom)
        m_buffer.resize(m_writePos + kReceiveRoom);
    const ssize_t n = ::recv(m_fd, m_buffer.data() + m_writePos, m_buffer.size() - m_writePos, 0);
    if (n > 0) {
        m_writePos += static_cast<size_t>(n);
        if (m_listener != nullptr)
            m_listener->readyRead();
    } else if (n == 0) {
        logLine("The connection has been closed by remote host!\n");
        close();
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (m_listener != nullptr)
            m_listener->error(errno);
        close();
    }
    return 0;
}

} // namespace UC
