// Start, stop and restart of the proxy in one process.
#include "proxy_kit.h"

#include "sock5unit.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace proxytest;
using namespace std::chrono_literals;

namespace {

// The longest wait for something that comes at once on an idle machine (a future ready, a connection on its
// way); generous, as a busy machine may hold it back for seconds. That a stop woke every client is told by
// the proxy itself, not by a clock: a client it did not wake holds the stop until it gives up waiting
// (5 s) and logs "still busy", which each stop test checks.
constexpr auto kEventLimit = 30000ms;

bool proxyWorks(uint16_t proxyPort) {
    EchoServer echo;
    Fd fd = socks5Connect(proxyPort, echo.port());
    return fd && sendAll(fd.get(), "ok?") && text(recvExact(fd.get(), 3)) == "ok?";
}

Bytes udpAssociateRequest() {
    return bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 0});
}

}  // namespace

// Clients in every waiting state (before their first message, between greeting and request, in an idle
// SOCKS5 relay, in an idle CONNECT tunnel, in an idle UDP association) are woken by the stop: it returns
// promptly with 0 and every client sees its connection close.
TEST(ProxyLifecycle, StopWithIdleClientsReturnsPromptly) {
    LogCapture log;
    ProxyUnderTest proxy;
    EchoServer echo;
    std::vector<Fd> clients;

    clients.push_back(connectTcp("127.0.0.1", proxy.port()));

    clients.push_back(connectTcp("127.0.0.1", proxy.port()));
    ASSERT_TRUE(sendAll(clients.back().get(), bytes({5, 1, 0})));
    ASSERT_EQ(recvExact(clients.back().get(), 2), bytes({5, 0}));

    clients.push_back(socks5Connect(proxy.port(), echo.port()));
    ASSERT_TRUE(clients.back());

    clients.push_back(connectTcp("127.0.0.1", proxy.port()));
    ASSERT_TRUE(sendAll(clients.back().get(), "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(recvExact(clients.back().get(), 19).size(), 19u);

    clients.push_back(connectTcp("127.0.0.1", proxy.port()));
    ASSERT_TRUE(sendAll(clients.back().get(), bytes({5, 1, 0})));
    ASSERT_EQ(recvExact(clients.back().get(), 2), bytes({5, 0}));
    ASSERT_TRUE(sendAll(clients.back().get(), udpAssociateRequest()));
    ASSERT_EQ(recvExact(clients.back().get(), 10).size(), 10u);

    EXPECT_EQ(proxy.stop(), 0);
    for (Fd& fd : clients) EXPECT_TRUE(waitClosed(fd.get()));
    EXPECT_FALSE(log.contains("still busy"));
    EXPECT_EQ(sock5unit_bound_port(), 0);
}

// A stop while a burst of clients is still coming in and their workers are being started: every client,
// whether it got a worker, waits for one, or is still in the listen queue, sees its connection close, and
// the stop returns promptly.
TEST(ProxyLifecycle, StopDuringABurstClosesEveryClient) {
    LogCapture log;
    ProxyUnderTest proxy;
    std::vector<Fd> clients;
    for (int i = 0; i < 600; ++i) {
        clients.push_back(connectTcp("127.0.0.1", proxy.port()));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(sendAll(clients.back().get(), bytes({5, 1, 0})));
    }

    EXPECT_EQ(proxy.stop(), 0);
    int closed = 0;
    for (Fd& fd : clients) closed += waitClosed(fd.get()) ? 1 : 0;
    EXPECT_EQ(closed, 600);
    EXPECT_FALSE(log.contains("still busy"));
}

// A loopback port whose listener never takes its queued connection, so that a further connection to it
// gets no answer to its SYN and waits in SYN-SENT.
class SilentDestination {
public:
    SilentDestination() {
        m_listen = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(m_listen.get(), 0) != 0 ||
            ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        // Fills the accept queue until a connection stays unanswered.
        for (int i = 0; i < 16 && !m_full; ++i) {
            m_fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(m_fillers.back().get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            pollfd p{m_fillers.back().get(), POLLOUT, 0};
            m_full = ::poll(&p, 1, 200) == 0;
        }
    }
    uint16_t port() const { return m_full ? m_port : 0; }
    // Connections to this port waiting in SYN-SENT (beside the filler that found the queue full).
    int waitingSyns() const {
        std::ifstream in("/proc/net/tcp");
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X 02", m_port);  // remote port, state SYN-SENT
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(wanted) != std::string::npos) ++n;
        return n;
    }

private:
    Fd m_listen;
    std::vector<Fd> m_fillers;
    uint16_t m_port = 0;
    bool m_full = false;
};

// A stop while a client's destination does not answer its connection: the proxy's connect is interrupted,
// the stop returns promptly and the client sees its connection close.
TEST(ProxyLifecycle, StopWhileADestinationDoesNotAnswerReturnsPromptly) {
    LogCapture log;
    ProxyUnderTest proxy;
    SilentDestination silent;
    ASSERT_NE(silent.port(), 0) << "could not make a destination that does not answer";
    const int before = silent.waitingSyns();

    Fd client = connectTcp("127.0.0.1", proxy.port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(sendAll(client.get(), bytes({5, 1, 0})));
    ASSERT_EQ(recvExact(client.get(), 2), bytes({5, 0}));
    ASSERT_TRUE(sendAll(client.get(), socks5ConnectRequestIPv4("127.0.0.1", silent.port())));
    const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
    while (silent.waitingSyns() <= before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(silent.waitingSyns(), before) << "the proxy's connection never went out";

    EXPECT_EQ(proxy.stop(), 0);
    EXPECT_TRUE(waitClosed(client.get()));
    EXPECT_FALSE(log.contains("still busy"));
}

namespace {

// The process's mapped memory, in pages.
long mappedPages() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages;
}

// Threads with small stacks that wait until the holder goes: each takes a stack the C library kept from
// an ended thread, or maps a new one.
class StackHolders {
public:
    ~StackHolders() {
        m_release.set_value();
        for (pthread_t t : m_threads) ::pthread_join(t, nullptr);
    }
    // Starts holders until one needed a new memory map (none was left to reuse); false when none could be
    // started.
    bool takeCachedStacks() {
        for (int i = 0; i < 1000; ++i) {
            const long before = mappedPages();
            pthread_attr_t attr;
            ::pthread_attr_init(&attr);
            ::pthread_attr_setstacksize(&attr, 256 * 1024);
            pthread_t t;
            const int rc = ::pthread_create(&t, &attr, &StackHolders::hold, &m_released);
            ::pthread_attr_destroy(&attr);
            if (rc != 0) return false;
            m_threads.push_back(t);
            if (mappedPages() > before) return true;
        }
        return true;
    }

private:
    static void* hold(void* released) {
        static_cast<std::shared_future<void>*>(released)->wait();
        return nullptr;
    }
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::vector<pthread_t> m_threads;
};

}  // namespace

// A client that no worker can take, because no thread can be started and none runs, is closed (not left
// open without a word); once threads can be had again, the proxy serves as before. Threads are denied by
// an address-space limit that leaves no room for a new thread's stack, in a child process of its own.
TEST(ProxyLifecycle, ClientIsClosedWhenNoWorkerCanBeStarted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory maps need the address space this test denies";
#endif
    enum Outcome { Passed = 0, NoThreadFailure = 1, LeftOpen = 2, NotServedAfter = 3, NoLimit = 4 };
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int outcome = Passed;
        {
            LogCapture log;
            ProxyUnderTest proxy;  // no worker yet: the first client needs a new thread
            // The stacks of workers ended in earlier tests are kept for reuse, which needs no memory map:
            // they are taken by threads that wait here, until a new thread needs a new stack.
            StackHolders holders;
            holders.takeCachedStacks();
            const long pages = mappedPages();
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            const rlimit tight{static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + 64 * 1024), limit.rlim_max};
            if (pages <= 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) {
                outcome = NoLimit;
            } else {
                Fd client = connectTcp("127.0.0.1", proxy.port());
                const bool closed = client && waitClosed(client.get());
                ::setrlimit(RLIMIT_AS, &limit);
                if (!log.contains("cannot start a client thread"))
                    outcome = NoThreadFailure;
                else if (!closed)
                    outcome = LeftOpen;
                else if (!proxyWorks(proxy.port()))
                    outcome = NotServedAfter;
            }
            proxy.stop();
        }
        ::_exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    switch (WEXITSTATUS(status)) {
    case Passed:
        break;
    case NoThreadFailure:
        FAIL() << "a thread was started despite the limit: the test did not reach its case";
    case LeftOpen:
        FAIL() << "the client was left open";
    case NotServedAfter:
        FAIL() << "the proxy did not serve once threads could be had again";
    case NoLimit:
        FAIL() << "could not set the address-space limit";
    default:
        FAIL() << "the child ended with " << WEXITSTATUS(status);
    }
}

TEST(ProxyLifecycle, RunsAgainAfterStop) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ProxyUnderTest proxy;
        EXPECT_TRUE(proxyWorks(proxy.port()));
        EXPECT_EQ(proxy.stop(), 0);
        EXPECT_FALSE(connectTcp("127.0.0.1", proxy.port()));
    }
}

