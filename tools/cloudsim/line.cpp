#include "line.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cloudsim {

using Clock = std::chrono::steady_clock;

namespace {

// A new connection's handshake: the client tries again 1 s after its first try, then 2 s, 4 s ...
constexpr auto kSynRetry = std::chrono::seconds(1);
// TCP gives up doubling its wait at this.
constexpr auto kMaxBackoff = std::chrono::seconds(120);
// The sockets the relay holds on its two sides: small, so that what waits on the line waits in the relay's
// queue (timed) and not unseen in a loopback socket's megabytes.
constexpr int kSocketBuffer = 128 * 1024;
// The queue when the bottleneck has no rate.
constexpr size_t kUnlimitedQueue = 8 * 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kOutagesKept = 16;
// Fast retransmit at the third duplicate acknowledgement (when RACK's reordering window has not marked the loss yet).
constexpr int kDupThreshold = 3;

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A number in [0, 1) that depends only on its inputs.
double draw(uint64_t key, uint64_t index, uint64_t salt)
{
    return static_cast<double>(mix(mix(key ^ salt) + index) >> 11) * 0x1.0p-53;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void tune(int fd)
{
    int size = kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setNonBlocking(fd);
}

int listenOn(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

struct Line::Segment
{
    std::vector<uint8_t> bytes;
    Clock::time_point sent; // when the line took it
    Clock::time_point out;  // when it left the bottleneck
    Clock::time_point due;  // when it arrives, outages aside
    bool lost = false;
    bool timedOut = false;  // lost, and recovered only by the retransmission time-out (so far)
    int acks = 0;           // lost: later segments acknowledged since
    Clock::time_point markAt; // lost: when the sender marks it lost and sends it again (from the first ack)
    bool cleared = false;   // acknowledged together with a segment held by an outage: no outage holds it
    uint64_t offset = 0;    // in its connection's stream
    uint64_t serial = 0;    // in its direction of the connection, from 0
};

struct Line::Pipe
{
    Direction direction = Direction::Up;
    std::deque<Segment> queue;
    size_t queued = 0;
    size_t frontWritten = 0;
    uint64_t offset = 0; // bytes taken so far
    uint64_t serials = 0; // segments taken so far
    std::vector<uint64_t> unacknowledged; // lost segments no third later acknowledgement has reached yet
    Clock::time_point notBefore{}; // nothing arrives before this (the client's first bytes follow the handshake)
    bool eof = false;      // the sender finished
    bool finished = false; // ... and the receiver was told
    bool blocked = false;  // the receiver's socket is full
};

struct Line::Conn
{
    Relay *relay = nullptr;
    uint64_t key = 0; // the relay, the connection's number: the draws of its two directions
    int client = -1;
    int server = -1;
    bool connecting = false;
    Clock::time_point connectAt;
    Pipe up, down;
    bool closed = false;
    Line::UpWatch watch; // what the client sends is watched for a cut (cutWhere)
    bool cut = false;    // past its cut: nothing more is read from either side
    bool closeAtCut = false; // ... and it closes once the bytes before the cut have arrived
    bool upLost = false;     // past its cut, what the client sends is read and dropped (Cut::LostUp)
};

struct Line::Relay
{
    std::string channel;
    uint64_t key = 0;
    int listen = -1;
    int port = 0;
    int target = 0;
    int accepted = 0;
    bool removed = false;
    LineFigures figures[2];
    size_t delayNext[2] = {0, 0};
    std::function<Line::UpWatch()> makeWatch; // armed by cutWhere until a connection is cut
    Line::Cut cutHow = Line::Cut::Close;
    int cuts = 0;
};

Line::Line(LineConditions conditions) : m_cond(conditions)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) == 0)
        m_thread = std::thread([this] { run(); });
}

Line::~Line() { stop(); }

void Line::stop()
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard guard(m_lock);
    for (auto &c : m_conns)
        closeConn(*c);
    m_conns.clear();
    for (auto &r : m_relays)
        if (r->listen >= 0) {
            ::close(r->listen);
            r->listen = -1;
        }
    for (int &fd : m_wake)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

void Line::wake()
{
    const char b = 1;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &b, 1);
}

int Line::relay(const std::string &channel, int targetPort, int port)
{
    int bound = port;
    const int fd = listenOn(bound);
    if (fd < 0)
        return 0;
    auto r = std::make_unique<Relay>();
    r->channel = channel;
    r->key = std::hash<std::string>{}(channel);
    r->listen = fd;
    r->port = bound;
    r->target = targetPort;
    {
        std::lock_guard guard(m_lock);
        if (m_stopping) {
            ::close(fd);
            return 0;
        }
        m_relays.push_back(std::move(r));
    }
    wake();
    return bound;
}

