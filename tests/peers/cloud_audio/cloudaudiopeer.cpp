/*
 * Plays the server side of a cloud audio link on a loopback TCP port, for one client at a time.
 * The server thread owns the client socket: it checks a masked 12-byte key, then sends tone frames
 * in real time with heartbeats and pings, and collects the packets that come back. An encoder
 * thread keeps a short queue of frames ready for it. The other methods do not touch the socket;
 * they set flags or counters or fill an outbox, and where the change should act at once they write
 * to an eventfd that ends the server's poll. Tests watch the results through waitFor and replies.
 */
#include "cloudaudiopeer.h"

#include "toneencoder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace peer {

namespace {

constexpr uint32_t kCmdAac = 1;
constexpr uint32_t kCmdPing = 5;
constexpr uint32_t kCmdHeartbeat = 7;
constexpr uint32_t kCmdPcm = 11;
constexpr uint8_t kFiller = 0x11; // never a start byte

// Written byte by byte, so the result is little-endian whatever the host's byte order.
void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The steady clock keeps the schedules below unharmed when the system time is changed.
double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A bare prefix: start byte and a length, then filler.
std::vector<uint8_t> badPrefix(uint32_t len, size_t filler)
{
    std::vector<uint8_t> p(5 + filler, kFiller);
    p[0] = 0xBC;
    putLe32(p.data() + 1, len);
    return p;
}

} // namespace

// The header is 26 bytes: the start byte, the total length in bytes 1 to 4, a zero, the command in
// bytes 6 to 9, then 16 bytes running from 0x4A to 0x59. The length counts the header too, so an
// 8-byte payload gives 34. The payload's size is not checked, which lets sendBadLengths build
// packets that a client should refuse.
std::vector<uint8_t> buildAudioPacket(uint32_t command, const std::vector<uint8_t> &payload, uint8_t startByte)
{
    std::vector<uint8_t> p(26, 0);
    p[0] = startByte;
    putLe32(p.data() + 1, static_cast<uint32_t>(26 + payload.size()));
    putLe32(p.data() + 6, command);
    for (int i = 10; i < 26; ++i)
        p[i] = static_cast<uint8_t>(0x40 + i); // opaque header bytes, echoed unchanged
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

CloudAudioPeer::CloudAudioPeer(CloudAudioConfig config) : m_config(config), m_splitAt(config.splitAt) {}

// Joins the threads; destroying a std::thread that is still joinable would end the program.
CloudAudioPeer::~CloudAudioPeer() { stop(); }

// The socket is already listening when this returns, so a client may connect at once, before the
// server thread has reached its first poll. On failure no thread has been started.
bool CloudAudioPeer::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(m_config.port));
    socklen_t len = sizeof a;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listenFd, 8) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // Read back from the socket, because a configured port of 0 lets the system choose one.
    m_port = ntohs(a.sin_port);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Must be cleared before the threads start, since both loops end when it is set; this also
    // allows a start after a stop.
    m_stop = false;
    if (m_config.sendAudio)
        m_encoderThread = std::thread(&CloudAudioPeer::encoderThread, this);
    m_thread = std::thread(&CloudAudioPeer::serverThread, this);
    return true;
}

// Encoder thread.
void CloudAudioPeer::encoderThread()
{
    ToneEncoder encoder;
    if (!encoder.open(m_config.toneHz, m_config.sampleRate, m_config.channels))
        return;
    // The encoder lives on this thread's stack and is used by no other thread, so it needs no
    // lock.
    encoder.setSteps(m_config.toneStepHz, m_config.toneSteps);
    while (!m_stop) {
        {
            std::unique_lock lock(m_frameLock);
            // m_stop is part of the condition because a full queue with no client taking frames
            // would otherwise keep this thread asleep for good.
            m_frameRoom.wait(lock, [this] { return m_stop || m_ready.size() < kFramesAhead; });
            if (m_stop)
                return;
        }
        // Encoded without the lock, so takeFrame does not have to wait for the encoder. The queue
        // cannot outgrow its limit meanwhile, because this thread is the only one that adds to it.
        std::vector<uint8_t> frame = encoder.nextFrame();
        if (frame.empty())
            return;
        std::lock_guard lock(m_frameLock);
        m_ready.push_back(std::move(frame));
    }
}

