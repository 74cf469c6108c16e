#pragma once
// UC::VoSocketClient: the engine's TCP client for the platform servers (login and frontend). One
// socket and one growing receive buffer; connects with a few quick attempts and is polled by its
// owner (the engine thread) with a 1 ms read wait. It knows nothing of packets: its listener
// frames what arrives. Every operation runs on the engine thread; there are no locks.
//
// Its owner may hand it a stop flag (set from another thread when the engine stops): a connect
// attempt and a send that waits on a stalled peer end as soon as it is set, and nothing more is
// sent once it is.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UC {

class VoSocketListener
{
public:
    virtual void connected() = 0;
    virtual void disconnected() = 0;
    virtual void error(int32_t code) = 0;
    virtual void readyRead() = 0;

protected:
    ~VoSocketListener() = default;
};

enum class EState : int32_t
{
    Idle = 0,
    Ended = 3,
};

class VoSocketClient
{
public:
    VoSocketClient();
    virtual ~VoSocketClient();
    VoSocketClient(const VoSocketClient &) = delete;
    VoSocketClient &operator=(const VoSocketClient &) = delete;

    // 0 connected, -1 failed (after up to 3 attempts 100 ms apart).
    virtual int open(const std::string &host, int32_t port);
    // Always 0. Closes an open socket and tells the listener; otherwise only sets stopped.
    virtual int close();
    // One poll of the socket and one receive (of up to kReceiveRoom bytes or more); -1 when not connected.
    virtual int tick();
    // The owner has just waited on descriptor() itself: the next tick looks at the socket without waiting.
    void skipNextWait() { m_skipNextWait = true; }
    virtual void notify_stop() { m_stopped = true; }

    // Writes all bytes; a peer that takes nothing for 1 s fails the send. 0, or -1 after telling
    // the listener's error with the system error (ECANCELED once the stop flag is set).
    int send(const uint8_t *bytes, size_t length);
    // The stop flag (not owned; none: the client is only stopped by its owner's calls).
    void setStopFlag(const std::atomic<bool> *flag) { m_stopFlag = flag; }
    bool stopRequested() const { return m_stopFlag != nullptr && m_stopFlag->load(); }
    // One connection attempt to the stored host and port.
    int connect();
    bool stoped() const { return m_stopped; }
    bool isConnected() const { return m_connected; }
    int descriptor() const { return m_fd; }
    void setState(EState state) { m_state = state; }
    EState state() const { return m_state; }
    void setListener(VoSocketListener *listener) { m_listener = listener; }
    const std::string &host() const { return m_host; }
    int32_t port() const { return m_port; }

    // Receive buffer: unread bytes are [readPos, writePos).
    size_t GetCanReadLen() const { return m_writePos - m_readPos; }
    size_t capacity() const { return m_buffer.size(); }
    // Appends bytes as if they had arrived from the socket (the socket path and tests use it).
    void appendReceived(const uint8_t *bytes, size_t length);
    // Counts open() and close(): a listener callback can tell that the link changed under it.
    uint64_t linkGeneration() const { return m_generation; }

    static constexpr size_t kInitialBufferSize = 100;
    static constexpr int kSendTimeoutMs = 1000;
    // The least room a receive has (the most one tick takes from the socket when little is pending).
    static constexpr size_t kReceiveRoom = 16 * 1024;

protected:
    // Log sink for this client's lines; the connection routes them to the engine log.
    virtual void logLine(const std::string &line) { (void)line; }

    uint8_t *readPtr() { return m_buffer.data() + m_readPos; }
    void consume(size_t n);
    void resetBuffer() { m_readPos = m_writePos = 0; }
    // Makes room for at least a third of the capacity before a receive.
    void prepareReceive();

    int m_fd = -1;

private:
    void closeDescriptor();

    std::string m_host;
    int32_t m_port = 0;
    EState m_state = EState::Idle;
    bool m_stopped = false;
    bool m_skipNextWait = false;
    bool m_connected = false;
    VoSocketListener *m_listener = nullptr;
    std::vector<uint8_t> m_buffer;
    size_t m_readPos = 0;
    size_t m_writePos = 0;
    uint64_t m_generation = 0;
    const std::atomic<bool> *m_stopFlag = nullptr;
};

// Connects a fresh TCP socket to host:port within timeoutMs; the connected descriptor in blocking
// mode, or -1. Every address the name resolves to is tried in order; a set *cancelled ends the wait.
// *failure (optional) receives the log line of a failure (empty when there is none to report).
int platformConnect(const std::string &host, int32_t port, int timeoutMs,
                    const std::atomic<bool> *cancelled = nullptr, std::string *failure = nullptr);

} // namespace UC
