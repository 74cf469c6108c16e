// The stream channel on its own against the test cloud computer: the key opening, reassembly,
// resynchronisation, refused lengths, acknowledgements, the pool rules, silence and reconnects,
// a cancelled connect, and the text cut of IME messages.

#include "cloudstreampeer.h"
#include "misc.h"
#include "ucnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace UC;
using peer::ClientMessage;
using peer::CloudStreamPeer;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kKey = 0x5EED1234;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

int openDescriptors()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

class FakeEnv : public StreamEnvironment
{
public:
    bool serviceConnected() override { return svc.load(); }
    bool connectCancelled() override { return cancelled.load(); }
    ServiceEndpoint endpoint(int type) override
    {
        std::lock_guard guard(lock);
        return {host, base + type, key};
    }
    int deviceType() override { return device.load(); }
    double now() override { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
    void channelWorking(int) override { working.fetch_add(1); }
    void clockSample(double d) override
    {
        std::lock_guard guard(lock);
        samples.push_back(d);
    }
    void resetClockOffset() override { offsetResets.fetch_add(1); }
    void channelConnected(int) override { connects.fetch_add(1); }
    void channelFailed() override { failures.fetch_add(1); }
    void dataFromService(const uint8_t *data, int length) override
    {
        std::lock_guard guard(lock);
        serviceData.emplace_back(data, data + length);
    }
    void pointerSourcePosition(int &x, int &y) override
    {
        x = px.load();
        y = py.load();
    }
    void setEndpoint(std::string h, int b, int32_t k)
    {
        std::lock_guard guard(lock);
        host = std::move(h);
        base = b;
        key = k;
    }

    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::atomic<bool> svc{true}, cancelled{false};
    std::atomic<int> device{4}, working{0}, offsetResets{0}, connects{0}, failures{0}, px{0}, py{0};
    std::mutex lock;
    std::string host = "127.0.0.1";
    int base = 0;
    int32_t key = kKey;
    std::vector<double> samples;
    std::vector<std::vector<uint8_t>> serviceData;
};

class ChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Heartbeat 1 s, reconnect pause 0.6 s.
        ::setenv("QV_TEST_TIMEOUT_SCALE", "0.2", 1);
        TestSettings::reload();
        ASSERT_TRUE(service.start());
        env.setEndpoint("127.0.0.1", service.basePort(), kKey);
    }
    void TearDown() override
    {
        net.reset();
        service.stop();
    }
    // A channel of this type, connected and authenticated at the service.
    void open(int type)
    {
        net = std::make_unique<UCNet>(UCNetConfig{"", type, true}, env);
        ASSERT_TRUE(service.waitAuthenticated(type, 1, 5s));
        ASSERT_TRUE(eventually([&] { return net->isConnected(); }));
    }
    std::vector<int32_t> acks(int channel)
    {
        std::vector<int32_t> out;
        for (const auto &m : service.messagesOfType(channel, UCMsgRenderedPacketSN))
            out.push_back(m.int32());
        return out;
    }
    // Takes every ready packet of a type: body bytes, in order.
    std::vector<std::vector<uint8_t>> drain(UCPacketType type)
    {
        std::vector<std::vector<uint8_t>> out;
        while (UCPacket *p = net->getPacketNowait(type)) {
            out.emplace_back(p->data(), p->data() + p->length());
            net->putBackPacket(p);
        }
        return out;
    }

    FakeEnv env;
    CloudStreamPeer service{kKey};
    std::unique_ptr<UCNet> net;
};

std::vector<uint8_t> bodyOf(std::size_t size, uint8_t seed)
{
    std::vector<uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(seed + i * 7);
    return CloudStreamPeer::withMarker(payload);
}

} // namespace

TEST_F(ChannelTest, OpensWithTheValidKeyThenTheVideoChannelSendsTheDeviceCooldown)
{
    env.device.store(4);
    open(1);
    EXPECT_EQ(service.keys(1), std::vector<int32_t>{kKey});
    ASSERT_TRUE(service.waitCount(1, UCMsgCooldown, 1, 2s));
    const auto msgs = service.messages(1);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0].type, UCMsgCooldown);
    EXPECT_EQ(msgs[0].int32(), 7);
    EXPECT_EQ(msgs[0].body.size(), 4u);
    EXPECT_EQ(env.connects.load(), 1);
}

TEST_F(ChannelTest, AWrongKeyIsRefusedAndRetriesLeakNoDescriptors)
{
    env.setEndpoint("127.0.0.1", service.basePort(), kKey + 1);
    net = std::make_unique<UCNet>(UCNetConfig{"", 0, true}, env);
    ASSERT_TRUE(service.waitRefused(0, 2, 5s));
    const int fdsAfterTwo = openDescriptors();
    ASSERT_TRUE(service.waitRefused(0, 8, 10s));
    // Every refused attempt's socket was closed: six more attempts left at most the ones in
    // flight (the channel's and the service's end) open, not one per attempt.
    EXPECT_LE(openDescriptors(), fdsAfterTwo + 2);
    EXPECT_EQ(service.authenticated(0), 0);
    for (int32_t k : service.keys(0))
        EXPECT_EQ(k, kKey + 1);

    // With the right key the next attempt gets in.
    env.setEndpoint("127.0.0.1", service.basePort(), kKey);
    EXPECT_TRUE(service.waitAuthenticated(0, 1, 5s));
}