// Does not wait for a frame: an empty result means that none is ready, and the server thread looks
// again on a later turn.
std::vector<uint8_t> CloudAudioPeer::takeFrame()
{
    std::vector<uint8_t> frame;
    {
        std::lock_guard lock(m_frameLock);
        if (m_ready.empty())
            return frame;
        frame = std::move(m_ready.front());
        m_ready.pop_front();
    }
    m_frameRoom.notify_one();
    return frame;
}

void CloudAudioPeer::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        const uint64_t one = 1;
        // Ends the poll at once; without it the server thread could sleep out its timeout first.
        [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_encoderThread.joinable()) {
        {
            // Taking the lock closes the gap between the encoder's check of the condition and its
            // going to sleep; a notify that fell into that gap would be lost.
            std::lock_guard lock(m_frameLock);
            m_stop = true;
        }
        m_frameRoom.notify_all();
        m_encoderThread.join();
    }
    // The descriptors are closed after the joins because the server thread uses both. Setting them
    // to -1 below makes a second stop do nothing.
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
}

void CloudAudioPeer::notifyChange()
{
    m_changed.notify_all();
}

void CloudAudioPeer::setSilent(bool silent) { m_silent = silent; }
void CloudAudioPeer::setSplitAt(int offset) { m_splitAt = offset; }
void CloudAudioPeer::setAudioPaused(bool paused) { m_audioPaused = paused; }