Line::Relay *Line::relayNamed(const std::string &channel) const
{
    for (const auto &r : m_relays)
        if (r->channel == channel && !r->removed)
            return r.get();
    return nullptr;
}

int Line::port(const std::string &channel) const
{
    std::lock_guard guard(m_lock);
    const Relay *r = relayNamed(channel);
    return r ? r->port : 0;
}

void Line::remove(const std::string &channel)
{
    {
        std::lock_guard guard(m_lock);
        // (The thread lets go of them at its next pass: it may be polling them now.)
        for (auto &c : m_conns)
            if (c->relay->channel == channel)
                closeConn(*c);
        for (auto &r : m_relays)
            if (r->channel == channel)
                r->removed = true;
    }
    wake();
}

void Line::setConditions(const LineConditions &conditions)
{
    {
        std::lock_guard guard(m_lock);
        m_cond = conditions;
    }
    wake();
}

LineConditions Line::conditions() const
{
    std::lock_guard guard(m_lock);
    return m_cond;
}

void Line::outage(std::chrono::milliseconds length)
{
    {
        std::lock_guard guard(m_lock);
        const auto now = Clock::now();
        m_outages.push_back({now, now + length});
        if (m_outages.size() > kOutagesKept)
            m_outages.erase(m_outages.begin());
    }
    wake();
}

bool Line::down() const
{
    std::lock_guard guard(m_lock);
    const auto now = Clock::now();
    return std::any_of(m_outages.begin(), m_outages.end(), [now](const Outage &o) { return now >= o.begin && now < o.end; });
}

void Line::close(const std::string &channel)
{
    {
        std::lock_guard guard(m_lock);
        for (auto &c : m_conns)
            if (c->relay->channel == channel)
                closeConn(*c);
    }
    wake();
}

void Line::cutWhere(const std::string &channel, std::function<UpWatch()> makeWatch, Cut how)
{
    {
        std::lock_guard guard(m_lock);
        for (auto &r : m_relays) {
            if (r->channel != channel)
                continue;
            r->makeWatch = makeWatch;
            r->cutHow = how;
        }
        for (auto &c : m_conns)
            if (!c->closed && !c->cut && c->relay->channel == channel)
                c->watch = makeWatch ? makeWatch() : UpWatch();
    }
    wake();
}

int Line::cuts(const std::string &channel) const
{
    std::lock_guard guard(m_lock);
    int n = 0;
    for (const auto &r : m_relays)
        if (r->channel == channel)
            n += r->cuts;
    return n;
}

void Line::cutConn(Conn &conn)
{
    Relay &relay = *conn.relay;
    ++relay.cuts;
    if (relay.cutHow == Cut::LostUp) {
        conn.upLost = true;
    } else {
        conn.cut = true;
        conn.closeAtCut = relay.cutHow == Cut::Close;
        // What the channel had sent towards the client goes nowhere now.
        conn.down.queue.clear();
        conn.down.queued = 0;
        conn.down.frontWritten = 0;
    }
    // One cut: the channel's other connections are watched no more.
    for (auto &r : m_relays)
        if (r->channel == relay.channel)
            r->makeWatch = nullptr;
    for (auto &c : m_conns)
        if (c->relay->channel == relay.channel)
            c->watch = nullptr;
}

int Line::accepted(const std::string &channel) const
{
    std::lock_guard guard(m_lock);
    int n = 0;
    for (const auto &r : m_relays)
        if (r->channel == channel)
            n += r->accepted;
    return n;
}

int Line::open(const std::string &channel) const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(std::count_if(m_conns.begin(), m_conns.end(), [&](const auto &c) {
        return !c->closed && c->relay->channel == channel;
    }));
}

LineFigures Line::figures(const std::string &channel, Direction direction) const
{
    std::lock_guard guard(m_lock);
    LineFigures all;
    for (const auto &r : m_relays) {
        if (r->channel != channel)
            continue;
        const LineFigures &f = r->figures[static_cast<int>(direction)];
        all.bytes += f.bytes;
        all.segments += f.segments;
        all.lost += f.lost;
        all.timedOut += f.timedOut;
        all.delay.insert(all.delay.end(), f.delay.begin(), f.delay.end());
        all.lostAt.insert(all.lostAt.end(), f.lostAt.begin(), f.lostAt.end());
    }
    return all;
}

