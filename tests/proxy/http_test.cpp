// HTTP proxy requests (absolute-URL GET, HEAD, POST and CONNECT) through the running proxy.
#include "proxy_kit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace proxytest;

namespace {

class HttpProxyTest : public testing::Test {
protected:
    ProxyUnderTest proxy;
    HttpServer origin;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(origin.port()); }

    Fd open() {
        Fd fd = connectTcp("127.0.0.1", proxy.port());
        EXPECT_TRUE(fd);
        return fd;
    }
};

std::string bodyOf(const std::string& reply) {
    const size_t p = reply.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

}  // namespace

// The absolute target becomes the path and nothing else of the request changes; the reply comes back
// whole. HEAD gets no body; POST's body reaches the origin.
TEST_F(HttpProxyTest, AbsoluteUrlRequestsAreRewrittenAndServed) {
    struct Case {
        std::string method;
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/a/b", ""},
        {"GET", "/", ""},
        {"HEAD", "/head", ""},
        {"POST", "/form", std::string(50000, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const size_t before = origin.requests().size();
        std::string rest = "Host: 127.0.0.1\r\nUser-Agent: kit\r\nX-Keep: " + c.path + "\r\n";
        if (!c.body.empty()) rest += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        rest += "\r\n";
        Fd fd = open();
        ASSERT_TRUE(sendAll(fd.get(), c.method + " " + base() + c.path + " HTTP/1.1\r\n" + rest + c.body));
        const std::string reply = text(recvUntilClosed(fd.get()));
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_EQ(bodyOf(reply), c.method == "HEAD" ? "" : HttpServer::bodyFor(c.path));
        const auto reqs = origin.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(reqs.back().head, c.method + " " + c.path + " HTTP/1.1\r\n" + rest);
        EXPECT_EQ(reqs.back().body, c.body);
    }
}

// The request line may arrive in pieces.
TEST_F(HttpProxyTest, RequestLineInPieces) {
    const std::string req = "GET " + base() + "/pieces HTTP/1.0\r\n\r\n";
    Fd fd = open();
    for (char ch : req) ASSERT_TRUE(sendAll(fd.get(), std::string(1, ch)));
    EXPECT_EQ(bodyOf(text(recvUntilClosed(fd.get()))), HttpServer::bodyFor("/pieces"));
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].head, "GET /pieces HTTP/1.0\r\n\r\n");
}

// The proxy serves one client after another with the same buffers: a client that sends only the start of
// the previous client's request (no blank line) and then stops sending is never taken for a whole request,
// though the rest of the earlier one is still in the buffer; no destination is contacted for it.
TEST_F(HttpProxyTest, ANextClientSeesNothingOfThePreviousOne) {
    const std::string line = "GET " + base() + "/first HTTP/1.1\r\n";
    const std::string head = line + "Host: 127.0.0.1\r\nX-Pad: " + std::string(3000, 'x') + "\r\n\r\n";
    {
        Fd first = open();
        ASSERT_TRUE(sendAll(first.get(), head));
        EXPECT_EQ(bodyOf(text(recvUntilClosed(first.get()))), HttpServer::bodyFor("/first"));
    }
    ASSERT_EQ(origin.requests().size(), 1u);
    for (const std::string& part : {line, head.substr(0, head.size() - 2)}) {
        SCOPED_TRACE(part.size());
        Fd next = open();
        ASSERT_TRUE(sendAll(next.get(), part));
        ::shutdown(next.get(), SHUT_WR);
        EXPECT_TRUE(recvUntilClosed(next.get()).empty());
    }
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.accepted(), 1);
}

// CONNECT answers exactly "HTTP/1.0 200 OK\r\n\r\n" and then relays unchanged; the request head, even
// when it arrives in pieces, never reaches the destination, and bytes sent right after it do.
TEST_F(HttpProxyTest, ConnectTunnel) {
    EchoServer echo;
    const std::string head = "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    Fd fd = open();
    ASSERT_TRUE(sendAll(fd.get(), head.substr(0, 20)));
    ASSERT_TRUE(sendAll(fd.get(), head.substr(20) + "first"));
    EXPECT_EQ(text(recvExact(fd.get(), 19)), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(text(recvExact(fd.get(), 5)), "first");
    // Inside the tunnel, request-looking bytes are plain data.
    const std::string inner = "GET " + base() + "/never HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(sendAll(fd.get(), inner));
    EXPECT_EQ(text(recvExact(fd.get(), inner.size())), inner);
    EXPECT_EQ(origin.accepted(), 0);
}

// Unreachable destinations answer 502 and malformed targets 400; both close.
TEST_F(HttpProxyTest, FailuresAnswerAnHttpError) {
    const std::string closed = std::to_string(closedPort());
    const std::string cases[][2] = {
        {"CONNECT 127.0.0.1:" + closed + " HTTP/1.1\r\n\r\n", "HTTP/1.0 502 Bad Gateway\r\n\r\n"},
        {"GET http://127.0.0.1:" + closed + "/ HTTP/1.1\r\n\r\n", "HTTP/1.0 502 Bad Gateway\r\n\r\n"},
        {"GET http://" + std::string(300, 'h') + "/ HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n"},
        {"CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        Fd fd = open();
        ASSERT_TRUE(sendAll(fd.get(), c[0]));
        EXPECT_EQ(text(recvUntilClosed(fd.get())), c[1]);
    }
}

// A GET with a plain path is not an HTTP proxy request: it is dropped and the next message is taken as a
// SOCKS5 request.
TEST_F(HttpProxyTest, PlainPathFallsThroughToSocks5Request) {
    EchoServer echo;
    Fd fd = open();
    Bytes both = bytes("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n");
    const Bytes socks = socks5ConnectRequestIPv4("127.0.0.1", echo.port());
    both.insert(both.end(), socks.begin(), socks.end());
    ASSERT_TRUE(sendAll(fd.get(), both));
    ASSERT_EQ(recvExact(fd.get(), 10), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(sendAll(fd.get(), "ping"));
    EXPECT_EQ(text(recvExact(fd.get(), 4)), "ping");
}
