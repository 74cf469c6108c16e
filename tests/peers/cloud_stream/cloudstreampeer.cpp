/*
 * Plays the service side of a two-channel stream on two consecutive loopback ports. Each channel
 * has a listener thread that accepts one client at a time, demands the valid key as its first
 * message and records what follows, while other threads send packets and wait on the records.
 * Channel 0 carries cursor records and clock syncs, channel 1 video. m_lock guards the records and
 * connection state, and each state change there wakes the waiters through m_cv. A channel's
 * sendLock keeps its writes whole and its descriptor open during a write; where both locks are
 * needed, sendLock is taken first.
 */
#include "cloudstreampeer.h"

#include "peerio.h"

#include "streamproto.h"
#include "videosource.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

namespace {

// The video a peer without a source sends: one small key frame (parameter sets and an IDR
// picture), encoded once, that any H.264 decoder shows on its own.
const std::vector<uint8_t> &standInVideoUnit()
{
    // The result is kept for the life of the process, a failure included: if the source does not
    // open, the unit stays empty and pumpVideo() sends nothing in its place.
    static const std::vector<uint8_t> unit = [] {
        VideoSource source;
        VideoSourceOptions options;
        options.width = 64;
        options.height = 64;
        options.keyInterval = 1;
        return source.open(options) ? source.nextUnit() : std::vector<uint8_t>{};
    }();
    return unit;
}

// Writes the lowest `bytes` bytes of v, low byte first: 0x0102 over 2 bytes becomes 02 01.
void putLE(std::vector<uint8_t> &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Port 0 lets the kernel pick a free port, which portOf() then reads back. Returns -1 on failure,
// with no descriptor left open.
int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

uint32_t readU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// A body shorter than 4 bytes reads as 0, so a caller that must tell the two apart has to check
// the size as well.
int32_t ClientMessage::int32() const
{
    return body.size() >= 4 ? static_cast<int32_t>(readU32(body.data())) : 0;
}

std::pair<int, int> summedMotion(const std::vector<ClientMessage> &mouseReports)
{
    std::pair<int, int> sum{0, 0};
    for (const ClientMessage &report : mouseReports) {
        if (report.body.size() < 3)
            continue;
        // The movement bytes are signed: 0xFE counts as -2, not 254.
        sum.first += static_cast<int8_t>(report.body[1]);
        sum.second += static_cast<int8_t>(report.body[2]);
    }
    return sum;
}

bool hasPressAndRelease(const std::vector<ClientMessage> &mouseReports)
{
    bool down = false;
    for (const ClientMessage &report : mouseReports) {
        if (report.body.size() < 3)
            continue;
        // Order matters: a report with bit 0 clear counts as a release only after one with the bit
        // set.
        if (report.body[0] & 0x01)
            down = true;
        else if (down)
            return true;
    }
    return false;
}

CloudStreamPeer::CloudStreamPeer(int32_t validKey) : m_validKey(validKey) {}

CloudStreamPeer::~CloudStreamPeer() { stop(); }

bool CloudStreamPeer::start(int basePort)
{
    // 65535 is refused because the second channel needs the port above.
    if (basePort < 0 || basePort >= 65535 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // The service ports are base + 0 and base + 1: retry until two consecutive ports bind.
    for (int attempt = 0; attempt < (basePort != 0 ? 1 : 200); ++attempt) {
        const int a = listenOn(basePort);
        if (a < 0)
            continue;
        const int port = portOf(a);
        // The kernel may hand out the top port, which has no successor; the next attempt asks for
        // another.
        if (port <= 0 || port >= 65535) {
            ::close(a);
            continue;
        }
        const int b = listenOn(port + 1);
        if (b < 0) {
            ::close(a);
            continue;
        }
        m_ch[0].listenFd = a;
        m_ch[1].listenFd = b;
        m_basePort = port;
        break;
    }
    if (m_basePort == 0)
        return false;
    // The threads start only once both listening sockets are stored, since run() reads them
    // without a lock.
    for (int c = 0; c < 2; ++c)
        m_ch[c].thread = std::thread([this, c] { run(c); });
    return true;
}

void CloudStreamPeer::startKeepAlive(std::chrono::milliseconds period)
{
    // A running keep-alive has to be joined first: assigning to a joinable std::thread ends the
    // program.
    stopKeepAlive();
    m_keepAlive.store(true);
    m_keepAliveThread = std::thread([this, period] {
        // Failed sends are ignored, so the loop may be started before a client connects and
        // carries on across reconnects.
        while (m_keepAlive.load() && !m_stop.load()) {
            sendClockSync(0.0);
            pumpVideo(1);
            std::this_thread::sleep_for(period);
        }
    });
}

void CloudStreamPeer::stopKeepAlive()
{
    m_keepAlive.store(false);
    if (m_keepAliveThread.joinable())
        m_keepAliveThread.join();
}

void CloudStreamPeer::stop()
{
    // First, so that a write waiting for room (the keep-alive's too) gives up at once.
    const bool stopped = m_stop.exchange(true);
    // This runs on repeated calls too, so a keep-alive thread started after an earlier stop() is
    // still joined.
    stopKeepAlive();
    if (stopped)
        return;
    if (m_wake[1] >= 0) {
        const char b = 1;
        // One byte is enough for both listener threads, because run() leaves it in the pipe and
        // the read end stays readable.
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &b, 1);
    }
    for (auto &ch : m_ch) {
        // The join comes before the locks are taken: the listener thread needs both of them in
        // dropConnection() and could otherwise never finish.
        if (ch.thread.joinable())
            ch.thread.join();
        // A write waiting for room sees the stop and lets its lock go.
        std::lock_guard send(ch.sendLock);
        std::lock_guard guard(m_lock);
        if (ch.connFd >= 0)
            ::close(ch.connFd);
        if (ch.listenFd >= 0)
            ::close(ch.listenFd);
        ch.connFd = ch.listenFd = -1;
    }
    // The pipe is closed last, when no listener thread polls it any more.
    for (int &fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    m_cv.notify_all();
}

// ---- listener thread ----

void CloudStreamPeer::run(int c)
{
    Channel &ch = m_ch[c];
    while (!m_stop.load()) {
        // connFd is read here without m_lock: while this thread runs, it alone changes the field,
        // and stop() touches it only after the join.
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {ch.listenFd, POLLIN, 0}, {ch.connFd, POLLIN, 0}};
        const nfds_t count = ch.connFd >= 0 ? 3 : 2;
        const int r = ::poll(fds, count, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(ch.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // The connection is accepted and closed at once, so a refused client sees it open and
            // then end. A current client keeps its connection.
            if (fd >= 0 && m_refusing[c].load()) {
                ::close(fd);
            } else if (fd >= 0) {
                // Without TCP_NODELAY the kernel could merge small writes, which would defeat the
                // one-byte mode of sendRaw().
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // A new connection replaces the old one, as a reconnecting client expects.
                dropConnection(c);
                // The locks are taken only now because dropConnection() takes the same two itself.
                std::lock_guard send(ch.sendLock);
                std::lock_guard guard(m_lock);
                ch.connFd = fd;
                ch.authed = false;
                ch.inbuf.clear();
                ++ch.connections;
                m_cv.notify_all();
            }
        }
        if (count == 3 && fds[2].revents)
            onData(c);
    }
}

// Called on the listener thread. Waiting for sendLock means that the descriptor is not closed, and
// its number not reused, while sendRaw() is still writing to it. Buffered bytes go too, so half a
// message cannot run into the next client's first one.
void CloudStreamPeer::dropConnection(int c)
{
    Channel &ch = m_ch[c];
    std::lock_guard send(ch.sendLock);
    std::lock_guard guard(m_lock);
    if (ch.connFd >= 0)
        ::close(ch.connFd);
    ch.connFd = -1;
    ch.authed = false;
    ch.inbuf.clear();
    m_cv.notify_all();
}

void CloudStreamPeer::onData(int c)
{
    Channel &ch = m_ch[c];
    uint8_t buf[4096];
    const ssize_t n = ::recv(ch.connFd, buf, sizeof buf, 0);
    // Zero means that the client has closed its side; it is handled like a read error.
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        dropConnection(c);
        return;
    }
    bool drop = false;
    {
        std::lock_guard guard(m_lock);
        ch.inbuf.insert(ch.inbuf.end(), buf, buf + n);
        // One read may hold part of a message or several of them, so whole messages are taken off
        // the front until the rest is too short.
        for (;;) {
            if (ch.inbuf.size() < UC::kClientMessageHeader)
                break;
            // Only a copy of the header is unmasked. The message is unmasked from its first byte
            // once it is complete, so the buffered bytes must stay masked until then.
            uint8_t head[8];
            std::memcpy(head, ch.inbuf.data(), 8);
            UC::maskStream(head, 8);
            const uint32_t total = readU32(head + 4);
            // The length counts the header: a key message is 8 + 4 = 12 bytes. It is checked
            // before waiting for the rest, or a wild value would keep the loop waiting for bytes
            // that never come.
            if (total < UC::kClientMessageHeader || total > UC::kMaxClientMessage) {
                drop = true; // not a message of this protocol
                break;
            }
            if (ch.inbuf.size() < total)
                break;
            std::vector<uint8_t> msg(ch.inbuf.begin(), ch.inbuf.begin() + total);
            ch.inbuf.erase(ch.inbuf.begin(), ch.inbuf.begin() + total);
            UC::maskStream(msg.data(), msg.size());
            ClientMessage m;
            m.type = readU32(msg.data());
            m.body.assign(msg.begin() + 8, msg.end());
            if (!ch.authed) {
                // The first message must be the valid key.
                if (m.type == UC::UCMsgValidKey)
                    ch.keys.push_back(m.int32());
                if (m.type == UC::UCMsgValidKey && m.body.size() == 4 && m.int32() == m_validKey) {
                    ch.authed = true;
                    ++ch.authenticated;
                } else {
                    ++ch.refused;
                    drop = true;
                    break;
                }
            } else {
                ch.messages.push_back(std::move(m));
            }
        }
        m_cv.notify_all();
    }
    // The drop waits until m_lock is released, since dropConnection() takes sendLock first and
    // then m_lock.
    if (drop)
        dropConnection(c);
}

// ---- observations ----

#define PEER_LOCKED(expr)                                                                                              \
    std::lock_guard guard(m_lock);                                                                                     \
    return expr

// These getters return copies made under m_lock, so the result does not change while the caller
// looks at it.
int CloudStreamPeer::connections(int c) { PEER_LOCKED(m_ch[c].connections); }
int CloudStreamPeer::authenticated(int c) { PEER_LOCKED(m_ch[c].authenticated); }
int CloudStreamPeer::refused(int c) { PEER_LOCKED(m_ch[c].refused); }
std::vector<int32_t> CloudStreamPeer::keys(int c) { PEER_LOCKED(m_ch[c].keys); }
bool CloudStreamPeer::connected(int c) { PEER_LOCKED(m_ch[c].connFd >= 0 && m_ch[c].authed); }
std::vector<ClientMessage> CloudStreamPeer::messages(int c) { PEER_LOCKED(m_ch[c].messages); }

#undef PEER_LOCKED

std::vector<ClientMessage> CloudStreamPeer::messagesOfType(int c, uint32_t type)
{
    std::vector<ClientMessage> out;
    for (auto &m : messages(c))
        if (m.type == type)
            out.push_back(m);
    return out;
}

// The count covers all connections so far, but the current one must also be up and authenticated:
// a count of 2 waits for a reconnect to get through.
bool CloudStreamPeer::waitAuthenticated(int c, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    return m_cv.wait_for(guard, timeout,
                         [&] { return m_ch[c].authenticated >= count && m_ch[c].connFd >= 0 && m_ch[c].authed; });
}

bool CloudStreamPeer::waitRefused(int c, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    return m_cv.wait_for(guard, timeout, [&] { return m_ch[c].refused >= count; });
}

// Returns true at once if no client is connected, even if none ever was.
bool CloudStreamPeer::waitDisconnected(int c, std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    return m_cv.wait_for(guard, timeout, [&] { return m_ch[c].connFd < 0; });
}

// pred runs with m_lock held, so it must look only at the list it is given; calling an observer of
// this peer from it would deadlock.
bool CloudStreamPeer::waitFor(int c, const std::function<bool(const std::vector<ClientMessage> &)> &pred,
                              std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    return m_cv.wait_for(guard, timeout, [&] { return pred(m_ch[c].messages); });
}

// Counts what is recorded now, so clearMessages() or takeMessages() starts the count again.
bool CloudStreamPeer::waitCount(int c, uint32_t type, std::size_t count, std::chrono::milliseconds timeout)
{
    return waitFor(
        c,
        [&](const std::vector<ClientMessage> &ms) {
            std::size_t n = 0;
            for (const auto &m : ms)
                n += m.type == type;
            return n >= count;
        },
        timeout);
}

void CloudStreamPeer::clearMessages(int c)
{
    std::lock_guard guard(m_lock);
    m_ch[c].messages.clear();
}

// Reading and emptying under one lock means that no message can arrive in between and be lost.
std::vector<ClientMessage> CloudStreamPeer::takeMessages(int c)
{
    std::lock_guard guard(m_lock);
    return std::exchange(m_ch[c].messages, {});
}

// ---- packets ----

std::vector<uint8_t> CloudStreamPeer::rawHeader(uint8_t type, uint8_t subtype, int32_t bodyLen, uint32_t seq)
{
    std::vector<uint8_t> h;
    h.push_back(type);
    h.push_back(subtype);
    putLE(h, static_cast<uint32_t>(bodyLen), 4);
    putLE(h, seq, 4);
    putLE(h, 0, 8);
    putLE(h, 0, 8);
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(UC::kStartCode[i] ^ UC::XORKEY[i]));
    return h;
}

std::vector<uint8_t> CloudStreamPeer::packetBytes(uint8_t type, uint8_t subtype, uint32_t seq, double sendTime,
                                                  const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out;
    out.push_back(type);
    out.push_back(subtype);
    putLE(out, static_cast<uint32_t>(body.size()), 4);
    putLE(out, seq, 4);
    uint64_t t = 0;
    // The bit pattern of the double is sent, not its value as an integer: 1.5 goes out as six zero
    // bytes, then F8 3F.
    std::memcpy(&t, &sendTime, sizeof t);
    putLE(out, t, 8);
    putLE(out, 0, 8);
    std::vector<uint8_t> masked = body;
    // The header stays in the clear and at most the first kMaskedBodyBytes of the body are masked;
    // a longer body goes on unmasked.
    UC::maskStream(masked.data(), std::min<std::size_t>(masked.size(), UC::kMaskedBodyBytes));
    out.insert(out.end(), masked.begin(), masked.end());
    return out;
}

// The start code is added unmasked, as packetBytes() masks it together with the rest of the body.
std::vector<uint8_t> CloudStreamPeer::withMarker(const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> body(UC::kStartCode, UC::kStartCode + 4);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

std::vector<uint8_t> CloudStreamPeer::cursorRecord(uint16_t x, uint16_t y, uint16_t p, uint16_t q, uint8_t w,
                                                   uint8_t h, uint8_t flag, const std::vector<uint8_t> &picture)
{
    // Four 16-bit fields and three single bytes make 11 bytes before the picture, or 15 with the
    // start code.
    std::vector<uint8_t> r;
    putLE(r, x, 2);
    putLE(r, y, 2);
    putLE(r, p, 2);
    putLE(r, q, 2);
    r.push_back(w);
    r.push_back(h);
    r.push_back(flag);
    r.insert(r.end(), picture.begin(), picture.end());
    return withMarker(r);
}

bool CloudStreamPeer::sendRaw(int c, const std::vector<uint8_t> &bytes)
{
    Channel &ch = m_ch[c];
    // Held for the whole write, so that packets from different threads do not mix. m_lock is held
    // only to read the state, which lets the listener and the observers go on while a write waits
    // for room.
    std::lock_guard send(ch.sendLock);
    int fd = -1;
    {
        std::lock_guard guard(m_lock);
        if (!ch.authed)
            return false;
        fd = ch.connFd;
    }
    if (fd < 0)
        return false;
    // A client that takes nothing for a few seconds is given up: the listener thread sees the shut-down
    // socket and drops the connection.
    const auto write = [this, fd](const uint8_t *data, std::size_t len) {
        const SendResult sent = sendBounded(fd, data, len, &m_stop);
        // Shutting down rather than closing leaves the descriptor valid for the listener thread,
        // which may be polling it.
        if (sent == SendResult::Stalled)
            ::shutdown(fd, SHUT_RDWR);
        return sent == SendResult::Sent;
    };
    if (!m_oneByte.load())
        return write(bytes.data(), bytes.size());
    for (uint8_t b : bytes) {
        if (!write(&b, 1))
            return false;
        // Give the client a chance to read every byte on its own.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool CloudStreamPeer::sendPacket(int c, uint8_t type, uint8_t subtype, const std::vector<uint8_t> &body,
                                 double sendTime)
{
    return sendRaw(c, packetBytes(type, subtype, nextSeq(c), sendTime, body));
}

bool CloudStreamPeer::sendCursor(const std::vector<uint8_t> &record) { return sendPacket(0, 0, 0, record); }

bool CloudStreamPeer::sendClockSync(double serviceTime)
{
    // The time travels in the packet header; the body is just the start code and four zero bytes.
    return sendPacket(0, 0, UC::UCSubtypeClockSync, withMarker({0, 0, 0, 0}), serviceTime);
}

bool CloudStreamPeer::sendVideo(const std::vector<uint8_t> &accessUnit) { return sendPacket(1, 1, 0, accessUnit); }

void CloudStreamPeer::setVideoSource(VideoSource source)
{
    std::lock_guard guard(m_lock);
    m_videoSource = std::move(source);
}

int CloudStreamPeer::pumpVideo(int frames)
{
    VideoSource source;
    {
        std::lock_guard guard(m_lock);
        // The source is copied under the lock and called without it, so it may take its time. A
        // source set meanwhile is used from the next call on.
        source = m_videoSource;
    }
    int sent = 0;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> unit;
        if (source) {
            if (!source(unit))
                break;
        } else {
            unit = standInVideoUnit();
            if (unit.empty())
                break;
        }
        // The first failed send ends the run, so the result counts only units written in full;
        // with no client on channel 1 it is 0.
        if (!sendVideo(unit))
            break;
        ++sent;
    }
    return sent;
}

// Waits for a write in progress, then returns before the connection is actually dropped;
// waitDisconnected() tells when it is.
void CloudStreamPeer::closeConnection(int c)
{
    Channel &ch = m_ch[c];
    std::lock_guard send(ch.sendLock);
    std::lock_guard guard(m_lock);
    // The listener thread owns the descriptor; it sees the shut-down socket and closes it.
    if (ch.connFd >= 0)
        ::shutdown(ch.connFd, SHUT_RDWR);
}

} // namespace peer
