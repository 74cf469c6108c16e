// "Resolve, then connect within a time-out" as the engine's links use it: a listening port connects (in
// blocking mode), a closed one is refused at once, a port out of range is refused without a try, and a
// peer that never completes the handshake ends in the time-out, or at once when the caller cancels.
#include "netio.h"

#include "support/silent_names.h"
#include "support/socket_kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>


using namespace UC::net;

namespace {

// A loopback listener; with fill, its accept queue is filled so that further handshakes never complete.
struct Listener
{
    explicit Listener(bool fill) : fd(sockkit::listenLoopback(&port, fill ? 0 : 8))
    {
        // Never accepted: the queue holds these and the kernel drops later handshakes.
        for (int i = 0; fill && i < 4; ++i) {
            const Connected c = connectTcp("127.0.0.1", port, 50);
            if (c.fd >= 0)
                held.emplace_back(c.fd);
        }
    }
    uint16_t port = 0;
    sockkit::Fd fd;
    std::vector<sockkit::Fd> held;
};

TEST(ConnectTcp, ReachesAListeningPortInBlockingMode)
{
    Listener l(false);
    const Connected c = connectTcp("127.0.0.1", l.port, 2000);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(::fcntl(c.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(c.fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(c.fd);
}

TEST(ConnectTcp, ClosedPortIsRefused)
{
    const Connected c = connectTcp("127.0.0.1", sockkit::closedPort(), 2000);
    EXPECT_EQ(c.fd, -1);
    EXPECT_EQ(c.error, ECONNREFUSED);
    EXPECT_TRUE(c.resolved);
}

TEST(ConnectTcp, PortOutOfRangeIsNotTried)
{
    for (int port : {0, -1, 65536}) {
        const Connected c = connectTcp("127.0.0.1", port, 2000);
        EXPECT_EQ(c.fd, -1) << port;
        EXPECT_EQ(c.error, EINVAL) << port;
    }
}

TEST(ConnectTcp, UnansweredHandshakeEndsInTheTimeOutOrOnCancel)
{
    Listener l(true);
    if (l.held.empty())
        GTEST_SKIP() << "this kernel completes handshakes beyond a full accept queue";
    const Connected late = connectTcp("127.0.0.1", l.port, 200);
    if (late.fd >= 0) {
        ::close(late.fd);
        GTEST_SKIP() << "this kernel completes handshakes beyond a full accept queue";
    }
    EXPECT_EQ(late.error, ETIMEDOUT);

    std::atomic<bool> cancelled{true};
    const Connected c = connectTcp("127.0.0.1", l.port, 60000, AddressChoice::EachInTurn, &cancelled);
    EXPECT_EQ(c.fd, -1);
    EXPECT_EQ(c.error, ECANCELED);
}

// A cancel ends the wait for a name's look-up that the name servers leave unanswered (the quit does not wait
// for the resolver's time-outs); uncancelled, the connect goes on once the answer comes. An address written as
// numbers asks no name server at all.
TEST(ConnectTcp, ACancelEndsTheWaitForANamesLookUp)
{
    Listener l(false);
    qvtest::SilentNameServer names("platform.example");
    std::atomic<bool> cancelled{false};
    Connected cut;
    std::thread waiting([&] { cut = connectTcp("platform.example", l.port, 2000, AddressChoice::EachInTurn, &cancelled); });
    ASSERT_TRUE(names.waitAsked(1));
    cancelled = true;
    waiting.join(); // returns while the look-up still waits
    EXPECT_EQ(cut.fd, -1);
    EXPECT_EQ(cut.error, ECANCELED);
    EXPECT_EQ(connectFailureLine(cut, l.port), "");

    std::atomic<bool> notCancelled{false};
    Connected reached;
    std::thread connecting([&] {
        reached = connectTcp("platform.example", l.port, 2000, AddressChoice::EachInTurn, &notCancelled);
    });
    ASSERT_TRUE(names.waitAsked(2));
    names.answer();
    connecting.join();
    ASSERT_GE(reached.fd, 0);
    EXPECT_EQ(reached.address, "127.0.0.1");
    ::close(reached.fd);

    const Connected numeric = connectTcp("127.0.0.1", l.port, 2000, AddressChoice::EachInTurn, &notCancelled);
    ASSERT_GE(numeric.fd, 0);
    ::close(numeric.fd);
    EXPECT_TRUE(names.waitAsked(2));
}

} // namespace
