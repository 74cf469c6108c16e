/*
 * Runs one stream channel to the service over a TCP socket: a channel thread connects, sends the
 * key, receives and reconnects, while other threads take packets and send short messages. Received
 * bytes go from processRecv through processBytes, startPacket and finishPacket to bufferPacket,
 * which queues whole packets for getPacket; the consumer gives each one back with putBackPacket.
 * The packets come from a fixed pool, so one that is not given back is missing from it. While the
 * channel thread runs, it alone closes the socket; others shut it down or raise
 * m_disconnectRequested. Where locks nest, m_poolLock is taken before m_queueLock or m_socketLock.
 */
#include "ucnet.h"

#include "misc.h"
#include "netio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace UC {

namespace {

// 0xA0000 is 655,360 bytes, the most that one recv can return.
constexpr std::size_t kRecvBufferSize = 0xA0000;
// Measured from the last whole packet, not the last byte, so a connection that delivers bytes but
// no packets times out too.
constexpr double kHeartbeatSeconds = 5.0;
constexpr int kSendIdleMs = 1000;

// An H.264 start code followed by the header byte of an SPS (0x67 & 0x1F = 7) and, below, of a PPS
// (0x68 & 0x1F = 8).
const unsigned char kSps[5] = {0x00, 0x00, 0x00, 0x01, 0x67};
const unsigned char kPps[5] = {0x00, 0x00, 0x00, 0x01, 0x68};

int32_t readI32(const unsigned char *p)
{
    // Little-endian whatever the host's byte order, and p needs no alignment: 01 02 00 00 gives
    // 513. The casts come before the shifts because p[3] << 24 as an int could run into the sign
    // bit.
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
                 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

void putU32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

bool contains(const uint8_t *data, int len, const unsigned char *pattern, int plen)
{
    // A packet that has not held data yet has no buffer, hence the null test.
    if (data == nullptr || len < plen)
        return false;
    const uint8_t *end = data + len;
    return std::search(data, end, pattern, pattern + plen) != end;
}

// The channel threads ask for real-time scheduling; ordinary users may not have it, which is fine.
void trySetPriority(int type)
{
    sched_param p{};
    // Under SCHED_FIFO the higher value runs first: the video receive thread (type 1) goes ahead
    // of the input one (type 0), and both ahead of the rest.
    p.sched_priority = type == 0 ? 96 : type == 1 ? 98 : 90;
    static std::atomic<bool> logged{false};
    // The flag is shared by all channels, and exchange is reached only after a failure, so the
    // process logs this line at most once.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0 && !logged.exchange(true))
        writeToLog("stream channel: real-time priority not available, running at normal priority\n");
}

// The longest prefix of text that fits max bytes and ends on a UTF-8 character boundary.
std::size_t utf8Cut(const char *text, std::size_t len, std::size_t max)
{
    if (len <= max)
        return len;
    // text[max] may be read because len is greater than max here. With max 5 and the six bytes
    // "abcd" C3 A9, text[5] is a continuation byte, so cut moves to 4, where C3 stops it, and
    // "abcd" is kept.
    std::size_t cut = max;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace

// ---- UCPacket ----

UCPacket::UCPacket(UCPacketType type) : m_type(type), mBufferSize(cPacketLens[type]) {}

bool UCPacket::fill(const char *src, int len)
{
    // Keeps the length at or below mBufferSize - 1. A piece that does not fit is refused whole and
    // the packet stays as it was.
    if (len < 0 || len >= mBufferSize - mDataLen)
        return false;
    // Growth doubles so that many small pieces do not each copy the buffer: with capacity 1000,
    // 900 bytes held and 300 more to come, the new capacity is 2000, or mBufferSize - 1 if that is
    // less.
    if (mDataLen + len > m_capacity)
        reserve(std::max(mDataLen + len, std::min(m_capacity * 2, mBufferSize - 1)));
    std::memcpy(m_data.get() + mDataLen, src, static_cast<std::size_t>(len));
    mDataLen += len;
    // The zero bytes behind the data move along with each append. They always fit, because reserve
    // allocates kPaddingBytes beyond the capacity.
    std::memset(m_data.get() + mDataLen, 0, kPaddingBytes);
    return true;
}

void UCPacket::reserve(int len)
{
    len = std::clamp(len, 0, mBufferSize - 1);
    // A buffer never shrinks, so a packet that comes back from the pool mostly needs no new
    // allocation.
    if (m_data && len <= m_capacity)
        return;
    auto grown = std::make_unique<uint8_t[]>(static_cast<std::size_t>(len) + kPaddingBytes);
    if (m_data && mDataLen > 0)
        std::memcpy(grown.get(), m_data.get(), static_cast<std::size_t>(mDataLen));
    std::memset(grown.get() + mDataLen, 0, static_cast<std::size_t>(len - mDataLen) + kPaddingBytes);
    m_data = std::move(grown);
    m_capacity = len;
}

void UCPacket::encode()
{
    // Only the first kMaskedBodyBytes of the body are changed; a longer body keeps the rest as it
    // is.
    if (m_data)
        maskStream(m_data.get(), static_cast<std::size_t>(std::min(mDataLen, static_cast<int>(kMaskedBodyBytes))));
}

void UCPacket::encode(char *buf, int len)
{
    if (buf && len > 0)
        maskStream(reinterpret_cast<unsigned char *>(buf), static_cast<std::size_t>(len));
}

void UCPacket::encode(char *buf, int len, int start)
{
    if (buf && len > 0 && start >= 0)
        maskStream(reinterpret_cast<unsigned char *>(buf), static_cast<std::size_t>(len), static_cast<std::size_t>(start));
}

bool UCPacket::hasSPSPPS() const
{
    // Both must be in this same packet; one of them alone does not count.
    return contains(m_data.get(), mDataLen, kSps, 5) && contains(m_data.get(), mDataLen, kPps, 5);
}

void UCPacket::clear()
{
    // The buffer stays for the next use. The sequence and send times stay too, until startPacket
    // overwrites them.
    subtype = 0;
    mDataLen = 0;
}

double UCPacket::sendTime() const
{
    // Takes the first 8 of the 16 bytes in sendTimes. Copying them makes the read independent of
    // alignment.
    double t = 0.0;
    std::memcpy(&t, sendTimes, sizeof t);
    return t;
}

// ---- UCNet: construction ----

UCNet::UCNet(const UCNetConfig &config, StreamEnvironment &env)
    : m_env(env), m_type(config.type),
      m_poolSize(config.type >= 0 && config.type < kPacketTypeCount ? cInitPacketPoolNum[config.type] : 10),
      m_marker{static_cast<unsigned char>(kStartCode[0] ^ XORKEY[0]), static_cast<unsigned char>(kStartCode[1] ^ XORKEY[1]),
               static_cast<unsigned char>(kStartCode[2] ^ XORKEY[2]), static_cast<unsigned char>(kStartCode[3] ^ XORKEY[3])}
{
    // Each packet type gets m_poolSize packets, whatever the channel's own type is. m_all owns
    // them; the free lists and ready queues hold plain pointers, so a packet must be in one place
    // at a time.
    for (int t = 0; t < kPacketTypeCount; ++t) {
        for (int i = 0; i < m_poolSize; ++i) {
            m_all.push_back(std::make_unique<UCPacket>(static_cast<UCPacketType>(t)));
            m_free[t].push_back(m_all.back().get());
        }
    }
    m_lastPacketTime.store(m_env.now());
    if (config.startThread) {
        // Not zeroed: recv writes what it returns and nothing else is read, so only the pages a receive has
        // reached take memory (a few hundred kilobytes of the buffer are seldom filled at once).
        m_recvBuf = std::make_unique_for_overwrite<char[]>(kRecvBufferSize);
        m_thread = std::thread([this] { threadMain(); });
    }
}

UCNet::~UCNet()
{
    writeToLog("Net %d begin destroy...\n", m_type);
    stop();
    // The channel thread releases the socket itself before it ends; without a thread that is left
    // to the destructor.
    if (m_thread.joinable())
        m_thread.join();
    else
        release();
    writeToLog("Net %d has destroyed!\n", m_type);
}

void UCNet::stop()
{
    {
        // Set under the lock that sleepUnlessStopped waits with; otherwise the notification could
        // fall between its check of the flag and its sleep, and be missed.
        std::lock_guard guard(m_stopLock);
        m_stop.store(true);
    }
    m_stopCv.notify_all();
    {
        // A receive waiting on the socket ends now instead of at its time-out (a second): the engine's stop, and
        // with it a quit, does not wait for it. The channel thread still closes the descriptor itself.
        std::lock_guard guard(m_socketLock);
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
    }
    {
        // Empty on purpose: getPacket checks m_stop under this lock. Once it has been taken here,
        // a waiter has either seen the flag or is already asleep, so the notification below
        // reaches it.
        std::lock_guard guard(m_queueLock);
    }
    m_packetReady.notify_all();
}

bool UCNet::sleepUnlessStopped(int ms)
{
    std::unique_lock guard(m_stopLock);
    // True after the full wait, false as soon as a stop is set, also when it was set before the
    // call.
    return !m_stopCv.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

// ---- channel thread ----

void UCNet::threadMain()
{
    nameThisThread(m_type == 1 ? "qv-video-recv" : m_type == 0 ? "qv-input-recv" : "qv-channel");
    sleepUnlessStopped(TestSettings::scaledMs(200));
    trySetPriority(m_type);
    if (m_type == 0 || m_type == 1 || m_type == 3)
        uc_pthread_setaffinity(m_type == 0 ? 1u << 3 : m_type == 1 ? 1u << 1 : 1u << 0);
    if (!m_stop.load())
        initialize();
    while (!m_stop.load()) {
        // A silent connection is closed in steps: the request is raised here, checkDisconnect
        // closes the socket, and tick2 then finds no socket and reconnects if the service is still
        // wanted.
        if (m_connected.load() && m_env.now() - m_lastPacketTime.load() > kHeartbeatSeconds * TestSettings::timeoutScale()) {
            writeToLog("Type %d heartbeat timeout!\n", m_type);
            m_disconnectRequested.store(true);
            sleepUnlessStopped(TestSettings::scaledMs(100));
        }
        checkDisconnect();
        if (m_stop.load())
            break;
        tick2();
    }
    release();
    resetReceiveState();
    writeToLog("--- Type %d thread exit done! ---\n", m_type);
}

void UCNet::tick2()
{
    // This thread may read m_socket without the lock because it is the one that changes it. Other
    // threads must hold m_socketLock.
    if (m_socket < 0) {
        if (m_env.serviceConnected()) {
            writeToLog("begin reinit...\n");
            // The pause keeps a service that drops each connection at once from being called in a
            // tight loop.
            if (!sleepUnlessStopped(TestSettings::scaledMs(500)))
                return;
            release();
            initialize();
        } else {
            sleepUnlessStopped(10);
        }
        return;
    }
    // The receive waits by itself, up to the socket's receive time-out: no poll before it. Whatever else waits is
    // taken too before the consumer's turn here, on this thread: a consumer behind the stream finds the backlog
    // queued, and the queue's limits drop what it cannot hold (and ask for a key frame), as they do for a consumer
    // with a thread of its own.
    if (processRecv(0)) {
        // The limit gives the consumer its turn even when the stream never runs dry. A receive can
        // close the socket, so it is tested again each time.
        for (int more = 0; more < kBacklogReceives && m_socket >= 0 && processRecv(MSG_DONTWAIT); ++more) {
        }
    }
    serveConsumer();
}

void UCNet::serveConsumer()
{
    // Held for the whole serve call, so setConsumer on another thread waits for it to end. Once
    // setConsumer(nullptr) has returned, the old consumer is not called again.
    std::lock_guard guard(m_consumerLock);
    if (m_consumer != nullptr)
        m_consumer->serve();
}

void UCNet::setConsumer(PacketConsumer *consumer)
{
    std::lock_guard guard(m_consumerLock);
    m_consumer = consumer;
}

void UCNet::initialize()
{
    if (m_reconnectDisabled.load() || !m_env.serviceConnected()) {
        sleepUnlessStopped(100);
        return;
    }
    bool connected = false;
    while (!m_stop.load()) {
        if (ucconnect() == 0) {
            connected = true;
            break;
        }
        // A cancelled connect is reported as a failure below, whereas a service that is no longer
        // wanted just ends the attempt without a report.
        if (m_env.connectCancelled())
            break;
        if (m_reconnectDisabled.load() || !m_env.serviceConnected()) {
            sleepUnlessStopped(100);
            return;
        }
        m_lastPacketTime.store(m_env.now());
        release();
        sleepUnlessStopped(TestSettings::scaledMs(3000));
    }
    if (m_type == 0)
        m_env.resetClockOffset();
    if (!connected) {
        m_env.channelFailed();
        // Nothing here clears this flag again, so later calls of initialize return after their
        // short sleep and the failure is not reported over and over.
        m_reconnectDisabled.store(true);
        std::lock_guard guard(m_socketLock);
        closeSocketLocked();
        return;
    }
    m_lastPacketTime.store(m_env.now());
    if (m_type == 1) {
        // Device types without a case, 3 for example, keep -1 and send nothing.
        int level = -1;
        switch (m_env.deviceType()) {
        case 1:
        case 2: level = 3; break;
        case 4: level = 7; break;
        case 5: level = 4; break;
        case 6: level = 5; break;
        default: break;
        }
        if (level >= 0)
            sendCooldown(level);
    }
    writeToLog("------(%d) init ok!\n", m_type);
}

int UCNet::ucconnect()
{
    // Asked for again at each attempt, so a retry follows a service address that changed in the
    // meantime.
    const ServiceEndpoint ep = m_env.endpoint(m_type);
    if (ep.port <= 0 || ep.host.empty())
        return -1;
    int fd = -1;
    // fast_connect closes a socket it fails with, so a failed attempt leaves nothing open.
    if (fast_connect(fd, ep.host.c_str(), ep.port, false, &m_stop) != 0)
        return -1;
    // The channel thread's receive waits at most this long, so that the silence watch, a disconnect request and
    // a stop are seen at least once a second even when nothing arrives.
    const int waitMs = TestSettings::scaledMs(1000);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500,000 us, and 250
    // becomes 0 s and 250,000 us.
    const timeval receiveWait{waitMs / 1000, (waitMs % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveWait, sizeof receiveWait) != 0) {
        writeToLog("SO_RCVTIMEO ERR%d: setsockopt\n", errno);
        net::closeFd(fd);
        return -1;
    }
    const timeval tv{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        writeToLog("SO_SNDTIMEO ERR%d: setsockopt\n", errno);
        net::closeFd(fd);
        return -1;
    }
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        writeToLog("TCP_NODELAY %d: setsockopt\n", errno);
        net::closeFd(fd);
        return -1;
    }
    {
        std::lock_guard guard(m_socketLock);
        closeSocketLocked(); // never leak a socket this one replaces
        // Published only after its options are set, so no other thread sends on a half-prepared
        // socket.
        m_socket = fd;
    }
    // A new byte stream: nothing of a header or body of the old one carries over.
    resetHeaderState();
    // The key has to be the first message on the connection. m_connected is still false here,
    // which makes sendMessage refuse every other message until the key is out.
    if (!sendValidKey(ep.validKey)) {
        std::lock_guard guard(m_socketLock);
        closeSocketLocked();
        return -1;
    }
    m_connected.store(true);
    m_connects.fetch_add(1);
    m_env.channelConnected(m_type);
    return 0;
}

void UCNet::closeSocketLocked()
{
    // The caller holds m_socketLock. The exchange reports a connection as down at most once, and
    // an attempt that failed before it counted as connected not at all.
    if (m_connected.exchange(false))
        m_env.channelDown(m_type);
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
        net::closeFd(m_socket);
    }
}

void UCNet::release()
{
    {
        std::lock_guard guard(m_socketLock);
        closeSocketLocked();
    }
    if (m_type == 0)
        m_env.resetClockOffset();
}

void UCNet::disconnect() { m_disconnectRequested.store(true); }

void UCNet::checkDisconnect()
{
    if (!m_disconnectRequested.load())
        return;
    {
        std::lock_guard guard(m_socketLock);
        closeSocketLocked();
    }
    // A requested disconnect also drops the packets queued for the channel's own type, unlike a
    // close by the service, after which they can still be taken.
    resetReceiveState();
    m_disconnectRequested.store(false);
}

void UCNet::resetReceiveState()
{
    // The packets are collected under m_queueLock and returned after it is released. Taking
    // m_poolLock inside it would reverse the order used in getPacketFromPool and could deadlock.
    std::vector<UCPacket *> back;
    {
        std::lock_guard guard(m_queueLock);
        if (m_type >= 0 && m_type < kPacketTypeCount) {
            auto &q = m_ready[m_type];
            back.assign(q.begin(), q.end());
            q.clear();
        }
    }
    for (UCPacket *p : back)
        returnToPool(p);
    resetHeaderState();
}

void UCNet::resetHeaderState()
{
    // A half-received packet goes back to the pool here, or it would be lost to it. With none in
    // progress the pointer is null and returnToPool ignores it.
    returnToPool(m_current);
    m_current = nullptr;
    m_heldLen = 0;
    m_bodyRemaining = 0;
    m_discarding = false;
}

bool UCNet::processRecv(int flags)
{
    const ssize_t n = ::recv(m_socket, m_recvBuf.get(), kRecvBufferSize, flags);
    if (n <= 0) {
        // The receive time-out ends here with the socket still open. The caller gets false for
        // this as for a close, and tells them apart by m_socket.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (!m_stop.load())
            writeToLog("Type %d, source close, err: %d\n", m_type, n < 0 ? errno : 0);
        {
            std::lock_guard guard(m_socketLock);
            closeSocketLocked();
        }
        // Only the packet being received is lost; the queued ones are still served.
        resetHeaderState();
        return false;
    }
    m_env.channelWorking(m_type);
    noteReceiveRate(static_cast<std::size_t>(n));
    processBytes(m_recvBuf.get(), static_cast<std::size_t>(n));
    return true;
}

void UCNet::noteReceiveRate(std::size_t bytes)
{
    // Every 10 s: one line when the rate moved by more than a fifth since the rate last logged.
    m_statBytes += static_cast<long long>(bytes);
    const double t = m_env.now();
    const double seconds = t - m_statTime;
    if (seconds <= 10.0)
        return;
    const double rate = static_cast<double>(m_statBytes) / seconds / 1024.0;
    // The change is measured against the smaller of the two rates. From 100 KBps, 125 gives 0.25
    // and is logged; 115 gives 0.15 and is not, and 100 stays the reference, so a slow drift is
    // noticed in the end.
    if (m_prevKBps > 0 && std::fabs(rate - m_prevKBps) / std::max(0.1, std::min(m_prevKBps, rate)) > 0.2) {
        writeToLog("Recv speed: %f KBps, current recvlen: %d\n", rate, static_cast<int>(bytes));
        // Kept above zero, since a reference of 0 would fail the test above and end the logging.
        m_prevKBps = std::max(rate, 0.1);
    }
    m_statBytes = 0;
    m_statTime = t;
}

// ---- reassembly ----

bool UCNet::headerValid(const unsigned char *h, int32_t &bodyLen) const
{
    // The type is checked first because it indexes cPacketLens below.
    if (h[0] >= kPacketTypeCount || std::memcmp(h + kMarkerOffset, m_marker, 4) != 0)
        return false;
    bodyLen = readI32(h + 2);
    // The body (marker included) must hold the marker and fit below the packet buffer.
    return bodyLen >= 4 && bodyLen < cPacketLens[h[0]];
}

void UCNet::startPacket(const unsigned char *h, int32_t bodyLen)
{
    const auto type = static_cast<UCPacketType>(h[0]);
    // Gaps are judged without the top bit, while the packet keeps the number as received.
    const int32_t sn = readI32(h + 6) & 0x7FFFFFFF;
    if (m_type == 1) {
        if (sn != m_prevSN + 1) {
            const double t = m_env.now();
            // A bad network can lose many packets: one line a second is enough.
            if (m_lastLossLog < 0 || t - m_lastLossLog >= 1.0) {
                writeToLog("%d, lost: %d\n", sn, sn - m_prevSN);
                m_lastLossLog = t;
            }
        }
        m_prevSN = sn;
    }
    // The skipped bytes are reported together once a good header is found, not one line per byte.
    if (m_skipped > 0) {
        writeToLog("                Type %d, --- ! bad ! packet: skip %d bytes\n", m_type, m_skipped);
        m_skipped = 0;
    }
    m_current = getPacketFromPool(type);
    m_bodyRemaining = bodyLen;
    // Without a packet the body is still counted off in m_bodyRemaining, so that parsing resumes
    // exactly at the next header.
    m_discarding = m_current == nullptr;
    if (m_current) {
        // Sized once for the whole body, so the pieces that follow do not make it grow.
        m_current->reserve(bodyLen);
        m_current->subtype = h[1];
        m_current->sequence = readI32(h + 6);
        std::memcpy(m_current->sendTimes, h + 10, 16);
    }
}

void UCNet::noteSkipped(const unsigned char *h)
{
    // A header with a good type and marker but a length that cannot be right is refused here.
    if (h[0] < kPacketTypeCount && std::memcmp(h + kMarkerOffset, m_marker, 4) == 0)
        m_refusedHeaders.fetch_add(1);
    ++m_skipped;
    m_totalSkipped.fetch_add(1);
}

void UCNet::processBytes(const char *data, std::size_t len)
{
    // The stream may be cut anywhere. Body bytes are consumed first; otherwise a header is read in
    // place if this piece holds it whole, or gathered in m_held across calls. After a bad header
    // the search moves on by one byte.
    if (data == nullptr || len == 0)
        return;
    const char *p = data;
    std::size_t n = len;
    // How many of the held header bytes came from earlier pieces of the stream.
    std::size_t oldHeld = m_heldLen;
    for (;;) {
        if (m_bodyRemaining > 0) {
            if (n == 0)
                return;
            const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(m_bodyRemaining), n);
            if (m_current)
                m_current->fill(p, static_cast<int>(take)); // fits: the header's length was checked
            p += take;
            n -= take;
            m_bodyRemaining -= static_cast<int32_t>(take);
            if (m_bodyRemaining == 0)
                finishPacket();
            continue;
        }
        if (m_heldLen > 0 && oldHeld == 0) {
            // Every held byte lies in this piece, just before p: read them in place again.
            p -= m_heldLen;
            // Example: 3 bytes were held from before. After three refusals they are gone, m_held
            // has kStreamHeaderSize - 1 bytes, all from this piece, and stepping back by that many
            // puts p at the start of the piece.
            n += m_heldLen;
            m_heldLen = 0;
        }
        if (m_heldLen == 0) {
            if (n < kStreamHeaderSize) {
                // Too short for a header: the rest is kept for the next piece.
                std::memcpy(m_held, p, n);
                m_heldLen = n;
                return;
            }
            const auto *h = reinterpret_cast<const unsigned char *>(p);
            int32_t bodyLen = 0;
            if (headerValid(h, bodyLen)) {
                startPacket(h, bodyLen);
                p += kMarkerOffset; // the marker is the start of the body
                n -= kMarkerOffset;
            } else {
                noteSkipped(h);
                ++p;
                --n;
            }
            continue;
        }
        // A header split across pieces: complete the held bytes from this piece.
        const std::size_t take = std::min(kStreamHeaderSize - m_heldLen, n);
        std::memcpy(m_held + m_heldLen, p, take);
        m_heldLen += take;
        p += take;
        n -= take;
        if (m_heldLen < kStreamHeaderSize)
            return;
        int32_t bodyLen = 0;
        if (headerValid(m_held, bodyLen)) {
            startPacket(m_held, bodyLen);
            // The marker was gathered with the header but belongs to the body, so its 4 bytes are
            // put in from m_held. headerValid required at least 4, so the count below cannot go
            // negative.
            if (m_current)
                m_current->fill(reinterpret_cast<const char *>(m_held + kMarkerOffset), 4);
            m_bodyRemaining -= 4;
            m_heldLen = 0;
            oldHeld = 0;
            if (m_bodyRemaining == 0)
                finishPacket();
        } else {
            noteSkipped(m_held);
            // Drops only the first held byte, as a real header may begin at any of the others.
            // That byte is the oldest, hence the smaller oldHeld.
            std::memmove(m_held, m_held + 1, kStreamHeaderSize - 1);
            m_heldLen = kStreamHeaderSize - 1;
            --oldHeld;
        }
    }
}

void UCNet::finishPacket()
{
    UCPacket *packet = m_current;
    // Cleared before the packet is handed on; otherwise a later resetHeaderState would return it
    // to the pool a second time.
    m_current = nullptr;
    if (packet)
        bufferPacket(packet);
    else if (m_discarding)
        m_dropped.fetch_add(1);
    m_discarding = false;
}

void UCNet::returnToPool(UCPacket *packet)
{
    if (packet == nullptr)
        return;
    // Cleared before it enters the free list, while no other thread can pick it up.
    packet->clear();
    std::lock_guard guard(m_poolLock);
    m_free[packet->type()].push_back(packet);
}

UCPacket *UCNet::getPacketFromPool(UCPacketType type)
{
    std::lock_guard pool(m_poolLock);
    if (m_free[type].empty()) {
        writeToLog("=== type %d: net buffer full, drop buffered frame packet!\n", m_type);
        std::deque<UCPacket *> dropped;
        {
            std::lock_guard queue(m_queueLock);
            // The consumer's whole backlog of this type is given up to get packets back. The key
            // frame request below lets the picture start afresh after the gap.
            dropped.swap(m_ready[type]);
        }
        m_dropped.fetch_add(static_cast<long long>(dropped.size()));
        for (UCPacket *p : dropped) {
            p->clear();
            // Pushed directly because returnToPool would take m_poolLock, which is held here.
            m_free[type].push_back(p);
        }
        sendNeedSPSPPS();
        if (m_free[type].empty())
            return nullptr; // the consumers hold every packet: this body is dropped
    }
    UCPacket *p = m_free[type].front();
    m_free[type].pop_front();
    return p;
}

void UCNet::bufferPacket(UCPacket *packet)
{
    m_lastPacketTime.store(m_env.now());
    const UCPacketType type = packet->type();
    const int32_t sn = packet->sequence & 0x7FFFFFFF;
    std::size_t depth = 0;
    {
        std::lock_guard guard(m_queueLock);
        depth = m_ready[type].size();
    }
    // With a pool of 10, a packet that finds 9 queued is dropped, so the queue stops at 9 and one
    // is left to receive into. Only this thread adds to the queue, so the depth can only fall
    // between the check and the push.
    if (depth > static_cast<std::size_t>(m_poolSize - 2)) {
        // The consumer is too slow: drop the newest, acknowledge it and ask for a key frame.
        m_dropped.fetch_add(1);
        returnToPool(packet);
        sendRenderedPacketSN(sn);
        sendNeedSPSPPS();
        return;
    }
    packet->encode();
    // Goes straight to the environment on this thread and is neither queued nor acknowledged.
    if (packet->subtype == UCSubtypeServiceData) {
        m_env.dataFromService(packet->data(), packet->length());
        returnToPool(packet);
        return;
    }
    const bool clockSync = m_type == 0 && packet->subtype == UCSubtypeClockSync;
    // Read before the push: from then on the packet may be with a consumer, or already back in the
    // pool and refilled.
    const double sendTime = packet->sendTime();
    // The running total of drops, so a rise from one packet to the next tells the consumer that
    // something between them is missing.
    packet->lostBefore = m_dropped.load();
    {
        std::lock_guard guard(m_queueLock);
        m_ready[type].push_back(packet);
        depth = m_ready[type].size();
    }
    m_packetReady.notify_all();
    if (clockSync) {
        // Arrival by the engine's clock minus the service's send time: 12.50 - 10.25 gives 2.25,
        // with the transit time included.
        m_env.clockSample(m_env.now() - sendTime);
        return;
    }
    sendRenderedPacketSN(sn);
    if (m_type == 1 && depth >= 4) {
        m_depthStats += ", " + std::to_string(depth);
        if (m_depthStats.size() % 20 == 0)
            m_depthStats += "\n";
        // Deep queues are gathered and logged once in 21 events, to keep a slow consumer from
        // flooding the log.
        if (++m_depthEvents % 21 == 0) {
            writeToLog("%s\n", m_depthStats.c_str());
            m_depthStats.clear();
        }
    }
}

// ---- consumers ----

UCPacket *UCNet::getPacketNowait(UCPacketType type)
{
    if (type >= kPacketTypeCount)
        return nullptr;
    std::lock_guard guard(m_queueLock);
    if (m_ready[type].empty())
        return nullptr;
    // The caller now holds the packet and must give it back with putBackPacket.
    UCPacket *p = m_ready[type].front();
    m_ready[type].pop_front();
    return p;
}

UCPacket *UCNet::getPacket(UCPacketType type, int timeoutMs)
{
    if (type >= kPacketTypeCount)
        return nullptr;
    std::unique_lock guard(m_queueLock);
    m_packetReady.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_ready[type].empty() || m_stop.load() || m_interrupted[type]; });
    // An interrupt serves one call. One raised while nobody waits makes the next getPacket return
    // at once, and a packet already queued is still delivered, even after a stop.
    m_interrupted[type] = false;
    if (m_ready[type].empty())
        return nullptr;
    UCPacket *p = m_ready[type].front();
    m_ready[type].pop_front();
    return p;
}

