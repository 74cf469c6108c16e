// The user's line in user space (tools/cloudsim/line.h): a relay in front of a loopback server, checked
// from both ends with real sockets. Every bound here is a lower one (the line holds bytes at least this
// long) or an event waited for: a loaded machine only makes the line slower, never the checks wrong.

#include "line.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads exactly n bytes (false on the end of the stream, an error or the time-out).
bool readAll(int fd, uint8_t *out, size_t n, std::chrono::milliseconds timeout = 30s)
{
    const auto end = Clock::now() + timeout;
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const void *data, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The channel behind the line: accepts connections one after the other, keeps each open, and echoes what each
// sends.
class EchoServer
{
public:
    EchoServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 16);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
        for (auto &t : m_conns)
            t.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    // Connections whose client end was seen closing.
    int ended() const { return m_ended.load(); }

private:
    void run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_accepted;
            m_conns.emplace_back([this, fd] {
                uint8_t buf[65536];
                while (!m_stop) {
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, 50) <= 0)
                        continue;
                    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                    if (r <= 0 || !writeAll(fd, buf, static_cast<size_t>(r)))
                        break;
                }
                ++m_ended;
                ::close(fd);
            });
        }
    }
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_ended{0};
    std::vector<std::thread> m_conns;
    std::thread m_thread;
};

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 20s)
{
    const auto end = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A line with one relay in front of an echo server, and a client connected through it.
struct Lined
{
    explicit Lined(cloudsim::LineConditions c) : line(c)
    {
        port = line.relay("echo", server.port());
        fd = port != 0 ? connectTo(port) : -1;
    }
    ~Lined()
    {
        if (fd >= 0)
            ::close(fd);
        line.stop();
    }
    // Sends n bytes and waits for their echo; the seconds it took.
    double roundTrip(size_t n)
    {
        std::vector<uint8_t> out(n), in(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(i * 7 + 3);
        const auto t0 = Clock::now();
        if (!writeAll(fd, out.data(), n) || !readAll(fd, in.data(), n))
            return -1;
        const double took = secondsSince(t0);
        return in == out ? took : -2;
    }
    EchoServer server;
    cloudsim::Line line;
    int port = 0;
    int fd = -1;
};

cloudsim::LineConditions conditions(std::chrono::milliseconds delay, double rateMbit = 0, double loss = 0,
                                    uint64_t seed = 1)
{
    cloudsim::LineConditions c;
    c.delay = delay;
    c.rateMbit = rateMbit;
    c.loss = loss;
    c.seed = seed;
    return c;
}

} // namespace

// Each direction holds every byte for the one-way delay (give or take the jitter), and the handshake costs a
// round trip before the first bytes reach the channel.
TEST(LineTest, DelayHoldsEveryByteEachWay)
{
    auto c = conditions(80ms);
    c.jitter = 20ms;
    Lined l(c);
    ASSERT_GE(l.fd, 0);
    // The first exchange: the handshake's round trip, then the bytes both ways (the first bytes wait for the
    // handshake whatever their jitter).
    EXPECT_GE(l.roundTrip(100), 3 * 0.08 + 0.06 - 0.005);
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(l.roundTrip(100), 2 * 0.06 - 0.005) << i;
    const cloudsim::LineFigures up = l.line.figures("echo", cloudsim::Line::Direction::Up);
    const cloudsim::LineFigures down = l.line.figures("echo", cloudsim::Line::Direction::Down);
    EXPECT_EQ(up.bytes, 600u);
    EXPECT_EQ(down.bytes, 600u);
    for (double d : down.delay)
        EXPECT_GE(d, 0.06 - 0.001);
}

// The bottleneck: half a megabyte through 8 Mbit/s takes half a second at least, and the line does not take more
// than it holds from a sender that writes all at once (the rest waits in the sender's socket).
TEST(LineTest, RateIsTheBottleneck)
{
    Lined l(conditions(0ms, 8.0));
    ASSERT_GE(l.fd, 0);
    const double took = l.roundTrip(500 * 1000);
    EXPECT_GE(took, 0.5 - 0.01);
    EXPECT_EQ(l.line.figures("echo", cloudsim::Line::Direction::Down).bytes, 500u * 1000u);
}

// Loss as TCP sees it: a lost segment arrives a retransmission later (here the fast retransmission, a round trip
// and a quarter after it was sent) and everything behind it waits, so many more pieces arrive late than the line
// lost; without loss none does.
TEST(LineTest, LostSegmentStallsEveryLaterByte)
{
    for (const double loss : {0.0, 0.1}) {
        SCOPED_TRACE(loss);
        auto c = conditions(100ms, 0, loss, 7);
        c.retransmit = 400ms;
        Lined l(c);
        ASSERT_GE(l.fd, 0);
        // One piece of a segment every 20 ms, read back as the echo comes: how long each one took.
        std::atomic<bool> done{false};
        std::vector<double> took;
        std::vector<Clock::time_point> sentAt(60);
        std::mutex sentLock;
        std::thread reader([&] {
            std::vector<uint8_t> piece(cloudsim::Line::kSegment);
            for (size_t i = 0; i < sentAt.size(); ++i) {
                if (!readAll(l.fd, piece.data(), piece.size()))
                    break;
                std::lock_guard guard(sentLock);
                took.push_back(std::chrono::duration<double>(Clock::now() - sentAt[i]).count());
            }
            done = true;
        });
        std::vector<uint8_t> piece(cloudsim::Line::kSegment, 0x5A);
        for (size_t i = 0; i < sentAt.size(); ++i) {
            {
                std::lock_guard guard(sentLock);
                sentAt[i] = Clock::now();
            }
            ASSERT_TRUE(writeAll(l.fd, piece.data(), piece.size()));
            std::this_thread::sleep_for(20ms);
        }
        reader.join();
        ASSERT_EQ(took.size(), sentAt.size()) << "every byte arrives in the end";
        const auto lost = l.line.figures("echo", cloudsim::Line::Direction::Up).lost
            + l.line.figures("echo", cloudsim::Line::Direction::Down).lost;
        // Late: more than 150 ms beyond the echo's round trip (200 ms).
        const auto late = std::count_if(took.begin(), took.end(), [](double t) { return t >= 0.35; });
        if (loss == 0) {
            EXPECT_EQ(lost, 0u);
            continue;
        }
        EXPECT_GT(lost, 0u);
        // A stall holds the pieces sent in the 250 ms behind the lost one as well.
        EXPECT_GT(static_cast<uint64_t>(late), lost);
    }
}

// How a loss is recovered depends on what follows it, as in a user's TCP: a lone loss in a stream that goes on is
// revealed by the segments after it and sent again by fast retransmit, never by the time-out; a loss at the tail of
// what the sender sent (a message, then a wait for its answer) waits for the retransmission time-out.
struct Recovery
{
    const char *name;
    bool stream; // a piece every 10 ms whatever comes back; else one piece, then wait for its echo
};

void PrintTo(const Recovery &r, std::ostream *os) { *os << r.name; }

class LineRecoveryTest : public testing::TestWithParam<Recovery>
{
};

TEST_P(LineRecoveryTest, ALossIsRecoveredAsTheSendersTcpRecoversIt)
{
    const Recovery &r = GetParam();
    auto c = conditions(r.stream ? 40ms : 10ms, 0, 0.08, 5);
    c.retransmit = r.stream ? 2000ms : 300ms;
    Lined l(c);
    ASSERT_GE(l.fd, 0);
    // A piece is one segment: it never crosses a multiple of the segment's size.
    constexpr size_t kPiece = cloudsim::Line::kSegment / 8;
    constexpr int kPieces = 120;
    std::vector<double> took; // each piece's echo (ping-pong only)
    if (r.stream) {
        // The writer goes on until every piece measured is back, so none of them is at the tail.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const std::vector<uint8_t> piece(kPiece, 0x3C);
            while (!done.load() && writeAll(l.fd, piece.data(), piece.size()))
                std::this_thread::sleep_for(10ms);
        });
        std::vector<uint8_t> echo(kPiece * kPieces);
        const bool back = readAll(l.fd, echo.data(), echo.size());
        done = true;
        writer.join();
        ASSERT_TRUE(back) << "every byte arrives in the end";
    } else {
        for (int i = 0; i < kPieces; ++i) {
            took.push_back(l.roundTrip(kPiece));
            ASSERT_GT(took.back(), 0) << i;
        }
    }
    const auto up = l.line.figures("echo", cloudsim::Line::Direction::Up);
    const auto down = l.line.figures("echo", cloudsim::Line::Direction::Down);
    ASSERT_GT(up.lost + down.lost, 0u);
    if (r.stream) {
        EXPECT_EQ(up.timedOut + down.timedOut, 0u) << "of " << up.lost + down.lost << " lost";
        return;
    }
    EXPECT_EQ(up.timedOut, up.lost);
    EXPECT_EQ(down.timedOut, down.lost);
    // Each piece lost on its way up made its own round trip wait the time-out at least.
    const auto late = std::count_if(took.begin(), took.end(), [](double t) { return t >= 0.3; });
    EXPECT_GE(static_cast<uint64_t>(late), up.lost);
}