// Adds to the frames still to be sent, so calls add up. A burst goes out even while the tone is
// paused, but waits while audio is held.
void CloudAudioPeer::sendBurst(size_t frames)
{
    m_burst += frames;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

// The wake makes a release act at once: the frames that fell due meanwhile then go out back to
// back.
void CloudAudioPeer::setAudioHeld(bool held)
{
    m_audioHeld = held;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

// The bytes go out unchanged and in the order queued, even before the key has been accepted.
// Whatever is still queued when a new client connects is thrown away.
void CloudAudioPeer::sendRaw(const std::vector<uint8_t> &bytes)
{
    {
        std::lock_guard guard(m_lock);
        m_outbox.push_back(bytes);
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

void CloudAudioPeer::sendGarbage(size_t n)
{
    std::vector<uint8_t> g(n);
    for (size_t i = 0; i < n; ++i) {
        // The pattern reaches 0xBC at i = 157 (157 * 37 + 11 = 5820, which is 188 modulo 256) and
        // every 256 bytes after that. Those bytes are replaced, so the garbage holds no start
        // byte.
        g[i] = static_cast<uint8_t>(i * 37 + 11);
        if (g[i] == 0xBC)
            g[i] = kFiller;
    }
    sendRaw(g);
}

// The pieces are joined and sent as one block, so a reader has to find its way from one bad packet
// to the next. The filler holds no 0xBC that could be taken for a start.
void CloudAudioPeer::sendBadLengths()
{
    std::vector<uint8_t> all;
    auto add = [&all](const std::vector<uint8_t> &p) { all.insert(all.end(), p.begin(), p.end()); };
    add(badPrefix(20481, 40));      // longer than any packet
    add(badPrefix(25, 40));         // shorter than the header
    add(badPrefix(0, 8));
    add(badPrefix(0xFFFFFFFFu, 8)); // would wrap a signed length
    add(buildAudioPacket(kCmdAac, {}));                              // no payload
    add(buildAudioPacket(kCmdAac, std::vector<uint8_t>(5, 0xFF)));   // shorter than an ADTS header
    add(buildAudioPacket(kCmdAac, std::vector<uint8_t>(300, 0x22))); // no sync word
    {
        // A header whose frame length disagrees with the payload.
        std::vector<uint8_t> f = adtsHeader(48000, 2, 400);
        // The header announces 7 + 400 = 407 bytes but the payload ends at 200.
        f.resize(200, kFiller);
        add(buildAudioPacket(kCmdAac, f));
    }
    {
        // A well-formed frame longer than the player takes.
        std::vector<uint8_t> f = adtsHeader(48000, 2, 1100);
        // 7 header bytes and 1,100 of data are what the header announces, so size is the only
        // thing out of order.
        f.resize(1107, kFiller);
        add(buildAudioPacket(kCmdAac, f));
    }
    add(buildAudioPacket(kCmdPcm, std::vector<uint8_t>(6, 0)));    // not whole stereo frames
    add(buildAudioPacket(kCmdPcm, std::vector<uint8_t>(8196, 0))); // larger than a PCM block
    sendRaw(all);
}

// The flag shares a lock with the outbox, and the server thread takes both together. A drop wins:
// bytes taken in the same turn are not sent.
void CloudAudioPeer::dropClient()
{
    {
        std::lock_guard guard(m_lock);
        m_drop = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

// Returns a copy made under the lock, as the server thread may be adding packets.
std::vector<std::vector<uint8_t>> CloudAudioPeer::replies() const
{
    std::lock_guard guard(m_lock);
    return m_replies;
}

bool CloudAudioPeer::waitFor(const std::function<bool()> &pred, double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock lock(m_lock);
    while (true) {
        // The predicate runs without the lock because it may call replies(), which takes the same
        // one. It runs at least once, even with a wait of zero seconds.
        lock.unlock();
        const bool ok = pred();
        lock.lock();
        if (ok)
            return true;
        // The wait is cut to 20 ms at most, because changes are announced without holding the lock
        // and one may arrive while the predicate runs. At the deadline the predicate gets a last
        // try.
        if (m_changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return pred();
        }
    }
}

bool CloudAudioPeer::writeToClient(int fd, const std::vector<uint8_t> &bytes)
{
    auto sendAll = [fd](const uint8_t *p, size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would kill the process.
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            // A client that stops reading ends here as well: the send timeout set on accept makes
            // the call fail, and the caller closes the connection.
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    const int split = m_splitAt.load();
    // With a split of 3, a 34-byte packet leaves as 3 and 31 bytes. An offset at or beyond the end
    // sends the bytes whole.
    if (split > 0 && static_cast<size_t>(split) < bytes.size()) {
        if (!sendAll(bytes.data(), static_cast<size_t>(split)))
            return false;
        // The pause, with TCP_NODELAY set on the socket, lets the first part leave before the
        // second.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return sendAll(bytes.data() + split, bytes.size() - static_cast<size_t>(split));
    }
    return sendAll(bytes.data(), bytes.size());
}

// Server thread.
void CloudAudioPeer::onClientBytes(const uint8_t *data, size_t n)
{
    std::lock_guard guard(m_lock);
    m_inbuf.insert(m_inbuf.end(), data, data + n);
    size_t pos = 0;
    // Five bytes are the start byte and the length, the least needed to judge a packet.
    while (m_inbuf.size() - pos >= 5) {
        if (m_inbuf[pos] != 0xA8) {
            ++pos;
            continue;
        }
        const uint32_t len = getLe32(m_inbuf.data() + pos + 1);
        // A length out of range means that this was no real start. Moving on by one byte finds the
        // next, and an absurd length cannot leave the loop waiting for data that never comes.
        if (len < 26 || len > 20480) {
            ++pos;
            continue;
        }
        // The packet is incomplete; it stays in the buffer until more bytes arrive.
        if (m_inbuf.size() - pos < len)
            break;
        m_replies.emplace_back(m_inbuf.begin() + static_cast<long>(pos), m_inbuf.begin() + static_cast<long>(pos + len));
        pos += len;
    }
    m_inbuf.erase(m_inbuf.begin(), m_inbuf.begin() + static_cast<long>(pos));
}

void CloudAudioPeer::serverThread()
{
    int client = -1;
    std::vector<uint8_t> keyBuf;
    bool keySeen = false;
    // One frame holds 1,024 samples, so at 48,000 Hz the period is about 21.3 ms.
    const double framePeriod = 1024.0 / m_config.sampleRate;
    double nextFrame = 0, nextHeartbeat = 0, nextPing = 0;
    bool owing = false;      // frames held back are due: they go out back to back
    double encoderWait = 0;  // while owing, no frame before this (the encoder was not ready)
    uint32_t heartbeatCount = 0;

    auto closeClient = [&]() {
        if (client >= 0) {
            ::close(client);
            client = -1;
        }
        m_clientUp = false;
        notifyChange();
    };

    while (!m_stop) {
        int timeoutMs = 100;
        const double now = nowSeconds();
        if (client >= 0 && keySeen && !m_silent) {
            double next = now + 0.1;
            if (m_config.sendAudio && !m_audioPaused)
                next = std::min(next, std::max(nextFrame, encoderWait));
            if (m_burst > 0)
                next = std::min(next, now + 0.002);
            if (m_config.heartbeatInterval > 0)
                next = std::min(next, nextHeartbeat);
            if (m_config.pingInterval > 0)
                next = std::min(next, nextPing);
            // Cutting to whole milliseconds wakes the loop early rather than late; an early turn
            // finds nothing due and polls again.
            timeoutMs = std::max(0, static_cast<int>((next - now) * 1000.0));
        }
        pollfd fds[3] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {client, POLLIN, 0}};
        // Without a client the third entry is left out of the poll.
        const int nfds = client >= 0 ? 3 : 2;
        if (::poll(fds, static_cast<nfds_t>(nfds), timeoutMs) < 0 && errno != EINTR)
            break;
        if (m_stop)
            break;

        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                closeClient(); // a new client replaces the old one
                client = fd;
                int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                timeval tv{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                keyBuf.clear();
                keySeen = false;
                {
                    // A half-read packet, queued bytes or a drop meant for the old client must not
                    // reach the new one. The collected replies are kept across connections.
                    std::lock_guard guard(m_lock);
                    m_inbuf.clear();
                    m_outbox.clear();
                    m_drop = false;
                }
                ++m_connections;
                m_clientUp = true;
                notifyChange();
            }
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd, so several wakes become one turn; what to do is found in
            // the flags, not in the value read.
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &v, sizeof v);
        }
        if (client >= 0 && nfds == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                closeClient();
                continue;
            }
            size_t used = 0;
            if (!keySeen) {
                // The key may arrive in pieces, and bytes that follow it in the same read are
                // passed on as packets further down.
                while (keyBuf.size() < 12 && used < static_cast<size_t>(n))
                    keyBuf.push_back(buf[used++]);
                if (keyBuf.size() == 12) {
                    // The mask is 8 bytes long and starts over, so key bytes 8 to 11 use mask
                    // bytes 0 to 3.
                    for (size_t i = 0; i < 12; ++i)
                        keyBuf[i] ^= m_config.keyMask[i & 7];
                    if (getLe32(keyBuf.data()) == 6 && getLe32(keyBuf.data() + 4) == 12 &&
                        static_cast<int32_t>(getLe32(keyBuf.data() + 8)) == m_config.validKey) {
                        keySeen = true;
                        ++m_keysAccepted;
                        const double t = nowSeconds();
                        // The first frame and heartbeat are due at once, while the first ping
                        // waits one interval.
                        nextFrame = t;
                        owing = false;
                        nextHeartbeat = t;
                        nextPing = t + m_config.pingInterval;
                    } else {
                        ++m_keysRefused;
                        closeClient();
                        continue;
                    }
                    notifyChange();
                }
            }
            if (used < static_cast<size_t>(n)) {
                onClientBytes(buf + used, static_cast<size_t>(n) - used);
                notifyChange();
            }
        }
        if (client < 0)
            continue;

        std::vector<std::vector<uint8_t>> outbox;
        bool drop;
        {
            std::lock_guard guard(m_lock);
            // Swapped out so that the lock is not held during the writes, which may block.
            outbox.swap(m_outbox);
            drop = m_drop;
            m_drop = false;
        }
        if (drop) {
            closeClient();
            continue;
        }
        bool ok = true;
        for (const auto &bytes : outbox)
            ok = ok && writeToClient(client, bytes);
        if (!keySeen) {
            if (!ok)
                closeClient();
            continue;
        }

        const double t = nowSeconds();
        // Silence stops the tone, heartbeats and pings. Queued raw bytes have already gone out
        // above, and replies are still read.
        if (m_silent) {
            // Nothing is owed for the silent time: start afresh afterwards.
            nextFrame = t;
            owing = false;
            nextHeartbeat = t;
            nextPing = t + m_config.pingInterval;
            if (!ok)
                closeClient();
            continue;
        }
        if (m_config.heartbeatInterval > 0 && t >= nextHeartbeat && ok) {
            std::vector<uint8_t> payload(8);
            putLe32(payload.data(), ++heartbeatCount);
            putLe32(payload.data() + 4, 0xC0FFEEu);
            ok = writeToClient(client, buildAudioPacket(kCmdHeartbeat, payload));
            // Adding the interval to the due time keeps the rate steady. If that is still in the
            // past, the missed beats are skipped: due at 10 with interval 1 and now 12.5, the next
            // is 13.5.
            nextHeartbeat += m_config.heartbeatInterval;
            if (nextHeartbeat < t)
                nextHeartbeat = t + m_config.heartbeatInterval;
        }
        if (m_config.pingInterval > 0 && t >= nextPing && ok) {
            std::vector<uint8_t> payload(16);
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<uint8_t>(0xA0 + i);
            ok = writeToClient(client, buildAudioPacket(kCmdPing, payload));
            nextPing = t + m_config.pingInterval;
        }
        if (m_config.sendAudio && !m_audioPaused && m_audioHeld) {
            // The tone's schedule goes on while held; the frames that fall due are owed.
            if (t >= nextFrame) {
                // Counts the frames due so far, including the one due at nextFrame itself: 50 ms
                // late at 21.3 ms per frame gives 2 + 1 = 3. nextFrame is left alone, so the count
                // is worked out afresh on each turn.
                m_framesHeld = static_cast<uint64_t>((t - nextFrame) / framePeriod) + 1;
                owing = true;
            }
            notifyChange();
            if (!ok)
                closeClient();
            continue;
        }
        m_framesHeld = 0;
        while (ok && m_burst > 0) {
            const std::vector<uint8_t> frame = takeFrame();
            if (frame.empty())
                break; // the encoder is not ready yet: the next turn goes on
            ok = writeToClient(client, buildAudioPacket(kCmdAac, frame));
            ++m_framesSent;
            --m_burst;
            nextFrame = t; // the tone goes on from here in real time
        }
        if (m_audioPaused) {
            nextFrame = t;
            owing = false;
        } else if (m_config.sendAudio && ok) {
            // Real time: one frame per 1024 samples; after a stall, start again from now rather
            // than bursting the backlog.
            if (!owing && t - nextFrame > kMaxCatchUpFrames * framePeriod)
                nextFrame = t;
            // Sends what is due by the time taken at the start of this turn. Frames owed after a
            // hold skip the catch-up limit above, so all of them go out.
            while (ok && t >= nextFrame) {
                const std::vector<uint8_t> frame = takeFrame();
                if (frame.empty()) {
                    // The encoder is not ready yet: look again shortly (frames owed stay owed).
                    if (owing)
                        encoderWait = t + 0.002;
                    else
                        nextFrame = t + 0.002;
                    break;
                }
                ok = writeToClient(client, buildAudioPacket(kCmdAac, frame));
                ++m_framesSent;
                // Moved on by one period and not set to the current time, so small delays do not
                // add up to drift.
                nextFrame += framePeriod;
            }
            if (t < nextFrame)
                owing = false; // caught up: real time again
        }
        if (!ok)
            closeClient();
    }
    // Closed on the thread that owns it, so stop() has only the listening socket and the eventfd
    // left to close.
    closeClient();
}

} // namespace peer