TEST_F(ChannelTest, PacketsWrittenOneByteAtATimeAreReassembled)
{
    open(1);
    const std::vector<std::vector<uint8_t>> bodies = {bodyOf(0, 1), bodyOf(1, 2), bodyOf(59, 3), bodyOf(60, 4),
                                                      bodyOf(300, 5)};
    service.setOneByteWrites(true);
    uint32_t seq = 0;
    for (const auto &b : bodies)
        ASSERT_TRUE(service.sendRaw(1, CloudStreamPeer::packetBytes(1, 0, ++seq, 0.0, b)));
    service.setOneByteWrites(false);
    ASSERT_TRUE(service.waitCount(1, UCMsgRenderedPacketSN, bodies.size(), 5s));
    EXPECT_EQ(drain(UCPacketVideo), bodies);
    EXPECT_EQ(acks(1), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(net->skippedBytes(), 0);
}

TEST_F(ChannelTest, TwoPacketsInOneWriteAndABodyLargerThanAReadAreDelivered)
{
    open(1);
    std::vector<uint8_t> both = CloudStreamPeer::packetBytes(1, 0, 1, 0.0, bodyOf(10, 9));
    const auto big = bodyOf(900000, 3); // more than one 640 KiB read
    const auto second = CloudStreamPeer::packetBytes(1, 0, 2, 0.0, big);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(service.sendRaw(1, both));
    ASSERT_TRUE(service.waitCount(1, UCMsgRenderedPacketSN, 2, 5s));
    const auto got = drain(UCPacketVideo);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], bodyOf(10, 9));
    EXPECT_EQ(got[1], big);
}

TEST_F(ChannelTest, GarbageBeforeAPacketIsSkippedByteByByte)
{
    open(0);
    const std::size_t sizes[] = {1, 29, 30, 31, 1000};
    std::size_t total = 0;
    uint32_t seq = 0;
    for (std::size_t n : sizes) {
        SCOPED_TRACE(n);
        // Bytes that can never start a header (type 0xEE), then a good packet.
        std::vector<uint8_t> bytes(n, 0xEE);
        const auto pkt = CloudStreamPeer::packetBytes(0, 0, ++seq, 0.0, bodyOf(20, static_cast<uint8_t>(n)));
        bytes.insert(bytes.end(), pkt.begin(), pkt.end());
        ASSERT_TRUE(service.sendRaw(0, bytes));
        ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, seq, 5s));
        total += n;
        EXPECT_EQ(net->skippedBytes(), static_cast<long long>(total));
        const auto got = drain(UCPacketCursor);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], bodyOf(20, static_cast<uint8_t>(n)));
    }
}

TEST_F(ChannelTest, ImpossibleBodyLengthsAreRefusedWithoutACopy)
{
    open(0);
    const int32_t lengths[] = {-1, 0, 3, INT_MIN, cPacketLens[0], cPacketLens[0] + 1, INT_MAX};
    std::vector<uint8_t> bytes;
    for (int32_t len : lengths) {
        const auto h = CloudStreamPeer::rawHeader(0, 0, len, 99);
        bytes.insert(bytes.end(), h.begin(), h.end());
    }
    const auto good = CloudStreamPeer::packetBytes(0, 0, 7, 0.0, bodyOf(8, 1));
    bytes.insert(bytes.end(), good.begin(), good.end());
    ASSERT_TRUE(service.sendRaw(0, bytes));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 1, 5s));
    EXPECT_EQ(acks(0), std::vector<int32_t>{7});
    EXPECT_EQ(net->refusedHeaders(), static_cast<long long>(std::size(lengths)));
    EXPECT_EQ(net->skippedBytes(), static_cast<long long>(std::size(lengths) * kStreamHeaderSize));
    EXPECT_EQ(drain(UCPacketCursor), std::vector<std::vector<uint8_t>>{bodyOf(8, 1)});

    // The largest body that fits its buffer is taken.
    const auto largest = bodyOf(static_cast<std::size_t>(cPacketLens[0] - 1 - 4), 2);
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 8, 0.0, largest)));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 2, 5s));
    EXPECT_EQ(drain(UCPacketCursor), std::vector<std::vector<uint8_t>>{largest});
}

TEST_F(ChannelTest, AcknowledgementRules)
{
    open(0);
    // An ordinary packet is acknowledged with bits 0..30 of its number.
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 0x80000005u, 0.0, bodyOf(4, 1))));
    // Clock sync: queued, sampled, never acknowledged.
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, UCSubtypeClockSync, 6, 0.0, bodyOf(4, 2))));
    // Service data: handed over as is, neither queued nor acknowledged.
    const auto data = bodyOf(100, 3);
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, UCSubtypeServiceData, 7, 0.0, data)));
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 9, 8, 0.0, bodyOf(4, 4))));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 2, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(acks(0), (std::vector<int32_t>{5, 8}));
    {
        std::lock_guard guard(env.lock);
        EXPECT_EQ(env.samples.size(), 1u);
        ASSERT_EQ(env.serviceData.size(), 1u);
        EXPECT_EQ(env.serviceData[0], data);
    }
    const auto queued = drain(UCPacketCursor);
    EXPECT_EQ(queued.size(), 3u); // the ordinary packet, the clock sync and subtype 9
}

