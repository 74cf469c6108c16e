// Bulk and concurrent traffic through the proxy.
#include "proxy_kit.h"

#include "support/eventually.h"
#include "support/process_usage.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace proxytest;

namespace {

struct Sha256 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx); }
    void add(const uint8_t* d, size_t n) { EVP_DigestUpdate(ctx, d, n); }
    std::string hex() {
        unsigned char md[32];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        std::string s;
        char b[3];
        for (unsigned i = 0; i < len; ++i) {
            std::snprintf(b, sizeof b, "%02x", md[i]);
            s += b;
        }
        return s;
    }
};

Fd httpConnect(uint16_t proxyPort, uint16_t destPort) {
    Fd fd = connectTcp("127.0.0.1", proxyPort);
    if (!fd || !sendAll(fd.get(), "CONNECT 127.0.0.1:" + std::to_string(destPort) + " HTTP/1.1\r\n\r\n") ||
        text(recvExact(fd.get(), 19)) != "HTTP/1.0 200 OK\r\n\r\n")
        return Fd();
    return fd;
}

}  // namespace

// 32 MiB of pseudo-random data in chunks of varying size, sent while the echo is read back; the SHA-256 of
// what came back equals that of what was sent. Through a SOCKS5 relay and through an HTTP CONNECT tunnel.
TEST(ProxyTransfer, LargeTransferThroughEchoIsIntact) {
    constexpr size_t kTotal = 32u << 20;
    ProxyUnderTest proxy;
    EchoServer echo;
    for (bool viaHttp : {false, true}) {
        SCOPED_TRACE(viaHttp ? "HTTP CONNECT" : "SOCKS5");
        Fd fd = viaHttp ? httpConnect(proxy.port(), echo.port()) : socks5Connect(proxy.port(), echo.port());
        ASSERT_TRUE(fd);
        std::string sentHash;
        std::thread sender([&] {
            std::mt19937 rng(viaHttp ? 7 : 11);
            Sha256 h;
            Bytes chunk;
            size_t left = kTotal;
            while (left > 0) {
                const size_t n = std::min<size_t>(left, 1 + rng() % 70000);
                chunk.resize(n);
                for (auto& b : chunk) b = static_cast<uint8_t>(rng());
                h.add(chunk.data(), n);
                if (!sendAll(fd.get(), chunk)) break;
                left -= n;
            }
            sentHash = h.hex();
        });
        Sha256 h;
        size_t got = 0;
        std::vector<uint8_t> buf(65536);
        while (got < kTotal) {
            const ssize_t r = ::recv(fd.get(), buf.data(), std::min(buf.size(), kTotal - got), 0);
            if (r <= 0) break;
            h.add(buf.data(), static_cast<size_t>(r));
            got += static_cast<size_t>(r);
        }
        sender.join();
        EXPECT_EQ(got, kTotal);
        EXPECT_EQ(h.hex(), sentHash);
    }
}

// Many clients at once, each with its own data, get exactly their own bytes back.
TEST(ProxyTransfer, ManyConcurrentConnections) {
    constexpr int kClients = 100;
    constexpr size_t kBytes = 64 * 1024;
    ProxyUnderTest proxy;
    EchoServer echo;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            Fd fd = socks5Connect(proxy.port(), echo.port());
            if (!fd) return;
            Bytes data(kBytes);
            for (size_t k = 0; k < kBytes; ++k) data[k] = static_cast<uint8_t>(k * 31 + i);
            std::thread writer([&] { sendAll(fd.get(), data); });
            const Bytes back = recvExact(fd.get(), kBytes);
            writer.join();
            if (back == data) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kClients);
}

namespace {

// The byte at offset i of an endless pattern stream.
uint8_t patternAt(uint64_t i) {
    return static_cast<uint8_t>((i * 7 + (i >> 11)) % 251);
}

// Whether the bytes of b are the pattern from offset `from` on.
bool isPattern(const Bytes& b, uint64_t from) {
    for (size_t i = 0; i < b.size(); ++i)
        if (b[i] != patternAt(from + i)) return false;
    return true;
}

}  // namespace

