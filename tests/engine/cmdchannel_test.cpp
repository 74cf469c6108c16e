// The local command channel on its own: framing, masking, limits, concurrency and the token.

#include "misc.h"
#include "support/eventually.h"
#include "voclient.h"
#include "vosvrsocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace UC;
using namespace std::chrono_literals;

namespace {

// Tests both ends of the command channel over loopback, VoSvrSocket and VoClient, by comparing
// what arrives with frames or bodies built here. A frame is an 8-byte header, holding the id and
// the total length, followed by the body, and the helpers below build, mask, send and read such
// frames by hand. In the fixture a server thread loops on recvMsg, and the RecordingProcessor
// stores what it is handed under a lock while the test thread waits for a count. A connection has
// to present the token in its first frame before its commands count. Raw sockets stand in for one
// end where a test needs control over the exact bytes.
constexpr const char *kToken = "0123456789abcdef0123456789abcdef";

struct Frame
{
    uint32_t id;
    std::vector<char> body;
    // Tells a null body pointer from an empty body, since both leave the vector empty.
    bool nullBody;
};

class RecordingProcessor : public SocketMessageProcessor
{
public:
    // Runs on the thread that calls recvMsg. The body is copied because the receive buffer does
    // not keep it once the command has been handled.
    void procMsg(VOMessage id, const char *body, int length) override
    {
        std::lock_guard guard(lock);
        frames.push_back({id, body ? std::vector<char>(body, body + length) : std::vector<char>(), body == nullptr});
        cv.notify_all();
    }
    // Waits for n frames in total since the processor was made, not for n further ones, and
    // returns false on time-out. The tests read frames without the lock afterwards where no
    // further frame is due.
    bool waitCount(std::size_t n, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock guard(lock);
        // The predicate is tested before the first sleep, so frames that came before the call
        // count too.
        return cv.wait_for(guard, timeout, [&] { return frames.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Frame> frames;
};

// Returns the header unmasked, in the machine's own byte order. The total is written as given,
// even if impossible, which the oversize test relies on.
std::vector<char> header(uint32_t id, uint32_t total)
{
    std::vector<char> h(8);
    std::memcpy(h.data(), &id, 4);
    std::memcpy(h.data() + 4, &total, 4);
    return h;
}

// A frame exactly as the channel puts it on the wire.
std::vector<char> wireFrame(uint32_t id, const std::vector<char> &body)
{
    // The length on the wire includes the header: a 292-byte body gives 300 and is masked whole,
    // while a 293-byte body gives 301 with only its first 8 bytes masked.
    std::vector<char> f = header(id, static_cast<uint32_t>(body.size() + 8));
    f.insert(f.end(), body.begin(), body.end());
    if (body.size() <= kMaxMaskedBody)
        maskLocal(f.data(), static_cast<unsigned>(f.size()));
    else
        maskLocal(f.data(), 8);
    return f;
}

// The token travels with its terminating NUL, so the 32-character token makes a 33-byte body and a
// 41-byte frame.
std::vector<char> helloFrame(const std::string &token)
{
    std::vector<char> body(token.begin(), token.end());
    body.push_back('\0');
    return wireFrame(MsgClientHello, body);
}

// The same size and seed give the same bytes, so a receiver can rebuild what was sent. With seed 3
// the first bytes are 393 & 0xFF = 137 and 400 & 0xFF = 144. Seeds 256 apart give equal patterns;
// the tag that the sender tests write over the first four bytes tells those apart.
std::vector<char> pattern(std::size_t n, int seed)
{
    std::vector<char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>((seed * 131 + static_cast<int>(i) * 7) & 0xFF);
    return v;
}

// Returns a connected descriptor that the caller must close, or -1 if the connection is refused;
// the token test uses the -1 as its proof that the port is shut.
int rawConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, TCP may hold small writes back and join them, which would undo the
    // byte-by-byte delivery test.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Repeats send until all bytes are out, since one call may take only part of them. A failed
// assertion leaves this function only; the calling test goes on.
void writeRaw(int fd, const std::vector<char> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error the assertion can
        // report, instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Returns fewer than n bytes after 5 s of silence, a close or an error, so callers compare the
// size or the whole content. The 5 s start again with each piece received.
std::vector<char> readRaw(int fd, std::size_t n)
{
    std::vector<char> out(n);
    std::size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t r = ::recv(fd, out.data() + done, n - done, 0);
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    out.resize(done);
    return out;
}

// True when the peer closed the connection within the time.
bool closedByPeer(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    char c;
    // Only an orderly close makes recv return 0. Waiting data gives 1, and that byte is consumed;
    // a reset gives -1. Both count as not closed.
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// A command server driven by its own thread, as the engine thread drives it.
class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The token and the processor are in place before the thread starts, so the server thread
        // never runs without them.
        server.setToken(kToken);
        server.setProcessor(&processor);
        thread = std::thread([this] {
            int port = 0;
            if (server.initialize("localhost", port) != 0)
                return;
            // A result of -1 ends the loop and sets ended, which is how a test sees that the
            // server gave up the channel by itself.
            while (!stop.load()) {
                if (server.recvMsg() == -1) {
                    ended.store(true);
                    break;
                }
            }
        });
        // The port is known only once initialize has run on the other thread; the tests may use
        // server.port() straight away because of this wait.
        ASSERT_TRUE(qvtest::eventually([this] { return server.port() != 0; }, 5s));
    }
    void TearDown() override
    {
        // The flag is set before the request, so that a recvMsg which returns because of it finds
        // the loop condition already false. The join must come before the members the thread uses
        // are destroyed.
        stop.store(true);
        server.requestStop();
        thread.join();
    }
    bool waitConnected()
    {
        return qvtest::eventually([this] { return server.isConnected(); }, 5s);
    }
    bool waitEnded()
    {
        return qvtest::eventually([this] { return ended.load(); }, 5s);
    }
    // Presents the token over a raw socket and waits until the server has accepted it on its own
    // thread, since a sendMsg before that would have no connection to go to. The caller closes the
    // descriptor.
    int rawAuthenticated()
    {
        const int fd = rawConnect(server.port());
        writeRaw(fd, helloFrame(kToken));
        EXPECT_TRUE(waitConnected());
        return fd;
    }

    // Declared before the server, so it is destroyed after it and the server's pointer to it stays
    // valid.
    RecordingProcessor processor;
    VoSvrSocket server;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
};

} // namespace

TEST_F(ServerFixture, ServerMasksWholeFrameUpTo292BytesAndOnlyTheHeaderAbove)
{
    const int fd = rawAuthenticated();
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{292}, std::size_t{293}, std::size_t{4000}}) {
        const std::vector<char> body = pattern(len, static_cast<int>(len));
        server.sendMsg(MsgLineUpMessage, body.data(), static_cast<int>(len));
        // Reads exactly one frame per round, so a surplus byte from the server would shift the
        // next round's comparison and fail it.
        const std::vector<char> wire = readRaw(fd, len + 8);
        ASSERT_EQ(wire.size(), len + 8) << len;
        EXPECT_EQ(wire, wireFrame(MsgLineUpMessage, body)) << len;
        if (len == 293) { // the body travels plain
            EXPECT_TRUE(std::equal(body.begin(), body.end(), wire.begin() + 8));
        }
    }
    ::close(fd);
}

// The test plays the server here with a plain listener, all on one thread. That works because the
// kernel completes the connection from the listen backlog, so open can return before accept is
// called.
TEST(CommandChannel, ClientPresentsTokenFirstAndMasksLikeTheServer)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The socket was bound to port 0, so the system chose a free port; this reads it back for the
    // client.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);

    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("127.0.0.1", ntohs(a.sin_port)), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::vector<char> hello = helloFrame(kToken);
    EXPECT_EQ(readRaw(peer, hello.size()), hello);

