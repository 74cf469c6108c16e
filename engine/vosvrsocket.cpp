#include "vosvrsocket.h"

#include "misc.h"
#include "netio.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace UC {

namespace {

// Waiting connections that have not yet presented the token; more than this and the oldest goes.
constexpr std::size_t kMaxPending = 16;
// How long a new connection may take to present the token (before the test time-out scale),
// and the least it may be scaled to: the client's connect itself takes over 50 ms.
constexpr int kHelloTimeoutMs = 2000;
constexpr int kMinHelloTimeoutMs = 500;
// A frame from the application that has started must keep moving; a stall this long ends the channel.
constexpr int kFrameIdleMs = 1000;
// While the application's end of the channel is full, a send looks this often whether the engine is
// stopping.
constexpr int kSendStopCheckMs = 100;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t readU32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Compares without an early exit, so the time taken says nothing about how much matched.
bool sameBytes(const char *a, const char *b, std::size_t n)
{
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

VoSvrSocket::VoSvrSocket() : m_recvBuffer(kFrameHeaderSize + kMaxBody) {}

VoSvrSocket::~VoSvrSocket()
{
    writeToLog("Local server begin destroy...\n");
    m_stop.store(true);
    release();
    writeToLog("Local server has destroyed!\n");
}

bool VoSvrSocket::shouldStop() const
{
    return m_stop.load() || (m_stopCheck && m_stopCheck());
}

int VoSvrSocket::initialize(std::string host, int &port)
{
    m_host = std::move(host);
    m_port.store(0);
    const int r = initialize();
    port = m_port.load();
    return r;
}

bool VoSvrSocket::bindListener()
{
    net::closeFd(m_listen);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    if (::getaddrinfo(m_host.c_str(), "1100", &hints, &res) != 0 || res == nullptr)
        return false;

    bool ok = true;
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        const bool v6 = ai->ai_family == AF_INET6;
        char text[INET6_ADDRSTRLEN] = {0};
        sockaddr_storage addr{};
        std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
            a->sin6_port = 0;
            if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) == nullptr)
                writeToLog("error addr");
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&addr);
            a->sin_port = 0;
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        }
        const int s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (s < 0) {
            writeToLog("error socket create");
            ok = false;
            break;
        }
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), ai->ai_addrlen) != 0) {
            writeToLog("bind local address:%s, fail: %d.\n", text, errno);
            ::close(s);
            continue;
        }
        writeToLog("bind local address:%s, success.\n", text);
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(s, reinterpret_cast<sockaddr *>(&bound), &len);
        const int port = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        net::closeFd(m_listen);
        m_listen = s;
        m_listenV6 = v6;
        m_boundPort = port; // published once the socket listens: a client that reads it can connect at once
        writeToLog("bind local port:%d, success.\n", port);
        if (v6)
            break;
    }
    ::freeaddrinfo(res);
    return ok && m_listen >= 0;
}

