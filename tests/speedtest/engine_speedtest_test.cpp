// The engine's machine-room speed test end to end: commands 28/35 through the real command
// channel, the engine's own test client, and test endpoints on loopback with known delays and
// faults. Results are read from the engine's MsgTestNetQualityResult messages.

#include "TestSpeedClient.h"
#include "engineharness.h"
#include "enginecore.h"
#include "speedtestpeer.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;
using qv::peers::SpeedTestPeer;

namespace {

struct Report
{
    int32_t room = 0;
    std::string delayText, speedText;
    double delay() const { return std::atof(delayText.c_str()); }
    double speed() const { return std::atof(speedText.c_str()); }
};

Report parse(const EngineMessage &m)
{
    ByteStream bs(m.body.data(), static_cast<unsigned>(m.body.size()));
    Report r;
    bs >> r.room >> r.delayText >> r.speedText;
    return r;
}

using qvtest::eventually;

class EngineSpeedTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(harness.start()); }
    void TearDown() override
    {
        harness.unload();
        setSpeedTestFactory({});
    }

    // The engine's own client with a short connect and receive time-out, for the silent cases.
    static void useTimeout(int ms)
    {
        setSpeedTestFactory([ms](int room) {
            EngineRun *run = currentRun();
            return std::make_unique<TestSpeedClient>(room, run ? &run->writer : nullptr, ms);
        });
    }

    SpeedTestPeer &peer(SpeedTestPeer::Options options)
    {
        peers.push_back(std::make_unique<SpeedTestPeer>(options));
        EXPECT_TRUE(peers.back()->start());
        return *peers.back();
    }

    void test(int room, int port, const std::string &host = "127.0.0.1")
    {
        ByteStream body(100);
        body << room << host << port;
        harness.send(MsgCmdTestNetQuality, body);
    }
    void cancel(int room)
    {
        ByteStream body(100);
        body << room;
        harness.send(MsgCmdCancelTestNetQuality, body);
    }
    std::optional<Report> result(std::chrono::milliseconds timeout = 15s)
    {
        auto m = harness.expect(MsgTestNetQualityResult, timeout);
        if (!m)
            return std::nullopt;
        return parse(*m);
    }

    std::vector<std::unique_ptr<SpeedTestPeer>> peers; // outlive the engine's tests (unload first)
    EngineHarness harness;
};

SpeedTestPeer::Options withDelay(int ms, uint32_t bytes = 4096)
{
    SpeedTestPeer::Options o;
    o.delay = std::chrono::milliseconds(ms);
    o.replyBytes = bytes;
    return o;
}

} // namespace

// Rooms tested at once: each delay is half the round trip (the peer's wait plus loopback), so it
// lies just above half the set delay, and the rooms order by it. The upper tolerance leaves room
// for a busy machine, yet a whole round trip reported as the delay would exceed it.
TEST_F(EngineSpeedTest, MeasuredDelaysOrderTheRoomsAndMatchTheSetDelays)
{
    const std::map<int, int> setDelayMs = {{11, 120}, {12, 10}, {13, 40}};
    for (const auto &[room, ms] : setDelayMs)
        test(room, peer(withDelay(ms)).port());

    std::map<int, double> measured;
    for (int i = 0; i < 3; ++i) {
        auto r = result();
        ASSERT_TRUE(r);
        measured[r->room] = r->delay();
    }
    ASSERT_EQ(measured.size(), 3u);
    for (const auto &[room, ms] : setDelayMs) {
        const double half = ms / 2.0;
        EXPECT_GE(measured[room], half - 0.2) << "room " << room;
        EXPECT_LE(measured[room], half * 1.5 + 25.0) << "room " << room;
    }
    EXPECT_LT(measured[12], measured[13]);
    EXPECT_LT(measured[13], measured[11]);
    for (const auto &p : peers) {
        EXPECT_EQ(p->requests(), 20);
        EXPECT_EQ(p->badRequests(), 0);
    }
}

// Twenty 64 KiB replies 10 ms after each request: about 5 ms, and the speed is the kilobytes
// over the summed half trips, so speed x delay is 64 KB per exchange, whatever the timing.
TEST_F(EngineSpeedTest, DelayAndSpeedOfFullReplies)
{
    test(7, peer(withDelay(10, 65536)).port());
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, 7);
    // Never below the peer's wait; above it by the transfer time, which a busy machine stretches.
    EXPECT_GE(r->delay(), 4.8);
    EXPECT_NEAR(r->speed() * r->delay() / 1000.0, 64.0, 0.05);
}

