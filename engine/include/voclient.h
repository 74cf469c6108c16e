#pragma once
// UC::VoClient: the application's end of the local command channel. One connection per engine
// run, no reconnection. sendMsg may be called from several threads at once: frames never
// interleave. recvMsg belongs to one receive thread.

#include "vomessage.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace UC {

class VoClient
{
public:
    VoClient();
    virtual ~VoClient();
    VoClient(const VoClient &) = delete;
    VoClient &operator=(const VoClient &) = delete;

    // The engine's per-start token (engineToken()); presented as the first frame after connecting.
    void setToken(const std::string &token);

    // Connects to (host, port), up to 3 attempts, and presents the token. 0 connected, -1 failed.
    virtual int open(std::string host, int port);
    virtual int close();
    virtual void notify_stop();

    int connect();
    bool stoped() const { return m_stop.load(); }
    bool isConnected() const { return m_connected.load(); }

    // Writes the whole buffer (loops on short writes). 0 or -1.
    int send(const char *data, int len);
    // Sends one frame; nothing when there is no socket.
    void sendMsg(VOMessage id, const char *body, int length);
    // Receives one frame. 0 with id/body/length set when a frame arrived; 0 with the outputs
    // untouched when there was nothing (no socket, total length 0); -1 when the channel ended
    // (closed by the engine, an error, or an oversize frame, which cannot be skipped safely).
    // The body stays valid until the next call.
    int recvMsg(VOMessage &id, char **body, int &length);

    static void encode(char *buf, int len) { maskLocal(buf, static_cast<unsigned>(len)); }
    static void encode(char *buf, int len, int start)
    {
        maskLocal(buf, static_cast<unsigned>(len), static_cast<unsigned>(start));
    }

    // The socket, for tests that need to poke at it.
    int socketFd() const { return m_socket.load(); }
    // The frame buffer sends build masked frames in, for tests that check what it still holds.
    const char *frameBufferForTest() const { return m_frame; }
    static constexpr std::size_t kFrameBufferSize = kFrameHeaderSize + kMaxMaskedBody;

private:
    bool sendFrameLocked(VOMessage id, const char *body, int length);

    std::atomic<int> m_socket{-1};
    std::string m_host;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_released{false};
    std::string m_token;

    // One lock around building and sending a frame: the main thread and the receive thread send.
    std::mutex m_sendLock;
    char m_frame[kFrameHeaderSize + kMaxMaskedBody];
    // Held by recvMsg; close() takes it before freeing the socket the receiver may be using.
    std::recursive_mutex m_recvLock;
    std::vector<char> m_recvBuffer;
};

} // namespace UC