TEST_F(ChannelTest, AFullQueueDropsAcknowledgesAndRequestsAKeyFrame)
{
    open(0); // pool of 10 per packet type
    for (uint32_t seq = 1; seq <= 10; ++seq)
        ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, seq, 0.0, bodyOf(4, static_cast<uint8_t>(seq)))));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 10, 5s));
    ASSERT_TRUE(service.waitCount(0, UCMsgNeedSPSPPS, 1, 2s));
    EXPECT_EQ(acks(0), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const auto requests = service.messagesOfType(0, UCMsgNeedSPSPPS);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].int32(), 128);
    EXPECT_EQ(net->readyCount(UCPacketCursor), 9); // the tenth was dropped

    // A consumer holding every queued packet: the last free one is used, then the pool runs dry
    // and what is queued is dropped for the newest packet, with another key-frame request.
    std::vector<UCPacket *> held;
    while (UCPacket *p = net->getPacketNowait(UCPacketCursor))
        held.push_back(p);
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 11, 0.0, bodyOf(4, 11))));
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 12, 0.0, bodyOf(4, 12))));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 12, 5s));
    ASSERT_TRUE(service.waitCount(0, UCMsgNeedSPSPPS, 2, 2s));
    EXPECT_EQ(drain(UCPacketCursor), std::vector<std::vector<uint8_t>>{bodyOf(4, 12)});
    for (UCPacket *p : held)
        net->putBackPacket(p);
}

TEST_F(ChannelTest, SilenceAndACloseBothLeadToAReconnectWithTheKey)
{
    open(0);
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(1, 2, 3, 4, 0, 0, 1)));
    // Then nothing: after the heartbeat time-out the channel drops the connection and comes back.
    ASSERT_TRUE(service.waitAuthenticated(0, 2, 5s));
    EXPECT_GE(net->connectCount(), 2);
    // A service that closes the connection is reconnected too.
    service.closeConnection(0);
    ASSERT_TRUE(service.waitAuthenticated(0, 3, 5s));
    EXPECT_EQ(service.keys(0), (std::vector<int32_t>{kKey, kKey, kKey}));
    EXPECT_GE(env.offsetResets.load(), 2); // the input channel marks the clock unsynchronised
}

TEST_F(ChannelTest, ACancelledConnectRaisesTheFailureOnceAndWaitsToBeCleared)
{
    // A port where nobody listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    env.setEndpoint("127.0.0.1", ntohs(a.sin_port), kKey);
    env.cancelled.store(true);
    net = std::make_unique<UCNet>(UCNetConfig{"", 0, true}, env);
    ASSERT_TRUE(eventually([&] { return env.failures.load() == 1; }));
    EXPECT_TRUE(net->reconnectDisabled());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(env.failures.load(), 1);
    ::close(fd);

    env.cancelled.store(false);
    env.setEndpoint("127.0.0.1", service.basePort(), kKey);
    net->clearFailure();
    EXPECT_TRUE(service.waitAuthenticated(0, 1, 5s));
}

TEST_F(ChannelTest, ImeTextsAreCutAtACharacterBoundaryToFitTheMessage)
{
    open(1);
    ASSERT_TRUE(service.waitCount(1, UCMsgCooldown, 1, 2s));
    std::string han;
    for (int i = 0; i < 120; ++i)
        han += "中"; // 3 bytes each
    const std::string ascii(290, 'a');
    struct Case
    {
        std::string text, sent;
    } cases[] = {
        {"hello", "hello"},
        {std::string(291, 'b'), std::string(291, 'b')},
        {han, han.substr(0, 97 * 3)},
        {ascii + "中", ascii},
    };
    std::size_t n = 0;
    for (const auto &c : cases) {
        ASSERT_TRUE(net->sendImeString(c.text.c_str()));
        ASSERT_TRUE(service.waitCount(1, UCMsgImeString, ++n, 2s));
        const auto m = service.messagesOfType(1, UCMsgImeString).back();
        std::string expected = c.sent;
        expected.push_back('\0');
        EXPECT_EQ(std::string(m.body.begin(), m.body.end()), expected);
        EXPECT_LE(m.body.size() + 8, kMaxClientMessage);
    }
}

TEST_F(ChannelTest, ClockSyncSamplesAreEngineTimeMinusTheServiceTime)
{
    open(0);
    const double serviceTime = -100.0;
    const double before = env.now();
    ASSERT_TRUE(service.sendClockSync(serviceTime));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(env.lock);
        return !env.samples.empty();
    }));
    std::lock_guard guard(env.lock);
    EXPECT_GE(env.samples[0], before - serviceTime);
    EXPECT_LT(env.samples[0], env.now() - serviceTime);
}
