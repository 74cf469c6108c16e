#pragma once
// TestSpeedClient: one machine-room speed test. The test thread connects to the room's test
// endpoint, makes up to twenty request/reply exchanges and reports the room's delay (half the
// mean round trip, in ms) and speed (KB/s) to the application as MsgTestNetQualityResult.
//
// A test reports within kReportWithinMs of its start: the application stops waiting for a room 5 s after
// asking, and a far room's twenty exchanges take longer than that (at a 300 ms round trip, twenty 64 KiB
// replies take about ten seconds). The exchanges stop at that bound and the room reports the mean of those
// it made, so a room that answers is never taken for one that does not.
//
// Wire (both directions): u32 command id, u32 total length (8 + body), body; little-endian.
// The request is {800, 8}, XOR-masked with keys[i % 8]. A reply's header is unmasked with
// keys[i % 8] and its body with keys[i % 8] again, i restarting at the body's first byte; the
// reply's id is ignored and its body is filler whose size measures throughput. The key is a
// protocol constant shared with the endpoints, not a secret.
//
// Threads: the engine thread creates, starts, cancels and destroys a test; the test's own thread
// runs Run(). cancel() shuts the connection, so a test blocked in a read ends at once, and once
// cancel() returned the test never reports.

#include "platform/Net/connectionhooks.h"
#include "speedtest.h"
#include "vomessage.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace UC {

namespace SpeedTestWire {
constexpr uint32_t kRequestId = 800;
constexpr uint32_t kReplyId = 802; // by convention; the client ignores a reply's id
constexpr uint32_t kHeaderSize = 8;
constexpr int kExchanges = 20;
constexpr int kMaxReceiveFailures = 3;
constexpr uint32_t kReceiveArea = 65536; // reply bytes kept; the rest is read, counted, dropped
constexpr int kDefaultPort = 1000;
constexpr int kTimeoutMs = 3000; // connect and per-read receive time-out (test-scaled)
// From the start of a test to its report at the latest, a second short of the application's 5 s wait for
// the room (the report still has to cross the command channel). Not scaled: the application's wait is not.
constexpr int kReportWithinMs = 4000;
} // namespace SpeedTestWire

// The clock a test's bound and round trips are read from: the steady clock, or one a test steps.
using SpeedTestClock = std::function<std::chrono::steady_clock::time_point()>;

// One TCP connection to a test endpoint. The test thread reads and writes; shutdown() may come
// from any thread.
class TcpClient
{
public:
    // Resolves host and connects within timeoutMs; gives up early once *cancelled is set.
    // Leaves the client unconnected on any failure (logged).
    TcpClient(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *cancelled);
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // Writes all len bytes from data (offset unused, as callers pass 0). len, or -1.
    int Write(const unsigned char *data, int offset, int len);
    // One receive of up to size bytes into buf + offset: its result (-1 on time-out or error, and once
    // the deadline has passed).
    int Read(unsigned char *buf, int offset, int size);
    // No read waits beyond this moment of the clock (the test thread sets it before its exchanges).
    void setDeadline(std::chrono::steady_clock::time_point deadline, SpeedTestClock clock)
    {
        m_deadline = deadline;
        m_clock = std::move(clock);
    }
    void Close();
    // Ends a blocked Read/Write at once (any thread).
    void shutdown();

    bool connected() const { return m_connected.load(); }
    // errno of the last failed connect, read or write (0 when none).
    int lastError() const { return m_lastError.load(); }

private:
    const int m_timeoutMs; // a read's longest wait
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_lastError{0};
    std::mutex m_lock; // guards m_socket against close() racing shutdown()
    int m_socket = -1;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    SpeedTestClock m_clock;
};

class TestSpeedClient final : public SpeedTestClient
{
public:
    static constexpr std::array<unsigned char, 8> keys{0x5A, 0x3C, 0x96, 0xE1, 0x2D, 0x78, 0xB4, 0x0F};

    struct Result
    {
        bool reported = false;
        float delay = 0; // ms
        float speed = 0; // KB/s
        int exchanges = 0; // replies that counted
        long long droppedBytes = 0; // reply bytes beyond the receive area
    };

    // sink receives the result (may be null: the result is only logged). timeoutMs < 0 takes the
    // default (3 s, scaled by the test time-out scale). clock: where the bound and the round trips are
    // read (empty: the steady clock).
    TestSpeedClient(int roomId, AppMessageSink *sink, int timeoutMs = -1, SpeedTestClock clock = {});
    ~TestSpeedClient() override; // cancels a test still running, then joins its thread
    TestSpeedClient(const TestSpeedClient &) = delete;
    TestSpeedClient &operator=(const TestSpeedClient &) = delete;

    // SpeedTestClient
    void start(const std::string &host, int port) override { GetSpeedAndDelay(host, port); }
    bool finished() const override { return !m_running.load(); }
    void cancel() override;
    int roomId() const override { return m_checkId.load(); }

    // Stores host and port and starts the test thread. Only the first call starts a test.
    bool GetSpeedAndDelay(const std::string &host, int port);
    void Run();
    // Replaces the connection with a new one to (host, port); port 0 means the default port.
    // false only when no client could be created.
    bool Connect(const std::string &host, int port);
    // Masks data in place and writes it. 0, or -1 (no data, no client, write failed).
    int Send(unsigned char *data, int len);
    // Reads one reply: the body (unmasked) into dst, at most kReceiveArea bytes; id = its
    // command id. Returns the body length (> 0, bytes dropped beyond the area included), 0 when
    // the peer closed or sent an empty body, -1 on a failure (time-out, no client, broken frame).
    long long Recv(unsigned char *dst, VOMessage &id);
    void ProcSpeedReslut(float delay, float speed);
    void Close();
    bool IsConnected() const;

    // XORs buf[from .. to-1] with keys[(key_start + k) % 8], k counting from 0.
    static void VoMask(unsigned char *buf, int from, int to, int key_start);

    // What the finished test measured (valid once finished()).
    Result result() const;

private:
    bool cancelled() const { return m_cancelled.load(); }

    const int m_timeoutMs;
    const SpeedTestClock m_clock;
    AppMessageSink *const m_sink;
    const int m_roomId;            // reported with the result
    std::atomic<int> m_checkId;    // compared by the engine to refuse a second test of a room; -1 once cancelled
    int m_defaultPort = SpeedTestWire::kDefaultPort;
    std::string m_host;
    int m_port = 0;

    std::mutex m_clientLock; // guards replacing m_client against cancel()'s shutdown
    TcpClient *m_client = nullptr;

    std::thread m_thread;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_cancelled{false};
    // Held while deciding to report and sending, and by cancel(): after cancel() returns no
    // result goes out.
    mutable std::mutex m_reportLock;
    Result m_result;
    long long m_dropped = 0;
    std::array<unsigned char, 16384> m_scratch{};
};

} // namespace UC
