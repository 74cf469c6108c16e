#pragma once
// SpeedTestPeer: a machine-room speed-test endpoint on 127.0.0.1 (ephemeral port). It reads the
// masked 8-byte request {800, 8} and answers {802, 8 + N} with N filler bytes after a set delay,
// masked as the engine's test client expects. Faults for tests: refuse connections, close at
// once, never reply, stop after some replies, an oversize reply, a forged header length.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qv::peers {

class SpeedTestPeer
{
public:
    enum class Mode
    {
        Normal,  // answer every request
        Refuse,  // the port is bound but nobody listens: connections are refused
        Close,   // accept, then close without reading
        Silent,  // accept and read requests, never answer
    };

    struct Options
    {
        Mode mode = Mode::Normal;
        uint32_t replyBytes = 65536;             // body size N of each reply
        std::chrono::milliseconds delay{10};     // wait between request and reply
        int replyLimit = -1;                     // after this many replies: close (-1: no limit)
        bool silentAfterLimit = false;           // after the limit go silent instead of closing
        std::optional<uint32_t> headerTotal;     // forged total length in the reply header
        std::function<void()> onRequest;         // called as each request is read, before it is answered
    };

    explicit SpeedTestPeer(Options options);
    SpeedTestPeer() : SpeedTestPeer(Options{}) {}
    ~SpeedTestPeer();
    SpeedTestPeer(const SpeedTestPeer &) = delete;
    SpeedTestPeer &operator=(const SpeedTestPeer &) = delete;

    // Binds 127.0.0.1:0 (and listens unless refusing). false when the socket cannot be made.
    bool start();
    // Closes the listener and every connection, and joins the threads. Idempotent.
    void stop();

    int port() const { return m_port; }

    // Counters, any thread.
    int connections() const { return m_connections.load(); }
    int requests() const { return m_requests.load(); }       // well-formed requests read
    int badRequests() const { return m_badRequests.load(); } // anything else read as a request
    int replies() const { return m_replies.load(); }
    // Connections that have ended (peer closed, fault, or stop).
    int closedConnections() const { return m_closed.load(); }
    // When each connection was accepted (steady clock), oldest first: the latest kKeptTimes.
    std::vector<std::chrono::steady_clock::time_point> connectionTimes() const;
    static constexpr std::size_t kKeptTimes = 1000;

private:
    void acceptLoop();
    void serve(int fd);
    // Waits for ms unless stop() comes first; false when stopping.
    bool pause(std::chrono::milliseconds ms);

    const Options m_options;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd: wakes the accept loop on stop()
    int m_port = 0;
    std::thread m_acceptThread;

    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::list<int> m_clientFds;
    std::list<std::thread> m_clientThreads;

    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_badRequests{0};
    std::atomic<int> m_replies{0};
    std::atomic<int> m_closed{0};
    mutable std::mutex m_timesLock;
    std::deque<std::chrono::steady_clock::time_point> m_connectionTimes;
};

} // namespace qv::peers