// A client that sends a block and then closes its sending side: every byte reaches the destination, after
// which the destination sees the close, and so does the client. The destination reads in small steps, so
// that the block backs up into the proxy before the client's close comes.
TEST(ProxyTransfer, AClientsCloseComesAfterItsBytes) {
    constexpr size_t kTotal = 4u << 20;
    ProxyUnderTest proxy;
    std::promise<std::pair<size_t, bool>> received;  // bytes, all of them the pattern
    TcpServer sink([&](int fd) {
        size_t got = 0;
        bool intact = true;
        uint8_t buf[1024];
        for (;;) {
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            for (ssize_t i = 0; i < r; ++i) intact = intact && buf[i] == patternAt(got + static_cast<size_t>(i));
            got += static_cast<size_t>(r);
        }
        received.set_value({got, intact});
    });
    Fd fd = socks5Connect(proxy.port(), sink.port());
    ASSERT_TRUE(fd);
    Bytes block(kTotal);
    for (size_t i = 0; i < kTotal; ++i) block[i] = patternAt(i);
    ASSERT_TRUE(sendAll(fd.get(), block));
    ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
    auto done = received.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the destination never saw the close";
    const auto [got, intact] = done.get();
    EXPECT_EQ(got, kTotal);
    EXPECT_TRUE(intact);
    EXPECT_TRUE(waitClosed(fd.get()));
}

// A destination that sends a block and then closes: every byte reaches the client, after which the client
// sees the close. The client reads nothing until the proxy has taken the whole block and the close (the
// destination's kernel has them acknowledged), so the close waits in the proxy's socket behind the bytes
// the proxy could not yet pass on, and arrives with no news of its own.
TEST(ProxyTransfer, ADestinationsCloseComesAfterItsBytes) {
    constexpr size_t kTotal = 160 * 1024;  // more than the client and the proxy's socket towards it take
    ProxyUnderTest proxy;
    std::promise<bool> handedOver;  // every byte and the close acknowledged by the proxy's side
    TcpServer source([&](int fd) {
        Bytes block(kTotal);
        for (size_t i = 0; i < kTotal; ++i) block[i] = patternAt(i);
        const bool sent = sendAll(fd, block) && ::shutdown(fd, SHUT_WR) == 0;
        handedOver.set_value(sent && qvtest::eventually([&] {
                                 int queued = -1;
                                 return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
                             }));
    });
    Fd fd = socks5Connect(proxy.port(), source.port(), 4096);
    ASSERT_TRUE(fd);
    auto ready = handedOver.get_future();
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(ready.get()) << "the proxy did not take the whole block and the close";
    const Bytes got = recvExact(fd.get(), kTotal);
    EXPECT_EQ(got.size(), kTotal);
    EXPECT_TRUE(isPattern(got, 0));
    EXPECT_TRUE(waitClosed(fd.get())) << "the destination's close never reached the client";
}

// Relays share the proxy: a client that takes nothing from a destination that sends without end holds up
// its own flow alone. Meanwhile other flows open and echo; afterwards the stalled flow goes on where it
// stopped, its bytes intact and in order.
TEST(ProxyTransfer, AStalledFlowHoldsUpOnlyItself) {
    ProxyUnderTest proxy;
    EchoServer echo;
    constexpr uint64_t kBeyond = 1u << 20;  // well beyond what the stalled client's socket takes
    std::promise<void> sentBeyond;
    TcpServer source([&](int fd) {
        Bytes chunk(64 * 1024);
        uint64_t at = 0;
        for (;;) {
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternAt(at + i);
            if (!sendAll(fd, chunk)) return;
            at += chunk.size();
            if (at == kBeyond) sentBeyond.set_value();
        }
    });
    Fd stalled = socks5Connect(proxy.port(), source.port(), 4096);
    ASSERT_TRUE(stalled);
    ASSERT_EQ(sentBeyond.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        Fd other = socks5Connect(proxy.port(), echo.port());
        ASSERT_TRUE(other);
        const std::string msg = "flow " + std::to_string(i);
        ASSERT_TRUE(sendAll(other.get(), msg));
        EXPECT_EQ(text(recvExact(other.get(), msg.size())), msg);
    }

    constexpr size_t kRead = 8u << 20;
    const Bytes got = recvExact(stalled.get(), kRead);
    EXPECT_EQ(got.size(), kRead);
    EXPECT_TRUE(isPattern(got, 0));
}