// A near room answers in well under a millisecond: it still reports a delay above 0, which the
// application would otherwise read as "no answer".
TEST_F(EngineSpeedTest, SubMillisecondRoundTripIsNotZero)
{
    test(3, peer(withDelay(0, 64)).port());
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_GT(r->delay(), 0.0);
    EXPECT_NE(r->delayText, "0.000000");
}

// A far room: twenty exchanges of 300 ms take six seconds, longer than the application waits for a room (5 s
// from asking). The test starts no exchange past its own bound and reports the mean of those it made, instead
// of a result that comes after the room was recorded as unreachable. Its clock is one the far room steps by a
// round trip as each request comes, so the bound is judged on the test's own time, whatever the machine's load.
TEST_F(EngineSpeedTest, AFarRoomReportsWithinTheApplicationsWait)
{
    constexpr auto kRoundTrip = 300ms;
    struct SteppedClock
    {
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::atomic<int64_t> ms{0};
    };
    auto clock = std::make_shared<SteppedClock>();
    SpeedTestPeer::Options farOptions = withDelay(0, 65536);
    farOptions.onRequest = [clock, step = kRoundTrip.count()] { clock->ms += step; };
    SpeedTestPeer &far = peer(farOptions);
    setSpeedTestFactory([clock](int room) {
        EngineRun *run = currentRun();
        return std::make_unique<TestSpeedClient>(room, run ? &run->writer : nullptr, -1,
                                                 [clock] { return clock->start + std::chrono::milliseconds(clock->ms.load()); });
    });
    test(41, far.port());
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, 41);
    // The exchanges begun before the bound, and none after it (the one that crosses it counts if its reply is
    // there by then).
    const int begunBeforeTheBound = int((SpeedTestWire::kReportWithinMs + kRoundTrip.count() - 1) / kRoundTrip.count());
    EXPECT_EQ(far.requests(), begunBeforeTheBound);
    // Half of each round trip it made, and 64 KiB in that half.
    EXPECT_NEAR(r->delay(), 150.0, 0.01);
    EXPECT_NEAR(r->speed(), 64.0 / 0.150, 0.5);
}

// Rooms that cannot be measured report 0 / 0 (read as unreachable) and end promptly.
struct Unreachable
{
    const char *name;
    SpeedTestPeer::Options options;
    int timeoutMs; // the client's connect/receive time-out
};

void PrintTo(const Unreachable &u, std::ostream *os) { *os << u.name; }

class UnreachableRoom : public EngineSpeedTest, public ::testing::WithParamInterface<Unreachable>
{
};

TEST_P(UnreachableRoom, ReportsZeroDelayAndSpeed)
{
    useTimeout(GetParam().timeoutMs);
    SpeedTestPeer &p = peer(GetParam().options);
    const auto begin = std::chrono::steady_clock::now();
    test(21, p.port());
    auto r = result(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, 21);
    EXPECT_EQ(r->delayText, "0.000000");
    EXPECT_EQ(r->speedText, "0.000000");
    // At most three receive time-outs, never twenty.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(GetParam().timeoutMs * 3 + 3000));
}

SpeedTestPeer::Options mode(SpeedTestPeer::Mode m)
{
    SpeedTestPeer::Options o;
    o.mode = m;
    return o;
}

SpeedTestPeer::Options forgedHeader(uint32_t total)
{
    SpeedTestPeer::Options o = withDelay(1, 16);
    o.headerTotal = total;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreachableRoom,
    ::testing::Values(Unreachable{"Refused", mode(SpeedTestPeer::Mode::Refuse), 3000},
                      Unreachable{"ClosedAtOnce", mode(SpeedTestPeer::Mode::Close), 3000},
                      Unreachable{"NeverAnswers", mode(SpeedTestPeer::Mode::Silent), 150},
                      Unreachable{"EmptyReply", withDelay(1, 0), 3000},
                      Unreachable{"HeaderShorterThanItself", forgedHeader(4), 150}),
    [](const auto &info) { return std::string(info.param.name); });

// A room that stops answering part-way reports the mean of the exchanges it answered, not that
// sum spread over all twenty.
struct Partial
{
    const char *name;
    bool silentAfter; // else the peer closes
};

void PrintTo(const Partial &p, std::ostream *os) { *os << p.name; }

class PartialAnswers : public EngineSpeedTest, public ::testing::WithParamInterface<Partial>
{
};

