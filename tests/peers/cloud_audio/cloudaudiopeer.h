#pragma once
// peer::CloudAudioPeer: the test cloud computer's audio listener on 127.0.0.1 (ephemeral port).
// It checks the client's valid key, then sends heartbeats, pings and AAC frames of a sine tone
// (ADTS-framed, paced in real time), records every reply, and can inject faults: packets split
// across writes, garbage between packets, silence, frames held back and sent late, and packets with
// bad lengths.
//
// The tone is one continuous stream across connections. It is encoded ahead of time on a thread
// of its own, so that a slow encode (a loaded machine, a sanitizer build) does not make the
// sender late; a sender that fell behind anyway catches up by at most kMaxCatchUpFrames at once.
//
// Threads: one server thread serves the listener and the current client (a new client replaces
// the old one), one encoder thread fills the frame queue; every public operation may be called
// from any other thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace peer {

struct CloudAudioConfig
{
    std::array<uint8_t, 8> keyMask{};
    int32_t validKey = 0;
    double heartbeatInterval = 1.0; // seconds; 0: none
    double pingInterval = 0;        // seconds; 0: none
    bool sendAudio = true;
    double toneHz = 1000.0;
    // Frame n of the tone is at toneHz + (n mod toneSteps) x toneStepHz (toneSteps 1: one steady
    // tone), so that what is played can be told apart frame by frame.
    double toneStepHz = 0;
    int toneSteps = 1;
    int sampleRate = 48000;
    int channels = 2;
    // Each packet goes out in two writes split after this many bytes (0: whole), with a short
    // pause between them so that the client reads them apart.
    int splitAt = 0;
    // Listening port on 127.0.0.1; 0: any free port.
    int port = 0;
};

// Builds one service packet: start byte, length, command at offset 6, payload from offset 26.
std::vector<uint8_t> buildAudioPacket(uint32_t command, const std::vector<uint8_t> &payload,
                                      uint8_t startByte = 0xBC);

class CloudAudioPeer
{
public:
    // Frames kept encoded ahead of the sender (about one second).
    static constexpr size_t kFramesAhead = 48;
    // A sender late by more than this many frames starts its schedule afresh instead of bursting.
    static constexpr int kMaxCatchUpFrames = 3;

    explicit CloudAudioPeer(CloudAudioConfig config);
    ~CloudAudioPeer();
    CloudAudioPeer(const CloudAudioPeer &) = delete;
    CloudAudioPeer &operator=(const CloudAudioPeer &) = delete;

    // Listens on 127.0.0.1 (config.port, 0: any free port) and starts serving; false on failure.
    bool start();
    void stop();
    int port() const { return m_port; }

    // Faults and scripted traffic (take effect on the current client).
    void setSilent(bool silent);   // send nothing at all (no audio, heartbeats or pings)
    void setAudioPaused(bool paused); // no audio, but heartbeats and pings go on; nothing is owed after
    void sendBurst(size_t frames); // the next frames of the tone, back to back (even while paused)
    // Held: the tone's frames fall due in real time but are kept back (a network stall); on release
    // every frame kept back goes out back to back, and real time goes on behind them.
    void setAudioHeld(bool held);
    void setSplitAt(int offset);
    void sendRaw(const std::vector<uint8_t> &bytes);
    void sendGarbage(size_t n);    // bytes that never hold a start byte
    void sendBadLengths();         // a set of malformed packets and payloads
    void dropClient();

    // Observation.
    int connections() const { return m_connections.load(); }
    int keysAccepted() const { return m_keysAccepted.load(); }
    int keysRefused() const { return m_keysRefused.load(); }
    uint64_t framesSent() const { return m_framesSent.load(); }
    uint64_t framesHeld() const { return m_framesHeld.load(); } // kept back now
    bool clientConnected() const { return m_clientUp.load(); }
    // Replies received (whole packets, start byte 0xA8), in order.
    std::vector<std::vector<uint8_t>> replies() const;
    // Waits until pred() holds (checked whenever the peer's state changes); false on time-out.
    bool waitFor(const std::function<bool()> &pred, double seconds) const;

private:
    void serverThread();
    void encoderThread();
    // The next encoded frame of the tone; empty when none is ready yet (or the encoder failed).
    std::vector<uint8_t> takeFrame();
    void serveClient(int fd);
    bool writeToClient(int fd, const std::vector<uint8_t> &bytes);
    void onClientBytes(const uint8_t *data, size_t n);
    void notifyChange();

    CloudAudioConfig m_config;
    int m_listenFd = -1;
    int m_port = 0;
    int m_wakeFd = -1; // eventfd: wakes the server thread for scripted traffic and stop
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::thread m_encoderThread;
    std::mutex m_frameLock; // guards m_ready
    std::condition_variable m_frameRoom;
    std::deque<std::vector<uint8_t>> m_ready;

    mutable std::mutex m_lock; // guards the queues and records below
    mutable std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_outbox; // scripted writes for the current client
    bool m_drop = false;
    std::vector<uint8_t> m_inbuf;               // client bytes after its key
    bool m_keySeen = false;
    std::vector<std::vector<uint8_t>> m_replies;

    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_audioPaused{false};
    std::atomic<size_t> m_burst{0};
    std::atomic<bool> m_audioHeld{false};
    std::atomic<uint64_t> m_framesHeld{0};
    std::atomic<int> m_splitAt{0};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_keysAccepted{0};
    std::atomic<int> m_keysRefused{0};
    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<bool> m_clientUp{false};
};

} // namespace peer
