// SOCKS5 and SOCKS4/4a through the running proxy to loopback servers.
#include "proxy_kit.h"

#include <gtest/gtest.h>

#include <future>

using namespace proxytest;

namespace {

const Bytes kGranted5 = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
const Bytes kRefused5 = bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0});

class SocksTest : public testing::Test {
protected:
    ProxyUnderTest proxy;
    EchoServer echo;

    Fd open() {
        Fd fd = connectTcp("127.0.0.1", proxy.port());
        EXPECT_TRUE(fd);
        return fd;
    }

    static void expectEcho(int fd, const std::string& msg) {
        ASSERT_TRUE(sendAll(fd, msg));
        EXPECT_EQ(text(recvExact(fd, msg.size())), msg);
    }
};

}  // namespace

// Greetings: "no authentication" is chosen whenever the first offered method is 0 or 2; any other first
// method, or none, closes the connection without an answer.
TEST_F(SocksTest, Socks5GreetingTable) {
    struct Case {
        Bytes hello;
        bool accepted;
    };
    const Case cases[] = {
        {bytes({5, 1, 0}), true},
        {bytes({5, 2, 0, 2}), true},
        {bytes({5, 1, 2}), true},
        {bytes({5, 2, 1, 0}), false},  // GSSAPI first
        {bytes({5, 1, 0xFF}), false},
        {bytes({5, 0}), false},
        {bytes({0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.hello));
        Fd fd = open();
        ASSERT_TRUE(sendAll(fd.get(), c.hello));
        if (c.accepted) {
            EXPECT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        } else {
            EXPECT_TRUE(waitClosed(fd.get()));
        }
    }
}

// CONNECT by IPv4 address and by name; both answer the exact 10-byte grant and then relay.
TEST_F(SocksTest, Socks5ConnectIPv4AndDomain) {
    const Bytes requests[] = {
        socks5ConnectRequestIPv4("127.0.0.1", echo.port()),
        socks5ConnectRequestName("localhost", echo.port()),
        socks5ConnectRequestName("127.0.0.1", echo.port()),
    };
    for (const Bytes& req : requests) {
        SCOPED_TRACE(testing::PrintToString(req));
        Fd fd = open();
        ASSERT_TRUE(sendAll(fd.get(), bytes({5, 1, 0})));
        ASSERT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        ASSERT_TRUE(sendAll(fd.get(), req));
        ASSERT_EQ(recvExact(fd.get(), 10), kGranted5);
        expectEcho(fd.get(), "hello through socks5");
    }
}

// Refusals: a closed port and a name that does not resolve answer REP 1; IPv6 (ATYP 4), an unknown
// address type, BIND and a request of another version close without an answer.
TEST_F(SocksTest, Socks5Refusals) {
    std::string withNul = "localhost";
    withNul += '\0';
    withNul += "x";
    struct Case {
        Bytes request;
        bool answered;
    };
    const Case cases[] = {
        {socks5ConnectRequestIPv4("127.0.0.1", closedPort()), true},
        {socks5ConnectRequestName("", echo.port()), true},
        {socks5ConnectRequestName(withNul, echo.port()), true},
        {bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90}), false},
        {bytes({5, 1, 0, 2, 127, 0, 0, 1, 0, 80}), false},
        {bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), false},
        {bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        Fd fd = open();
        ASSERT_TRUE(sendAll(fd.get(), bytes({5, 1, 0})));
        ASSERT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        ASSERT_TRUE(sendAll(fd.get(), c.request));
        if (c.answered) {
            EXPECT_EQ(recvExact(fd.get(), 10), kRefused5);
        }
        EXPECT_TRUE(waitClosed(fd.get()));
    }
    EXPECT_EQ(echo.accepted(), 0);
}

