/*
 * Times request and reply exchanges with a room over one TCP connection, on a thread of its own,
 * and reports a mean delay and a throughput. GetSpeedAndDelay starts the thread; Run connects,
 * sends masked requests, sums the times and sizes of the replies and passes the averages to the
 * sink through ProcSpeedReslut. The test thread alone replaces the client while the test runs,
 * whereas cancel() may come from another thread and just raises a flag and shuts the socket down,
 * which wakes a blocked read. Where both locks are needed, m_reportLock is taken before
 * m_clientLock.
 */
#include "TestSpeedClient.h"

#include "bytestream.h"
#include "misc.h"
#include "netio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace UC {

namespace {

// Least significant byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void putU32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to unsigned before its shift; a plain int would overflow for a top byte of
// 0x80 or more.
uint32_t getU32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// ---- TcpClient ----------------------------------------------------------------------------------

TcpClient::TcpClient(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *cancelled)
    : m_timeoutMs(std::max(1, timeoutMs))
{
    // A failed connection is not thrown: the constructor returns before m_connected is set, and
    // callers find out through connected().
    if (port <= 0 || port > 65535) {
        writeToLog("connect failed: bad port %d\n", port);
        m_lastError.store(EINVAL);
        return;
    }
    const net::Connected c = net::connectTcp(host, port, timeoutMs, net::AddressChoice::EachInTurn, cancelled);
    if (c.fd < 0) {
        if (!c.resolved)
            writeToLog("connect failed: cannot resolve %s\n", host.c_str());
        else
            writeToLog("connect failed: %s\n", std::strerror(c.error));
        m_lastError.store(c.error);
        return;
    }
    const int fd = c.fd;

    // Whole seconds and the remainder in microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        writeToLog("setsockopt failed: %s\n", std::strerror(errno));
        ::close(fd);
        return;
    }
    // Without this the kernel may hold back a small request to merge it with later data, and that
    // wait would be counted as network delay.
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        writeToLog("TCP_NODELAY%d: setsockopt\n", fd);
        ::close(fd);
        return;
    }
    std::lock_guard guard(m_lock);
    m_socket = fd;
    m_connected.store(true);
}

TcpClient::~TcpClient()
{
    Close();
    writeToLog("TcpClient release\n");
}

// Sends from the start of data; the middle argument is ignored. The result is len or -1, never a
// partial count, because short sends are continued from where they stopped.
int TcpClient::Write(const unsigned char *data, int, int len)
{
    const int fd = m_socket; // only the test thread replaces or closes it
    if (fd < 0 || data == nullptr || len < 0)
        return -1;
    int done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, data + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_lastError.store(errno);
            writeToLog("send failed: %s\n", std::strerror(errno));
            return -1;
        }
        done += static_cast<int>(n);
    }
    writeToLog("send result: %d\n", done);
    return done;
}

