/*
 * Keeps a socket to an audio service open and plays the AAC frames that arrive on it. The connect
 * thread dials and watches the heartbeats, the receive thread cuts the stream into packets,
 * answers pings and queues audio, and the decode thread takes AAC frames from the cache and feeds
 * the player. m_lock guards the socket, the destination and m_gen, a number raised at every open
 * and close so that work begun on an earlier connection can be recognised and discarded. m_cv
 * wakes the connect and receive threads, m_aacSem the decode thread. PCM packets are only queued
 * here.
 */
#include "ucaudio.h"

#include "audioplayer.h"
#include "misc.h"
#include "sdlaudiosink.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace UC {

using namespace audio;

namespace {

constexpr int kValidKeyMessage = 6;
constexpr int kRecvPollMs = 100;
// A blocked reply must not hold the socket lock for long (the peer stopped reading).
constexpr int kSendTimeoutMs = 1000;

// Repeats because send may accept only part of the data. MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE that would end the process. An expired send timeout also counts as
// failure, and part of the data may be out by then.
bool sendAll(int fd, const uint8_t *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int send_validkey(int sock, int key, const std::array<uint8_t, 8> &mask)
{
    uint8_t msg[12];
    writeLe32(msg, kValidKeyMessage);
    writeLe32(msg + 4, sizeof msg);
    writeLe32(msg + 8, static_cast<uint32_t>(key));
    // The 8-byte mask repeats over the 12 bytes, so bytes 8 to 11 use mask[0] to mask[3] again.
    for (size_t i = 0; i < sizeof msg; ++i)
        msg[i] ^= mask[i & 7];
    if (sock < 0 || !sendAll(sock, msg, sizeof msg)) {
        writeToLog("send_validkey fail: %d\n", errno);
        return -1;
    }
    return 0;
}

// Ties each packet to the generation of the connection it was read from, so that handlePacket can
// tell a late packet from one of the current connection.
class AudioService::PacketHandler final : public AudioPacketAssembler::Handler
{
public:
    PacketHandler(AudioService &service, uint64_t gen) : m_service(service), m_gen(gen) {}
    void onPacket(const uint8_t *packet, uint32_t len) override { m_service.handlePacket(m_gen, packet, len); }

private:
    AudioService &m_service;
    uint64_t m_gen;
};

AudioService::AudioService(AudioServiceOptions options)
    : m_options(options),
      m_heartbeatTimeout(options.heartbeatTimeoutSeconds > 0
                             ? options.heartbeatTimeoutSeconds
                             : kHeartbeatTimeoutSeconds * TestSettings::timeoutScale()),
      m_clock(options.clock != nullptr ? options.clock : &steadyAudioClock())
{
    if (m_options.connectPollMs <= 0)
        m_options.connectPollMs = kAudioConnectPollMs;
}

// The threads use this object's members, and destroying a joinable std::thread terminates the
// process, so they must be joined first.
AudioService::~AudioService() { stop(); }

double AudioService::now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_epoch).count();
}

// The caller holds m_lock. Must run before m_host and m_port change, since the message names the
// destination that failed.
void AudioService::endFailureRunLocked(const char *outcome)
{
    if (m_failedAttempts > 0)
        writeToLog("audio: %d failed connection attempts to %s:%d, %s\n", m_failedAttempts, m_host.c_str(), m_port,
                   outcome);
    m_failedAttempts = 0;
}

int AudioService::start()
{
    // Set before anything is built, because the failure paths below call stop(), which does
    // nothing unless m_started is true.
    if (m_started.exchange(true))
        return -1;
    // An earlier stop() or disconnect() may have left these flags set.
    m_exit = false;
    m_codecMustExit = false;
    m_sink = m_options.sink;
    if (m_sink == nullptr) {
        m_ownSink = std::make_unique<SdlAudioSink>();
        m_sink = m_ownSink.get();
    }
    // The caches exist before the first thread starts and go away after the last is joined, so the
    // threads can use the pointers without a lock.
    m_aacCache = uc_block_create(kAacCacheBytes);
    m_pcmCache = uc_pcm_cache_create(kPcmCacheBytes);
    if (m_aacCache == nullptr || m_pcmCache == nullptr) {
        writeToLog("audio: cannot create the audio caches\n");
        stop();
        return -1;
    }
    try {
        m_decodeThread = std::thread(&AudioService::decodeThread, this);
        m_connectThread = std::thread(&AudioService::connectThread, this);
        m_receiveThread = std::thread(&AudioService::receiveThread, this);
    } catch (const std::system_error &e) {
        writeToLog("audio: cannot start a thread: %s\n", e.what());
        // Some threads may already be running; stop() joins just those that are joinable.
        stop();
        return -1;
    }
    return 0;
}