void UCNet::interruptWait(UCPacketType type)
{
    if (type >= kPacketTypeCount)
        return;
    {
        std::lock_guard guard(m_queueLock);
        m_interrupted[type] = true;
    }
    // Wakes all waiters because the types share one condition variable; those of other types check
    // their own queue and sleep on.
    m_packetReady.notify_all();
}

void UCNet::putBackPacket(UCPacket *packet) { returnToPool(packet); }

int UCNet::freeCount(UCPacketType type)
{
    std::lock_guard guard(m_poolLock);
    return type < kPacketTypeCount ? static_cast<int>(m_free[type].size()) : 0;
}

int UCNet::readyCount(UCPacketType type)
{
    std::lock_guard guard(m_queueLock);
    return type < kPacketTypeCount ? static_cast<int>(m_ready[type].size()) : 0;
}

// ---- messages to the service ----

int UCNet::UCGetError() { return errno; }

bool UCNet::sendMessage(UCMessage type, const void *body, std::size_t bodyLen, bool needConnected, const char *failLine)
{
    // Refused before anything is copied, as the buffer below has a fixed size.
    if (kClientMessageHeader + bodyLen > kMaxClientMessage)
        return false;
    unsigned char buf[kMaxClientMessage];
    const std::size_t total = kClientMessageHeader + bodyLen;
    putU32(buf, type);
    // The length field counts the header as well as the body.
    putU32(buf + 4, static_cast<uint32_t>(total));
    if (bodyLen > 0)
        std::memcpy(buf + kClientMessageHeader, body, bodyLen);
    maskStream(buf, total);

    // Held through the whole send, so messages from different threads cannot mix in the stream and
    // the socket cannot be closed meanwhile.
    std::lock_guard guard(m_socketLock);
    if (m_socket < 0 || (needConnected && !m_connected.load()))
        return false;
    const net::IoResult r = net::sendAll(m_socket, reinterpret_cast<const char *>(buf), total, kSendIdleMs);
    if (r == net::IoResult::Ok)
        return true;
    // Part of the message may already be out, which would leave the service reading from the wrong
    // place, so the connection is given up rather than used again.
    writeToLog(failLine, UCGetError());
    // The channel thread owns the descriptor: it sees the shut-down socket, closes it and
    // reconnects. Closing it here could pull it from under the thread's poll.
    m_connected.store(false);
    ::shutdown(m_socket, SHUT_RDWR);
    m_disconnectRequested.store(true);
    return false;
}