bool VoSvrSocket::serviceHandshake(Pending &p, bool &drop)
{
    const std::size_t expected = kFrameHeaderSize + m_token.size() + 1;
    drop = false;
    while (p.bytes.size() < expected) {
        char chunk[128];
        const std::size_t want = std::min(sizeof chunk, expected - p.bytes.size());
        const ssize_t n = ::recv(p.fd, chunk, want, MSG_DONTWAIT);
        if (n > 0) {
            p.bytes.insert(p.bytes.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop = true; // closed or failed before presenting the token
        return false;
    }
    if (p.bytes.size() >= kFrameHeaderSize) {
        char header[kFrameHeaderSize];
        std::memcpy(header, p.bytes.data(), kFrameHeaderSize);
        maskLocal(header, kFrameHeaderSize);
        if (readU32(header) != MsgClientHello || readU32(header + 4) != expected) {
            drop = true;
            return false;
        }
    }
    if (p.bytes.size() < expected)
        return false;
    std::vector<char> body(p.bytes.begin() + kFrameHeaderSize, p.bytes.end());
    maskLocal(body.data(), static_cast<unsigned>(body.size()), kFrameHeaderSize);
    const bool match = !m_token.empty() && sameBytes(body.data(), m_token.c_str(), expected - kFrameHeaderSize);
    wipeBytes(body.data(), body.size());
    wipeBytes(p.bytes.data(), p.bytes.size());
    drop = !match;
    return match;
}

int VoSvrSocket::initialize()
{
    for (;;) {
        if (shouldStop()) {
            net::closeFd(m_listen);
            writeToLog("Local server stopped before the application connected\n");
            return -1;
        }
        bool timeoutLogged = false;
        if (!bindListener())
            return -1;
        if (::listen(m_listen, 128) != 0) {
            const int err = errno;
            net::closeFd(m_listen);
            writeToLog("listen local address:%s, fail: %d.\n", m_host.c_str(), err);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        m_port.store(m_boundPort);

        bool restart = false;
        while (!restart) {
            if (shouldStop())
                break;
            std::vector<pollfd> fds;
            fds.push_back({m_listen, POLLIN, 0});
            for (const Pending &p : m_pending)
                fds.push_back({p.fd, POLLIN, 0});
            const int r = ::poll(fds.data(), fds.size(), 1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                writeToLog("failed select\n");
                std::this_thread::sleep_for(std::chrono::seconds(1));
                restart = true;
                break;
            }
            if (r == 0 && !timeoutLogged) {
                writeToLog("Local server select time out......\n");
                timeoutLogged = true;
            }

            // Connections that were waiting: did one present the token?
            const long long now = nowMs();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                Pending &p = m_pending[i - 1];
                bool drop = false;
                if (fds[i].revents != 0 && serviceHandshake(p, drop)) {
                    const int fd = p.fd;
                    p.fd = -1;
                    for (Pending &other : m_pending)
                        net::closeFd(other.fd);
                    m_pending.clear();
                    net::setNoDelay(fd);
                    {
                        std::lock_guard guard(m_sendLock);
                        m_client.store(fd);
                    }
                    m_connected.store(true);
                    // No second application is ever accepted.
                    net::closeFd(m_listen);
                    writeToLog("Local server init ok!\n");
                    return 0;
                }
                if (drop || now > p.deadlineMs) {
                    writeToLog("Local server: closed a connection that did not present the token\n");
                    net::closeFd(p.fd);
                }
            }
            std::erase_if(m_pending, [](const Pending &p) { return p.fd < 0; });

            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    writeToLog(m_listenV6 ? "failed accept 6\n" : "failed accept\n");
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    restart = true;
                    break;
                }
                if (m_pending.size() >= kMaxPending) {
                    net::closeFd(m_pending.front().fd);
                    m_pending.erase(m_pending.begin());
                }
                m_pending.push_back(
                    {fd, {}, nowMs() + std::max(kMinHelloTimeoutMs, TestSettings::scaledMs(kHelloTimeoutMs))});
            }
        }
        for (Pending &p : m_pending)
            net::closeFd(p.fd);
        m_pending.clear();
        if (!restart) {
            net::closeFd(m_listen);
            writeToLog("Local server stopped before the application connected\n");
            return -1;
        }
    }
}

int VoSvrSocket::recvMsg(int waitMs)
{
    checkDisconnect();
    const int c = m_client.load();
    if (c < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return 0;
    }
    const int ready = net::waitReadable(c, waitMs);
    if (ready < 0) {
        release();
        return -1;
    }
    if (ready == 0)
        return 0;

    char *buf = m_recvBuffer.data();
    // Frames carry secrets (the login frame holds the password): whatever this pass read is wiped on the
    // way out, so that no frame outlives its handling in the buffer, which later, shorter frames would
    // only partly overwrite.
    std::size_t used = kFrameHeaderSize;
    struct Wipe
    {
        char *buf;
        std::size_t &used;
        ~Wipe() { wipeBytes(buf, used); }
    } wipe{buf, used};
    net::IoResult io = net::recvAll(c, buf, kFrameHeaderSize, kFrameIdleMs);
    if (io != net::IoResult::Ok) {
        if (io != net::IoResult::Closed)
            writeToLog("Local server recv header failed: %d\n", static_cast<int>(io));
        release();
        return -1;
    }
    maskLocal(buf, kFrameHeaderSize);
    const uint32_t id = readU32(buf);
    const uint32_t total = readU32(buf + 4);
    if (total == 0)
        return 0;
    const uint32_t bodyLen = total - kFrameHeaderSize; // below 8 wraps to a huge value
    if (bodyLen > kMaxBody) {
        // The body cannot be skipped safely: whatever follows would be read as headers.
        writeToLog("Local server recv wrong packet length: %d\n", static_cast<int>(bodyLen));
        release();
        return -1;
    }
    char *body = buf + kFrameHeaderSize;
    used += bodyLen;
    if (bodyLen > 0) {
        io = net::recvAll(c, body, bodyLen, kFrameIdleMs);
        if (io != net::IoResult::Ok) {
            writeToLog("Local server recv body failed: %d\n", static_cast<int>(io));
            release();
            return -1;
        }
        if (bodyLen <= kMaxMaskedBody)
            maskLocal(body, bodyLen, kFrameHeaderSize);
    }
    if (m_processor)
        m_processor->procMsg(static_cast<VOMessage>(id), bodyLen ? body : nullptr, static_cast<int>(bodyLen));
    return 0;
}