// TCP may split and join messages: a greeting and request sent one byte at a time work, and so do a
// greeting, request and first data sent in one piece (the data reaches the destination).
TEST_F(SocksTest, Socks5MessagesSplitOrJoined) {
    const Bytes req = socks5ConnectRequestName("localhost", echo.port());
    {
        Fd fd = open();
        for (uint8_t b : bytes({5, 1, 0})) ASSERT_TRUE(sendAll(fd.get(), Bytes{b}));
        ASSERT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        for (uint8_t b : req) ASSERT_TRUE(sendAll(fd.get(), Bytes{b}));
        ASSERT_EQ(recvExact(fd.get(), 10), kGranted5);
        expectEcho(fd.get(), "split");
    }
    {
        Fd fd = open();
        Bytes all = bytes({5, 1, 0});
        all.insert(all.end(), req.begin(), req.end());
        const std::string early = "early data";
        all.insert(all.end(), early.begin(), early.end());
        ASSERT_TRUE(sendAll(fd.get(), all));
        ASSERT_EQ(recvExact(fd.get(), 2), bytes({5, 0}));
        ASSERT_EQ(recvExact(fd.get(), 10), kGranted5);
        EXPECT_EQ(text(recvExact(fd.get(), early.size())), early);
    }
}

// Bytes inside an open tunnel are never taken for a new proxy request: an HTTP request to another host
// is relayed unchanged to the first destination.
TEST_F(SocksTest, TunnelBytesAreNotReparsed) {
    HttpServer other;
    Fd fd = socks5Connect(proxy.port(), echo.port());
    ASSERT_TRUE(fd);
    const std::string smuggled[] = {
        "GET http://127.0.0.1:" + std::to_string(other.port()) + "/x HTTP/1.1\r\n\r\n",
        "CONNECT 127.0.0.1:" + std::to_string(other.port()) + " HTTP/1.1\r\n\r\n",
    };
    for (const std::string& s : smuggled) expectEcho(fd.get(), s);
    EXPECT_EQ(other.accepted(), 0);
}

// When the destination closes, what it sent before is still delivered, then the client sees the close.
// The client reads only after the destination has closed, through a small receive buffer, so that the
// proxy still holds bytes for it when it sees the close.
TEST_F(SocksTest, DestinationCloseDeliversPendingBytes) {
    std::string reply(300000, 'r');
    for (size_t i = 0; i < reply.size(); i += 997) reply[i] = static_cast<char>('a' + i % 26);
    std::promise<void> sent;
    TcpServer sayAndClose([&](int fd) {
        sendAll(fd, reply);
        sent.set_value();
    });
    Fd fd = socks5Connect(proxy.port(), sayAndClose.port(), 4096);
    ASSERT_TRUE(fd);
    ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(text(recvUntilClosed(fd.get())), reply);
}

TEST_F(SocksTest, Socks4AndSocks4a) {
    const uint16_t p = echo.port();
    const auto hi = static_cast<int>(p >> 8), lo = static_cast<int>(p & 0xFF);
    const uint16_t closed = closedPort();
    const auto chi = static_cast<int>(closed >> 8), clo = static_cast<int>(closed & 0xFF);
    struct Case {
        Bytes request;
        Bytes answer;  // empty: closed without an answer
    };
    Bytes fourA = bytes({4, 1, hi, lo, 0, 0, 0, 1});
    for (char ch : std::string("user")) fourA.push_back(static_cast<uint8_t>(ch));
    fourA.push_back(0);
    for (char ch : std::string("localhost")) fourA.push_back(static_cast<uint8_t>(ch));
    fourA.push_back(0);
    const Case cases[] = {
        {bytes({4, 1, hi, lo, 127, 0, 0, 1, 0}), bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})},
        {bytes({4, 1, hi, lo, 127, 0, 0, 1, 'i', 'd', 0}), bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})},
        {fourA, bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})},
        {bytes({4, 1, chi, clo, 127, 0, 0, 1, 0}), bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})},
        // SOCKS4a with an empty name: does not resolve, closed without an answer.
        {bytes({4, 1, hi, lo, 0, 0, 0, 1, 0, 0}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        Fd fd = open();
        ASSERT_TRUE(sendAll(fd.get(), c.request));
        if (c.answer.empty()) {
            EXPECT_TRUE(waitClosed(fd.get()));
            continue;
        }
        ASSERT_EQ(recvExact(fd.get(), 8), c.answer);
        if (c.answer[1] == 0x5A)
            expectEcho(fd.get(), "hello through socks4");
        else
            EXPECT_TRUE(waitClosed(fd.get()));
    }
}