bool UCNet::sendNeedSPSPPS()
{
    unsigned char body[4];
    putU32(body, 128);
    const bool ok = sendMessage(UCMsgNeedSPSPPS, body, 4, true, "sendNeedSPSPPS fail: %d\n");
    if (ok)
        writeToLog("sendNeedSPSPPS success: %d\n", 12);
    return ok;
}

bool UCNet::sendRenderedPacketSN(int sn)
{
    unsigned char body[4];
    putU32(body, static_cast<uint32_t>(sn & 0x7FFFFFFF));
    return sendMessage(UCMsgRenderedPacketSN, body, 4, true, "sendRenderedPacketSN fail: %d\n");
}

bool UCNet::sendValidKey(int key)
{
    unsigned char body[4];
    putU32(body, static_cast<uint32_t>(key));
    // The one message sent with needConnected false, since ucconnect sends it before the channel
    // counts as connected.
    return sendMessage(UCMsgValidKey, body, 4, false, "sendValidKey fail: %d\n");
}

bool UCNet::sendCooldown(int level)
{
    unsigned char body[4];
    putU32(body, static_cast<uint32_t>(level));
    return sendMessage(UCMsgCooldown, body, 4, true, "sendCooldown fail: %d\n");
}

bool UCNet::sendUserSetting(UCMessage type, int value)
{
    // Other message types are refused, so a wrong type cannot go out with a setting's value as its
    // body.
    if (type != UCMsgFpsSetting && type != UCMsgBandwidthSetting && type != UCMsgMouseMode)
        return false;
    unsigned char body[4];
    putU32(body, static_cast<uint32_t>(value));
    return sendMessage(type, body, 4, true, "sendUserSetting fail: %d\n");
}

