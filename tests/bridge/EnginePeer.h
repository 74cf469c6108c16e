#pragma once
// A scripted stand-in for the engine's command server: listens on the loopback address that "localhost"
// leads the command client to (ephemeral port), accepts one client, checks nothing but records its hello
// token, decodes every frame it receives, and sends whatever engine messages a test scripts.

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bridgetest {

struct Frame
{
    uint32_t id = 0;
    QByteArray body;
};

class EnginePeer
{
public:
    EnginePeer();
    ~EnginePeer();
    EnginePeer(const EnginePeer &) = delete;
    EnginePeer &operator=(const EnginePeer &) = delete;

    int port() const { return m_port; }
    // True once a client has connected.
    bool connected() const;
    // The token of the client's hello frame (empty before it arrived).
    std::string token() const;

    // Waits until at least n frames (after the hello) have arrived; all frames received so far.
    std::vector<Frame> waitFrames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Frame> frames() const;
    // Forgets the frames received so far.
    void clearFrames();

    // One engine message, framed and masked as the engine does.
    void send(uint32_t id, const QByteArray &body);
    // Bytes exactly as given (for broken frames).
    void sendRaw(const QByteArray &bytes);
    // Closes the engine's end of the channel.
    void closeClient();
    // True once the client closed its end.
    bool waitClientClosed(std::chrono::milliseconds timeout);

    // A frame as the channel carries it (header + body, masked).
    static QByteArray frame(uint32_t id, const QByteArray &body);

private:
    void run();
    bool readExactly(char *dst, std::size_t n);

    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Frame> m_frames;
    std::string m_token;
    bool m_connected = false;
    bool m_clientClosed = false;
    bool m_stop = false;
};

// A loopback port that refuses every connection for as long as the object lives: bound, never listening,
// so no other test can take the port meanwhile. `localhost` picks the address the command client uses for
// "localhost"; otherwise 127.0.0.1.
class RefusingPort
{
public:
    explicit RefusingPort(bool localhost);
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace bridgetest