INSTANTIATE_TEST_SUITE_P(Line, LineRecoveryTest,
                         testing::Values(Recovery{"LoneLossesInAStream", true}, Recovery{"ALossAtTheTail", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// An outage: nothing passes while the line is down, nothing is lost, and the connection carries on after it
// (the sender's retransmission after the line's return). A connection made meanwhile reaches the channel only
// after the outage.
TEST(LineTest, OutageHoldsTheLineAndLosesNothing)
{
    Lined l(conditions(0ms));
    ASSERT_GE(l.fd, 0);
    ASSERT_GE(l.roundTrip(1000), 0);
    const auto began = Clock::now();
    l.line.outage(1000ms);
    const double took = l.roundTrip(5000);
    EXPECT_GE(took, 1.0 - 0.01) << "the bytes waited for the line";
    EXPECT_GE(secondsSince(began), 1.0);

    const int before = l.server.accepted();
    l.line.outage(1000ms);
    const auto second = Clock::now();
    const int other = connectTo(l.port);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(eventually([&] { return l.server.accepted() > before; }));
    EXPECT_GE(secondsSince(second), 1.0);
    ::close(other);
    // After the outage the line is as before.
    EXPECT_GE(l.roundTrip(1000), 0);
}

// The same seed loses the same bytes of a stream written the same way (a segment at a time, each echoed before the
// next); another seed other bytes; about the fraction asked for.
TEST(LineTest, SeedRepeatsTheLosses)
{
    const auto lossesWith = [](uint64_t seed) {
        auto c = conditions(0ms, 0, 0.05, seed);
        c.retransmit = 1ms;
        Lined l(c);
        for (int i = 0; i < 277; ++i)
            EXPECT_GE(l.roundTrip(cloudsim::Line::kSegment), 0) << i;
        return l.line.figures("echo", cloudsim::Line::Direction::Up).lostAt;
    };
    const std::vector<uint64_t> first = lossesWith(11);
    EXPECT_EQ(lossesWith(11), first);
    EXPECT_NE(lossesWith(12), first);
    // 400 kB are 277 segments: some 14 lost.
    EXPECT_GE(first.size(), 3u);
    EXPECT_LE(first.size(), 40u);
}

// A connection cut where its client's bytes reach a chosen place: what came before it arrives, nothing from it
// on does; closed, both ends hear of it; stalled, neither does, and the client's later writes are still taken.
TEST(LineTest, ACutConnectionCarriesNothingFromTheCutOn)
{
    for (const auto how : {cloudsim::Line::Cut::Close, cloudsim::Line::Cut::Stall}) {
        const bool close = how == cloudsim::Line::Cut::Close;
        SCOPED_TRACE(close ? "closed" : "stalled");
        Lined l(conditions(10ms));
        ASSERT_GE(l.fd, 0);
        ASSERT_TRUE(eventually([&] { return l.server.accepted() == 1; }));
        l.line.cutWhere("echo", [] {
            return [](const uint8_t *bytes, size_t length) {
                const auto *mark = static_cast<const uint8_t *>(std::memchr(bytes, '!', length));
                return mark ? static_cast<size_t>(mark - bytes) : cloudsim::Line::kNoCut;
            };
        }, how);
        const char text[] = "before!after";
        ASSERT_TRUE(writeAll(l.fd, text, sizeof text - 1));
        EXPECT_TRUE(eventually([&] { return l.line.figures("echo", cloudsim::Line::Direction::Up).bytes == 6; }))
            << "the bytes before the cut did not arrive";
        EXPECT_EQ(l.line.cuts("echo"), 1);
        if (close) {
            uint8_t b = 0;
            EXPECT_FALSE(readAll(l.fd, &b, 1, 10s)) << "the client's end stayed open";
            EXPECT_TRUE(eventually([&] { return l.server.ended() == 1; })) << "the channel's end stayed open";
        } else {
            // The echo of "before" went back after the cut: within many times the line's round trip it has not
            // come, and no end hears of a close.
            EXPECT_TRUE(writeAll(l.fd, text, sizeof text - 1)) << "the client's write was refused";
            pollfd p{l.fd, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 500), 0) << "something reached the client past the cut";
            EXPECT_EQ(l.server.ended(), 0);
            EXPECT_EQ(l.line.open("echo"), 1);
        }
        EXPECT_EQ(l.line.figures("echo", cloudsim::Line::Direction::Up).bytes, 6u);
    }
}

// The link closed at a chosen moment: both ends see it at once, and what was on its way is not delivered.
TEST(LineTest, CloseEndsTheLinkAtBothEnds)
{
    Lined l(conditions(300ms));
    ASSERT_GE(l.fd, 0);
    ASSERT_TRUE(eventually([&] { return l.server.accepted() == 1; }));
    ASSERT_EQ(l.line.open("echo"), 1);
    const char text[] = "lost on the way";
    ASSERT_TRUE(writeAll(l.fd, text, sizeof text));
    l.line.close("echo");
    uint8_t b = 0;
    const auto t0 = Clock::now();
    EXPECT_FALSE(readAll(l.fd, &b, 1, 10s)) << "the client's end closed";
    EXPECT_LT(secondsSince(t0), 10.0);
    EXPECT_TRUE(eventually([&] { return l.server.ended() == 1; })) << "the channel's end closed";
    EXPECT_EQ(l.line.figures("echo", cloudsim::Line::Direction::Up).bytes, 0u);
    EXPECT_EQ(l.line.open("echo"), 0);
}