namespace {

// What each of the machine's established loopback TCP connections holds that its peer has not taken (sent
// or not; bytes), by local and remote port, as the kernel shows it in /proc/net/tcp.
std::map<std::pair<uint16_t, uint16_t>, uint64_t> loopbackSendQueues() {
    std::map<std::pair<uint16_t, uint16_t>, uint64_t> out;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        unsigned hereIp, herePort, thereIp, therePort, state;
        unsigned long long tx, rx;
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %llX:%llX", &hereIp, &herePort, &thereIp,
                        &therePort, &state, &tx, &rx) == 7 &&
            state == 1 /* established */)
            out[{static_cast<uint16_t>(herePort), static_cast<uint16_t>(therePort)}] = tx;
    }
    return out;
}

// A sender held up by its peer: it has bytes it cannot send while none are on their way (everything sent
// was acknowledged), so the peer's window is closed.
bool heldUpByItsPeer(int fd) {
    int queued = 0;
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0 &&
           queued == unsent;
}

}  // namespace

// Fifty clients that never read, each behind a destination that sends without end (the proxy's memory grew
// by hundreds of megabytes when a relay kept what its client did not take). Every flow comes to rest: the
// destinations are held up with the proxy's window closed. Meanwhile and then, the proxy's memory has grown
// by a little for each flow, and the proxy's socket towards each client holds a small bounded amount, not
// the megabytes the system lets a socket's send buffer grow to.
TEST(ProxyTransfer, ClientsThatNeverReadCostTheProxyABoundedShare) {
    constexpr int kFlows = 50;
    // What the proxy may keep for the flows in its memory, with room for the test's own threads.
    constexpr long long kMemoryLimitKb = 32 * 1024;
    // What the proxy's socket towards a client that does not read may hold.
    constexpr uint64_t kTowardsClientLimit = 256 * 1024;
    ProxyUnderTest proxy;
    std::mutex sourcesMu;
    std::vector<int> sources;  // the destinations' ends, while their server lives
    TcpServer source([&](int fd) {
        const int small = 64 * 1024;  // the destinations keep little themselves
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        {
            std::lock_guard lk(sourcesMu);
            sources.push_back(fd);
        }
        Bytes chunk(64 * 1024);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternAt(i);
        for (;;) {  // until the server stops: a send held up by the proxy only times out
            const ssize_t r = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) return;
        }
    });
    const long long before = qvtest::ownMemoryKb();
    ASSERT_GT(before, 0);

    std::vector<Fd> clients;
    for (int i = 0; i < kFlows; ++i) {
        Fd c = socks5Connect(proxy.port(), source.port(), 4096);
        ASSERT_TRUE(c) << "flow " << i;
        clients.push_back(std::move(c));
    }
    long long grownKb = 0;
    const bool rested = qvtest::eventually(
        [&] {
            grownKb = std::max(grownKb, qvtest::ownMemoryKb() - before);
            if (grownKb > kMemoryLimitKb) return true;  // judged below, without waiting longer
            std::lock_guard lk(sourcesMu);
            return sources.size() == static_cast<size_t>(kFlows) &&
                   std::all_of(sources.begin(), sources.end(), heldUpByItsPeer);
        },
        std::chrono::seconds(60));
    ASSERT_LE(grownKb, kMemoryLimitKb) << "the proxy keeps what its clients do not take";
    ASSERT_TRUE(rested) << "the destinations were never held up: the proxy takes all they send";
    grownKb = std::max(grownKb, qvtest::ownMemoryKb() - before);
    EXPECT_LE(grownKb, kMemoryLimitKb);

    const auto queues = loopbackSendQueues();
    uint64_t most = 0;
    uint64_t all = 0;
    for (const Fd& c : clients) {
        const auto it = queues.find({proxy.port(), localPort(c.get())});
        ASSERT_NE(it, queues.end()) << "no socket of the proxy towards the client on port " << localPort(c.get());
        most = std::max(most, it->second);
        all += it->second;
    }
    EXPECT_LE(most, kTowardsClientLimit) << "the proxy's socket towards a client that does not read holds that much";
    std::printf("[ figures  ] %d clients that never read: the proxy grew by %lld KB; its sockets towards them hold "
                "%llu KB a flow, %llu KB at most\n",
                kFlows, grownKb, static_cast<unsigned long long>(all / kFlows / 1024),
                static_cast<unsigned long long>(most / 1024));
    source.stop();  // the sources' descriptors go
}
