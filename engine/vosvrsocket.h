#pragma once
// UC::VoSvrSocket: the engine's end of the local command channel. The engine thread drives it:
// initialize() binds, reports the port and waits for the application, recvMsg() reads one frame
// per pass and hands it to the processor. sendMsg() may be called from any engine thread.
//
// Only the engine's own application may connect: the first frame of a connection must be
// MsgClientHello carrying this run's token. A connection that sends anything else, or nothing
// within the hello time-out, is closed and the server keeps waiting.

#include "vomessage.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace UC {

class SocketMessageProcessor
{
public:
    virtual ~SocketMessageProcessor() = default;
    // body is null when length is 0. Runs on the thread that called recvMsg().
    virtual void procMsg(VOMessage id, const char *body, int length) = 0;
};

class VoSvrSocket
{
public:
    VoSvrSocket();
    ~VoSvrSocket();
    VoSvrSocket(const VoSvrSocket &) = delete;
    VoSvrSocket &operator=(const VoSvrSocket &) = delete;

    // The token the application must present. Set before initialize().
    void setToken(const std::string &token) { m_token = token; }
    // Polled while waiting for the application; returning true gives up (initialize returns -1).
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    void setProcessor(SocketMessageProcessor *processor) { m_processor = processor; }

    // Binds host (port chosen by the system), then waits for the application. The bound port is
    // readable through port() as soon as the bind succeeds. 0 connected, -1 failed or stopped.
    int initialize(std::string host, int &port);
    int initialize();

    // One receive step: waits up to waitMs (10 ms unless told) for a frame and dispatches it. 0 go on,
    // -1 finished.
    static constexpr int kCommandWaitMs = 10;
    int recvMsg(int waitMs = kCommandWaitMs);
    // The application's connection (-1 before it connected and after release()); engine thread.
    int clientDescriptor() const { return m_client.load(); }
    void sendMsg(VOMessage id, const char *body, int length);
    void release();

    // Ends initialize()'s waiting (any thread).
    void requestStop() { m_stop.store(true); }
    void disconnect();
    void checkDisconnect();

    int port() const { return m_port.load(); }
    // The whole receive buffer, for tests that check what it still holds.
    const std::vector<char> &receiveBufferForTest() const { return m_recvBuffer; }
    bool isConnected() const { return m_connected.load(); }

    static void encode(char *buf, int len) { maskLocal(buf, static_cast<unsigned>(len)); }
    static void encode(char *buf, int len, int start)
    {
        maskLocal(buf, static_cast<unsigned>(len), static_cast<unsigned>(start));
    }

private:
    struct Pending
    {
        int fd = -1;
        std::vector<char> bytes;
        long long deadlineMs = 0;
    };

    bool bindListener();
    bool shouldStop() const;
    // Reads what a waiting connection has sent; true when it presented the token.
    bool serviceHandshake(Pending &p, bool &drop);

    std::atomic<bool> m_disconnectRequest{false};
    std::recursive_mutex m_lock;
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::string m_host;
    std::atomic<int> m_port{0};
    int m_boundPort = 0; // bound, not yet listening (initialize()'s thread)
    bool m_listenV6 = false; // the listening socket is on an IPv6 address (initialize()'s thread)
    SocketMessageProcessor *m_processor = nullptr;

    std::string m_token;
    std::function<bool()> m_stopCheck;
    std::vector<Pending> m_pending;

    // Serialises whole frames from the many engine threads that send; also guards closing the
    // client socket against a send in progress.
    std::mutex m_sendLock;
    std::vector<char> m_recvBuffer;
};

} // namespace UC
