// A burst of clients: a thousand SOCKS5 clients open their connections to the proxy at the same moment,
// negotiate, relay a block of their own to the echo server and read it back. Every one must complete with
// its data intact and none may hang on a lost SYN (the proxy's listen queue takes the whole burst).
#include "proxy_kit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "sock5unit.h"

using namespace proxytest;

namespace {

struct BurstClient {
    enum Step { Connecting, Greeting, Request, Echo, Done, Failed };
    int fd = -1;
    Step step = Connecting;
    Bytes out;      // bytes still to send for the current step
    size_t outOff = 0;
    Bytes expect;   // bytes the current step waits for
    Bytes got;
    Bytes payload;  // this client's own block
};

Bytes blockFor(int index, size_t n) {
    Bytes b(n);
    uint32_t x = 2654435761u * (uint32_t)(index + 1);
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = (uint8_t)x;
    }
    return b;
}

void enter(BurstClient& c, BurstClient::Step step, Bytes out, Bytes expect) {
    c.step = step;
    c.out = std::move(out);
    c.outOff = 0;
    c.expect = std::move(expect);
    c.got.clear();
}

// Advances one client after poll said its socket is ready; false when it failed.
bool advance(BurstClient& c, short revents, uint16_t echoPort) {
    if (c.step == BurstClient::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
        enter(c, BurstClient::Greeting, bytes({5, 1, 0}), bytes({5, 0}));
        return true;
    }
    if ((revents & POLLOUT) && c.outOff < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.outOff, c.out.size() - c.outOff, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) c.outOff += (size_t)n;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buf[16384];
        const size_t want = c.expect.size() - c.got.size();
        const ssize_t n = ::recv(c.fd, buf, std::min(want, sizeof buf), 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        c.got.insert(c.got.end(), buf, buf + n);
    }
    if (c.got.size() < c.expect.size()) return true;
    if (c.got != c.expect) return false;
    switch (c.step) {
    case BurstClient::Greeting:
        enter(c, BurstClient::Request, socks5ConnectRequestIPv4("127.0.0.1", echoPort),
              bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
        break;
    case BurstClient::Request:
        enter(c, BurstClient::Echo, c.payload, c.payload);
        break;
    default:
        c.step = BurstClient::Done;
        ::close(c.fd);
        c.fd = -1;
        break;
    }
    return true;
}

class ProxyBurstTest : public testing::Test {
protected:
    void SetUp() override { saved = sock5unit_get_limits(); }
    void TearDown() override { sock5unit_set_limits(saved); }
    ProxyLimits saved;
};

TEST_F(ProxyBurstTest, ThousandClientsAtOnceAllCompleteWithTheirData) {
    constexpr int kClients = 1000;
    constexpr size_t kBlock = 8192;
    // Every client of the burst is served at the same time.
    ProxyLimits limits = saved;
    limits.max_clients = kClients + 24;
    sock5unit_set_limits(limits);
    EchoServer echo;
    ProxyUnderTest proxy;
    ASSERT_NE(proxy.port(), 0);

    std::vector<BurstClient> clients(kClients);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(proxy.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kClients; i++) {
        BurstClient& c = clients[(size_t)i];
        c.payload = blockFor(i, kBlock);
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(c.fd, 0) << std::strerror(errno);
        const int rc = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }

    // Generous bound: a client stalled on a lost SYN would need a second or more per retry.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int failed = 0;
    std::vector<pollfd> fds;
    std::vector<size_t> index;
    for (;;) {
        fds.clear();
        index.clear();
        for (size_t i = 0; i < clients.size(); i++) {
            BurstClient& c = clients[i];
            if (c.fd < 0) continue;
            short ev = POLLIN;
            if (c.step == BurstClient::Connecting || c.outOff < c.out.size()) ev |= POLLOUT;
            fds.push_back(pollfd{c.fd, ev, 0});
            index.push_back(i);
        }
        if (fds.empty() || std::chrono::steady_clock::now() > deadline) break;
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        for (size_t k = 0; k < fds.size(); k++) {
            if (fds[k].revents == 0) continue;
            BurstClient& c = clients[index[k]];
            if (!advance(c, fds[k].revents, echo.port())) {
                c.step = BurstClient::Failed;
                ::close(c.fd);
                c.fd = -1;
                failed++;
            }
        }
    }
    int done = 0, unfinished = 0;
    for (BurstClient& c : clients) {
        done += c.step == BurstClient::Done;
        if (c.fd >= 0) {
            unfinished++;
            ::close(c.fd);
        }
    }
    EXPECT_EQ(done, kClients);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(unfinished, 0);
    EXPECT_EQ(echo.accepted(), kClients);
    EXPECT_EQ(proxy.stop(), 0);
}

}  // namespace
