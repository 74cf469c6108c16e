#pragma once
// UC::UCNet: one stream channel to the cloud computer. Channel type 0 (input) sends keyboard and
// mouse reports and receives cursor and clock-sync packets; channel type 1 (video) receives the
// video stream and sends the viewer's settings, key-frame requests and IME text. Each channel has
// a thread that connects, proves itself with the session's valid key, reassembles packets from
// the byte stream into per-type ready queues, acknowledges them, watches for silence and
// reconnects on its own while the service is marked connected.
//
// Threads: the channel thread does all reading, connecting and acknowledging, and serves its packet
// consumer (if one is set) right after each receive. Any thread may call the send operations,
// getPacket*/putBackPacket, disconnect and stop. Lock order: consumer lock, then pool lock, then queue
// lock or socket lock; the pool lock is never taken while holding the queue lock.

#include "streamproto.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace UC {

// Where a channel connects and what it presents: one consistent snapshot.
struct ServiceEndpoint
{
    std::string host;
    int port = -1;
    int32_t validKey = 0;
};

// What a channel needs of the engine. The engine's implementation reads the engine state; tests
// and the fuzzer supply their own. Called on the channel thread unless noted.
class StreamEnvironment
{
public:
    virtual ~StreamEnvironment() = default;
    virtual bool serviceConnected() = 0;        // the manager marks the service connected
    virtual bool connectCancelled() = 0;        // the user cancelled the connect (state 4)
    virtual ServiceEndpoint endpoint(int channelType) = 0;
    virtual int deviceType() = 0;
    virtual double now() = 0;                   // engine clock, seconds
    virtual void channelWorking(int channelType) = 0; // data arrived: channel state 2 or 4 -> 3
    virtual void clockSample(double d) = 0;     // engine time at reception minus service time
    virtual void resetClockOffset() = 0;        // the offset is not synchronised
    virtual void channelConnected(int channelType) = 0; // after the key: the settings sync
    virtual void channelFailed() = 0;           // a connect ended without a connection
    // The channel's connection closed (on the thread that closed it, the channel's or any other).
    virtual void channelDown(int channelType) { (void)channelType; }
    virtual void dataFromService(const uint8_t *data, int length) = 0; // subtype 5 bodies
    // The remembered pointer position in source-screen pixels. Any thread (input path).
    virtual void pointerSourcePosition(int &x, int &y) = 0;
};

// Takes a channel's packets on the channel's own thread as they arrive, where a consumer thread of its own
// would be woken for each one: a packet then costs no hand-over (a wake-up and a wait) between threads.
class PacketConsumer
{
public:
    virtual ~PacketConsumer() = default;
    // Channel thread, connected: after each receive, whether it brought bytes or its wait ended without (so at
    // least once a second). Takes the packets it wants with getPacketNowait().
    virtual void serve() = 0;
};

// One received packet. Its buffer is allocated when the packet is first filled and then reused;
// kPaddingBytes zero bytes always follow the body (decoders may read a little past the end).
class UCPacket
{
public:
    static constexpr int kPaddingBytes = 64;

    explicit UCPacket(UCPacketType type);
    UCPacket(const UCPacket &) = delete;
    UCPacket &operator=(const UCPacket &) = delete;

    // Appends len bytes; false (nothing copied) when they would not fit below the buffer size.
    bool fill(const char *src, int len);
    // Makes room for a body of len bytes (below the buffer size) before it arrives. The storage grows to
    // what the bodies need, never to the buffer size a packet of this type may reach: a pool of video
    // packets at a few tens of kilobytes a picture holds that much, not the 2 MB each could take.
    void reserve(int len);
    // Unmasks the first min(length, 64) body bytes.
    void encode();
    static void encode(char *buf, int len);
    static void encode(char *buf, int len, int start);
    // True when the body holds both 00 00 00 01 67 and 00 00 00 01 68.
    bool hasSPSPPS() const;
    void clear();

    UCPacketType type() const { return m_type; }
    uint8_t subtype = 0;
    int32_t sequence = 0;
    unsigned char sendTimes[16] = {};
    // The channel's dropped-packet count when this packet was queued (droppedPackets()).
    long long lostBefore = 0;
    double sendTime() const;

    const uint8_t *data() const { return m_data.get(); }
    int length() const { return mDataLen; }
    int bufferSize() const { return mBufferSize; }

private:
    friend class UCNet;
    UCPacketType m_type;
    int mDataLen = 0;
    int mBufferSize;
    int m_capacity = 0; // body bytes m_data holds room for (kPaddingBytes more follow)
    std::unique_ptr<uint8_t[]> m_data;
};

struct UCNetConfig
{
    std::string name; // not used
    int type = 0;
    // Tests and the fuzzer drive the receive path themselves (processBytes) without a thread.
    bool startThread = true;
};

class UCNet
{
public:
    // env must outlive the channel.
    UCNet(const UCNetConfig &config, StreamEnvironment &env);
    ~UCNet();
    UCNet(const UCNet &) = delete;
    UCNet &operator=(const UCNet &) = delete;

    int channelType() const { return m_type; }
    bool isConnected() const { return m_connected.load(); }

