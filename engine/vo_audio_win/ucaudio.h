#pragma once
// UC::AudioService: the cloud computer's sound. A third TCP connection (the audio channel, base
// port + 4) carries packets of AAC frames, pings and heartbeats; frames go through a block cache
// to a decode thread that plays them. The receive thread measures how late the frames arrive
// (ArrivalJitter), which sets the level of sound the playout keeps buffered (AudioPlayout): the decode
// thread plays a frame faster or slower as the level stands against it, and drops the oldest frames
// only when a long stall left more behind than playing faster catches up. The channel presents the valid key when it connects,
// answers pings and heartbeats, drops the connection after kHeartbeatTimeoutSeconds without a
// heartbeat (once one has been seen) and reconnects on its own while the service is assigned.
//
// Threads: start/stop/connect/disconnect from the owner thread (the engine thread). The service
// runs a connect thread, a receive thread and a decode thread (plus the sink's own thread).
// Lock order: m_lock (socket and destination) before a block cache's lock; the decode thread
// takes no lock of the service.

#include "audiojitter.h"
#include "audioplayer.h"
#include "audioplayout.h"
#include "audiopacket.h"
#include "audiosink.h"
#include "uc_block_cache.h"
#include "uc_pcm_cache.h"

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace UC {

class AudioPlayer;

inline constexpr uint32_t kAacCacheBytes = 30720;
inline constexpr uint32_t kPcmCacheBytes = 0x30000;
inline constexpr size_t kAudioRecvBufferBytes = 0x100000;
inline constexpr double kHeartbeatTimeoutSeconds = 6.0;
inline constexpr int kAudioConnectPollMs = 100;

// Sends the 12-byte valid-key message of the stream channels (type 6, length 12, the key),
// masked whole with the channels' 8-byte mask. 0, or -1 (logged) on error.
int send_validkey(int sock, int key, const std::array<uint8_t, 8> &mask);

struct AudioServiceOptions
{
    // The stream channels' 8-byte mask, which the service uses to read the valid key.
    std::array<uint8_t, 8> keyMask{};
    // Where audio is played; not owned. None: the service plays through its own SDL sink.
    AudioSink *sink = nullptr;
    // Heartbeat time-out; 0 means kHeartbeatTimeoutSeconds scaled by the test time-out scale.
    double heartbeatTimeoutSeconds = 0;
    // The connect thread's turn: a channel that is down is dialled again at every turn.
    int connectPollMs = kAudioConnectPollMs;
    // The playout's time: when frames arrive, the output's pace and its waits; not owned. None: the steady clock.
    AudioClock *clock = nullptr;
};

struct AudioServiceStats
{
    uint64_t connects = 0;       // connections made (valid key sent)
    uint64_t connectFailures = 0; // attempts that did not connect
    uint64_t closes = 0;         // connections closed by read errors, time-outs or disconnect()
    uint64_t heartbeatTimeouts = 0;
    uint64_t packets = 0;        // whole packets handled
    uint64_t aacQueued = 0;      // AAC frames put into the cache
    uint64_t aacRejected = 0;    // AAC payloads refused (no ADTS frame, bad length)
    uint64_t pcmQueued = 0;
    uint64_t pings = 0;
    uint64_t heartbeats = 0;
    uint64_t framesPlayed = 0;
    uint64_t framesNotPlayed = 0; // handed to the player but lost there (decode error, output stalled)
    uint64_t framesDroppedLate = 0; // taken out of the cache unplayed: a stall left more than playing faster catches up
    uint64_t skippedBytes = 0;   // stream bytes that were not part of a packet
};

class AudioService
{
public:
    explicit AudioService(AudioServiceOptions options);
    ~AudioService();
    AudioService(const AudioService &) = delete;
    AudioService &operator=(const AudioService &) = delete;

    // Builds the caches and starts the threads: 0, or -1 when already started or on failure
    // (nothing is left running then).
    int start();
    // Ends the threads and frees everything; safe to call twice.
    void stop();
    // The service is assigned at host:port with this key: the connect thread dials it now and
    // after every loss until disconnect().
    void connect(const std::string &host, int port, int validKey);
    // The service ended: close the channel, drop the player, and stay away until connect().
    void disconnect();

    bool isConnected() const;
    // The exit flag: set by disconnect() until the decode thread has dropped its player.
    bool exitPending() const { return m_codecMustExit.load(); }
    AudioServiceStats stats() const;

private:
    struct Counters
    {
        std::atomic<uint64_t> connects{0}, connectFailures{0}, closes{0}, heartbeatTimeouts{0}, packets{0}, aacQueued{0},
            aacRejected{0}, pcmQueued{0}, pings{0}, heartbeats{0}, framesPlayed{0},
            framesNotPlayed{0}, framesDroppedLate{0}, skippedBytes{0};
    };
    class PacketHandler;

    void connectThread();
    void receiveThread();
    void decodeThread();
    // Closes the socket (m_lock held); notify: run the disconnected action (the player is dropped).
    void closeLocked(bool notify);
    // Sends on the current connection of generation gen; false when it is gone or the send fails.
    bool sendOn(uint64_t gen, const uint8_t *data, size_t len);
    void handlePacket(uint64_t gen, const uint8_t *packet, uint32_t len);
    // waiting: the frames in the AAC cache.
    bool dropLateFrames(AudioPlayer &player, uint32_t waiting, std::vector<uint8_t> &scratch);
    double now() const;
    // Ends a run of failed attempts (m_lock held): one line with the count.
    void endFailureRunLocked(const char *outcome);

    AudioServiceOptions m_options;
    double m_heartbeatTimeout;
    std::unique_ptr<AudioSink> m_ownSink;
    AudioSink *m_sink = nullptr;
    AudioClock *m_clock = nullptr;
    // Opening the output, across the decode thread's players (decode thread only while it runs).
    OutputOpenState m_outputOpen;

    mutable std::mutex m_lock; // guards everything down to m_lastHeartbeat
    std::condition_variable m_cv;
    int m_fd = -1;
    uint64_t m_gen = 0; // one per connection, so a late reader never touches a newer socket
    std::string m_host;
    int m_port = 0;
    int m_validKey = 0;
    bool m_serviceConnected = false;
    double m_lastHeartbeat = 0; // 0: none seen on this connection
    int m_failedAttempts = 0; // in the current run of failures

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_codecMustExit{false};
    uc_block_cache *m_aacCache = nullptr;
    uc_pcm_cache *m_pcmCache = nullptr;
    std::counting_semaphore<> m_aacSem{0};
    // How late the frames arrive (receive thread), and the level the playout keeps for it (read by the decode thread).
    ArrivalJitter m_jitter;
    uint64_t m_jitterGen = 0;
    std::atomic<double> m_playoutTarget{AudioPlayout::target(0)};
    std::thread m_connectThread;
    std::thread m_receiveThread;
    std::thread m_decodeThread;
    Counters m_counters;
    std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
};

} // namespace UC