// May return fewer bytes than asked for, so callers loop. 0 means the stream has ended, -1 an
// error or a time-out.
int TcpClient::Read(unsigned char *buf, int offset, int size)
{
    const int fd = m_socket;
    if (fd < 0 || buf == nullptr || size <= 0)
        return -1;
    if (m_deadline) {
        // Wait for data no longer than the receive time-out, nor past the deadline.
        for (;;) {
            // Worked out again after each interruption, so signals cannot stretch the wait past
            // the deadline. Rounding up keeps a last 0.4 ms as a 1 ms wait instead of none. With
            // 300 ms left and a time-out of 1000 ms, poll gets 300.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - m_clock()).count();
            pollfd p{fd, POLLIN, 0};
            // A deadline already passed skips poll and counts as a time-out, even if data is
            // waiting.
            const int r = left <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(std::min<long long>(left, m_timeoutMs)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                m_lastError.store(r == 0 ? ETIMEDOUT : errno);
                return -1;
            }
            break;
        }
    }
    for (;;) {
        const ssize_t n = ::recv(fd, buf + offset, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            m_lastError.store(errno);
        return static_cast<int>(n);
    }
}

void TcpClient::Close()
{
    // The lock keeps shutdown() from acting on a descriptor number that was closed here and
    // perhaps reused by another part of the process.
    std::lock_guard guard(m_lock);
    if (m_socket >= 0) {
        ::close(m_socket);
        // Makes a second call harmless: the destructor calls Close() again after an explicit one.
        m_socket = -1;
        writeToLog("TcpClient Close\n");
    }
    m_connected.store(false);
}

// Wakes a read blocked in another thread without closing the descriptor, which stays valid until
// the test thread calls Close().
void TcpClient::shutdown()
{
    std::lock_guard guard(m_lock);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

// ---- TestSpeedClient ----------------------------------------------------------------------------

TestSpeedClient::TestSpeedClient(int roomId, AppMessageSink *sink, int timeoutMs, SpeedTestClock clock)
    : m_timeoutMs(timeoutMs >= 0 ? std::max(1, timeoutMs) : TestSettings::scaledMs(SpeedTestWire::kTimeoutMs)),
      m_clock(clock ? std::move(clock) : SpeedTestClock([] { return std::chrono::steady_clock::now(); })),
      m_sink(sink), m_roomId(roomId), m_checkId(roomId)
{
}

TestSpeedClient::~TestSpeedClient()
{
    // Only the engine's teardown destroys a test that is still running: end it now rather than
    // wait out its time-outs.
    if (m_running.load())
        cancel();
    // The join must come before the delete, since Run uses m_client without holding the lock.
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard guard(m_clientLock);
        delete m_client;
        m_client = nullptr;
    }
    writeToLog("TestSpeed release \n");
}

// One object runs one test: the thread is joined in the destructor alone, so it stays joinable
// after finishing and a second call returns false. Host and port are stored before the thread
// starts, so Run can read them unlocked.
bool TestSpeedClient::GetSpeedAndDelay(const std::string &host, int port)
{
    if (m_thread.joinable())
        return false;
    m_host = host;
    m_port = port;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Holding m_reportLock while the flag is raised leaves two outcomes: the report went out in full
// before this call, or ProcSpeedReslut sees the flag and sends nothing.
void TestSpeedClient::cancel()
{
    std::lock_guard report(m_reportLock);
    m_cancelled.store(true);
    m_checkId.store(-1);
    std::lock_guard guard(m_clientLock);
    if (m_client != nullptr)
        m_client->shutdown();
}

void TestSpeedClient::Run()
{
    UC::nameThisThread("qv-speedtest");
    using namespace SpeedTestWire;
    using Clock = std::chrono::steady_clock;

    m_running.store(true);
    // Counted from before the connection attempt, so a slow connect leaves less time for the
    // exchanges.
    const Clock::time_point deadline = m_clock() + std::chrono::milliseconds(kReportWithinMs);
    std::vector<unsigned char> area(kReceiveArea, 0);

    const bool created = Connect(m_host, m_port);
    // Tested before the connection state, because a cancelled attempt also ends unconnected and
    // would otherwise be reported as an unreachable room.
    if (cancelled()) {
        writeToLog("Test speed has been canceled. mid: %d\n", m_roomId);
        Close();
        m_running.store(false);
        return;
    }
    if (!created) {
        writeToLog("TestSpeedClient Connect failed: %s, mid: %d\n", std::strerror(errno), m_roomId);
        m_running.store(false);
        return;
    }
    if (!IsConnected()) {
        // Refused, unresolvable or timed out: the room is unreachable, said at once (0 / 0) instead of
        // after the exchanges have each failed in turn.
        writeToLog("test Speed room unreachable: %s, mid: %d\n", std::strerror(errno), m_roomId);
        ProcSpeedReslut(0, 0);
        m_running.store(false);
        return;
    }

    // Round trips are timed with the monotonic clock to the microsecond: on a near network a
    // round trip is well under a millisecond and must not read as "no answer".
    double halfTripSumMs = 0;
    long long kilobytes = 0;
    int answered = 0;
    int failures = 0;
    {
        std::lock_guard guard(m_clientLock);
        if (m_client != nullptr)
            m_client->setDeadline(deadline, m_clock);
    }
    for (int i = 0; i < kExchanges; ++i) {
        if (m_clock() >= deadline) {
            writeToLog("test Speed report due after %d exchanges, mid: %d\n", i, m_roomId);
            break;
        }
        const Clock::time_point t0 = m_clock();
        // Filled anew for each exchange because Send masks the buffer in place; sending the same
        // bytes again would unmask them.
        unsigned char request[kHeaderSize];
        putU32(request, kRequestId);
        putU32(request + 4, kHeaderSize);
        // The send result is just logged; whether the exchange counts is decided by Recv.
        const int sent = Send(request, kHeaderSize);
        writeToLog("Test speed send: %d, ret: %d\n", static_cast<int>(kRequestId), sent);

        VOMessage id = static_cast<VOMessage>(0);
        const long long n = Recv(area.data(), id);
        if (n > 0) {
            const double elapsedMs =
                std::chrono::duration<double, std::milli>(m_clock() - t0).count();
            // Half the round trip stands for the one-way delay: 10 ms elapsed adds 5 ms.
            halfTripSumMs += elapsedMs * 0.5;
            // Whole kilobytes per reply: a body of 1500 bytes adds 1, one under 1024 bytes adds 0.
            kilobytes += n / 1024;
            ++answered;
        } else if (n == 0) {
            writeToLog("test Speed socket disconnected!\n");
            break;
        } else {
            writeToLog("test Speed data can't recv\n");
            // Failures add up over the whole test; an answered exchange in between does not reset
            // the count.
            if (++failures >= kMaxReceiveFailures)
                break;
        }
        if (cancelled()) {
            writeToLog("Test speed has been canceled. mid: %d\n", m_roomId);
            Close();
            m_running.store(false);
            return;
        }
    }

    // The breaks in the loop skip the check at its end, so it is repeated here before anything is
    // reported.
    if (cancelled()) { // cancel() shut the connection under a read
        writeToLog("Test speed has been canceled. mid: %d\n", m_roomId);
        Close();
        m_running.store(false);
        return;
    }

    // The delay is the mean over the exchanges that were answered; a room that answered none
    // reports 0 / 0, which the application reads as unreachable.
    float delay = 0;
    float speed = 0;
    if (answered > 0) {
        // The floor keeps an answered test from reporting a delay of 0, which means unreachable.
        // Four answers with a half-trip sum of 20 ms and 400 KB give 5 ms and 400 / 0.02 = 20000
        // KB/s.
        delay = static_cast<float>(std::max(halfTripSumMs / answered, 0.001));
        // The sum can be 0 if the clock did not advance between readings; speed then stays 0
        // instead of dividing by zero.
        if (halfTripSumMs > 0)
            speed = static_cast<float>(static_cast<double>(kilobytes) / (halfTripSumMs / 1000.0));
    }
    {
        // Stored before ProcSpeedReslut sets reported, so a reader that sees reported after a
        // completed test finds these filled in too.
        std::lock_guard guard(m_reportLock);
        m_result.exchanges = answered;
        m_result.droppedBytes = m_dropped;
    }
    ProcSpeedReslut(delay, speed);
    Close();
    m_running.store(false);
}

// True means that a client object exists, not that it is connected: a refused connection also
// returns true, and Run then asks IsConnected(). Port 0 selects m_defaultPort.
bool TestSpeedClient::Connect(const std::string &host, int port)
{
    if (port == 0)
        port = m_defaultPort;
    TcpClient *old = nullptr;
    {
        // Detached under the lock, deleted outside it: once the pointer is null, cancel() can no
        // longer reach the old client.
        std::lock_guard guard(m_clientLock);
        old = m_client;
        m_client = nullptr;
    }
    delete old;

    TcpClient *client = nullptr;
    try {
        client = new TcpClient(host, port, m_timeoutMs, &m_cancelled);
    } catch (...) {
        writeToLog("create TcpClient failed\n");
        return false;
    }
    {
        std::lock_guard guard(m_clientLock);
        // From here cancel() can shut the socket down. Until now it works through the flag handed
        // to the constructor, and a cancel() that still found no client is caught by the check Run
        // makes after Connect.
        m_client = client;
    }
    if (client->connected())
        writeToLog("create TcpClient success\n");
    else
        errno = client->lastError();
    return true;
}

// Returns 0 for success and -1 for failure, not a byte count. The caller's buffer is left masked.
int TestSpeedClient::Send(unsigned char *data, int len)
{
    if (data == nullptr || m_client == nullptr || !m_client->connected())
        return -1;
    VoMask(data, 0, len, 0);
    return m_client->Write(data, 0, len) == len ? 0 : -1;
}

// Reads one reply and returns its body length without the header. 0 means the stream ended before
// the header was complete, or the body was empty; -1 is a failure. dst must have room for
// kReceiveArea bytes.
long long TestSpeedClient::Recv(unsigned char *dst, VOMessage &id)
{
    using namespace SpeedTestWire;
    // Read without m_clientLock, since no other thread replaces or deletes the client while the
    // test runs.
    TcpClient *client = m_client;
    if (dst == nullptr || client == nullptr || !client->connected())
        return -1;

    // The header, whole: a short read is waited out like any other.
    unsigned char header[kHeaderSize];
    uint32_t got = 0;
    while (got < kHeaderSize) {
        const int n = client->Read(header, static_cast<int>(got), static_cast<int>(kHeaderSize - got));
        if (n == 0)
            return 0;
        if (n < 0) {
            // With no header byte read yet, the connection stays open and the next exchange can
            // still use it.
            if (got > 0)
                Close(); // the framing is lost: later replies cannot be found
            return -1;
        }
        got += static_cast<uint32_t>(n);
    }
    // Header and body are masked separately, each starting at the first key byte, so the body's
    // mask does not depend on the header's length.
    VoMask(header, 0, kHeaderSize, 0);
    id = static_cast<VOMessage>(getU32(header));
    const uint32_t total = getU32(header + 4);
    // The length on the wire includes the header. A smaller value, such as 0, would wrap in the
    // unsigned subtraction below to a body of almost 4 GiB.
    if (total < kHeaderSize) {
        writeToLog("test Speed bad reply length: %u\n", total);
        Close();
        return -1;
    }

    // The body: kept up to the receive area, beyond it read, counted and dropped.
    const uint32_t bodyLength = total - kHeaderSize;
    uint32_t read = 0;
    while (read < bodyLength) {
        const uint32_t left = bodyLength - read;
        int n;
        if (read < kReceiveArea) {
            const uint32_t room = std::min(left, kReceiveArea - read);
            n = client->Read(dst, static_cast<int>(read), static_cast<int>(room));
        } else {
            const uint32_t chunk = std::min<uint32_t>(left, static_cast<uint32_t>(m_scratch.size()));
            n = client->Read(m_scratch.data(), 0, static_cast<int>(chunk));
        }
        // Inside a body even an orderly end of stream is a failure, because the reply was cut
        // short.
        if (n <= 0) {
            Close();
            return -1;
        }
        read += static_cast<uint32_t>(n);
    }
    const uint32_t kept = std::min(bodyLength, kReceiveArea);
    VoMask(dst, 0, static_cast<int>(kept), 0);
    if (bodyLength > kReceiveArea) {
        const long long dropped = static_cast<long long>(bodyLength - kReceiveArea);
        // Adds up over the exchanges of the test; Run copies the total into the result.
        m_dropped += dropped;
        writeToLog("test Speed reply of %u bytes: %lld beyond the receive area dropped\n", bodyLength, dropped);
    }
    // The full length, dropped bytes included, so that the speed counts what crossed the network
    // and not just what was kept.
    return static_cast<long long>(bodyLength);
}

void TestSpeedClient::ProcSpeedReslut(float delay, float speed)
{
    // Held until the sink call returns, so a cancel() or result() from another thread waits for a
    // report in progress.
    std::lock_guard guard(m_reportLock);
    if (m_cancelled.load())
        return;
    writeToLog("netDelay: %f ms, netSpeed: %f KB/S\n", static_cast<double>(delay), static_cast<double>(speed));
    // The result is recorded even when there is no sink to send it to.
    m_result.reported = true;
    m_result.delay = delay;
    m_result.speed = speed;
    if (m_sink == nullptr)
        return;
    // 64 characters hold any finite float in this format: the largest has 39 digits before the
    // point and 6 after it.
    char d[64];
    char s[64];
    std::snprintf(d, sizeof d, "%f", static_cast<double>(delay));
    std::snprintf(s, sizeof s, "%f", static_cast<double>(speed));
    ByteStream body(100);
    // Room id first, then delay and speed as text, so a delay of 5 ms travels as "5.000000".
    body << static_cast<int>(m_roomId) << std::string(d) << std::string(s);
    m_sink->sendToApp(MsgTestNetQualityResult, reinterpret_cast<const uint8_t *>(body.data()), body.size());
}

// Afterwards m_client is null, so Send and Recv return -1 at once. A client that is not connected
// is left for the next Connect or the destructor to delete.
void TestSpeedClient::Close()
{
    std::lock_guard guard(m_clientLock);
    if (m_client != nullptr && m_client->connected()) {
        m_client->Close();
        delete m_client;
        m_client = nullptr;
    }
}

bool TestSpeedClient::IsConnected() const { return m_client != nullptr && m_client->connected(); }

// XOR undoes itself, so the same call masks and unmasks. The range stops before to, which is an
// end index and not a length. The key repeats: with 4 key bytes and key_start 2, the bytes use
// keys 2, 3, 0, 1, 2.
void TestSpeedClient::VoMask(unsigned char *buf, int from, int to, int key_start)
{
    if (buf == nullptr)
        return;
    for (int i = from, k = 0; i < to; ++i, ++k)
        buf[i] ^= keys[static_cast<std::size_t>(key_start + k) % keys.size()];
}

// Returns a copy made under the lock, so delay and speed come from the same report.
TestSpeedClient::Result TestSpeedClient::result() const
{
    std::lock_guard guard(m_reportLock);
    return m_result;
}

} // namespace UC