// A stop that comes before the proxy thread got going makes the proxy return at once; it does not linger
// to cancel a later start.
TEST(ProxyLifecycle, StopBeforeStart) {
    terminate_proxy();
    auto run = std::async(std::launch::async, [] { return doSocks5Proxy(0); });
    ASSERT_EQ(run.wait_for(kEventLimit), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    ProxyUnderTest proxy;
    EXPECT_TRUE(proxyWorks(proxy.port()));
}

// With the port taken, the failure is logged and told, and the proxy serves the tunnel's links alone until
// the stop; then it returns the error, and the next start takes its port.
TEST(ProxyLifecycle, PortTakenIsLoggedAndTheTunnelsLinksAreStillServed) {
    LogCapture log;
    Fd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(holder.get(), 1), 0);
    ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);

    std::promise<int> lost;
    auto told = lost.get_future();
    auto run = std::async(std::launch::async, [&] {
        return doSocks5Proxy(ntohs(sa.sin_port), [&](int error) { lost.set_value(error); });
    });
    ASSERT_EQ(told.wait_for(kEventLimit), std::future_status::ready);
    EXPECT_EQ(told.get(), EADDRINUSE);
    EXPECT_TRUE(log.contains("Sockstun bind port failed! " + std::to_string(EADDRINUSE)));
    EXPECT_EQ(sock5unit_bound_port(), 0);

    // A link of the tunnel is served: its greeting is answered with the sign-in method.
    Fd link(sock5unit_own_link());
    ASSERT_TRUE(link);
    ASSERT_TRUE(sendAll(link.get(), Bytes{5, 1, 2}));
    EXPECT_EQ(recvExact(link.get(), 2), (Bytes{5, 2}));

    terminate_proxy();
    ASSERT_EQ(run.wait_for(kEventLimit), std::future_status::ready);
    EXPECT_EQ(run.get(), EADDRINUSE);
    EXPECT_EQ(sock5unit_own_link(), -1);

    ProxyUnderTest proxy;
    EXPECT_TRUE(proxyWorks(proxy.port()));
}

TEST(ProxyLifecycle, SecondRunWhileRunningIsRefused) {
    ProxyUnderTest proxy;
    EXPECT_EQ(doSocks5Proxy(0), -1);
    EXPECT_TRUE(proxyWorks(proxy.port()));
}

// The proxy is bound to 127.0.0.1 alone: the same port on another loopback address is closed.
TEST(ProxyLifecycle, ListensOn127001Only) {
    ProxyUnderTest proxy;
    EXPECT_TRUE(connectTcp("127.0.0.1", proxy.port()));
    EXPECT_FALSE(connectTcp("127.0.0.2", proxy.port()));
}