void AudioService::stop()
{
    if (!m_started.load())
        return;
    {
        std::lock_guard guard(m_lock);
        // Set under m_lock, so a thread that has just checked the flag under the lock cannot miss
        // the notification on its way into the wait.
        m_exit = true;
        m_serviceConnected = false;
        closeLocked(false);
        endFailureRunLocked("the service stops");
    }
    m_cv.notify_all();
    m_aacSem.release();
    for (std::thread *t : {&m_decodeThread, &m_connectThread, &m_receiveThread})
        if (t->joinable())
            t->join();
    uc_block_destroy(m_aacCache);
    m_aacCache = nullptr;
    uc_pcm_cache_destroy(m_pcmCache);
    m_pcmCache = nullptr;
    // Uses up leftover permits, which would otherwise wake the next run's decode thread for
    // nothing.
    while (m_aacSem.try_acquire()) {
    }
    m_outputOpen.logFailures();
    m_outputOpen = OutputOpenState();
    // The decode thread has dropped its player by now, so nothing plays into the sink any more.
    m_ownSink.reset();
    m_sink = nullptr;
    m_started = false;
}

void AudioService::connect(const std::string &host, int port, int validKey)
{
    {
        std::lock_guard guard(m_lock);
        // The same destination keeps its open channel; a changed key alone takes effect at the
        // next dial.
        if (host != m_host || port != m_port) {
            closeLocked(true);
            endFailureRunLocked("the service moved"); // a new destination is tried at once
        }
        m_host = host;
        m_port = port;
        m_validKey = validKey;
        m_serviceConnected = true;
    }
    m_cv.notify_all();
}

void AudioService::disconnect()
{
    {
        std::lock_guard guard(m_lock);
        m_serviceConnected = false;
        closeLocked(true);
        endFailureRunLocked("the service ended");
    }
    // Set here as well because closeLocked returns early when no socket is open, and the player
    // must go in that case too.
    m_codecMustExit = true;
    m_cv.notify_all();
    m_aacSem.release(); // let the decode thread drop its player now
}

bool AudioService::isConnected() const
{
    std::lock_guard guard(m_lock);
    return m_fd >= 0;
}

AudioServiceStats AudioService::stats() const
{
    // The counters are read one after another without m_lock, so they need not all stem from the
    // same instant.
    AudioServiceStats s;
    s.connects = m_counters.connects;
    s.connectFailures = m_counters.connectFailures;
    s.closes = m_counters.closes;
    s.heartbeatTimeouts = m_counters.heartbeatTimeouts;
    s.packets = m_counters.packets;
    s.aacQueued = m_counters.aacQueued;
    s.aacRejected = m_counters.aacRejected;
    s.pcmQueued = m_counters.pcmQueued;
    s.pings = m_counters.pings;
    s.heartbeats = m_counters.heartbeats;
    s.framesPlayed = m_counters.framesPlayed;
    s.framesNotPlayed = m_counters.framesNotPlayed;
    s.framesDroppedLate = m_counters.framesDroppedLate;
    s.skippedBytes = m_counters.skippedBytes;
    return s;
}

// The caller holds m_lock. With notify the decode thread is also told to drop its player; a
// heartbeat timeout passes false and keeps it. Calling it with no open socket does nothing, so a
// close is counted once.
void AudioService::closeLocked(bool notify)
{
    if (m_fd < 0)
        return;
    // shutdown first: it wakes the receive thread's poll on this socket.
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    // From here on, packets and replies that carry the old number no longer match.
    ++m_gen;
    m_lastHeartbeat = 0;
    ++m_counters.closes;
    if (notify)
        m_codecMustExit = true;
    m_cv.notify_all(); // the connect thread dials again at once
}

// Holds m_lock for the whole send, so the socket cannot be closed or replaced halfway. The
// generation check keeps a reply off a newer connection.
bool AudioService::sendOn(uint64_t gen, const uint8_t *data, size_t len)
{
    std::lock_guard guard(m_lock);
    if (m_fd < 0 || gen != m_gen)
        return false;
    return sendAll(m_fd, data, len);
}