    for (std::size_t n : {std::size_t{0}, std::size_t{292}, std::size_t{293}}) {
        const std::vector<char> body = pattern(n, 3);
        client.sendMsg(MsgCmdSetAccountName, body.data(), static_cast<int>(n));
        EXPECT_EQ(readRaw(peer, n + 8), wireFrame(MsgCmdSetAccountName, body)) << n;
    }
    client.close();
    ::close(peer);
    ::close(listener);
}

TEST_F(ServerFixture, EmptyBodyArrivesAsNullAndZero)
{
    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("localhost", server.port()), 0);
    // Sent right after open, without waiting for the server to accept the token: the hello is
    // ahead of it in the same stream.
    client.sendMsg(MsgExitWaitQueue, nullptr, 0);
    ASSERT_TRUE(processor.waitCount(1));
    EXPECT_EQ(processor.frames[0].id, MsgExitWaitQueue);
    EXPECT_TRUE(processor.frames[0].nullBody);
    EXPECT_TRUE(processor.frames[0].body.empty());
}

TEST_F(ServerFixture, LargestBodyIsAcceptedWhole)
{
    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("localhost", server.port()), 0);
    const std::vector<char> body = pattern(kMaxBody, 9);
    client.sendMsg(MsgSendPlatformPacket, body.data(), static_cast<int>(body.size()));
    ASSERT_TRUE(processor.waitCount(1));
    EXPECT_EQ(processor.frames[0].body, body);
}