size_t Line::queueLimit() const
{
    if (m_cond.rateMbit <= 0)
        return kUnlimitedQueue;
    const double seconds = 2.0 * std::chrono::duration<double>(m_cond.delay).count() + 0.1;
    return std::max(kMinQueue, static_cast<size_t>(m_cond.rateMbit * 1e6 / 8.0 * seconds));
}

// When a segment taken at `sent` and due at `due` arrives, given the outages: one in flight while the line
// was down waits for its sender's next retransmission after the line came back.
Clock::time_point Line::heldUntil(Clock::time_point sent, Clock::time_point due) const
{
    const auto rto = std::chrono::duration_cast<Clock::duration>(m_cond.retransmitTime());
    for (const Outage &o : m_outages) {
        if (sent >= o.end || due <= o.begin)
            continue;
        const Clock::time_point base = std::max(sent, o.begin);
        Clock::duration wait = rto;
        Clock::time_point retry = base + wait;
        while (retry < o.end) {
            wait = std::min<Clock::duration>(wait * 2, kMaxBackoff);
            retry += wait;
        }
        due = std::max(due, retry);
    }
    return due;
}

void Line::closeConn(Conn &conn)
{
    if (conn.closed)
        return;
    conn.closed = true;
    for (int *fd : {&conn.client, &conn.server})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    conn.up.queue.clear();
    conn.down.queue.clear();
}

void Line::acceptOn(Relay &relay, Clock::time_point now)
{
    for (;;) {
        const int fd = ::accept4(relay.listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        tune(fd);
        auto c = std::make_unique<Conn>();
        c->relay = &relay;
        c->key = mix(relay.key ^ mix(static_cast<uint64_t>(relay.accepted)));
        ++relay.accepted;
        c->client = fd;
        c->up.direction = Direction::Up;
        c->down.direction = Direction::Down;
        // The handshake reaches the channel one way later; the client's first bytes follow its answer. A try
        // made while the line is down is made again 1, 2, 4 .. s later, until one falls after the outage.
        Clock::time_point at = now + m_cond.delay;
        for (const Outage &o : m_outages) {
            if (at < o.begin || at >= o.end)
                continue;
            Clock::duration wait = kSynRetry;
            Clock::time_point retry = now + wait;
            while (retry < o.end) {
                wait = std::min<Clock::duration>(wait * 2, kMaxBackoff);
                retry += wait;
            }
            at = std::max(at, retry + m_cond.delay);
        }
        c->connectAt = at;
        c->up.notBefore = at + 2 * m_cond.delay;
        if (relay.makeWatch)
            c->watch = relay.makeWatch();
        m_conns.push_back(std::move(c));
    }
}

void Line::connectUpstream(Conn &conn)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        closeConn(conn);
        return;
    }
    tune(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(conn.relay->target));
    conn.server = fd;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return;
    if (errno == EINPROGRESS) {
        conn.connecting = true;
        return;
    }
    closeConn(conn); // the channel refused: so does the line
}

