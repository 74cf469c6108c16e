#pragma once
// peer::CloudStreamPeer: the stream side of a test cloud computer on 127.0.0.1. Two listeners on
// consecutive ephemeral ports: base + 0 (channel 0: cursor records, clock sync, input reports)
// and base + 1 (channel 1: video, settings, IME text). Each accepts one client connection at a
// time (a new connection replaces the old one), checks that it opens with the valid-key message,
// records every message the client sends after it, and sends scripted packets. Faults: garbage
// bytes, writes of one byte at a time, silence (send nothing), closing the connection, and raw
// headers with any body length.
//
// Threads: one thread per listener reads and accepts; every public operation may be called from
// any other thread.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace peer {

// One message from the client, unmasked.
struct ClientMessage
{
    uint32_t type = 0;
    std::vector<uint8_t> body; // the bytes after the 8-byte header

    int32_t int32() const; // body read as one int32 (0 when shorter)
};

// The relative motion of mouse reports summed: their x and y bytes (the second and third, signed).
std::pair<int, int> summedMotion(const std::vector<ClientMessage> &mouseReports);

// Whether the mouse reports hold a left-button press followed by its release (a click).
bool hasPressAndRelease(const std::vector<ClientMessage> &mouseReports);

class CloudStreamPeer
{
public:
    explicit CloudStreamPeer(int32_t validKey);
    ~CloudStreamPeer();
    CloudStreamPeer(const CloudStreamPeer &) = delete;
    CloudStreamPeer &operator=(const CloudStreamPeer &) = delete;

    // Binds two consecutive loopback ports (basePort and basePort + 1; 0: any free pair) and starts
    // the listeners. false when that failed.
    bool start(int basePort = 0);
    void stop();
    int basePort() const { return m_basePort; }

    // ---- what the client did (channel 0 or 1) ----
    int connections(int channel);      // connections accepted
    int authenticated(int channel);    // connections that opened with the right key
    int refused(int channel);          // connections closed for a wrong or missing key
    std::vector<int32_t> keys(int channel); // every key presented, right or wrong
    bool connected(int channel);       // an authenticated connection is open now
    bool waitAuthenticated(int channel, int count, std::chrono::milliseconds timeout);
    bool waitRefused(int channel, int count, std::chrono::milliseconds timeout);
    bool waitDisconnected(int channel, std::chrono::milliseconds timeout);

    // Messages after the key, in arrival order (kept across reconnects).
    std::vector<ClientMessage> messages(int channel);
    std::vector<ClientMessage> messagesOfType(int channel, uint32_t type);
    bool waitFor(int channel, const std::function<bool(const std::vector<ClientMessage> &)> &pred,
                 std::chrono::milliseconds timeout);
    bool waitCount(int channel, uint32_t type, std::size_t count, std::chrono::milliseconds timeout);
    void clearMessages(int channel);
    // The record as it stands, emptied in the same step: no message arrives between the reading and the clearing.
    std::vector<ClientMessage> takeMessages(int channel);

    // ---- packet building ----
    // A complete packet: header + body. body must start with the marker 00 00 00 01 (see
    // withMarker); its first 64 bytes are masked here.
    static std::vector<uint8_t> packetBytes(uint8_t type, uint8_t subtype, uint32_t seq, double sendTime,
                                            const std::vector<uint8_t> &body);
    // A header with any body length (including impossible ones) and a correct marker.
    static std::vector<uint8_t> rawHeader(uint8_t type, uint8_t subtype, int32_t bodyLen, uint32_t seq);
    static std::vector<uint8_t> withMarker(const std::vector<uint8_t> &payload);
    // A cursor record body (marker included).
    static std::vector<uint8_t> cursorRecord(uint16_t x, uint16_t y, uint16_t p, uint16_t q, uint8_t w, uint8_t h,
                                             uint8_t flag, const std::vector<uint8_t> &picture = {});

    // ---- sending (to the current authenticated connection) ----
    bool sendRaw(int channel, const std::vector<uint8_t> &bytes);
    bool sendPacket(int channel, uint8_t type, uint8_t subtype, const std::vector<uint8_t> &body,
                    double sendTime = 0.0);
    bool sendCursor(const std::vector<uint8_t> &record);
    bool sendClockSync(double serviceTime);
    // One video access unit (Annex-B, starting with 00 00 00 01) on channel 1.
    bool sendVideo(const std::vector<uint8_t> &accessUnit);
    // Where the video code plugs its encoder in: called for each frame by pumpVideo(). Without
    // one, pumpVideo() sends a small decodable key frame (64 x 64) each time.
    using VideoSource = std::function<bool(std::vector<uint8_t> &accessUnit)>;
    void setVideoSource(VideoSource source);
    int pumpVideo(int frames);

    // Keeps both channels from timing out: a clock sync on channel 0 and a video unit (the
    // source's, or a stand-in) on channel 1 every period, until stopKeepAlive or stop.
    void startKeepAlive(std::chrono::milliseconds period);
    void stopKeepAlive();

    // ---- faults ----
    void setOneByteWrites(bool on) { m_oneByte.store(on); }
    // Shuts the current connection of the channel down (the client sees it close).
    void closeConnection(int channel);
    // While set, connections to the channel are closed as soon as they are accepted (its service is gone).
    void setRefusingConnections(int channel, bool refuse) { m_refusing[channel].store(refuse); }
    uint32_t nextSeq(int channel) { return ++m_seq[channel]; }

private:
    struct Channel
    {
        int listenFd = -1;
        int connFd = -1;           // current connection (owned by the listener thread)
        bool authed = false;
        int connections = 0, authenticated = 0, refused = 0;
        std::vector<int32_t> keys;
        std::vector<ClientMessage> messages;
        std::vector<uint8_t> inbuf;
        std::mutex sendLock;       // one writer at a time
        std::thread thread;
    };

    void run(int channel);
    void onData(int channel);
    void dropConnection(int channel);

    int32_t m_validKey;
    int m_basePort = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_oneByte{false};
    std::array<std::atomic<bool>, 2> m_refusing{};
    std::array<std::atomic<uint32_t>, 2> m_seq{};
    std::mutex m_lock; // guards the channels' state (not their send locks)
    std::condition_variable m_cv;
    Channel m_ch[2];
    VideoSource m_videoSource;
    std::atomic<bool> m_keepAlive{false};
    std::thread m_keepAliveThread;
};

} // namespace peer