// The server has to keep partial headers and bodies across reads. The two frames make 28 + 408 =
// 436 single-byte writes, one frame masked whole and the other with a plain body, so the change
// between the two is covered as well.
TEST_F(ServerFixture, FramesDeliveredOneByteAtATimeArriveIntact)
{
    const int fd = rawAuthenticated();
    const std::vector<char> small = pattern(20, 1), large = pattern(400, 2);
    std::vector<char> wire = wireFrame(MsgCmdSetAccountName, small);
    const std::vector<char> second = wireFrame(MsgSendPlatformPacket, large);
    wire.insert(wire.end(), second.begin(), second.end());
    for (char c : wire) {
        writeRaw(fd, {c});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(processor.waitCount(2));
    EXPECT_EQ(processor.frames[0].id, MsgCmdSetAccountName);
    EXPECT_EQ(processor.frames[0].body, small);
    EXPECT_EQ(processor.frames[1].id, MsgSendPlatformPacket);
    EXPECT_EQ(processor.frames[1].body, large);
    ::close(fd);
}

// The parameter is the raw total length put in the header, not the body length.
class OversizeFrame : public ServerFixture, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(OversizeFrame, ClosesTheChannel)
{
    const int fd = rawAuthenticated();
    std::vector<char> h = header(MsgCmdSetAccountName, GetParam());
    maskLocal(h.data(), 8);
    // No body follows, so the server has to refuse the frame on its header alone instead of
    // waiting for the rest.
    writeRaw(fd, h);
    EXPECT_TRUE(waitEnded());
    EXPECT_TRUE(closedByPeer(fd, 2000));
    EXPECT_TRUE(processor.frames.empty());
    ::close(fd);
}

// Body 65559 (one over the limit), and total length 4 (body length wraps below zero).
INSTANTIATE_TEST_SUITE_P(CommandChannel, OversizeFrame, ::testing::Values(8u + 65559u, 4u, 0xFFFFFFFFu));

TEST_F(ServerFixture, ConcurrentServerSendersNeverInterleave)
{
    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("localhost", server.port()), 0);
    ASSERT_TRUE(waitConnected());

    constexpr int kThreads = 8, kPerThread = 150;
    const std::size_t sizes[] = {4, 292, 293, 3000, 60};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The smallest size, 4, is just large enough for the tag copied over the start of
                // the body.
                std::vector<char> body = pattern(sizes[i % 5], t * 1000 + i);
                const int tag = t * 1000 + i;
                std::memcpy(body.data(), &tag, 4);
                server.sendMsg(MsgDataFromSvc, body.data(), static_cast<int>(body.size()));
            }
        });
    }
    int received = 0;
    // Reads while the senders are still running; joining them first could block for good once the
    // socket's buffers were full.
    while (received < kThreads * kPerThread) {
        VOMessage id = static_cast<VOMessage>(0xFFFFFFFF);
        char *body = nullptr;
        int length = 0;
        ASSERT_EQ(client.recvMsg(id, &body, length), 0);
        // recvMsg can return 0 without having delivered a message. The id then still holds the
        // value set before the call, and the loop tries again.
        if (id == static_cast<VOMessage>(0xFFFFFFFF))
            continue;
        ASSERT_EQ(id, MsgDataFromSvc);
        ASSERT_GE(length, 4);
        int tag = 0;
        std::memcpy(&tag, body, 4);
        // The tag alone gives back size and content: 3007 is thread 3, round 7, and 7 % 5 = 2
        // selects 293 bytes. This needs fewer than 1000 rounds per thread. Mixed frames would
        // break the tag, the length or the pattern.
        std::vector<char> expected = pattern(sizes[(tag % 1000) % 5], tag);
        std::memcpy(expected.data(), &tag, 4);
        ASSERT_EQ(std::vector<char>(body, body + length), expected) << "frame " << tag;
        ++received;
    }
    for (auto &s : senders)
        s.join();
}

