#pragma once
// cloudsim::Line: the user's line between the client and the test cloud, in user space (no kernel
// modules, no root). Each channel of the cloud gets a relay: a listener on 127.0.0.1 that the client
// connects to instead of the channel itself, and for every connection it accepts, a connection to the
// channel with a timed queue in each direction. The bytes a direction carries are cut into segments of
// kSegment bytes (by their place in the stream, so that the same bytes meet the same fate in every run)
// and each segment is delivered:
//   - after the bottleneck: at `rateMbit`, one transmitter a direction shared by every connection of the
//     line (a user's access link), the queue in front of it bounded (below);
//   - after the one-way `delay`, give or take up to `jitter` (drawn per segment);
//   - in order: TCP hands nothing on before every earlier byte arrived;
//   - lost with probability `loss`, recovered as a Linux sender recovers it, and every later byte of its
//     connection waits behind it (in order): a loss that later segments reveal is sent again by fast
//     retransmit, once the first later segment's acknowledgement is back and a quarter of a round trip has
//     passed since the loss was sent (RACK's reordering window), or at the third later acknowledgement if
//     that comes first (the duplicate-acknowledgement threshold), and a fast retransmission lost in its turn
//     is marked lost again a round trip and a quarter later; a loss at the tail of what the sender sent (no
//     later segment before the time-out) waits for the retransmission time-out (`retransmit`, by default the
//     round trip plus 200 ms, the least a Linux sender waits);
//   - not during an outage: bytes in flight wait for their sender's next retransmission after the line's
//     return (TCP doubles its wait after each one: at retransmit x 1, 3, 7, 15 .. after the outage began;
//     a connection opened meanwhile reaches its channel at its own next try, 1, 3, 7 .. s after it began);
//   - not past a cut (cutWhere): one connection fails at a chosen place in what its client sends, closed
//     or silently stalled, and nothing from that place on reaches the channel.
// A segment is what the sender wrote at once, up to kSegment bytes (cut where the stream crosses a multiple of
// kSegment): a sender of small messages sends each in a segment of its own, as TCP without Nagle's delay does.
// Losses and jitter come from `seed` (with the channel, the connection's number on it, the direction and where
// the segment starts in the stream): the same seed loses the same bytes of a stream written the same way.
//
// A direction stops reading from its sender while more than the line holds is queued (what the sender's
// window lets out: the round trip and 100 ms of the bottleneck's rate, at least kMinQueue); the sender then
// fills its own socket, as a server on a slow line does.
//
// Threads: one thread runs every relay; every public operation may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cloudsim {

struct LineConditions
{
    std::chrono::milliseconds delay{0};  // one way
    std::chrono::milliseconds jitter{0}; // each segment's delay is delay +- up to this
    double rateMbit = 0;                 // the bottleneck in each direction; 0: none
    double loss = 0;                     // fraction of segments lost (0 .. 1)
    std::chrono::milliseconds retransmit{0}; // the retransmission time-out; 0: the round trip + 200 ms
    uint64_t seed = 1;

    std::chrono::milliseconds retransmitTime() const
    {
        return retransmit.count() > 0 ? retransmit : 2 * delay + std::chrono::milliseconds(200);
    }
};

// What one relay's traffic met, for one direction.
struct LineFigures
{
    uint64_t bytes = 0;        // delivered
    uint64_t segments = 0;     // delivered
    uint64_t lost = 0;         // segments that waited for a retransmission
    uint64_t timedOut = 0;     // ... of them, those that waited for the retransmission time-out
    std::vector<double> delay; // seconds each segment spent on the line (the latest kDelaysKept)
    std::vector<uint64_t> lostAt; // where the lost segments start in their connection's stream (the first kDelaysKept)
};

class Line
{
public:
    enum class Direction
    {
        Up,   // client to cloud
        Down, // cloud to client
    };
    static constexpr size_t kSegment = 1448;
    static constexpr size_t kMinQueue = 64 * 1024;
    static constexpr size_t kDelaysKept = 20000;

    explicit Line(LineConditions conditions = {});
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // A relay named `channel` in front of the channel listening on `targetPort`, listening on `port`
    // (0: any free). Its port, 0 when it cannot listen. A second relay of the name replaces nothing: names
    // are for the figures and for close().
    int relay(const std::string &channel, int targetPort, int port = 0);
    // The port of the channel's relay (the first of the name), 0 without one.
    int port(const std::string &channel) const;
    // The channel's relays go, with their connections.
    void remove(const std::string &channel);
    void stop();

    // New conditions, for the bytes the line takes from now on.
    void setConditions(const LineConditions &conditions);
    LineConditions conditions() const;
    // Nothing passes for this long from now.
    void outage(std::chrono::milliseconds length);
    // The line is down now (an outage).
    bool down() const;
    // Closes every connection of the channel now, at both ends; what it carried is lost.
    void close(const std::string &channel);

    // How a cut connection fails: closed at both ends once the bytes before the cut have arrived (the client
    // finds its connection reset), or stalled: it carries nothing more either way and nobody is told (a line
    // that stopped carrying: the client's writes are taken, nothing arrives, no reset), or lost upwards: what
    // the client sends from the cut on never arrives, what the channel sends still does.
    enum class Cut
    {
        Close,
        Stall,
        LostUp,
    };
    // Watches what a client sends on one connection: called with each piece the line takes, in order; answers
    // where in the piece the cut falls (bytes from its start that still go), or kNoCut to carry it whole.
    using UpWatch = std::function<size_t(const uint8_t *bytes, size_t length)>;
    static constexpr size_t kNoCut = static_cast<size_t>(-1);
    // The channel's connections (those open now, and later ones) are watched, each by a watch of its own from
    // `makeWatch`, until one of them is cut, `how`; a later call replaces an armed one.
    void cutWhere(const std::string &channel, std::function<UpWatch()> makeWatch, Cut how);
    // Connections of the channel cut so far.
    int cuts(const std::string &channel) const;
    // Connections the channel's relay accepted so far, and those open now.
    int accepted(const std::string &channel) const;
    int open(const std::string &channel) const;
    LineFigures figures(const std::string &channel, Direction direction) const;

private:
    struct Segment;
    struct Pipe;
    struct Conn;
    struct Relay;
    struct Outage
    {
        std::chrono::steady_clock::time_point begin, end;
    };
    void run();
    void wake();
    void acceptOn(Relay &relay, std::chrono::steady_clock::time_point now);
    void connectUpstream(Conn &conn);
    void readInto(Conn &conn, Pipe &pipe, std::chrono::steady_clock::time_point now);
    void acknowledge(Pipe &pipe, std::chrono::steady_clock::time_point ackAt, uint64_t key);
    bool deliver(Conn &conn, Pipe &pipe, std::chrono::steady_clock::time_point now);
    void closeConn(Conn &conn);
    // The connection is cut (its client's bytes from here on go nowhere); the watches of its channel go.
    void cutConn(Conn &conn);
    std::chrono::steady_clock::time_point heldUntil(std::chrono::steady_clock::time_point sent,
                                                    std::chrono::steady_clock::time_point due) const;
    size_t queueLimit() const;
    Relay *relayNamed(const std::string &channel) const;

    mutable std::mutex m_lock; // everything below; the thread holds it except while it polls
    LineConditions m_cond;
    std::vector<std::unique_ptr<Relay>> m_relays;
    std::vector<std::unique_ptr<Conn>> m_conns;
    std::vector<Outage> m_outages; // the latest few
    // The bottleneck's transmitter a direction: when it is free again.
    std::chrono::steady_clock::time_point m_txFree[2]{};
    bool m_stopping = false;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace cloudsim
