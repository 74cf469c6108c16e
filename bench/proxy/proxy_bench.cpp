// The local proxy beside two other SOCKS5 servers of this machine's distribution, measured in the same
// run on the same loopback servers: microsocks and dante (started by the bench on free ports when they are
// installed; scripts/setup installs both), and a direct connection as the machine's baseline. Each proxy,
// ours included, runs in a process of its own, apart from the bench's clients and loopback servers (whose
// threads would otherwise share our address space and its memory-map work, and no peer's). Every route
// runs the same client code against the same servers.
//   - throughput: bulk download through one connection;
//   - connection rate: open (with the handshake), one echoed byte, close; 1 and 8 client threads;
//   - a burst: 1,000 flows opened at once, each echoing one byte, time until all have answered;
//   - memory: what 1,000 flows opened at once, each echoing a byte or 64 KiB and then held open, add to
//     each proxy's anonymous + shared memory (Pss_Anon + Pss_Shmem of every process of its group), and what
//     is left of that 1 s after they closed. Each round starts every proxy afresh (ours forked before the
//     bench has threads), so no proxy finds threads or pages of an earlier burst; the rounds run before the
//     rows, and the median round counts.
//   - a flood (ours, microsocks and direct; see measureFlood): an interactive flow's round trip through the
//     route and directly in the same moments, beside 1,000 flows whose clients never read while their
//     servers send, while those flows open, while they fill the buffers along their way and once they are
//     stalled, with the goal beside (the route's p99 at most twice the direct one); and the machine's TCP
//     socket memory (/proc/net/sockstat) stalled flows take, a flow, the proxy's share beside. The flood is
//     sized to keep the machine's TCP memory well below the kernel's low threshold.
// Each row runs 3 times, the routes' runs shuffled among each other, so that a change in the machine's load
// falls on every route alike; the median counts. After the rows, a table puts each figure of ours beside
// each peer's, with the ratios; a route that failed shows "failed" there, its reason below the table.
//
// A route that stops answering fails its row and no other: every client socket has time-outs, and the
// burst has a deadline. Clients and the echo server end their connections with a reset (SO_LINGER 0), on
// every route alike: a normal close leaves each connection in TIME_WAIT for a minute, and the tens of
// thousands the rows open would use up the loopback ports a proxy binds for its outgoing connections
// (dante binds one for each and stops connecting once none is left). Every proxy runs in a process group
// of its own; the group is stopped and reaped at the end, and killed when the bench ends otherwise (an
// abort, Ctrl-C).
//
//   build/bench/proxy/bench_proxy [--memory_rounds=N (3; 0 leaves the memory out)]
//                                 [--flood_rounds=N (3; 0 leaves the flood out)] [--benchmark_filter=...]
//                                 [--benchmark_repetitions=N]
#include "proxy_kit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace proxytest;

namespace {

enum Route { kDirect = 0, kOurs = 1, kMicrosocks = 2, kDante = 3 };

const char *routeName(int64_t r)
{
    switch (r) {
    case kDirect:
        return "direct";
    case kOurs:
        return "ours";
    case kMicrosocks:
        return "microsocks";
    default:
        return "dante";
    }
}

// The process groups of the proxies the bench started. A proxy may fork helpers of its own (dante runs
// dozens); the group holds them all. The bench is a child subreaper, so helpers whose parent died come
// back to it and are reaped here too.
std::atomic<pid_t> g_groups[4];

void rememberGroup(pid_t group)
{
    for (auto &g : g_groups) {
        pid_t none = 0;
        if (g.compare_exchange_strong(none, group))
            return;
    }
}

// Kills every process of the group and reaps them. Safe in a signal handler.
void killGroup(pid_t group)
{
    for (;;) {
        ::kill(-group, SIGKILL);
        const pid_t r = ::waitpid(-group, nullptr, 0);
        if (r > 0 || (r < 0 && errno == EINTR))
            continue;
        return; // ECHILD: none left
    }
}

// Asks the group to end (SIGTERM, unless it was asked otherwise), reaps what ends within two seconds and
// kills the rest.
void stopGroup(pid_t group, bool terminate)
{
    for (auto &g : g_groups) {
        pid_t mine = group;
        g.compare_exchange_strong(mine, 0);
    }
    if (terminate)
        ::kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(-group, nullptr, WNOHANG);
        if (r < 0 && errno == ECHILD)
            break;
        if (r == 0)
            ::usleep(10 * 1000);
    }
    killGroup(group);
}

// Files the peers' set-up wrote (dante's settings and log), removed however the bench ends.
char g_files[2][64];

// The bench ends without stopping its proxies (an abort, a signal, exit from a library): their groups go.
void killAllGroups()
{
    for (auto &g : g_groups) {
        const pid_t group = g.exchange(0);
        if (group > 0)
            killGroup(group);
    }
    for (const char *file : g_files)
        if (file[0] != '\0')
            ::unlink(file);
}

void endOnSignal(int sig)
{
    killAllGroups();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void killPeersWhenTheBenchEnds()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::atexit(killAllGroups);
    struct sigaction sa{};
    sa.sa_handler = endOnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS})
        ::sigaction(sig, &sa, nullptr);
}

// A child in a process group of its own, both sides setting it so that neither races the other; its
// output goes to /dev/null (every proxy alike: a proxy that logs each reset connection pays for that the
// same everywhere).
pid_t forkIntoGroup()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 1);
        ::dup2(null, 2);
    } else if (pid > 0) {
        ::setpgid(pid, pid);
        rememberGroup(pid);
    }
    return pid;
}

// A peer proxy as a child process with an argument vector, in a process group of its own; stopped with
// its helpers by stop().
class PeerProcess
{
public:
    PeerProcess(const std::string &program, std::vector<std::string> args, uint16_t port) : m_port(port)
    {
        if (::access(program.c_str(), X_OK) != 0)
            return;
        m_pid = forkIntoGroup();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(program.c_str()));
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Ready when it accepts a connection (bounded).
        for (int i = 0; i < 200 && !m_ready; ++i) {
            if (connectTcp("127.0.0.1", m_port))
                m_ready = true;
            else
                ::usleep(20 * 1000);
        }
    }
    ~PeerProcess() { stop(); }
    void stop()
    {
        if (m_pid > 0)
            stopGroup(m_pid, true);
        m_pid = -1;
        m_ready = false;
    }
    uint16_t port() const { return m_ready ? m_port : 0; }
    pid_t group() const { return m_pid; }

private:
    pid_t m_pid = -1;
    uint16_t m_port;
    bool m_ready = false;
};