TEST_F(ServerFixture, ConcurrentClientSendersNeverInterleave)
{
    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("localhost", server.port()), 0);
    constexpr int kThreads = 2, kPerThread = 300;
    const std::size_t sizes[] = {4, 300, 1500};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int tag = t * 1000 + i;
                std::vector<char> body = pattern(sizes[i % 3], tag);
                std::memcpy(body.data(), &tag, 4);
                client.sendMsg(MsgSendPlatformPacket, body.data(), static_cast<int>(body.size()));
            }
        });
    }
    // Joining first is fine in this direction, as the fixture's thread keeps reading. Once all 600
    // frames are counted no more can come, so the loop below reads them without the lock.
    for (auto &s : senders)
        s.join();
    ASSERT_TRUE(processor.waitCount(kThreads * kPerThread, 10s));
    for (const Frame &f : processor.frames) {
        int tag = 0;
        std::memcpy(&tag, f.body.data(), 4);
        // Tag 1005, for example, is thread 1, round 5, and 5 % 3 = 2 selects 1500 bytes.
        std::vector<char> expected = pattern(sizes[(tag % 1000) % 3], tag);
        std::memcpy(expected.data(), &tag, 4);
        ASSERT_EQ(f.body, expected) << "frame " << tag;
    }
}

TEST(CommandChannelToken, OnlyTheTokenHolderTakesThePort)
{
    ::setenv("QV_TEST_TIMEOUT_SCALE", "0.1", 1); // the 2 s hello time-out becomes 200 ms
    TestSettings::reload();
    struct ScaleBack // the tests after this one get the normal time-outs again, however it ends
    {
        ~ScaleBack()
        {
            ::unsetenv("QV_TEST_TIMEOUT_SCALE");
            TestSettings::reload();
        }
    } scaleBack;

    RecordingProcessor processor;
    VoSvrSocket server;
    server.setToken(kToken);
    server.setProcessor(&processor);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        int port = 0;
        if (server.initialize("localhost", port) == 0)
            while (!stop.load() && server.recvMsg() == 0) {
            }
    });
    ASSERT_TRUE(qvtest::eventually([&] { return server.port() != 0; }, 5s));
    const int port = server.port();

    // Three ways to fail: saying nothing until the hello time-out, presenting a wrong token, and
    // sending a well-formed command where the hello belongs.
    const int silent = rawConnect(port);
    const int wrongToken = rawConnect(port);
    writeRaw(wrongToken, helloFrame("ffffffffffffffffffffffffffffffff"));
    const int commandFirst = rawConnect(port);
    writeRaw(commandFirst, wireFrame(MsgRequestInitInfo, {}));

    EXPECT_TRUE(closedByPeer(wrongToken, 2000));
    EXPECT_TRUE(closedByPeer(commandFirst, 2000));
    EXPECT_TRUE(closedByPeer(silent, 3000));
    EXPECT_FALSE(server.isConnected());

    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("localhost", port), 0);
    client.sendMsg(MsgExitWaitQueue, nullptr, 0);
    // The command's arrival shows that the server has accepted this client, so the refused connect
    // checked below cannot be tried too early.
    ASSERT_TRUE(processor.waitCount(1));
    EXPECT_EQ(processor.frames.size(), 1u); // nothing from the refused connections got through
    EXPECT_EQ(rawConnect(port), -1);        // and nobody else can connect any more

    ::close(silent);
    ::close(wrongToken);
    ::close(commandFirst);
    stop.store(true);
    server.requestStop();
    client.close();
    loop.join();
}