    // Consumers (render threads).
    UCPacket *getPacketNowait(UCPacketType type);
    // Waits up to timeoutMs for a packet (woken by a new packet, by stop or by interruptWait for its type).
    UCPacket *getPacket(UCPacketType type, int timeoutMs);
    // Ends the getPacket of this type that waits now, or else the next one, at once (its consumer has
    // something else to see to: its own stop, a reset). Any thread.
    void interruptWait(UCPacketType type);
    void putBackPacket(UCPacket *packet);
    int readyCount(UCPacketType type);
    // The consumer the channel thread serves (null: none). Returns once the channel thread is no longer in the
    // consumer it replaces. Any thread but the channel's own.
    void setConsumer(PacketConsumer *consumer);

    // Drops the connection on the channel thread's next turn (it then reconnects).
    void disconnect();
    // Ends the channel thread after its current turn and wakes waiting consumers.
    void stop();
    // Lets the channel connect again after a failed (cancelled) connect.
    void clearFailure() { m_reconnectDisabled.store(false); }
    bool reconnectDisabled() const { return m_reconnectDisabled.load(); }

    // Messages to the service. Each returns whether the message went out; all but
    // sendValidKey need a connected channel.
    bool sendNeedSPSPPS();
    bool sendRenderedPacketSN(int sn);
    bool sendValidKey(int key);
    bool sendCooldown(int level);
    bool sendUserSetting(UCMessage type, int value);
    bool sendInputMsg(UCMessage type, const char *data, int len);
    bool sendImeString(const char *text);
    bool sendNewUSBdevice(const char *text);
    static int UCGetError();

    // The receive path: reassembles packets from a piece of the byte stream (channel thread, or
    // the caller when no thread was started).
    void processBytes(const char *data, std::size_t len);
    // Forgets the packet being received and the header state; queued packets of the channel's
    // own type go back to the pool.
    void resetReceiveState();
    // Forgets the packet being received and the header state only (a closed or new connection).
    void resetHeaderState();

    // Diagnostics (tests).
    long long skippedBytes() const { return m_totalSkipped.load(); }
    long long refusedHeaders() const { return m_refusedHeaders.load(); }
    long long connectCount() const { return m_connects.load(); }
    // Packets given up: the newest when its queue was full, the queued ones when the pool ran
    // dry, and bodies read and discarded because every packet of their type was in a consumer's
    // hands.
    long long droppedPackets() const { return m_dropped.load(); }
    int freeCount(UCPacketType type);
    int poolSize() const { return m_poolSize; }

private:
    void threadMain();
    bool sleepUnlessStopped(int ms);
    void initialize();
    int ucconnect();
    void release();
    void checkDisconnect();
    void tick2();
    // One receive (flags for recv()); true when it brought bytes.
    bool processRecv(int flags);
    // Receives after the first that a turn takes at most (whatever is waiting), before the consumer is served.
    static constexpr int kBacklogReceives = 64;
    void noteReceiveRate(std::size_t bytes);
    void closeSocketLocked();

    bool headerValid(const unsigned char *h, int32_t &bodyLen) const;
    void noteSkipped(const unsigned char *h);
    void startPacket(const unsigned char *h, int32_t bodyLen);
    void finishPacket();
    UCPacket *getPacketFromPool(UCPacketType type);
    void bufferPacket(UCPacket *packet);
    void returnToPool(UCPacket *packet);
    bool sendMessage(UCMessage type, const void *body, std::size_t bodyLen, bool needConnected,
                     const char *failLine);
    void countInput();
    void serveConsumer();

    StreamEnvironment &m_env;
    const int m_type;
    const int m_poolSize;
    const unsigned char m_marker[4];

    // Socket state: written on the channel thread under the socket lock.
    std::recursive_mutex m_socketLock;
    int m_socket = -1;
    std::atomic<bool> m_connected{false};

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_disconnectRequested{false};
    std::atomic<bool> m_reconnectDisabled{false};
    std::atomic<double> m_lastPacketTime{0.0};

    std::mutex m_poolLock; // guards m_free
    std::deque<UCPacket *> m_free[kPacketTypeCount];
    std::mutex m_queueLock; // guards m_ready
    std::condition_variable m_packetReady;
    std::deque<UCPacket *> m_ready[kPacketTypeCount];
    bool m_interrupted[kPacketTypeCount] = {}; // guarded by m_queueLock
    std::vector<std::unique_ptr<UCPacket>> m_all; // owner of every packet

    // Header state (channel thread only).
    unsigned char m_held[kStreamHeaderSize];
    std::size_t m_heldLen = 0;
    UCPacket *m_current = nullptr;
    int32_t m_bodyRemaining = 0;
    bool m_discarding = false; // no packet was free: the body is read and dropped
    int m_skipped = 0;
    int32_t m_prevSN = 0;
    double m_lastLossLog = -1.0;
    int m_depthEvents = 0;
    // Receive rate (channel thread): bytes since the interval began on the engine clock, and the rate
    // (KB/s) last logged.
    long long m_statBytes = 0;
    double m_statTime = 0.0;
    double m_prevKBps = 1.0;
    std::string m_depthStats;
    std::atomic<long long> m_totalSkipped{0};
    std::atomic<long long> m_refusedHeaders{0};
    std::atomic<long long> m_connects{0};
    std::atomic<long long> m_dropped{0};

    // Input-message rate (input path).
    std::mutex m_inputStatLock;
    int m_inputCount = 0;
    double m_inputSince = -1.0;

    std::mutex m_consumerLock; // held while the channel thread serves the consumer
    PacketConsumer *m_consumer = nullptr;

    std::unique_ptr<char[]> m_recvBuf;
    std::mutex m_stopLock;
    std::condition_variable m_stopCv;
    std::thread m_thread;
};

} // namespace UC