// Our proxy in a child process: doSocks5Proxy on a free port there; the child stops the proxy and ends when
// the bench closes its end of a pipe (or ends). Made before the bench starts any thread.
class OursProcess
{
public:
    OursProcess()
    {
        int portPipe[2];
        int life[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0)
            return;
        m_pid = forkIntoGroup();
        if (m_pid == 0) {
            ::close(portPipe[0]);
            ::close(life[1]);
            try {
                ProxyUnderTest proxy;
                const uint16_t port = proxy.port();
                (void)!::write(portPipe[1], &port, sizeof port);
                for (;;) {
                    char c;
                    const ssize_t r = ::read(life[0], &c, 1);
                    if (r == 0 || (r < 0 && errno != EINTR))
                        break;
                }
                proxy.stop();
            } catch (const std::exception &) {
                ::_exit(1); // the bench reads no port and skips our rows
            }
            ::_exit(0);
        }
        ::close(portPipe[1]);
        ::close(life[0]);
        m_life = life[1];
        uint16_t port = 0;
        if (m_pid > 0 && ::read(portPipe[0], &port, sizeof port) == sizeof port)
            m_port = port;
        ::close(portPipe[0]);
    }
    ~OursProcess() { stop(); }
    void stop()
    {
        if (m_life >= 0)
            ::close(m_life);
        m_life = -1;
        if (m_pid > 0)
            stopGroup(m_pid, false); // the closed pipe asks it to end
        m_pid = -1;
        m_port = 0;
    }
    uint16_t port() const { return m_port; }
    pid_t group() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_life = -1;
    uint16_t m_port = 0;
};

