// Throughput and connection rate through the local proxy, each beside the same work over a direct
// loopback connection (the machine's baseline in the same run).
#include "proxy_kit.h"

#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace proxytest;

namespace {

enum Route { kDirect = 0, kSocks5 = 1, kHttpConnect = 2 };

// Servers and the proxy live for the whole run of the program.
struct Rig {
    ProxyUnderTest proxy;
    EchoServer echo;
    // Streams bytes to every client until it closes.
    TcpServer source{[](int fd) {
        const Bytes chunk(256 * 1024, 0x5A);
        while (sendAll(fd, chunk)) {
        }
    }};
};

Rig& rig() {
    static Rig* r = new Rig;  // never destroyed: benchmark threads may still be closing sockets at exit
    return *r;
}

Fd openRoute(Route route, uint16_t destPort) {
    switch (route) {
    case kDirect:
        return connectTcp("127.0.0.1", destPort);
    case kSocks5:
        return socks5Connect(rig().proxy.port(), destPort);
    case kHttpConnect: {
        Fd fd = connectTcp("127.0.0.1", rig().proxy.port());
        if (!fd || !sendAll(fd.get(), "CONNECT 127.0.0.1:" + std::to_string(destPort) + " HTTP/1.1\r\n\r\n") ||
            recvExact(fd.get(), 19).size() != 19)
            return Fd();
        return fd;
    }
    }
    return Fd();
}

const char* routeName(int64_t r) {
    return r == kDirect ? "direct" : r == kSocks5 ? "socks5" : "http_connect";
}

// Bulk download: bytes from the source server, read in 1 MiB per iteration.
void BM_Throughput(benchmark::State& state) {
    const auto route = static_cast<Route>(state.range(0));
    state.SetLabel(routeName(route));
    Fd fd = openRoute(route, rig().source.port());
    if (!fd) {
        state.SkipWithError("cannot open the route");
        return;
    }
    std::vector<uint8_t> buf(256 * 1024);
    constexpr size_t kPerIteration = 1 << 20;
    for (auto _ : state) {
        size_t got = 0;
        while (got < kPerIteration) {
            const ssize_t r = ::recv(fd.get(), buf.data(), buf.size(), 0);
            if (r <= 0) {
                state.SkipWithError("connection ended");
                return;
            }
            got += static_cast<size_t>(r);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration);
}
BENCHMARK(BM_Throughput)->Arg(kDirect)->Arg(kSocks5)->Arg(kHttpConnect)->UseRealTime();

// Echo round trip of 64 bytes on an established connection.
void BM_EchoRoundTrip(benchmark::State& state) {
    const auto route = static_cast<Route>(state.range(0));
    state.SetLabel(routeName(route));
    Fd fd = openRoute(route, rig().echo.port());
    if (!fd) {
        state.SkipWithError("cannot open the route");
        return;
    }
    const Bytes msg(64, 'e');
    for (auto _ : state) {
        if (!sendAll(fd.get(), msg) || recvExact(fd.get(), msg.size()).size() != msg.size()) {
            state.SkipWithError("echo failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EchoRoundTrip)->Arg(kDirect)->Arg(kSocks5)->UseRealTime();

// New connections per second: open (with the proxy's handshake), one echoed byte, close. A fixed count:
// every connection leaves loopback ports in TIME_WAIT for a minute, and a run that used up the ephemeral
// range would measure the kernel's port search instead of the proxy.
void BM_ConnectionRate(benchmark::State& state) {
    const auto route = static_cast<Route>(state.range(0));
    state.SetLabel(routeName(route));
    for (auto _ : state) {
        Fd fd = openRoute(route, rig().echo.port());
        if (!fd || !sendAll(fd.get(), std::string("x")) || recvExact(fd.get(), 1).size() != 1) {
            state.SkipWithError("connection failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConnectionRate)->Arg(kDirect)->Arg(kSocks5)->Arg(kHttpConnect)->UseRealTime()->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