void UCNet::countInput()
{
    const double t = m_env.now();
    std::lock_guard guard(m_inputStatLock);
    if (m_inputSince < 0)
        m_inputSince = t;
    ++m_inputCount;
    // Checked only when input arrives, so a pause stretches the interval: after a line at 5 s, the
    // next input at 15 s logs 1 message in 10 seconds.
    if (t - m_inputSince > 1.0) {
        // Only the count: input reports themselves never go to the log.
        writeToLog(">--- send input msg: %d in %f seconds.\n", m_inputCount, t - m_inputSince);
        m_inputCount = 0;
        m_inputSince = t;
    }
}

bool UCNet::sendInputMsg(UCMessage type, const char *data, int len)
{
    if (len < 0 || (len > 0 && data == nullptr))
        return false;
    unsigned char body[kMaxClientMessage];
    // A mouse report carries 4 more bytes, the pointer's source position; they are included in the
    // size check below.
    const std::size_t extra = type == UCMsgMouse ? 4 : 0;
    if (kClientMessageHeader + static_cast<std::size_t>(len) + extra > kMaxClientMessage)
        return false;
    if (len > 0)
        std::memcpy(body, data, static_cast<std::size_t>(len));
    if (type == UCMsgMouse) {
        int x = 0, y = 0;
        m_env.pointerSourcePosition(x, y);
        // Two's complement, low byte first: x = -2 becomes 0xFFFE and is stored as FE FF.
        const auto sx = static_cast<uint16_t>(static_cast<int16_t>(x));
        const auto sy = static_cast<uint16_t>(static_cast<int16_t>(y));
        body[len] = static_cast<unsigned char>(sx);
        body[len + 1] = static_cast<unsigned char>(sx >> 8);
        body[len + 2] = static_cast<unsigned char>(sy);
        body[len + 3] = static_cast<unsigned char>(sy >> 8);
    }
    char failLine[40];
    // The doubled percent sign leaves a plain %d in failLine, which sendMessage fills with the
    // error number.
    std::snprintf(failLine, sizeof failLine, "sendMsg(%d) fail: %%d\n", static_cast<int>(type));
    const bool ok = sendMessage(type, body, static_cast<std::size_t>(len) + extra, true, failLine);
    // Counts attempts, including those that could not be sent.
    countInput();
    return ok;
}

