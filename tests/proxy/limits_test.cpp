// The proxy's limits, with small values: clients that do not finish their request in time are cut, and
// clients beyond the cap are refused in their own protocol, while a good client is served throughout.
#include "proxy_kit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "fdlimit.h"
#include "sock5unit.h"

using namespace proxytest;

namespace {

const Bytes kGranted5 = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

Bytes socks5Connect(uint16_t port) {
    return bytes({5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF});
}

// The limits hold for proxies started while the fixture lives.
class ProxyLimitsTest : public testing::Test {
protected:
    void SetUp() override { saved = sock5unit_get_limits(); }
    void TearDown() override { sock5unit_set_limits(saved); }
    static void setLimits(int maxClients, int negotiationMs,
                          std::function<std::chrono::steady_clock::time_point()> clock = {}) {
        ProxyLimits limits;
        limits.max_clients = maxClients;
        limits.negotiation_timeout_ms = negotiationMs;
        limits.negotiation_clock = std::move(clock);
        sock5unit_set_limits(limits);
    }

    // A clock that stands still but for the test's steps.
    struct SteppedClock {
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::atomic<int64_t> ms{0};
        std::chrono::steady_clock::time_point now() const { return start + std::chrono::milliseconds(ms.load()); }
        void step(std::chrono::milliseconds by) { ms += by.count(); }
    };