void VoSvrSocket::sendMsg(VOMessage id, const char *body, int length)
{
    if (length < 0 || (length > 0 && body == nullptr))
        return;
    if (static_cast<unsigned>(length) > kMaxBody) {
        writeToLog("sendMsg(%u) refused: body of %d bytes\n", static_cast<unsigned>(id), length);
        return;
    }
    std::lock_guard guard(m_sendLock);
    const int c = m_client.load();
    if (c < 0)
        return;

    char header[kFrameHeaderSize];
    const uint32_t total = static_cast<uint32_t>(length) + kFrameHeaderSize;
    const uint32_t rawId = id;
    std::memcpy(header, &rawId, 4);
    std::memcpy(header + 4, &total, 4);

    // The application reads at its own pace: its receive thread may be kept off the processors for
    // seconds on a loaded machine, or be busy with a large message. A full channel is waited on for as long
    // as the application keeps its end open and the engine is not stopping, so that nothing it was sent is
    // lost and the channel is not ended under it.
    std::size_t moved = 0;
    const auto sendWhileOpen = [&](const char *data, std::size_t size) {
        std::size_t done = 0;
        net::IoResult result;
        do {
            std::size_t step = 0;
            result = net::sendAll(c, data + done, size - done, kSendStopCheckMs, &step);
            done += step;
        } while (result == net::IoResult::Timeout && !shouldStop());
        moved += done;
        return result;
    };
    net::IoResult io;
    if (static_cast<unsigned>(length) <= kMaxMaskedBody) {
        char frame[kFrameHeaderSize + kMaxMaskedBody];
        std::memcpy(frame, header, kFrameHeaderSize);
        if (length > 0)
            std::memcpy(frame + kFrameHeaderSize, body, static_cast<std::size_t>(length));
        maskLocal(frame, total);
        io = sendWhileOpen(frame, total);
    } else {
        maskLocal(header, kFrameHeaderSize);
        io = sendWhileOpen(header, kFrameHeaderSize);
        if (io == net::IoResult::Ok)
            io = sendWhileOpen(body, static_cast<std::size_t>(length));
    }
    if (io != net::IoResult::Ok) {
        writeToLog("sendMsg(%u) fail: %d\n", static_cast<unsigned>(id), errno);
        // Part of a frame went out: the stream can no longer be framed, so end the channel.
        if (moved > 0)
            ::shutdown(c, SHUT_RDWR);
    }
}

void VoSvrSocket::release()
{
    {
        std::lock_guard guard(m_sendLock);
        int c = m_client.exchange(-1);
        if (c >= 0) {
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
        m_connected.store(false);
    }
    net::closeFd(m_listen);
    for (Pending &p : m_pending)
        net::closeFd(p.fd);
    m_pending.clear();
}

void VoSvrSocket::disconnect()
{
    std::lock_guard guard(m_lock);
    m_disconnectRequest.store(true);
}

void VoSvrSocket::checkDisconnect()
{
    if (!m_disconnectRequest.load())
        return;
    std::lock_guard guard(m_lock);
    {
        std::lock_guard sendGuard(m_sendLock);
        int c = m_client.exchange(-1);
        if (c >= 0) {
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }
    m_disconnectRequest.store(false);
}

} // namespace UC