// Takes what the sender has, as far as the line holds, and times each piece of it.
void Line::readInto(Conn &conn, Pipe &pipe, Clock::time_point now)
{
    const int from = pipe.direction == Direction::Up ? conn.client : conn.server;
    const size_t limit = queueLimit();
    if (from < 0 || pipe.eof || pipe.queued >= limit || conn.cut)
        return;
    std::vector<uint8_t> buf(std::min(kReadChunk, limit - pipe.queued));
    ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n == 0) {
        pipe.eof = true;
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closeConn(conn); // reset: the other end hears it at once
        return;
    }
    if (pipe.direction == Direction::Up && conn.upLost)
        return;
    if (pipe.direction == Direction::Up && conn.watch) {
        const size_t at = conn.watch(buf.data(), static_cast<size_t>(n));
        if (at != kNoCut) {
            // The bytes before the cut go on; the rest never reaches the channel.
            n = static_cast<ssize_t>(std::min(at, static_cast<size_t>(n)));
            cutConn(conn);
        }
    }
    const int d = static_cast<int>(pipe.direction);
    const double rate = m_cond.rateMbit * 1e6 / 8.0; // bytes a second
    const uint64_t key = conn.key ^ (pipe.direction == Direction::Up ? 0x5550ULL : 0xD0D0ULL) ^ m_cond.seed * 0x100000001B3ULL;
    const auto rto = std::chrono::duration_cast<Clock::duration>(m_cond.retransmitTime());
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
        // A segment: what was read at once, cut where the stream crosses a multiple of kSegment. Its fate comes from
        // where it starts.
        const uint64_t start = pipe.offset;
        const size_t len = std::min<size_t>(static_cast<size_t>(n) - at, kSegment - start % kSegment);
        Segment s;
        s.bytes.assign(buf.begin() + static_cast<long>(at), buf.begin() + static_cast<long>(at + len));
        s.sent = now;
        s.offset = start;
        s.serial = pipe.serials++;
        Clock::time_point out = now;
        if (rate > 0) {
            const auto begin = std::max(now, m_txFree[d]);
            m_txFree[d] = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(len) / rate));
            out = m_txFree[d];
        }
        s.out = out;
        const auto jitter = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::chrono::duration<double>(m_cond.jitter).count() * (2.0 * draw(key, start, 0x4A) - 1.0)));
        const auto arrives = out + m_cond.delay + jitter;
        s.lost = m_cond.loss > 0 && draw(key, start, 0x105) < m_cond.loss;
        if (s.lost) {
            // Until later segments reveal it, only the time-out recovers it.
            s.due = std::max({arrives + rto, pipe.notBefore, now});
            s.timedOut = true;
            pipe.unacknowledged.push_back(s.serial);
        } else {
            s.due = std::max({arrives, pipe.notBefore, now});
            acknowledge(pipe, arrives + m_cond.delay, key);
        }
        pipe.queued += len;
        pipe.offset += len;
        at += len;
        pipe.queue.push_back(std::move(s));
    }
}

// A segment that arrived is acknowledged at `ackAt` (back at the sender), and with it every later byte the receiver
// holds: each lost segment before it is a step nearer its fast retransmission.
void Line::acknowledge(Pipe &pipe, Clock::time_point ackAt, uint64_t key)
{
    if (pipe.unacknowledged.empty())
        return;
    const auto rtt = std::chrono::duration_cast<Clock::duration>(2 * m_cond.delay);
    const uint64_t front = pipe.queue.empty() ? pipe.serials : pipe.queue.front().serial;
    std::erase_if(pipe.unacknowledged, [&](uint64_t serial) {
        if (serial < front)
            return true; // delivered already (by the time-out)
        Segment &lost = pipe.queue[static_cast<size_t>(serial - front)];
        ++lost.acks;
        if (lost.acks == 1)
            lost.markAt = std::max(ackAt, lost.out + rtt + rtt / 4);
        else if (lost.acks == kDupThreshold)
            lost.markAt = std::min(lost.markAt, ackAt);
        else
            return false;
        // Sent again at markAt; a retransmission lost in its turn is marked lost again (RACK) a round trip and a
        // quarter later.
        const bool lostAgain = draw(key, lost.offset, 0x7E7) < m_cond.loss;
        const auto recovered = lost.markAt + (lostAgain ? rtt + rtt / 4 : Clock::duration::zero()) + m_cond.delay;
        if (recovered < lost.due) {
            lost.due = recovered;
            lost.timedOut = false;
        }
        return lost.acks >= kDupThreshold;
    });
}

// Hands the receiver what has arrived by now; false when it waits for room in the receiver's socket.
bool Line::deliver(Conn &conn, Pipe &pipe, Clock::time_point now)
{
    const int to = pipe.direction == Direction::Up ? conn.server : conn.client;
    pipe.blocked = false;
    if (to < 0 || (pipe.direction == Direction::Up && conn.connecting))
        return true;
    Relay &relay = *conn.relay;
    const int d = static_cast<int>(pipe.direction);
    while (!pipe.queue.empty()) {
        Segment &s = pipe.queue.front();
        const auto held = s.cleared ? s.due : heldUntil(s.sent, s.due);
        if (held > now)
            return true;
        if (held > s.due) // the retransmission after an outage is acknowledged with all that waited behind it
            for (Segment &later : pipe.queue)
                later.cleared = true;
        const ssize_t n = ::send(to, s.bytes.data() + pipe.frontWritten, s.bytes.size() - pipe.frontWritten, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pipe.blocked = true;
                return false;
            }
            if (errno == EINTR)
                continue;
            closeConn(conn);
            return true;
        }
        pipe.frontWritten += static_cast<size_t>(n);
        if (pipe.frontWritten < s.bytes.size())
            continue;
        LineFigures &f = relay.figures[d];
        f.bytes += s.bytes.size();
        ++f.segments;
        if (s.lost) {
            ++f.lost;
            f.timedOut += s.timedOut ? 1 : 0;
            if (f.lostAt.size() < kDelaysKept)
                f.lostAt.push_back(s.offset);
        }
        const double took = std::chrono::duration<double>(now - s.sent).count();
        if (f.delay.size() < kDelaysKept) {
            f.delay.push_back(took);
        } else {
            f.delay[relay.delayNext[d]] = took;
            relay.delayNext[d] = (relay.delayNext[d] + 1) % kDelaysKept;
        }
        pipe.queued -= s.bytes.size();
        pipe.frontWritten = 0;
        pipe.queue.pop_front();
    }
    if (pipe.eof && !pipe.finished) {
        pipe.finished = true;
        ::shutdown(to, SHUT_WR);
    }
    return true;
}