// Connect thread: dials the service while it is assigned and the channel is down, and drops a
// channel whose heartbeats stopped.
void AudioService::connectThread()
{
    nameThisThread("qv-audio-conn");
    std::unique_lock lock(m_lock);
    while (!m_exit) {
        // A channel that is up has nothing to watch before its heartbeat's deadline (a close wakes this thread to
        // dial again at once); one that is down is dialled at every turn.
        auto wait = std::chrono::milliseconds(m_options.connectPollMs);
        if (m_fd >= 0) {
            // With a timeout of 30 s, a last heartbeat at 100 s and now at 110 s, 20 s are left
            // and the wait is 20001 ms. The extra millisecond makes up for the truncation, so the
            // thread wakes past the deadline. Before the first heartbeat it waits one full
            // timeout.
            const double left = m_lastHeartbeat > 0 ? m_lastHeartbeat + m_heartbeatTimeout - now() : m_heartbeatTimeout;
            wait = std::max(wait, std::chrono::milliseconds(static_cast<long long>(left * 1000.0) + 1));
        }
        // There is no predicate: any wake-up, spurious ones included, just runs the checks below
        // again.
        m_cv.wait_for(lock, wait);
        if (m_exit)
            break;
        if (m_fd >= 0) {
            // 0 means no heartbeat has come on this connection; the timeout applies from the first
            // one on.
            if (m_lastHeartbeat > 0 && now() - m_lastHeartbeat > m_heartbeatTimeout) {
                writeToLog("audio: no heartbeat for %.1fs, closing the channel\n", now() - m_lastHeartbeat);
                ++m_counters.heartbeatTimeouts;
                closeLocked(false);
            }
            continue;
        }
        if (!m_serviceConnected || m_host.size() <= 2 || m_port <= 0)
            continue;
        // Copies, because connect() may change the destination while the lock is released; they
        // are compared with the members after the dial.
        const std::string host = m_host;
        const int port = m_port;
        const int key = m_validKey;
        const uint64_t gen = m_gen;
        // Connecting can take seconds; disconnect() and stop() must not wait for it.
        lock.unlock();
        int fd = -1;
        // The key goes out before the socket is stored in m_fd, so no other thread can send
        // anything ahead of it.
        if (fast_connect(fd, host.c_str(), port, true, &m_exit) == 0
            && send_validkey(fd, key, m_options.keyMask) != 0) {
            ::close(fd);
            fd = -1;
        }
        lock.lock();
        if (fd < 0) {
            // Counted only if this destination is still wanted; a dial overtaken by stop() or a
            // move is no failure of the service.
            if (!m_exit && m_serviceConnected && gen == m_gen && host == m_host && port == m_port) {
                // A channel that stays down is dialled again at the next turn, and logged once per run of
                // failures.
                ++m_counters.connectFailures;
                if (++m_failedAttempts == 1)
                    writeToLog("audio: cannot connect to %s:%d, retrying every %d ms\n", host.c_str(), port,
                               m_options.connectPollMs);
            }
            continue;
        }
        // The new socket is not in m_fd yet, so closeLocked could not have closed it and this
        // thread has to.
        if (m_exit || !m_serviceConnected || gen != m_gen || m_fd >= 0 || host != m_host || port != m_port) {
            ::close(fd); // the service went away meanwhile
            continue;
        }
        // 1000 ms splits into 1 s and 0 µs. It limits how long a single send can block while
        // m_lock is held.
        timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        m_fd = fd;
        // Tells the receive thread to clear its assembler before reading from this socket.
        ++m_gen;
        m_lastHeartbeat = 0;
        endFailureRunLocked("connected now"); // told before the connection counts, for whoever waits on the count
        ++m_counters.connects;
        writeToLog("audio: channel connected to %s:%d\n", host.c_str(), port);
        // Wakes the receive thread, which waits on m_cv while there is no socket.
        m_cv.notify_all();
    }
}