// Closing the socket resets the connection instead of leaving it in TIME_WAIT.
void resetOnClose(int fd)
{
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// A loopback server's start: a non-blocking listener on a free port, an epoll set that watches it, and an
// eventfd (watched too) whose write ends the server's thread (stop). port is 0 when it could not be set up.
struct EventServerBase
{
    Fd listen;
    Fd epoll;
    Fd wake;
    uint16_t port = 0;
    std::thread thread;

    EventServerBase()
    {
        listen = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(listen.get(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0
            || ::listen(listen.get(), SOMAXCONN) != 0
            || ::getsockname(listen.get(), reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            return;
        epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
        wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (epoll && wake && watch(listen.get(), EPOLLIN) && watch(wake.get(), EPOLLIN))
            port = ntohs(sa.sin_port);
    }
    bool watch(int fd, uint32_t events) const
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        return ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
    }
    // Takes the connections waiting on the listener, each non-blocking and reset when it closes.
    template<class Take>
    void acceptAll(Take take) const
    {
        int c;
        while ((c = ::accept4(listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
            resetOnClose(c);
            take(c);
        }
    }
    void stop()
    {
        if (thread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(wake.get(), &one, sizeof one);
            thread.join();
        }
    }
};

// The echo server of the round-trip, rate and burst rows: one thread and epoll for every connection, so that a new
// connection costs the server an accept and no thread of its own. A thread per connection would make the
// server's thread creation, the same for every route, most of what a burst measures.
class EventEchoServer
{
public:
    EventEchoServer()
    {
        if (m_base.port != 0)
            m_base.thread = std::thread([this] { run(); });
    }
    ~EventEchoServer() { m_base.stop(); }
    uint16_t port() const { return m_base.port; }

private:
    void run()
    {
        std::vector<epoll_event> events(256);
        std::vector<uint8_t> buf(64 * 1024);
        for (;;) {
            const int n = ::epoll_wait(m_base.epoll.get(), events.data(), int(events.size()), -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;
            for (int i = 0; i < n; ++i) {
                const int fd = events[size_t(i)].data.fd;
                if (fd == m_base.wake.get())
                    return;
                if (fd == m_base.listen.get()) {
                    m_base.acceptAll([&](int c) {
                        if (!m_base.watch(c, EPOLLIN))
                            ::close(c);
                    });
                    continue;
                }
                const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
                if (r < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                // Echoed bytes are few; a client that takes none of them for a while is closed.
                if (r <= 0 || !sendWaiting(fd, buf.data(), size_t(r)))
                    ::close(fd); // leaves the epoll set with its last descriptor
            }
        }
    }
    static bool sendWaiting(int fd, const uint8_t *p, size_t len)
    {
        while (len > 0) {
            const ssize_t s = ::send(fd, p, len, MSG_NOSIGNAL);
            if (s > 0) {
                p += s;
                len -= size_t(s);
                continue;
            }
            if (s < 0 && errno == EINTR)
                continue;
            pollfd w{fd, POLLOUT, 0};
            if (s == 0 || errno != EAGAIN || ::poll(&w, 1, 5000) != 1)
                return false;
        }
        return true;
    }

    EventServerBase m_base;
};

// dante's settings: its warnings (it says there why it refused a client) go to a file the table quotes
// when a dante row fails.
std::string danteFile(const char *suffix)
{
    return "/tmp/qv-bench-danted-" + std::to_string(::getpid()) + suffix;
}

void removeAtTheEnd(int slot, const std::string &path)
{
    std::snprintf(g_files[slot], sizeof g_files[slot], "%s", path.c_str());
}

std::string danteConfig(uint16_t port)
{
    const std::string path = danteFile(".conf");
    removeAtTheEnd(0, path);
    removeAtTheEnd(1, danteFile(".log"));
    std::ofstream out(path);
    out << "logoutput: " << danteFile(".log") << "\n"
        << "internal: 127.0.0.1 port = " << port << "\n"
        << "external: 127.0.0.1\n"
        << "clientmethod: none\nsocksmethod: none\n"
        << "user.privileged: root\nuser.unprivileged: nobody\n"
        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n";
    return path;
}

// Servers, our proxy and the peers live for the whole run of the program; the proxies' processes end with
// stopProxies() at its end.
struct Rig {
    OursProcess ours;  // first: forked while the bench has no other thread
    EventEchoServer echo;
    // Streams bytes to every client until it closes.
    TcpServer source{[](int fd) {
        const Bytes chunk(256 * 1024, 0x5A);
        while (sendAll(fd, chunk)) {
        }
    }};
    uint16_t microsocksPort = closedPort();
    PeerProcess microsocks{"/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(microsocksPort)},
                           microsocksPort};
    uint16_t dantePort = closedPort();
    std::string danteConfigPath = danteConfig(dantePort);
    PeerProcess dante{"/usr/sbin/danted", {"-N", "4", "-f", danteConfigPath}, dantePort};

    void stopProxies()
    {
        ours.stop();
        microsocks.stop();
        dante.stop();
        ::unlink(danteConfigPath.c_str());
        ::unlink(danteFile(".log").c_str());
    }

    uint16_t proxyPort(Route r) const
    {
        return r == kOurs ? ours.port() : r == kMicrosocks ? microsocks.port() : r == kDante ? dante.port() : 0;
    }
};

Rig &rig()
{
    static Rig *r = new Rig; // never destroyed: benchmark threads may still be closing sockets at exit
    return *r;
}

// A client connection (with the kit's send and receive time-outs) that resets when it closes.
Fd connectClient(uint16_t port)
{
    Fd fd = connectTcp("127.0.0.1", port);
    if (fd)
        resetOnClose(fd.get());
    return fd;
}

// SOCKS5 CONNECT to 127.0.0.1:destPort without authentication; any bound address in the reply.
Fd socks5To(uint16_t proxyPort, uint16_t destPort)
{
    Fd fd = connectClient(proxyPort);
    if (!fd || !sendAll(fd.get(), bytes({5, 1, 0})) || recvExact(fd.get(), 2) != bytes({5, 0}))
        return Fd();
    if (!sendAll(fd.get(), socks5ConnectRequestIPv4("127.0.0.1", destPort)))
        return Fd();
    const Bytes reply = recvExact(fd.get(), 10);
    if (reply.size() != 10 || reply[0] != 5 || reply[1] != 0)
        return Fd();
    return fd;
}

Fd openRoute(Route route, uint16_t destPort)
{
    if (route == kDirect)
        return connectClient(destPort);
    const uint16_t port = rig().proxyPort(route);
    return port ? socks5To(port, destPort) : Fd();
}

// Fails a row's run before its loop. Every run of a row must report the same iteration count (the library
// stops with a failed check when they differ), so the loop is entered all the same: after the error it runs
// no iteration, and the run counts as failed.
void failBeforeLoop(benchmark::State &state, const char *why)
{
    state.SkipWithError(why);
    for (auto _ : state) {
    }
}

bool available(benchmark::State &state, Route route)
{
    state.SetLabel(routeName(route));
    if (route != kDirect && rig().proxyPort(route) == 0) {
        failBeforeLoop(state, "not installed or did not start");
        return false;
    }
    return true;
}

// Bulk download: bytes from the source server, read in 1 MiB per iteration.
void BM_Throughput(benchmark::State &state)
{
    const auto route = static_cast<Route>(state.range(0));
    if (!available(state, route))
        return;
    Fd fd = openRoute(route, rig().source.port());
    if (!fd) {
        failBeforeLoop(state, "cannot open the route");
        return;
    }
    std::vector<uint8_t> buf(256 * 1024);
    constexpr size_t kPerIteration = 1 << 20;
    for (auto _ : state) {
        size_t got = 0;
        while (got < kPerIteration) {
            const ssize_t r = ::recv(fd.get(), buf.data(), buf.size(), 0);
            if (r <= 0) {
                state.SkipWithError(r == 0 ? "connection ended" : "no data for 10 s");
                break;
            }
            got += static_cast<size_t>(r);
        }
        if (got < kPerIteration)
            break;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration);
}
BENCHMARK(BM_Throughput)->DenseRange(kDirect, kDante)->UseRealTime();

// Echo round trip of 64 bytes on an established connection.
void BM_EchoRoundTrip(benchmark::State &state)
{
    const auto route = static_cast<Route>(state.range(0));
    if (!available(state, route))
        return;
    Fd fd = openRoute(route, rig().echo.port());
    if (!fd) {
        failBeforeLoop(state, "cannot open the route");
        return;
    }
    const Bytes msg(64, 'e');
    for (auto _ : state) {
        if (!sendAll(fd.get(), msg) || recvExact(fd.get(), msg.size()).size() != msg.size()) {
            state.SkipWithError("echo failed or timed out (10 s)");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EchoRoundTrip)->DenseRange(kDirect, kDante)->UseRealTime();

// New connections per second. A fixed count per thread: every connection leaves loopback ports in
// TIME_WAIT for a minute, and a run that used up the ephemeral range would measure the kernel's port
// search instead of the proxy.
void BM_ConnectionRate(benchmark::State &state)
{
    const auto route = static_cast<Route>(state.range(0));
    if (!available(state, route))
        return;
    for (auto _ : state) {
        Fd fd = openRoute(route, rig().echo.port());
        if (!fd) {
            state.SkipWithError("a connection was refused or timed out (10 s)");
            break;
        }
        if (!sendAll(fd.get(), std::string("x")) || recvExact(fd.get(), 1).size() != 1) {
            state.SkipWithError("a connection's echo failed or timed out (10 s)");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConnectionRate)->DenseRange(kDirect, kDante)->UseRealTime()->Iterations(1000)->Threads(1);
BENCHMARK(BM_ConnectionRate)->DenseRange(kDirect, kDante)->UseRealTime()->Iterations(250)->Threads(8);

constexpr int kFlows = 1000;

// Opens n flows at once through a proxy (proxyPort) or directly (0) to the echo server (or to destPort):
// every client connects without waiting, then the handshakes and an echoed block of echoBytes go on over
// all of them together, driven by poll; with echoBytes 0 a flow is open once its handshake is done. The
// flows stay open in flows. Returns nullptr when all answered, else why not.
const char *openFlows(uint16_t proxyPort, int n, std::vector<Fd> &flows, size_t echoBytes = 1, uint16_t destPort = 0)
{
    struct Flow {
        Fd fd;
        int stage = 0; // 0 connecting, 1 method sent, 2 request sent, 3 echo under way, 4 done
        Bytes in;
        size_t sent = 0; // of the echoed block
        size_t got = 0;
    };
    const bool direct = proxyPort == 0;
    const uint16_t dest = destPort != 0 ? destPort : rig().echo.port();
    const uint16_t target = direct ? dest : proxyPort;
    const Bytes connectRequest = socks5ConnectRequestIPv4("127.0.0.1", dest);
    const Bytes block(echoBytes, 'x');
    std::vector<uint8_t> sink(64 * 1024);
    std::vector<Flow> all(static_cast<size_t>(n));
    for (auto &f : all) {
        f.fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        resetOnClose(f.fd.get());
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target);
        ::connect(f.fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Why a flow failed, by the stage it was in.
    static const char *const kEnded[] = {"a flow's connection failed", "a flow ended after its greeting",
                                         "a flow ended after its request", "a flow ended before its echo"};
    static const char *const kRefused = "a flow's request was refused";
    int done = 0;
    const char *failed = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<pollfd> pfds(static_cast<size_t>(n));
    while (done < n && !failed && std::chrono::steady_clock::now() < deadline) {
        for (size_t i = 0; i < all.size(); ++i) {
            const Flow &f = all[i];
            const bool sending = f.stage == 0 || (f.stage == 3 && f.sent < block.size());
            pfds[i] = {f.fd.get(), short(POLLIN | (sending ? POLLOUT : 0)), 0};
            if (f.stage == 4)
                pfds[i].fd = -1;
        }
        if (::poll(pfds.data(), pfds.size(), 1000) < 0)
            break;
        for (size_t i = 0; i < all.size() && !failed; ++i) {
            Flow &f = all[i];
            const short ev = pfds[i].revents;
            if (pfds[i].fd < 0 || ev == 0)
                continue;
            if (ev & (POLLERR | POLLHUP)) {
                failed = kEnded[f.stage];
                break;
            }
            auto send = [&](const Bytes &b) { return ::send(f.fd.get(), b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); };
            auto need = [&](size_t want) {
                uint8_t buf[64];
                const ssize_t r = ::recv(f.fd.get(), buf, std::min(sizeof buf, want - f.in.size()), 0);
                if (r > 0)
                    f.in.insert(f.in.end(), buf, buf + r);
                if (r == 0)
                    failed = kEnded[f.stage];
                return f.in.size() >= want;
            };
            if (f.stage == 0 && (ev & POLLOUT)) {
                f.stage = direct ? 3 : 1;
                if (!direct && !send(bytes({5, 1, 0})))
                    failed = kEnded[0];
            } else if (f.stage == 1 && need(2)) {
                f.in.clear();
                f.stage = 2;
                if (!send(connectRequest))
                    failed = kEnded[1];
            } else if (f.stage == 2 && need(10)) {
                if (f.in[1] != 0)
                    failed = kRefused;
                f.in.clear();
                f.stage = 3;
            }
            if (f.stage != 3 || failed)
                continue;
            if (f.sent < block.size()) {
                const ssize_t s = ::send(f.fd.get(), block.data() + f.sent, block.size() - f.sent, MSG_NOSIGNAL);
                if (s > 0)
                    f.sent += size_t(s);
                else if (s < 0 && errno != EAGAIN)
                    failed = kEnded[3];
            }
            if ((ev & POLLIN) && f.got < block.size()) {
                const ssize_t r = ::recv(f.fd.get(), sink.data(), std::min(sink.size(), block.size() - f.got), 0);
                if (r > 0)
                    f.got += size_t(r);
                else if (r == 0 || errno != EAGAIN)
                    failed = kEnded[3];
            }
            if (f.got == block.size()) {
                f.stage = 4;
                done++;
            }
        }
    }
    flows.clear();
    for (auto &f : all)
        flows.push_back(std::move(f.fd));
    if (done == n)
        return nullptr;
    return failed ? failed : "not all flows answered in 30 s";
}

// 1,000 flows at once (openFlows); one iteration is the whole burst, until all have answered and closed.
void BM_ThousandFlows(benchmark::State &state)
{
    const auto route = static_cast<Route>(state.range(0));
    if (!available(state, route))
        return;
    const uint16_t proxyPort = route == kDirect ? 0 : rig().proxyPort(route);
    for (auto _ : state) {
        std::vector<Fd> flows;
        if (const char *why = openFlows(proxyPort, kFlows, flows)) {
            state.SkipWithError(why);
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFlows);
}
BENCHMARK(BM_ThousandFlows)->DenseRange(kDirect, kDante)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The last warning or error dante wrote in this run, or nothing.
std::string danteLastComplaint()
{
    std::ifstream in(danteFile(".log"));
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.find("warning:") != std::string::npos || line.find("error:") != std::string::npos)
            last = line;
    const auto at = last.find("]: ");
    if (at != std::string::npos)
        last.erase(0, at + 3);
    return last.size() > 240 ? last.substr(0, 240) + "..." : last;
}

// The machine's load averages (1, 5 and 15 minutes), as /proc/loadavg gives them.
std::string loadNow()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// ---- memory of held flows ----

// What a process keeps for itself, in kilobytes: its anonymous and shared memory, each page divided among
// the processes that map it (Pss_Anon + Pss_Shmem of its smaps_rollup); 0 when it is gone.
long long processMemoryKb(const std::string &pid)
{
    std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
    long long kb = 0;
    for (std::string line; std::getline(rollup, line);) {
        for (const char *field : {"Pss_Anon:", "Pss_Shmem:"})
            if (line.rfind(field, 0) == 0)
                kb += std::stoll(line.substr(std::strlen(field)));
    }
    return kb;
}

// The same summed over every process of a group (dante's helpers too).
long long groupMemoryKb(pid_t group)
{
    long long kb = 0;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (const dirent *e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string all;
        std::getline(stat, all);
        // pid (name) state ppid pgrp ...: the name may hold spaces and parentheses; the last ')' ends it.
        const auto close = all.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(all.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group)
            kb += processMemoryKb(e->d_name);
    }
    ::closedir(proc);
    return kb;
}

struct HeldFlows
{
    double grownMb = 0; // while the flows are held, beyond the proxy's memory before them
    double leftMb = 0;  // 1 s after they closed
    const char *failed = nullptr;
};

// Opens kFlows flows through the proxy of a group, each echoing echoBytes, holds them while its memory is
// read, closes them.
HeldFlows holdFlows(pid_t group, uint16_t port, size_t echoBytes)
{
    HeldFlows h;
    if (group <= 0 || port == 0) {
        h.failed = "not installed or did not start";
        return h;
    }
    const long long before = groupMemoryKb(group);
    std::vector<Fd> flows;
    h.failed = openFlows(port, kFlows, flows, echoBytes);
    const long long held = groupMemoryKb(group);
    flows.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long after = groupMemoryKb(group);
    h.grownMb = double(held - before) / 1024.0;
    h.leftMb = double(after - before) / 1024.0;
    return h;
}

// What each flow of a memory round echoes: a byte (flows that wait), and 64 KiB (flows that carried a
// small page each, as the tunnel's flows do).
constexpr size_t kHeldLoads[] = {1, 64 * 1024};

// Our proxy's processes for the memory rounds, one a round and load, forked before the bench has any thread.
std::vector<std::unique_ptr<OursProcess>> g_oursForMemory;

// Each round starts every proxy afresh for each load, in a shuffled order, and holds kFlows flows through
// it; prints each round and the medians, ours beside the peers.
void measureHeldFlows(int rounds)
{
    const std::string load = loadNow();
    std::map<std::pair<size_t, std::string>, std::vector<HeldFlows>> figures; // by load and route
    std::mt19937 shuffle(std::random_device{}());
    size_t nextOurs = 0;
    for (int round = 0; round < rounds; ++round) {
        for (size_t bytes : kHeldLoads) {
            std::vector<Route> order{kOurs, kMicrosocks, kDante};
            std::shuffle(order.begin(), order.end(), shuffle);
            for (Route route : order) {
                HeldFlows h;
                if (route == kOurs) {
                    OursProcess &ours = *g_oursForMemory[nextOurs++];
                    h = holdFlows(ours.group(), ours.port(), bytes);
                    ours.stop();
                } else if (route == kMicrosocks) {
                    const uint16_t port = closedPort();
                    PeerProcess peer("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(port)}, port);
                    h = holdFlows(peer.group(), peer.port(), bytes);
                } else {
                    const uint16_t port = closedPort();
                    PeerProcess peer("/usr/sbin/danted", {"-N", "4", "-f", danteConfig(port)}, port);
                    h = holdFlows(peer.group(), peer.port(), bytes);
                }
                figures[{bytes, routeName(route)}].push_back(h);
            }
            std::printf("memory round %d, flows of %zu bytes: grown by", round + 1, bytes);
            for (const char *name : {"ours", "microsocks", "dante"}) {
                const HeldFlows &h = figures[{bytes, name}].back();
                if (h.failed)
                    std::printf("  %s failed (%s)", name, h.failed);
                else
                    std::printf("  %s %.1f MB (%.1f left)", name, h.grownMb, h.leftMb);
            }
            std::printf("\n");
        }
    }
    // The median of the rounds that did not fail; none when all failed.
    auto median = [&](size_t bytes, const char *name, double HeldFlows::*field) -> std::optional<double> {
        std::vector<double> v;
        for (const HeldFlows &h : figures[{bytes, name}])
            if (!h.failed)
                v.push_back(h.*field);
        if (v.empty())
            return std::nullopt;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto cell = [](std::optional<double> v, int width) {
        char text[32];
        if (v)
            std::snprintf(text, sizeof text, "%*.1f", width, *v);
        else
            std::snprintf(text, sizeof text, "%*s", width, "failed");
        return std::string(text);
    };
    auto ratio = [](std::optional<double> a, std::optional<double> b) {
        return a && b && *a > 0 && *b > 0 ? *a / *b : 0.0;
    };
    std::printf("\n%-40s %10s %11s %10s %10s %10s\n", "memory at 1,000 flows (MB, lower better)", "ours",
                "microsocks", "dante", "ours/micro", "ours/dante");
    for (size_t bytes : kHeldLoads) {
        for (const auto &[what, field] : {std::pair{"held", &HeldFlows::grownMb},
                                          std::pair{"1 s after closing", &HeldFlows::leftMb}}) {
            char label[64];
            std::snprintf(label, sizeof label, "grown, %zu B a flow, %s", bytes, what);
            const auto ours = median(bytes, "ours", field);
            const auto micro = median(bytes, "microsocks", field);
            const auto dante = median(bytes, "dante", field);
            std::printf("%-40s %s %s %s %10.2f %10.2f\n", label, cell(ours, 10).c_str(), cell(micro, 11).c_str(),
                        cell(dante, 10).c_str(), ratio(ours, micro), ratio(ours, dante));
        }
    }
    std::printf("(anonymous + shared memory, Pss_Anon + Pss_Shmem, of each proxy's processes, beyond what they "
                "held before the flows; the median of %d rounds, each proxy started afresh for each load; load "
                "at the start %s, at the end %s)\n\n",
                rounds, load.c_str(), loadNow().c_str());
}

// ---- an interactive flow beside a flood ----

// The machine's TCP socket memory, in pages (the "mem" of the TCP line of /proc/net/sockstat; all sockets of
// the machine), and the kernel's thresholds for it (/proc/sys/net/ipv4/tcp_mem: low, pressure, high).
long long tcpMemoryPages()
{
    std::ifstream in("/proc/net/sockstat");
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" mem ");
        if (line.rfind("TCP:", 0) == 0 && at != std::string::npos)
            return std::stoll(line.substr(at + 5));
    }
    return -1;
}

long long tcpMemoryLowPages()
{
    std::ifstream in("/proc/sys/net/ipv4/tcp_mem");
    long long low = 0;
    in >> low;
    return low;
}

// Destinations that send without end (up to a cap a flow) to clients that never read them: one thread and
// epoll for every connection. The flood keeps the machine safe: each connection keeps a small send buffer
// of its own, and the server holds back while the machine's TCP memory is above a ceiling (a proxy that
// takes the system's buffers would otherwise take the machine's TCP memory to the kernel's limit, and
// every other program's connections with it).
class FloodServer
{
public:
    FloodServer(size_t capPerFlow, long long ceilingPages) : m_cap(capPerFlow), m_ceiling(ceilingPages)
    {
        if (m_base.port != 0)
            m_base.thread = std::thread([this] { run(); });
    }
    ~FloodServer()
    {
        m_base.stop();
        for (const auto &[fd, sent] : m_sent)
            ::close(fd);
    }
    uint16_t port() const { return m_base.port; }
    uint64_t sent() const { return m_total.load(); }
    bool heldBack() const { return m_heldBack.load(); } // the ceiling held the flood back at some time

private:
    // Sends to fd until it takes no more, the flow's cap is reached or the machine is at the ceiling.
    void flood(int fd, size_t &sent)
    {
        static const std::vector<uint8_t> chunk(64 * 1024, 0x5A);
        while (sent < m_cap && !m_atCeiling) {
            const ssize_t s = ::send(fd, chunk.data(), std::min(chunk.size(), m_cap - sent), MSG_NOSIGNAL);
            if (s <= 0) {
                if (s < 0 && errno == EINTR)
                    continue;
                if (s < 0 && errno != EAGAIN)
                    sent = m_cap; // the client went: nothing more to send
                return;
            }
            sent += size_t(s);
            m_total += uint64_t(s);
        }
    }
    void run()
    {
        std::vector<epoll_event> events(256);
        for (;;) {
            const int n = ::epoll_wait(m_base.epoll.get(), events.data(), int(events.size()), 50);
            if (n < 0 && errno != EINTR)
                return;
            const bool wasAtCeiling = m_atCeiling;
            m_atCeiling = m_ceiling > 0 && tcpMemoryPages() > m_ceiling;
            if (m_atCeiling)
                m_heldBack = true;
            for (int i = 0; i < n; ++i) {
                const int fd = events[size_t(i)].data.fd;
                if (fd == m_base.wake.get())
                    return;
                if (fd != m_base.listen.get()) {
                    flood(fd, m_sent[fd]);
                    continue;
                }
                m_base.acceptAll([&](int c) {
                    const int small = 64 * 1024;
                    ::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
                    m_sent[c] = m_base.watch(c, EPOLLOUT | EPOLLET) ? 0 : m_cap;
                });
            }
            if (wasAtCeiling && !m_atCeiling) // below the ceiling again: every flow goes on
                for (auto &[fd, sent] : m_sent)
                    flood(fd, sent);
        }
    }

    const size_t m_cap;
    const long long m_ceiling;
    std::map<int, size_t> m_sent; // by connection: the bytes sent to it (the server's thread only)
    bool m_atCeiling = false;
    std::atomic<uint64_t> m_total{0};
    std::atomic<bool> m_heldBack{false};
    EventServerBase m_base; // after what its thread uses
};

// Round trips of 64 bytes through a route and directly, one after the other, each pair every half
// millisecond, both to the echo server; each with the time it was taken at.
class Pinger
{
public:
    struct Sample
    {
        std::chrono::steady_clock::time_point at;
        double ms;
        bool viaRoute;
    };
    Pinger(Fd route, Fd direct) : m_route(std::move(route)), m_direct(std::move(direct))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Pinger() { stop(); }
    // Stops and gives every sample; empty with why() set when a round trip failed.
    std::vector<Sample> stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return std::move(m_samples);
    }
    const char *why() const { return m_why; }

private:
    void run()
    {
        const Bytes msg(64, 'p');
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            for (const bool viaRoute : {true, false}) {
                const int fd = viaRoute ? m_route.get() : m_direct.get();
                const auto t0 = std::chrono::steady_clock::now();
                if (!sendAll(fd, msg) || recvExact(fd, msg.size()).size() != msg.size()) {
                    m_why = viaRoute ? "a round trip through the route failed or took 10 s"
                                     : "a direct round trip failed or took 10 s";
                    m_samples.clear();
                    return;
                }
                const auto t1 = std::chrono::steady_clock::now();
                m_samples.push_back({t1, std::chrono::duration<double, std::milli>(t1 - t0).count(), viaRoute});
            }
            next += std::chrono::microseconds(500);
            std::this_thread::sleep_until(next);
            next = std::max(next, std::chrono::steady_clock::now() - std::chrono::microseconds(500));
        }
    }

    Fd m_route;
    Fd m_direct;
    std::atomic<bool> m_stop{false};
    const char *m_why = nullptr;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

// What one flood round gives: the round trips while the flood filled the buffers along its way and once
// it was stalled, through the route and directly beside it; and the machine's TCP memory it took.
struct FloodRound
{
    std::vector<double> openingRoute, openingDirect, fillingRoute, fillingDirect, stalledRoute, stalledDirect;
    double openingSeconds = 0;
    double fillingSeconds = 0;
    double tcpMemoryMb = 0; // the machine's TCP memory once stalled, beyond what it was before the flood
    double sentMb = 0;      // what the flood's servers sent in all
    bool heldBack = false;  // the machine's ceiling held the flood back
    const char *failed = nullptr;
};

// How long a flood must make no progress to count as stalled, and how long the stalled flood is measured.
constexpr auto kFloodQuiet = std::chrono::seconds(1);
constexpr auto kStalledFor = std::chrono::seconds(3);
constexpr auto kFloodFillLimit = std::chrono::seconds(60);

// Opens `flows` flows through the proxy on proxyPort (0: directly) to a flood server that sends up to
// capPerFlow to each, whose clients never read; round trips go on through the proxy and directly beside it
// from before the flood until kStalledFor after it stalled.
FloodRound floodRound(uint16_t proxyPort, int flows, size_t capPerFlow, long long ceilingPages)
{
    FloodRound round;
    FloodServer flood(capPerFlow, ceilingPages);
    Fd viaRoute = proxyPort == 0 ? connectClient(rig().echo.port()) : socks5To(proxyPort, rig().echo.port());
    Fd direct = connectClient(rig().echo.port());
    if (flood.port() == 0 || !viaRoute || !direct) {
        round.failed = "cannot open the interactive flows or the flood server";
        return round;
    }
    const long long memoryBefore = tcpMemoryPages();
    Pinger pinger(std::move(viaRoute), std::move(direct));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto fillFrom = std::chrono::steady_clock::now();
    std::vector<Fd> floodFlows;
    if (const char *why = openFlows(proxyPort, flows, floodFlows, 0, flood.port())) {
        round.failed = why;
        return round;
    }
    const auto opened = std::chrono::steady_clock::now();
    // Stalled once the servers have sent nothing for kFloodQuiet.
    uint64_t last = flood.sent();
    auto lastMoved = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastMoved < kFloodQuiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t now = flood.sent();
        if (now != last) {
            last = now;
            lastMoved = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - fillFrom > kFloodFillLimit) {
            round.failed = "the flood never stalled";
            return round;
        }
    }
    const auto stalledFrom = std::chrono::steady_clock::now();
    long long memoryStalled = tcpMemoryPages();
    while (std::chrono::steady_clock::now() - stalledFrom < kStalledFor) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        memoryStalled = std::max(memoryStalled, tcpMemoryPages());
    }
    const std::vector<Pinger::Sample> samples = pinger.stop();
    if (samples.empty()) {
        round.failed = pinger.why();
        return round;
    }
    for (const Pinger::Sample &s : samples) {
        if (s.at >= fillFrom && s.at <= opened)
            (s.viaRoute ? round.openingRoute : round.openingDirect).push_back(s.ms);
        else if (s.at > opened && s.at <= lastMoved)
            (s.viaRoute ? round.fillingRoute : round.fillingDirect).push_back(s.ms);
        else if (s.at >= stalledFrom)
            (s.viaRoute ? round.stalledRoute : round.stalledDirect).push_back(s.ms);
    }
    round.openingSeconds = std::chrono::duration<double>(opened - fillFrom).count();
    round.fillingSeconds = std::chrono::duration<double>(std::max(opened, lastMoved) - opened).count();
    round.tcpMemoryMb = double(memoryStalled - memoryBefore) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
    round.sentMb = double(flood.sent()) / 1e6;
    round.heldBack = flood.heldBack();
    return round;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Our proxy's processes for the flood rounds, forked before the bench has any thread.
std::vector<std::unique_ptr<OursProcess>> g_oursForFlood;

// The flood rows. The interactive row: kFlows flows whose clients never read, each server sending up to a
// cap that keeps the machine's TCP memory well below the kernel's low threshold even through a proxy that
// keeps every byte in its sockets (the cap: the flood's share of that, a flow); an interactive flow's round
// trips through the route, and directly beside it in the same moments, while the flood fills the buffers
// along its way and once it is stalled. The memory row: fewer flows, each server sending far more than any
// buffer takes, so that each flow's buffers fill; the machine's TCP memory they take, the proxy's share a
// flow being what a flow through it takes beyond a direct one. Each round starts every proxy afresh, routes
// in a shuffled order; the round trips of all rounds are pooled, the memory is the median round's.
void measureFlood(int rounds)
{
    const long long low = tcpMemoryLowPages();
    const double page = double(::sysconf(_SC_PAGESIZE));
    // The flood's ceiling: 40 % of the kernel's low threshold, beyond what the machine held before.
    const long long ceiling = low > 0 ? tcpMemoryPages() + low * 4 / 10 : 0;
    const long long budget = low > 0 ? low * 4 / 10 : 100000;
    struct Row
    {
        const char *name;
        int flows;
        size_t cap;
    };
    const Row rows[] = {
        {"interactive", kFlows, std::clamp<size_t>(size_t(double(budget) * page / 1.5 / kFlows), 64 * 1024, 16u << 20)},
        {"memory", 50, 16u << 20},
    };
    const std::string load = loadNow();
    std::map<std::pair<std::string, std::string>, std::vector<FloodRound>> figures; // by row and route
    std::mt19937 shuffle(std::random_device{}());
    size_t nextOurs = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Row &row : rows) {
            std::vector<Route> order{kDirect, kOurs, kMicrosocks};
            std::shuffle(order.begin(), order.end(), shuffle);
            for (Route route : order) {
                FloodRound r;
                if (route == kOurs) {
                    OursProcess &ours = *g_oursForFlood[nextOurs++];
                    if (ours.port() == 0)
                        r.failed = "did not start";
                    else
                        r = floodRound(ours.port(), row.flows, row.cap, ceiling);
                    ours.stop();
                } else if (route == kMicrosocks) {
                    const uint16_t port = closedPort();
                    PeerProcess peer("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", std::to_string(port)}, port);
                    if (peer.port() == 0)
                        r.failed = "not installed or did not start";
                    else
                        r = floodRound(peer.port(), row.flows, row.cap, ceiling);
                } else {
                    r = floodRound(0, row.flows, row.cap, ceiling);
                }
                std::printf("flood round %d, %s, %d flows of up to %.0f KB, %s: ", round + 1, row.name, row.flows,
                            double(row.cap) / 1024, routeName(route));
                if (r.failed)
                    std::printf("failed (%s)\n", r.failed);
                else
                    std::printf("opened in %.2f s, filled %.2f s more, %.0f MB sent, TCP memory +%.0f MB%s; round "
                                "trip p99 %.2f ms (direct beside %.2f) opening, %.2f (%.2f) filling, %.2f (%.2f) "
                                "stalled\n",
                                r.openingSeconds, r.fillingSeconds, r.sentMb, r.tcpMemoryMb,
                                r.heldBack ? " (held at the ceiling)" : "", percentile(r.openingRoute, 0.99),
                                percentile(r.openingDirect, 0.99), percentile(r.fillingRoute, 0.99),
                                percentile(r.fillingDirect, 0.99), percentile(r.stalledRoute, 0.99),
                                percentile(r.stalledDirect, 0.99));
                figures[{row.name, routeName(route)}].push_back(std::move(r));
            }
        }
    }

    const char *const routes[] = {"ours", "microsocks", "direct"};
    auto pooled = [&](const Row &row, const char *route, std::vector<double> FloodRound::*field) {
        std::vector<double> all;
        for (const FloodRound &r : figures[{row.name, route}])
            if (!r.failed)
                all.insert(all.end(), (r.*field).begin(), (r.*field).end());
        return all;
    };
    auto medianOf = [&](const Row &row, const char *route, auto value) -> std::optional<double> {
        std::vector<double> v;
        for (const FloodRound &r : figures[{row.name, route}])
            if (!r.failed)
                v.push_back(value(r));
        if (v.empty())
            return std::nullopt;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const Row &interactive = rows[0];
    std::printf("\nan interactive flow beside %d flows whose clients never read (servers sending up to %.0f KB "
                "each): round trip of 64 bytes in ms, through the route and directly in the same moments\n",
                interactive.flows, double(interactive.cap) / 1024);
    std::printf("%-12s %-9s %8s %8s %8s %8s %8s %8s %10s %6s\n", "route", "phase", "p50", "p99", "max",
                "dir p50", "dir p99", "dir max", "p99/dir", "goal");
    for (const char *route : routes) {
        for (const auto &[phase, ofRoute, ofDirect] :
             {std::tuple{"opening", &FloodRound::openingRoute, &FloodRound::openingDirect},
              std::tuple{"filling", &FloodRound::fillingRoute, &FloodRound::fillingDirect},
              std::tuple{"stalled", &FloodRound::stalledRoute, &FloodRound::stalledDirect}}) {
            const std::vector<double> viaRoute = pooled(interactive, route, ofRoute);
            const std::vector<double> direct = pooled(interactive, route, ofDirect);
            if (viaRoute.empty() || direct.empty()) {
                std::printf("%-12s %-9s %8s\n", route, phase, "failed");
                continue;
            }
            const double ratio = percentile(viaRoute, 0.99) / std::max(1e-6, percentile(direct, 0.99));
            std::printf("%-12s %-9s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %10.2f %6s\n", route, phase,
                        percentile(viaRoute, 0.5), percentile(viaRoute, 0.99), percentile(viaRoute, 1.0),
                        percentile(direct, 0.5), percentile(direct, 0.99), percentile(direct, 1.0), ratio,
                        route == std::string("direct") ? "" : "<= 2");
        }
    }
    const Row &memory = rows[1];
    std::printf("\nkernel TCP memory (/proc/net/sockstat) taken by %d stalled flows whose clients never read "
                "(servers sending up to %.0f MB each), and by the %d of the interactive row\n",
                memory.flows, double(memory.cap) / (1 << 20), interactive.flows);
    std::printf("%-12s %14s %14s %22s %18s\n", "route", "memory row MB", "a flow KB", "the proxy's a flow KB",
                "interactive row MB");
    const auto directMemory = medianOf(memory, "direct", [](const FloodRound &r) { return r.tcpMemoryMb; });
    for (const char *route : routes) {
        const auto mb = medianOf(memory, route, [](const FloodRound &r) { return r.tcpMemoryMb; });
        const auto mbInteractive = medianOf(interactive, route, [](const FloodRound &r) { return r.tcpMemoryMb; });
        if (!mb) {
            std::printf("%-12s %14s\n", route, "failed");
            continue;
        }
        const double perFlow = *mb * 1000 / memory.flows;
        const double proxyShare = directMemory && route != std::string("direct")
                                      ? (*mb - *directMemory) * 1000 / memory.flows
                                      : 0;
        std::printf("%-12s %14.1f %14.0f %22.0f %18.1f\n", route, *mb, perFlow, proxyShare,
                    mbInteractive ? *mbInteractive : 0.0);
    }
    bool heldBack = false;
    for (const auto &[key, list] : figures)
        for (const FloodRound &r : list)
            heldBack = heldBack || r.heldBack;
    std::printf("(p99 over the round trips of %d rounds, each route's proxy started afresh; \"opening\": while the "
                "flood's flows connect, \"filling\": from then until its servers sent no more, \"stalled\": the "
                "%lld s after a second without progress; memory: the median round, the whole machine's; %s; load "
                "at the start %s, at the end %s)\n\n",
                rounds, static_cast<long long>(kStalledFor.count()),
                heldBack ? "the machine's ceiling held some flood back, so a figure may be low"
                         : "the machine's ceiling never held the flood back",
                load.c_str(), loadNow().c_str());
}

// Remembers every row's rate, then prints ours beside each peer and the ratios. With repetitions
// (--benchmark_repetitions=N, --benchmark_enable_random_interleaving=true to spread the machine's load
// over the routes alike) the median of each row is taken, over the runs that did not fail. A route whose
// runs all failed shows "failed"; every failure is listed below the table with its reason.
// summariesOnly: the console shows the summaries of repeated rows and their failed runs, not every run.
class SideBySide : public benchmark::ConsoleReporter
{
public:
    explicit SideBySide(bool summariesOnly) : m_summariesOnly(summariesOnly) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const auto &run : runs) {
            if (!m_summariesOnly || run.run_type == Run::RT_Aggregate || run.error_occurred || run.repetitions <= 1)
                shown.push_back(run);
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            const std::string test = run.run_name.function_name;
            const std::string row = test + " threads:" + std::to_string(run.threads);
            Figure &f = m_rates[row][run.report_label];
            if (run.run_type == Run::RT_Iteration) {
                f.runs++;
                if (run.error_occurred) {
                    f.failed++;
                    f.reasons.insert(run.error_message);
                    continue;
                }
            }
            if (f.fromMedian && !median)
                continue;
            const auto rate = [&](const char *name) {
                auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            f.fromMedian = median;
            f.value = test == "BM_Throughput" ? rate("bytes_per_second") / 1e6 : rate("items_per_second");
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-30s %10s %11s %10s %10s %10s %10s %10s\n", "side by side (higher is better)", "ours",
                    "microsocks", "dante", "direct", "ours/micro", "ours/dante", "ours/best");
        std::vector<std::string> failures;
        for (const auto &[row, byRoute] : m_rates) {
            // A figure, or why there is none.
            auto get = [&](const char *route) {
                auto it = byRoute.find(route);
                return it == byRoute.end() || it->second.failed == it->second.runs ? 0.0 : it->second.value;
            };
            auto cell = [&](const char *route, int width) {
                auto it = byRoute.find(route);
                char text[32];
                if (it != byRoute.end() && it->second.runs > 0 && it->second.failed == it->second.runs)
                    std::snprintf(text, sizeof text, "%*s", width, "failed");
                else
                    std::snprintf(text, sizeof text, "%*.1f", width, get(route));
                return std::string(text);
            };
            auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
            const double ours = get("ours");
            const double best = std::max(get("microsocks"), get("dante"));
            std::printf("%-30s %s %s %s %s %10.2f %10.2f %10.2f\n", row.c_str(), cell("ours", 10).c_str(),
                        cell("microsocks", 11).c_str(), cell("dante", 10).c_str(), cell("direct", 10).c_str(),
                        ratio(ours, get("microsocks")), ratio(ours, get("dante")), ratio(ours, best));
            for (const auto &[route, f] : byRoute) {
                if (f.failed == 0)
                    continue;
                std::string why;
                for (const auto &reason : f.reasons)
                    why += (why.empty() ? "" : "; ") + reason;
                failures.push_back(route + ", " + row + ": " + std::to_string(f.failed) + " of " +
                                   std::to_string(f.runs) + " runs failed (" + why + ")");
                if (route == "dante" && !danteLastComplaint().empty())
                    failures.back() += "; dante's last complaint: " + danteLastComplaint();
            }
        }
        std::printf("(throughput in MB/s, the others in round trips, connections or flows per second; a ratio of "
                    "0.00: a route did not run or failed; the median of the runs that did not fail; load at the "
                    "start %s, at the end %s)\n",
                    m_startLoad.c_str(), loadNow().c_str());
        for (const auto &line : failures)
            std::printf("failed: %s\n", line.c_str());
    }

private:
    struct Figure
    {
        double value = 0;
        bool fromMedian = false;
        int runs = 0;
        int failed = 0;
        std::set<std::string> reasons;
    };
    const bool m_summariesOnly;
    const std::string m_startLoad = loadNow();
    std::map<std::string, std::map<std::string, Figure>> m_rates;
};

} // namespace

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    killPeersWhenTheBenchEnds();
    // Repetitions, shuffled among the routes, and only their summaries (and failed runs) on the console,
    // unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    const auto given = [&](const std::string &flag) {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]).rfind(flag, 0) == 0)
                return true;
        return false;
    };
    std::string repetitions = "--benchmark_repetitions=3";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions"))
        args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(interleave.data());
    const bool summariesOnly =
        !given("--benchmark_display_aggregates_only") && !given("--benchmark_report_aggregates_only");
    // The memory rounds (--memory_rounds=N, 3 unless told), taken out of what the library reads. Our
    // proxy's processes for them are forked now, while the bench has no thread.
    int memoryRounds = 3;
    int floodRounds = 3;
    for (auto it = args.begin() + 1; it != args.end();) {
        if (std::string(*it).rfind("--memory_rounds=", 0) == 0) {
            memoryRounds = std::max(0, std::atoi(*it + std::strlen("--memory_rounds=")));
            it = args.erase(it);
        } else if (std::string(*it).rfind("--flood_rounds=", 0) == 0) {
            floodRounds = std::max(0, std::atoi(*it + std::strlen("--flood_rounds=")));
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    for (size_t i = 0; i < size_t(memoryRounds) * std::size(kHeldLoads); ++i)
        g_oursForMemory.push_back(std::make_unique<OursProcess>());
    for (size_t i = 0; i < size_t(floodRounds) * 2; ++i)
        g_oursForFlood.push_back(std::make_unique<OursProcess>());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    rig();
    if (memoryRounds > 0)
        measureHeldFlows(memoryRounds);
    if (floodRounds > 0)
        measureFlood(floodRounds);
    SideBySide reporter(summariesOnly);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    rig().stopProxies();
    return 0;
}