bool UCNet::sendImeString(const char *text)
{
    if (text == nullptr)
        return false;
    const std::size_t len = std::strlen(text);
    // Longer texts are cut at a character boundary so the message fits its 300-byte frame.
    const std::size_t keep = utf8Cut(text, len, kMaxClientText);
    // What lies beyond the cut is not sent later. The closing zero byte is added after the cut, so
    // it is always there.
    std::string body(text, keep);
    body.push_back('\0');
    const bool ok = sendMessage(UCMsgImeString, body.data(), body.size(), true, "sendImeString fail: %d\n");
    // The text is the user's typing: only its length is logged.
    writeToLog("SEND----Ime string: %zu bytes, %s\n", keep, ok ? "ok" : "not sent");
    return ok;
}

bool UCNet::sendNewUSBdevice(const char *text)
{
    if (text == nullptr)
        return false;
    const std::size_t len = std::strlen(text);
    // Cut like the text in sendImeString, at a character boundary and with a closing zero byte.
    const std::size_t keep = utf8Cut(text, len, kMaxClientText);
    std::string body(text, keep);
    body.push_back('\0');
    const bool ok = sendMessage(UCMsgNewUSBDevice, body.data(), body.size(), true, "sendNewUSBdevice fail: %d\n");
    writeToLog("SEND----New USB device: %zu bytes, %s\n", keep, ok ? "ok" : "not sent");
    return ok;
}

} // namespace UC