// Receive thread: reads whatever the channel delivers and cuts it into packets.
void AudioService::receiveThread()
{
    nameThisThread("qv-audio-recv");
    std::vector<uint8_t> buffer(kAudioRecvBufferBytes);
    auto assembler = std::make_unique<AudioPacketAssembler>();
    uint64_t assemblerGen = 0;
    while (!m_exit) {
        int fd;
        uint64_t gen;
        {
            std::unique_lock lock(m_lock);
            if (m_fd < 0)
                m_cv.wait_for(lock, std::chrono::milliseconds(kRecvPollMs));
            fd = m_fd;
            gen = m_gen;
        }
        if (fd < 0)
            continue;
        if (gen != assemblerGen) {
            // A new connection: nothing held from the old one belongs to it.
            assembler->reset();
            assemblerGen = gen;
        }
        pollfd p{fd, POLLIN, 0};
        // Polls without m_lock, so that connect(), disconnect() and stop() need not wait for it.
        // The 100 ms limit lets the loop notice m_exit and a new connection.
        if (::poll(&p, 1, kRecvPollMs) <= 0)
            continue;
        ssize_t n;
        int err = 0;
        {
            std::lock_guard guard(m_lock);
            // The socket may have been closed during the poll and its number reused by another
            // descriptor. An unchanged generation, checked under the lock, shows that fd is still
            // this connection.
            if (gen != m_gen)
                continue;
            n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // Saved at once, since later calls may overwrite errno.
            err = errno;
            if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))
                continue;
            // 0 means the peer closed in an orderly way; it ends the connection just as an error
            // does.
            if (n <= 0) {
                writeToLog("[%d]recv:%d, errno:%d\n", m_port, static_cast<int>(n), n < 0 ? err : 0);
                closeLocked(true);
                // Wakes the decode thread, which then sees m_codecMustExit and drops its player
                // without waiting out its 100 ms.
                m_aacSem.release();
                continue;
            }
        }
        const uint64_t skippedBefore = assembler->skippedBytes();
        PacketHandler handler(*this, gen);
        // Runs without m_lock held here; handlePacket takes it itself for heartbeats and replies.
        assembler->feed(buffer.data(), static_cast<size_t>(n), handler);
        m_counters.skippedBytes += assembler->skippedBytes() - skippedBefore;
    }
}

// Receive thread.
void AudioService::handlePacket(uint64_t gen, const uint8_t *packet, uint32_t len)
{
    ++m_counters.packets;
    const uint32_t command = readLe32(packet + kCommandOffset);
    const uint8_t *payload = packet + kHeaderSize;
    // Relies on the assembler passing at least kHeaderSize bytes; with fewer the unsigned
    // subtraction would wrap.
    const uint32_t payloadLen = len - kHeaderSize;
    switch (command) {
    case kCmdAac:
        if (!isValidAdtsFrame(payload, payloadLen)) {
            // Logs the 1st, 101st, 201st and so on, so a stream of bad payloads does not flood the
            // log.
            if (++m_counters.aacRejected % 100 == 1)
                writeToLog("audio: AAC payload of %u bytes is not one ADTS frame, skipped\n", payloadLen);
            return;
        }
        if (gen != m_jitterGen) {
            m_jitter.reset(); // a new connection: its own lateness
            m_jitterGen = gen;
        }
        // Pairs the arrival time with the frame's playing time; the resulting target goes to the
        // decode thread through m_playoutTarget. m_jitter itself is used by this thread alone and
        // needs no lock.
        m_jitter.arrived(m_clock->now(), adtsFrameSeconds(payload));
        m_playoutTarget = AudioPlayout::target(m_jitter.seconds());
        if (uc_block_pushback(m_aacCache, payload, payloadLen) != 0) {
            writeToLog("call uc_block_pushback failed. uLenAACData:%d\n", static_cast<int>(payloadLen));
            return;
        }
        ++m_counters.aacQueued;
        // The decode thread takes a permit only when it finds the cache empty, so permits can
        // outnumber frames; a spare one merely makes it look again.
        m_aacSem.release();
        return;
    case kCmdStartRecord:
        writeToLog("start record...\n");
        return;
    case kCmdStopRecord:
        writeToLog("stop record\n");
        return;
    case kCmdPing:
    case kCmdHeartbeat: {
        const bool heartbeat = command == kCmdHeartbeat;
        if (heartbeat) {
            std::lock_guard guard(m_lock);
            // A heartbeat read from an old connection must not extend the life of the new one.
            if (gen == m_gen)
                m_lastHeartbeat = now();
            ++m_counters.heartbeats;
        } else {
            ++m_counters.pings;
        }
        // The reply is the packet itself with another start flag and command; payload and length
        // stay as received.
        std::vector<uint8_t> reply(packet, packet + len);
        reply[0] = kReplyStartFlag;
        writeLe32(reply.data() + kCommandOffset, heartbeat ? kCmdHeartbeatReply : kCmdPingReply);
        if (!sendOn(gen, reply.data(), reply.size()))
            writeToLog("audio: reply to command %u not sent: %d\n", command, errno);
        return;
    }
    case kCmdPcm:
        if (uc_pcm_cache_pushback(m_pcmCache, payload, payloadLen) != 0) {
            writeToLog("error: uc_pcm_cache_pushback failed. uLenPCM:%d\n", static_cast<int>(payloadLen));
            return;
        }
        ++m_counters.pcmQueued;
        return;
    default:
        writeToLog("[audio]:%d\n", static_cast<int>(command));
        return;
    }
}

