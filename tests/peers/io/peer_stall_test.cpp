// The peers against a client that stops reading (a hung or quitting engine) while they write to it: each
// gives that client up after a few seconds of no room in its socket, as a server drops an unresponsive
// client, and its stop returns at once even while a write of a caller waits for room.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloudstreampeer.h"
#include "peerio.h"
#include "platformpeer.h"
#include "streamproto.h"
#ifdef QV_PEER_RELAY
#include "relaypeer.h"
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A peer as the cases drive it: a listener to connect to, what the client says first, one large write to
// the client (false once the peer has no client) and the peer's stop.
struct Subject
{
    virtual ~Subject() = default;
    virtual int port() = 0;
    // After the client connected: what it sends first, and the wait until the peer takes it as its client.
    virtual bool greet(int fd) = 0;
    virtual bool write() = 0;
    virtual void stop() = 0;
};

const std::vector<uint8_t> kChunk(60000, 0x5a); // a platform packet's body is at most 65535 bytes

struct Platform : Subject
{
    peer::PlatformPeer peer;
    bool started = peer.start();
    int port() override { return started ? peer.loginPort() : 0; }
    bool greet(int) override
    {
        const auto until = Clock::now() + 5s;
        while (peer.accepted(peer::Link::Login) == 0 && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return peer.accepted(peer::Link::Login) > 0;
    }
    // A stream of notices.
    bool write() override { return peer.send(peer::Link::Login, 1101, kChunk); }
    void stop() override { peer.stop(); }
};

struct Stream : Subject
{
    static constexpr int32_t kKey = 4711;
    peer::CloudStreamPeer peer{kKey};
    bool started = peer.start();
    int port() override { return started ? peer.basePort() : 0; }
    bool greet(int fd) override
    {
        std::vector<uint8_t> key(12, 0);
        key[0] = UC::UCMsgValidKey;
        key[4] = 12;
        for (int i = 0; i < 4; ++i)
            key[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(kKey) >> (8 * i));
        UC::maskStream(key.data(), key.size());
        return ::send(fd, key.data(), key.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(key.size())
               && peer.waitAuthenticated(0, 1, 5000ms);
    }
    bool write() override { return peer.sendRaw(0, kChunk); }
    void stop() override { peer.stop(); }
};

#ifdef QV_PEER_RELAY
struct Relay : Subject
{
    relaypeer::RelayPeer peer{relaypeer::RelayPeer::Options{0}};
    int port() override { return peer.port(); }
    bool greet(int) override { return peer.waitConnections(1, 5000); }
    bool write() override { return peer.sendRaw(kChunk); }
    void stop() override { peer.stop(); }
};
#endif

struct Case
{
    const char *name;
    std::function<std::unique_ptr<Subject>()> make;
};

const Case kCases[] = {
    {"platform", [] { return std::make_unique<Platform>(); }},
    {"stream", [] { return std::make_unique<Stream>(); }},
#ifdef QV_PEER_RELAY
    {"relay", [] { return std::make_unique<Relay>(); }},
#endif
};

// A client with a small receive buffer that never reads.
int connectSilentClient(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class PeerStall : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        subject = GetParam().make();
        ASSERT_GT(subject->port(), 0) << "the peer did not start";
        client = connectSilentClient(subject->port());
        ASSERT_GE(client, 0);
        ASSERT_TRUE(subject->greet(client)) << "the peer never took the client";
    }

    void TearDown() override
    {
        // Gone, the client no longer holds up a peer that still writes to it (a peer without the bound).
        if (client >= 0)
            ::close(client);
        if (flood.valid())
            flood.wait();
        if (stopping.valid())
            stopping.wait();
    }

    // Writes to the client on a thread of its own until a write fails; the number of writes done.
    void startFlood()
    {
        flood = std::async(std::launch::async, [this] {
            int written = 0;
            while (subject->write())
                written = ++writes;
            return written;
        });
    }

    // The flood has filled the client's socket: no write got through for a while.
    bool floodBlocked()
    {
        int seen = -1;
        for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
            if (flood.wait_for(0ms) == std::future_status::ready)
                return false;
            if (writes.load() == seen)
                return true;
            seen = writes.load();
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }

    std::unique_ptr<Subject> subject;
    int client = -1;
    std::atomic<int> writes{0};
    std::future<int> flood;
    std::future<void> stopping;
};

TEST_P(PeerStall, AClientThatStopsReadingIsGivenUpAfterTheStallLimit)
{
    const auto started = Clock::now();
    startFlood();
    ASSERT_EQ(flood.wait_for(peer::kStallLimit + 10s), std::future_status::ready)
        << "the peer still waits to write to a client that stopped reading";
    EXPECT_GT(flood.get(), 0);
    EXPECT_GE(Clock::now() - started, peer::kStallLimit) << "the client was given up before the stall limit";
    // The client finds its connection closed once it reads what it was sent.
    std::vector<uint8_t> sink(1 << 16);
    ssize_t got = 0;
    while ((got = ::recv(client, sink.data(), sink.size(), 0)) > 0) {
    }
    EXPECT_LE(got, 0);
    stopping = std::async(std::launch::async, [this] { subject->stop(); });
    EXPECT_EQ(stopping.wait_for(1s), std::future_status::ready) << "the stop waited";
}

TEST_P(PeerStall, StopReturnsAtOnceWhileAWriteWaitsForRoom)
{
    startFlood();
    ASSERT_TRUE(floodBlocked()) << "the writes never filled the client's socket";
    const auto asked = Clock::now();
    stopping = std::async(std::launch::async, [this] { subject->stop(); });
    EXPECT_EQ(stopping.wait_for(1s), std::future_status::ready) << "the stop waits for the write";
    EXPECT_EQ(flood.wait_for(1s), std::future_status::ready) << "the write still waits after the stop";
    EXPECT_LT(Clock::now() - asked, peer::kStallLimit);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerStall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