namespace {

// Searches by length and not as a C string, because the buffers contain NUL bytes. An empty needle
// would count as found.
bool holds(const char *buf, std::size_t len, const std::string &needle)
{
    return std::search(buf, buf + len, needle.begin(), needle.end()) != buf + len;
}

// The login frame's body: account and password, each NUL-terminated, with padding to the wanted size.
std::vector<char> loginBody(const std::string &password, std::size_t size)
{
    std::string b = std::string("someone") + '\0' + password + '\0';
    // A wanted size below the content leaves it whole: size 0 with the 16-character password gives
    // 8 + 16 + 1 = 25 bytes.
    b.resize(std::max(size, b.size()), '\0');
    return {b.begin(), b.end()};
}

} // namespace

// Neither end keeps a command body once it has been handled: not the server's receive buffer (which later,
// shorter frames would only partly overwrite), not the client's frame buffer.
TEST_F(ServerFixture, NoFrameBodyStaysInEitherEndsBuffersAfterUse)
{
    VoClient client;
    client.setToken(kToken);
    ASSERT_EQ(client.open("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(waitConnected());

    struct Case
    {
        const char *password;
        std::size_t bodySize; // masked whole up to 292 bytes, sent plain above
    } cases[] = {{"Pa55-word:masked", 0}, {"Pa55-word:largest-masked", 292}, {"Pa55-word:plain", 1200}};
    std::size_t expected = 0;
    for (const Case &c : cases) {
        const std::vector<char> body = loginBody(c.password, c.bodySize);
        client.sendMsg(MsgLogin, body.data(), static_cast<int>(body.size()));
        // The count runs on over all cases, two frames each: 1 and 2, then 3 and 4, then 5 and 6.
        ASSERT_TRUE(processor.waitCount(++expected)) << c.password;
        {
            std::lock_guard guard(processor.lock);
            EXPECT_EQ(processor.frames.back().body, body); // it did arrive whole
        }
        // A short frame after it, as the session's later commands are.
        client.sendMsg(MsgCmdDeviceType, "\x04", 1);
        // One thread handles the frames in order, so once this one reaches the processor the
        // server has finished with the login before it, and its buffer can be examined.
        ASSERT_TRUE(processor.waitCount(++expected));

        // The whole buffer is searched, not just the last frame's length, since leftovers would
        // lie beyond the short frame.
        const std::vector<char> &recv = server.receiveBufferForTest();
        EXPECT_FALSE(holds(recv.data(), recv.size(), c.password)) << c.password;
        EXPECT_FALSE(holds(client.frameBufferForTest(), VoClient::kFrameBufferSize, c.password)) << c.password;
        // The client's buffer holds frames masked: the password would be there in that shape (it follows
        // the 8-byte header and the 8 bytes of "someone").
        std::string masked = c.password;
        maskLocal(masked.data(), static_cast<unsigned>(masked.size()), 16);
        // Both searches are needed: a body of up to 292 bytes would be left in masked form, the
        // 1200-byte one in plain form.
        EXPECT_FALSE(holds(client.frameBufferForTest(), VoClient::kFrameBufferSize, masked)) << c.password;
    }
    client.close();
}