// Decode thread: takes frames out of the AAC cache one by one and plays them while the service
// is assigned, faster or slower as the playout's level stands against its target; after a long stall
// it drops the oldest of them (dropLateFrames).
void AudioService::decodeThread()
{
    nameThisThread("qv-audio-dec");
    std::unique_ptr<AudioPlayer> player;
    std::vector<uint8_t> frame(UCAUDIO_BUFRECVDATA);
    while (!m_exit) {
        // The exchange consumes the request, so one request drops one player. Only this thread
        // touches the player, which is why others ask through a flag.
        if (m_codecMustExit.exchange(false))
            player.reset();
        const uint32_t size = uc_block_get1stblock_size(m_aacCache);
        if (size == 0) {
            m_aacSem.try_acquire_for(std::chrono::milliseconds(100));
            continue;
        }
        if (size > UCAUDIO_BUFRECVDATA) {
            writeToLog("error: uLenBlockAAC(%d) > UCAUDIO_BUFRECVDATA(%d)\n", static_cast<int>(size),
                       static_cast<int>(UCAUDIO_BUFRECVDATA));
            // A block larger than the buffer could not be popped and would stay at the front,
            // holding up everything behind it.
            uc_block_reset(m_aacCache);
            continue;
        }
        const uint32_t waiting = uc_block_get_count(m_aacCache);
        // After a drop the oldest block is a different one, so size and waiting must be read
        // again.
        if (player && dropLateFrames(*player, waiting, frame))
            continue;
        // Size and pop take the cache's lock separately. In between, the receive thread may
        // overflow the ring and replace the oldest block, so a length other than the one read
        // means the cache changed.
        if (uc_block_pop1stblock(m_aacCache, frame.data(), static_cast<uint32_t>(frame.size())) != size) {
            uc_block_reset(m_aacCache);
            continue;
        }
        bool assigned;
        {
            std::lock_guard guard(m_lock);
            assigned = m_serviceConnected;
        }
        // The frame is already out of the cache, so an unassigned service drains its leftovers
        // instead of playing them on the next connection.
        if (!assigned)
            continue;
        if (!player)
            player = std::make_unique<AudioPlayer>(*m_sink, m_clock, &m_outputOpen);
        // waiting still includes the frame being played: with 5 counted, 4 remain behind it.
        if (player->playAudioData(frame.data(), size, waiting > 0 ? waiting - 1 : 0, m_playoutTarget.load()))
            ++m_counters.framesPlayed;
        else
            ++m_counters.framesNotPlayed;
    }
    // Must happen before the thread ends, because stop() releases the sink after the join.
    player.reset();
}

// Decode thread: a stall left more behind than playing faster catches up in good time (AudioPlayout): the oldest
// frames of the cache go unplayed, down to the target.
bool AudioService::dropLateFrames(AudioPlayer &player, uint32_t waiting, std::vector<uint8_t> &scratch)
{
    const double frameSeconds = player.frameSeconds();
    // Sound not yet heard, in seconds: 30 waiting frames of 20 ms plus 0.1 s queued in the player
    // make 0.7 s.
    const double level = waiting * frameSeconds + player.queuedSeconds();
    const double target = m_playoutTarget.load();
    const uint32_t due = AudioPlayout::framesToDrop(level, target, frameSeconds, waiting);
    if (due == 0)
        return false;
    uint32_t dropped = 0;
    // Can end before due is reached when the cache runs empty, so the count and the log use what
    // was really removed.
    while (dropped < due && uc_block_pop1stblock(m_aacCache, scratch.data(), static_cast<uint32_t>(scratch.size())) > 0)
        ++dropped;
    m_counters.framesDroppedLate += dropped;
    writeToLog("audio: the sound stood %.0f ms behind with a target of %.0f ms; %u frames dropped to catch up\n",
               level * 1000.0, target * 1000.0, dropped);
    return true;
}

} // namespace UC