    // A SOCKS5 client relaying to the echo server.
    Fd goodClient(uint16_t proxyPort, uint16_t echoPort) {
        Fd fd = connectTcp("127.0.0.1", proxyPort);
        EXPECT_TRUE(fd);
        if (!fd) return fd;
        EXPECT_TRUE(sendAll(fd.get(), bytes({5, 1, 0})));
        EXPECT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        EXPECT_TRUE(sendAll(fd.get(), socks5Connect(echoPort)));
        EXPECT_EQ(recvExact(fd.get(), 10), kGranted5);
        return fd;
    }
    // The echo server's count of connections once its accept thread caught up with the n expected.
    static int settledAccepted(const EchoServer& echo, int n) {
        for (int i = 0; i < 200 && echo.accepted() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return echo.accepted();
    }
    // The tunnel's own link, signed in with the process's secret.
    static Fd ownSignedIn() {
        Fd own(sock5unit_own_link());
        EXPECT_TRUE(own);
        if (!own) return own;
        const ProxyOwnCredentials secret = sock5unit_own_credentials();
        Bytes signIn = bytes({1, (uint8_t)secret.user.size()});
        signIn.insert(signIn.end(), secret.user.begin(), secret.user.end());
        signIn.push_back((uint8_t)secret.password.size());
        signIn.insert(signIn.end(), secret.password.begin(), secret.password.end());
        EXPECT_TRUE(sendAll(own.get(), bytes({5, 1, 2})));
        EXPECT_EQ(recvExact(own.get(), 2), bytes({5, 2}));
        EXPECT_TRUE(sendAll(own.get(), signIn));
        EXPECT_EQ(recvExact(own.get(), 2), bytes({1, 0}));
        return own;
    }
    static void expectEcho(int fd, const std::string& msg) {
        ASSERT_TRUE(sendAll(fd, msg));
        EXPECT_EQ(text(recvExact(fd, msg.size())), msg);
    }

    ProxyLimits saved;
};

// The time for a request runs on a clock the test steps: however late a loaded machine runs the good client or the
// proxy's threads, only the steps decide who is late.
TEST_F(ProxyLimitsTest, SlowClientsAreCutWhileAGoodClientIsServed) {
    const auto clock = std::make_shared<SteppedClock>();  // the proxy's copy of the limits shares it
    setLimits(8, 300, [clock] { return clock->now(); });
    ProxyUnderTest proxy;
    EchoServer echo;

    // A partial HTTP header, a SOCKS5 greeting without its request, and a client that says nothing.
    Fd partialHttp = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(sendAll(partialHttp.get(), "GET http://127.0.0.1:" + std::to_string(echo.port()) +
                                               "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    Fd greetingOnly = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(sendAll(greetingOnly.get(), bytes({5, 1, 0})));
    EXPECT_EQ(recvExact(greetingOnly.get(), 2), bytes({5, 0}));
    Fd silent = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(partialHttp && greetingOnly && silent);

    Fd good = goodClient(proxy.port(), echo.port());
    expectEcho(good.get(), "while the slow ones wait");
    // The bound reached: each is cut at its next look at the clock (a worker looks at least every half bound).
    clock->step(std::chrono::milliseconds(300));
    EXPECT_TRUE(waitClosed(partialHttp.get()));
    EXPECT_TRUE(waitClosed(greetingOnly.get()));
    EXPECT_TRUE(waitClosed(silent.get()));
    EXPECT_EQ(settledAccepted(echo, 1), 1)
        << "a client that never finished its request got a destination connection";

    // The time limit is for the request only: a relay stays up however long after its request the clock runs.
    clock->step(std::chrono::seconds(60));
    expectEcho(good.get(), "still here");
}

// The time for the request runs from the connection, not from the client's last byte: a client that
// keeps sending a byte of its request head now and then is cut all the same, and never gets a destination.
// The clock steps a third of the bound before each byte, so the gap since the last byte never reaches the
// bound while the time since the connection does; the machine's own pace decides nothing.
TEST_F(ProxyLimitsTest, ATricklingClientIsCutAtItsDeadline) {
    const auto clock = std::make_shared<SteppedClock>();
    setLimits(8, 300, [clock] { return clock->now(); });
    ProxyUnderTest proxy;
    EchoServer echo;
    const std::string head = "GET http://127.0.0.1:" + std::to_string(echo.port()) +
                             "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'x');

    Fd slow = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(slow);
    int steps = 0;
    int cutAfterSteps = -1;
    for (char ch : head) {
        if (!sendAll(slow.get(), std::string(1, ch))) {
            cutAfterSteps = steps;
            break;
        }
        pollfd p{slow.get(), POLLIN, 0};
        if (::poll(&p, 1, 40) == 1) {  // the proxy closed (or reset) the connection
            cutAfterSteps = steps;
            break;
        }
        clock->step(std::chrono::milliseconds(100));
        steps++;
    }
    EXPECT_NE(cutAfterSteps, -1) << "a client that never finished its request head was served for the whole of it";
    EXPECT_GE(cutAfterSteps, 3) << "cut before its time for the request was up";
    EXPECT_TRUE(waitClosed(slow.get()));
    EXPECT_EQ(settledAccepted(echo, 0), 0) << "a client that never finished its request got a destination";
}

TEST_F(ProxyLimitsTest, ClientsBeyondTheCapAreRefusedInTheirProtocol) {
    setLimits(2, 5000);
    ProxyUnderTest proxy;
    EchoServer echo;
    Fd first = goodClient(proxy.port(), echo.port());
    Fd second = goodClient(proxy.port(), echo.port());

    const std::string httpGet = "GET http://127.0.0.1:" + std::to_string(echo.port()) + "/ HTTP/1.0\r\n\r\n";
    Bytes socks5 = bytes({5, 1, 0});
    const Bytes req = socks5Connect(echo.port());
    socks5.insert(socks5.end(), req.begin(), req.end());
    const struct Case {
        const char* name;
        Bytes send;
        Bytes reply;
    } cases[] = {
        {"socks5", socks5, bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks4", bytes({4, 1, echo.port() >> 8, echo.port() & 0xFF, 127, 0, 0, 1, 0}),
         bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})},
        {"http", bytes(httpGet), bytes("HTTP/1.0 503 Service Unavailable\r\n\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd fd = connectTcp("127.0.0.1", proxy.port());
        ASSERT_TRUE(fd);
        ASSERT_TRUE(sendAll(fd.get(), c.send));
        EXPECT_EQ(recvUntilClosed(fd.get()), c.reply);
    }
    // A SOCKS5 client that sends its greeting and request apart is refused the same way.
    {
        Fd fd = connectTcp("127.0.0.1", proxy.port());
        ASSERT_TRUE(sendAll(fd.get(), bytes({5, 1, 0})));
        EXPECT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        ASSERT_TRUE(sendAll(fd.get(), req));
        EXPECT_EQ(recvUntilClosed(fd.get()), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(settledAccepted(echo, 2), 2) << "a refused client got a destination connection";

    // The served clients never noticed; once one leaves, a new client is served again.
    expectEcho(first.get(), "first");
    expectEcho(second.get(), "second");
    first.reset();
    Fd third;
    for (int i = 0; i < 50 && !third; i++) {
        Fd fd = connectTcp("127.0.0.1", proxy.port());
        ASSERT_TRUE(sendAll(fd.get(), bytes({5, 1, 0})));
        if (recvExact(fd.get(), 2) != bytes({5, 0})) continue;
        ASSERT_TRUE(sendAll(fd.get(), socks5Connect(echo.port())));
        if (recvExact(fd.get(), 10) == kGranted5) {
            third = std::move(fd);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(third) << "no client was served after one left";
    expectEcho(third.get(), "third");
}

// A relay of another program with both sides open and nothing passing ends after its idle time, while one
// that carries a byte now and then stays, and so does a relay of the tunnel's own link that is quiet as long.
TEST_F(ProxyLimitsTest, AnIdleRelayOfAnotherProgramEnds) {
    constexpr int kIdleMs = 400;
    ProxyLimits limits;
    limits.foreign_idle_timeout_ms = kIdleMs;
    sock5unit_set_limits(limits);
    ProxyUnderTest proxy;
    EchoServer echo;
    const auto start = std::chrono::steady_clock::now();
    Fd idle = goodClient(proxy.port(), echo.port());
    Fd busy = goodClient(proxy.port(), echo.port());
    Fd own = ownSignedIn();
    ASSERT_TRUE(own);
    ASSERT_TRUE(sendAll(own.get(), socks5Connect(echo.port())));
    ASSERT_EQ(recvExact(own.get(), 10), kGranted5);

    // The busy one carries a byte every 100 ms until the idle one has been closed, and as long again after.
    auto closedAt = start;
    bool closed = false;
    for (int i = 0; i < 100 && !closed; i++) {
        expectEcho(busy.get(), "b");
        pollfd p{idle.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) == 1 && waitClosed(idle.get())) {
            closed = true;
            closedAt = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(closed) << "an idle relay of another program stayed";
    EXPECT_GE(closedAt - start, std::chrono::milliseconds(kIdleMs));
    while (std::chrono::steady_clock::now() - closedAt < std::chrono::milliseconds(2 * kIdleMs)) {
        expectEcho(busy.get(), "b");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    expectEcho(own.get(), "the tunnel's own relay, quiet as long");
}

// Clients that closed their relays make room at once: a full set of clients that follows one that has just
// left is served, not refused for the relays the proxy has still to end.
TEST_F(ProxyLimitsTest, ClientsThatLeftMakeRoomAtOnce) {
    constexpr int kCap = 4;
    setLimits(kCap, 5000);
    ProxyUnderTest proxy;
    EchoServer echo;
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        std::vector<Fd> clients;
        for (int i = 0; i < kCap; i++) {
            clients.push_back(goodClient(proxy.port(), echo.port()));
            ASSERT_TRUE(clients.back());
            expectEcho(clients.back().get(), "in");
        }
    }
}

TEST_F(ProxyLimitsTest, RefusedClientThatSaysNothingIsClosed) {
    setLimits(1, ProxyLimits{}.negotiation_timeout_ms);
    ProxyUnderTest proxy;
    EchoServer echo;
    Fd served = goodClient(proxy.port(), echo.port());
    Fd silent = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(silent);
    EXPECT_TRUE(waitClosed(silent.get()));
    expectEcho(served.get(), "served");
}


// ---- the descriptors kept for the tunnel ----

// Holds every free descriptor below `top` (the process's lowest free one is then top or above).
class DescriptorsHeld {
public:
    explicit DescriptorsHeld(int top) {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (fd >= top) {
                ::close(fd);
                break;
            }
            m_fds.push_back(fd);
        }
    }
    ~DescriptorsHeld() {
        for (int fd : m_fds) ::close(fd);
    }
    DescriptorsHeld(const DescriptorsHeld&) = delete;
    DescriptorsHeld& operator=(const DescriptorsHeld&) = delete;

private:
    std::vector<int> m_fds;
};

struct OutwardRequest {
    const char* name;
    Bytes (*request)(uint16_t echoPort);
};

// With the descriptors left down to the tunnel's reserve, a client of another program that has already
// been let in asks for a socket out (a CONNECT, a UDP association): it is refused, while the same request on
// the tunnel's own link is granted and relays.
class DescriptorReserve : public ProxyLimitsTest, public testing::WithParamInterface<OutwardRequest> {};

TEST_P(DescriptorReserve, AnotherProgramsRequestIsRefusedTheTunnelsGranted) {
    const int limit = raise_descriptor_limit();  // what the proxy takes for its limit
    // Every descriptor from `top` up is the tunnel's; below it there is room for the proxy and the peers.
    const int top = open_descriptor_count() + 256;
    ASSERT_LT(top, limit / 2) << "too few descriptors here";
    ProxyLimits limits;
    limits.descriptor_reserve = limit - top;
    sock5unit_set_limits(limits);
    ProxyUnderTest proxy;
    EchoServer echo;

    // Both are in, with room to spare.
    Fd foreign = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(sendAll(foreign.get(), bytes({5, 1, 0})));
    ASSERT_EQ(recvExact(foreign.get(), 2), bytes({5, 0}));
    Fd own = ownSignedIn();
    ASSERT_TRUE(own);

    DescriptorsHeld held(top);
    ASSERT_TRUE(sendAll(foreign.get(), GetParam().request(echo.port())));
    const Bytes refused = recvExact(foreign.get(), 10);
    ASSERT_EQ(refused.size(), 10u);
    EXPECT_EQ(refused[0], 5);
    EXPECT_EQ(refused[1], 1) << "another program's request took a descriptor kept for the tunnel";

    ASSERT_TRUE(sendAll(own.get(), GetParam().request(echo.port())));
    const Bytes granted = recvExact(own.get(), 10);
    ASSERT_EQ(granted.size(), 10u);
    EXPECT_EQ(granted[1], 0) << "the tunnel's own request was refused";
    if (std::string(GetParam().name) == "Connect") expectEcho(own.get(), "the tunnel's own relay");
}

INSTANTIATE_TEST_SUITE_P(
    OutwardSocket, DescriptorReserve,
    testing::Values(OutwardRequest{"Connect", [](uint16_t port) { return socks5Connect(port); }},
                    OutwardRequest{"UdpAssociate", [](uint16_t) { return bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}); }}),
    [](const testing::TestParamInfo<OutwardRequest>& i) { return std::string(i.param.name); });

}  // namespace