void Line::run()
{
    std::unique_lock guard(m_lock);
    std::vector<pollfd> fds;
    // What each pollfd stands for: a relay's listener, or a connection's client (0) or server (1) side.
    struct Slot
    {
        Relay *relay = nullptr;
        Conn *conn = nullptr;
        int side = 0;
    };
    std::vector<Slot> slots;
    while (!m_stopping) {
        auto now = Clock::now();
        m_conns.erase(std::remove_if(m_conns.begin(), m_conns.end(), [](const auto &c) { return c->closed; }),
                      m_conns.end());
        for (auto &r : m_relays)
            if (r->removed && r->listen >= 0) {
                ::close(r->listen);
                r->listen = -1;
            }
        m_relays.erase(std::remove_if(m_relays.begin(), m_relays.end(), [](const auto &r) { return r->removed; }),
                       m_relays.end());
        fds.clear();
        slots.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        slots.push_back({});
        for (auto &r : m_relays) {
            fds.push_back({r->listen, POLLIN, 0});
            slots.push_back({r.get(), nullptr, 0});
        }
        Clock::time_point next = now + std::chrono::seconds(1);
        const size_t limit = queueLimit();
        for (auto &c : m_conns) {
            Conn &conn = *c;
            if (!conn.closed && conn.server < 0 && now >= conn.connectAt)
                connectUpstream(conn);
            if (!conn.closed && conn.server < 0)
                next = std::min(next, conn.connectAt);
            for (Pipe *p : {&conn.up, &conn.down}) {
                if (conn.closed)
                    break;
                deliver(conn, *p, now);
                if (!p->queue.empty() && !p->blocked) {
                    const Segment &s = p->queue.front();
                    next = std::min(next, s.cleared ? s.due : heldUntil(s.sent, s.due));
                }
            }
            if (conn.closed)
                continue;
            // Both directions done: the connection is over. A connection cut to close goes once the bytes
            // before its cut arrived.
            if ((conn.up.finished && conn.down.finished) || (conn.closeAtCut && conn.up.queue.empty())) {
                closeConn(conn);
                continue;
            }
            const short clientEvents = static_cast<short>((!conn.up.eof && !conn.cut && conn.up.queued < limit ? POLLIN : 0)
                                                          | (conn.down.blocked ? POLLOUT : 0));
            // (A side with nothing to wait for is left out: a hang-up would wake the poll for nothing.)
            fds.push_back({clientEvents != 0 ? conn.client : -1, clientEvents, 0});
            slots.push_back({nullptr, &conn, 0});
            if (conn.server >= 0) {
                const short serverEvents = static_cast<short>(
                    conn.connecting ? POLLOUT
                                    : ((!conn.down.eof && !conn.cut && conn.down.queued < limit ? POLLIN : 0)
                                       | (conn.up.blocked ? POLLOUT : 0)));
                fds.push_back({serverEvents != 0 ? conn.server : -1, serverEvents, 0});
                slots.push_back({nullptr, &conn, 1});
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
        guard.unlock();
        ::poll(fds.data(), fds.size(), timeout);
        guard.lock();
        if (m_stopping)
            break;
        now = Clock::now();
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
        // A connection closed meanwhile (close()) is still in the list until the next pass: skip it.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const Slot &slot = slots[i];
            if (slot.relay) {
                acceptOn(*slot.relay, now);
                continue;
            }
            Conn &conn = *slot.conn;
            if (conn.closed)
                continue;
            if (slot.side == 1 && conn.connecting) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(conn.server, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0)
                    closeConn(conn);
                else
                    conn.connecting = false;
                continue;
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                readInto(conn, slot.side == 0 ? conn.up : conn.down, now);
        }
    }
}

} // namespace cloudsim