TEST_P(PartialAnswers, DelayIsTheMeanOfAnsweredExchanges)
{
    useTimeout(150);
    SpeedTestPeer::Options o = withDelay(20, 2048);
    o.replyLimit = 8;
    o.silentAfterLimit = GetParam().silentAfter;
    test(5, peer(o).port());
    auto r = result();
    ASSERT_TRUE(r);
    // At least half the peer's wait (the sum spread over twenty would give about 4 ms), and the
    // eight answers' kilobytes over their own half trips: 2 KB per answered exchange.
    EXPECT_GE(r->delay(), 9.8);
    EXPECT_NEAR(r->speed() * r->delay() / 1000.0, 2.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Stops, PartialAnswers,
                         ::testing::Values(Partial{"ThenCloses", false}, Partial{"ThenFallsSilent", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reply larger than the receive area is read whole: the excess is dropped but counted toward
// the speed, and the following replies are still framed correctly.
TEST_F(EngineSpeedTest, OversizeRepliesAreCountedAndKeepTheFraming)
{
    SpeedTestPeer &p = peer(withDelay(1, 200000));
    test(9, p.port());
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_GT(r->delay(), 0.0);
    // 200000 bytes are 195 whole kilobytes per exchange.
    EXPECT_NEAR(r->speed() * r->delay() / 1000.0, 195.0, 0.2);
    EXPECT_EQ(p.requests(), 20);
    EXPECT_EQ(p.badRequests(), 0);
}

// Cancelling a test blocked in a read (3 s receive time-out) ends it at once without a result, and
// frees the room id for a new test.
TEST_F(EngineSpeedTest, CancelEndsABlockedTestWithoutAResult)
{
    SpeedTestPeer &silent = peer(mode(SpeedTestPeer::Mode::Silent));
    test(4, silent.port());
    ASSERT_TRUE(eventually([&] { return silent.requests() == 1; }));
    const auto begin = std::chrono::steady_clock::now();
    cancel(4);
    ASSERT_TRUE(eventually([&] { return silent.closedConnections() == 1; }, 5s));
    // Well before the 3 s receive time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);

    SpeedTestPeer &fast = peer(withDelay(1, 64));
    test(4, fast.port());
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, 4);
    EXPECT_GT(r->delay(), 0.0);
    EXPECT_FALSE(harness.expect(MsgTestNetQualityResult, 200ms));
}

// Cancelling while the endpoint is still about to answer: no result ever arrives.
TEST_F(EngineSpeedTest, CancelDuringExchangesSendsNothing)
{
    SpeedTestPeer &slow = peer(withDelay(50, 1024)); // a second for twenty exchanges
    test(6, slow.port());
    ASSERT_TRUE(eventually([&] { return slow.replies() >= 3; }));
    cancel(6);
    ASSERT_TRUE(eventually([&] { return slow.closedConnections() == 1; }));
    EXPECT_LT(slow.requests(), 20);
    EXPECT_FALSE(harness.expect(MsgTestNetQualityResult, 300ms));
}

// A second test of a room that is still being tested is refused.
TEST_F(EngineSpeedTest, SecondTestOfTheSameRoomIsRefused)
{
    SpeedTestPeer &first = peer(withDelay(2, 64));
    SpeedTestPeer &second = peer(withDelay(2, 64));
    test(8, first.port());
    test(8, second.port());
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_EQ(first.requests(), 20);
    EXPECT_EQ(second.connections(), 0);
    EXPECT_FALSE(harness.expect(MsgTestNetQualityResult, 200ms));
}

// Host names resolve (localhost may list ::1 first, where nothing listens: the next address is
// tried); a port outside 1..65535 is a room that cannot be reached.
TEST_F(EngineSpeedTest, HostNamesResolveAndBadPortsAreUnreachable)
{
    test(31, peer(withDelay(1, 64)).port(), "localhost");
    auto r = result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, 31);
    EXPECT_GT(r->delay(), 0.0);

    test(32, 70000);
    r = result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, 32);
    EXPECT_EQ(r->delayText, "0.000000");
}

// Unloading the engine while a test waits on a silent room does not wait out its time-outs.
TEST_F(EngineSpeedTest, UnloadDoesNotWaitForASilentRoom)
{
    SpeedTestPeer &silent = peer(mode(SpeedTestPeer::Mode::Silent));
    test(2, silent.port());
    ASSERT_TRUE(eventually([&] { return silent.requests() == 1; }));
    const auto begin = std::chrono::steady_clock::now();
    harness.unload();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms); // the receive time-out is 3 s
    EXPECT_TRUE(harness.received(MsgTestNetQualityResult).empty());
}
