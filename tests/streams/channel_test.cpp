// The stream channel on its own against the test cloud computer: the key opening, reassembly,
// resynchronisation, refused lengths, acknowledgements, the pool rules, silence and reconnects,
// a cancelled connect, the text cut of IME messages, and the input device's mouse rule after a
// service disconnect.

#include "cloudstreampeer.h"
#include "fakestreamenv.h"
#include "inputdevice_impl.h"
#include "misc.h"
#include "support/engine_log_file.h"
#include "ucnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace UC;
using peer::ClientMessage;
using peer::CloudStreamPeer;
using namespace std::chrono_literals;
using streamtest::eventually;
using streamtest::FakeEnv;

namespace {

constexpr int32_t kKey = 0x5EED1234;
// How long a test waits for the channel or the service to see what it is waiting on: long enough for a
// busy two-core machine, and only ever spent when the test fails.
constexpr auto kWait = 30s;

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

class ChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Heartbeat 2 s, reconnect pause 1.2 s: quick, yet a loaded machine keeps its channels.
        ::setenv("QV_TEST_TIMEOUT_SCALE", "0.4", 1);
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
        ASSERT_TRUE(service.waitAuthenticated(type, 1, kWait));
        ASSERT_TRUE(eventually([&] { return net->isConnected(); }, kWait));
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
    ASSERT_TRUE(service.waitCount(1, UCMsgCooldown, 1, 5s));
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
    ASSERT_TRUE(service.waitRefused(0, 2, kWait));
    const int fdsAfterTwo = openDescriptors();
    ASSERT_TRUE(service.waitRefused(0, 8, kWait));
    // Every refused attempt's socket was closed: six more attempts left none open. The count comes back
    // to what it was after two once nothing is in flight (the channel's and the service's ends of an
    // attempt, a log line's file); a socket kept per attempt would hold it six above for good.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= fdsAfterTwo; }))
        << openDescriptors() << " descriptors open, " << fdsAfterTwo << " after two attempts";
    EXPECT_EQ(service.authenticated(0), 0);
    for (int32_t k : service.keys(0))
        EXPECT_EQ(k, kKey + 1);

    // With the right key the next attempt gets in.
    env.setEndpoint("127.0.0.1", service.basePort(), kKey);
    EXPECT_TRUE(service.waitAuthenticated(0, 1, kWait));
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
    ASSERT_TRUE(service.waitCount(1, UCMsgRenderedPacketSN, bodies.size(), 10s));
    EXPECT_EQ(drain(UCPacketVideo), bodies);
    EXPECT_EQ(acks(1), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(net->skippedBytes(), 0);
}

TEST_F(ChannelTest, TwoPacketsInOneWriteAndABodyLargerThanAReadAreDelivered)
{
    // The service is silent here but for the two packets, and the channel drops a connection silent for
    // its heartbeat time-out, counted from the connect and measured on the clock: a busy machine that
    // holds this process for a few seconds between the connect and the large body would see it go, the
    // half-read body with it. A heartbeat of 15 s keeps the channel up through any such stall.
    ::setenv("QV_TEST_TIMEOUT_SCALE", "3", 1);
    TestSettings::reload();
    open(1);
    std::vector<uint8_t> both = CloudStreamPeer::packetBytes(1, 0, 1, 0.0, bodyOf(10, 9));
    const auto big = bodyOf(900000, 3); // more than one 640 KiB read
    const auto second = CloudStreamPeer::packetBytes(1, 0, 2, 0.0, big);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(service.sendRaw(1, both));
    ASSERT_TRUE(service.waitCount(1, UCMsgRenderedPacketSN, 2, kWait));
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
        ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, seq, 10s));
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
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 1, 10s));
    EXPECT_EQ(acks(0), std::vector<int32_t>{7});
    EXPECT_EQ(net->refusedHeaders(), static_cast<long long>(std::size(lengths)));
    EXPECT_EQ(net->skippedBytes(), static_cast<long long>(std::size(lengths) * kStreamHeaderSize));
    EXPECT_EQ(drain(UCPacketCursor), std::vector<std::vector<uint8_t>>{bodyOf(8, 1)});

    // The largest body that fits its buffer is taken.
    const auto largest = bodyOf(static_cast<std::size_t>(cPacketLens[0] - 1 - 4), 2);
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 8, 0.0, largest)));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 2, 10s));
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
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 2, 10s));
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
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 10, 10s));
    ASSERT_TRUE(service.waitCount(0, UCMsgNeedSPSPPS, 1, 5s));
    EXPECT_EQ(acks(0), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const auto requests = service.messagesOfType(0, UCMsgNeedSPSPPS);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].int32(), 128);
    EXPECT_EQ(net->readyCount(UCPacketCursor), 9); // the tenth was dropped
    EXPECT_EQ(net->droppedPackets(), 1);

    // A consumer holding every queued packet: the last free one is used, then the pool runs dry
    // and what is queued is dropped for the newest packet, with another key-frame request.
    std::vector<UCPacket *> held;
    while (UCPacket *p = net->getPacketNowait(UCPacketCursor))
        held.push_back(p);
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 11, 0.0, bodyOf(4, 11))));
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 12, 0.0, bodyOf(4, 12))));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 12, 10s));
    ASSERT_TRUE(service.waitCount(0, UCMsgNeedSPSPPS, 2, 5s));
    EXPECT_EQ(drain(UCPacketCursor), std::vector<std::vector<uint8_t>>{bodyOf(4, 12)});
    EXPECT_EQ(net->droppedPackets(), 2); // and packet 11 from the queue
    for (UCPacket *p : held)
        net->putBackPacket(p);
    EXPECT_EQ(net->freeCount(UCPacketCursor), net->poolSize());
}

// A consumer that the channel's thread serves (the video renderer decodes there) and that falls behind the stream: the
// thread takes everything that waits before the consumer's next turn, so the backlog is in the queue, whose limit
// drops the newest and asks for a key frame, as for a consumer with a thread of its own. Without that the kernel's
// buffers would hold the backlog, the queue would never fill, and the picture would fall behind without a drop.
class GatedConsumer final : public PacketConsumer
{
public:
    explicit GatedConsumer(UCNet &net) : m_net(net) {}
    void serve() override
    {
        std::unique_lock lock(m_lock);
        ++turns;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return open; });
        while (UCPacket *p = m_net.getPacketNowait(UCPacketVideo)) {
            ++taken;
            m_net.putBackPacket(p);
        }
    }
    void letThrough()
    {
        std::lock_guard guard(m_lock);
        open = true;
        m_changed.notify_all();
    }
    bool waitTurn(int n)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kWait, [&] { return turns >= n; });
    }

    std::atomic<int> taken{0};

private:
    UCNet &m_net;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int turns = 0;
    bool open = false;
};

TEST_F(ChannelTest, AServedConsumerBehindTheStreamFindsTheBacklogQueuedAndItsNewestDropped)
{
    open(1); // pool of 20 video packets: 18 may wait
    GatedConsumer consumer(*net);
    net->setConsumer(&consumer);
    ASSERT_TRUE(consumer.waitTurn(1)); // held in its turn, as a decoder far behind would be
    // More than one receive's worth (640 KB) arrives meanwhile.
    constexpr uint32_t kPackets = 26;
    for (uint32_t seq = 1; seq <= kPackets; ++seq)
        ASSERT_TRUE(service.sendRaw(1, CloudStreamPeer::packetBytes(1, 0, seq, 0.0, bodyOf(64 * 1024, uint8_t(seq)))));
    consumer.letThrough();
    ASSERT_TRUE(eventually([&] { return consumer.taken.load() + net->droppedPackets() == kPackets; }, kWait))
        << consumer.taken.load() << " taken, " << net->droppedPackets() << " dropped";
    EXPECT_GT(net->droppedPackets(), 0);
    EXPECT_TRUE(service.waitCount(1, UCMsgNeedSPSPPS, 1, kWait)) << "no key frame was asked for";
    net->setConsumer(nullptr);
}

// On the video channel every acknowledged packet that leaves four or more waiting adds its depth to a text,
// which goes to the log on its own every twenty-first time.
TEST_F(ChannelTest, DeepVideoQueuesAreLoggedTwentyOneAtATime)
{
    qvtest::EngineLogFile log("depth-log");
    open(1);
    uint32_t seq = 0;
    const auto send = [&] {
        ++seq;
        ASSERT_TRUE(service.sendRaw(1, CloudStreamPeer::packetBytes(1, 0, seq, 0.0, bodyOf(4, static_cast<uint8_t>(seq)))));
        ASSERT_TRUE(service.waitCount(1, UCMsgRenderedPacketSN, seq, kWait));
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(send());
    // Each packet finds three waiting; the renderer then takes one.
    for (int i = 0; i < 21; ++i) {
        ASSERT_NO_FATAL_FAILURE(send());
        UCPacket *p = net->getPacketNowait(UCPacketVideo);
        ASSERT_NE(p, nullptr);
        net->putBackPacket(p);
    }
    std::string depths;
    for (int i = 0; i < 21; ++i) {
        depths += ", 4";
        if (depths.size() % 20 == 0)
            depths += "\n";
    }
    ASSERT_TRUE(eventually([&] { return log.count(depths + "\n") == 1; }, kWait)) << log.text();
    EXPECT_EQ(log.count(", 4"), 21) << log.text();
    // The line is the text alone, right after the prefix's monotonic seconds ("... 12.345: ").
    const std::string text = log.text();
    const std::size_t at = text.find(depths + "\n");
    ASSERT_GE(at, 3u);
    EXPECT_EQ(text.substr(at - 2, 2), ": ") << text;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[at - 3]))) << text;
}

// Lost video packets (a jump in the sequence numbers) are logged, at most once a second: a lossy network
// must not fill the capped log with a line a picture.
TEST_F(ChannelTest, LostVideoPacketsAreLoggedAtMostOnceASecond)
{
    qvtest::EngineLogFile log("loss-log");
    open(1);
    const double started = env.now();
    for (uint32_t i = 1; i <= 10; ++i) {
        const uint32_t seq = i * 3; // two lost before each
        ASSERT_TRUE(service.sendRaw(1, CloudStreamPeer::packetBytes(1, 0, seq, 0.0, bodyOf(4, static_cast<uint8_t>(i)))));
        ASSERT_TRUE(service.waitCount(1, UCMsgRenderedPacketSN, i, kWait));
        drain(UCPacketVideo);
    }
    EXPECT_EQ(log.count("3, lost: 3\n"), 1) << log.text(); // the first jump, from 0 to 3
    // Ten jumps: one line for each second they took, started.
    const int lines = log.count(", lost: ");
    EXPECT_LE(lines, 1 + static_cast<int>(env.now() - started)) << log.text();
    EXPECT_LT(lines, 10) << log.text();
}

// The input channel's receive rate, over intervals of more than 10 s on the engine clock, is logged when it
// differs by more than a fifth from the rate logged last (1 KB/s before the first).
TEST_F(ChannelTest, TheReceiveRateIsLoggedWhenItMovesByMoreThanAFifth)
{
    // A heartbeat of 20 s: the engine clock below moves on by up to 10 s between packets.
    ::setenv("QV_TEST_TIMEOUT_SCALE", "4", 1);
    TestSettings::reload();
    qvtest::EngineLogFile log("rate-log");
    open(0);
    uint32_t seq = 0;
    // A packet of size body bytes once the engine clock stands `ahead` seconds further on.
    const auto packetAt = [&](double ahead, std::size_t size) {
        env.skew.store(env.skew.load() + ahead);
        ++seq;
        ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, seq, 0.0, bodyOf(size, static_cast<uint8_t>(seq)))));
        ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, seq, kWait));
        drain(UCPacketCursor);
    };
    const auto rates = [&] {
        std::vector<double> out;
        const std::string text = log.text();
        for (std::size_t at = text.find("Recv speed: "); at != std::string::npos; at = text.find("Recv speed: ", at + 1))
            out.push_back(std::stod(text.substr(at + 12)));
        return out;
    };
    // The first interval, a trickle: far below 1 KB/s.
    ASSERT_NO_FATAL_FAILURE(packetAt(0, 4));
    ASSERT_NO_FATAL_FAILURE(packetAt(10, 4));
    ASSERT_EQ(rates().size(), 1u) << log.text();
    EXPECT_LT(rates()[0], 0.1);
    // Then two packets of 15030 bytes in a little over 10 s: about 2.9 KB/s.
    ASSERT_NO_FATAL_FAILURE(packetAt(5, 15000));
    ASSERT_NO_FATAL_FAILURE(packetAt(5, 15000));
    ASSERT_EQ(rates().size(), 2u) << log.text();
    EXPECT_NEAR(rates()[1], 2.0 * 15030 / 10 / 1024, 0.5);
    // The same again: nothing new.
    ASSERT_NO_FATAL_FAILURE(packetAt(5, 15000));
    ASSERT_NO_FATAL_FAILURE(packetAt(5, 15000));
    EXPECT_EQ(rates().size(), 2u) << log.text();
    // Four times as much: logged again, with the bytes of the read that ended the interval.
    ASSERT_NO_FATAL_FAILURE(packetAt(5, 60000));
    ASSERT_NO_FATAL_FAILURE(packetAt(5, 60000));
    ASSERT_EQ(rates().size(), 3u) << log.text();
    EXPECT_NEAR(rates()[2] / rates()[1], 4.0, 0.6);
    EXPECT_EQ(log.count(" KBps, current recvlen: "), 3);
}

TEST_F(ChannelTest, SilenceAndACloseBothLeadToAReconnectWithTheKey)
{
    open(0);
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(1, 2, 3, 4, 0, 0, 1)));
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(5, 6, 3, 4, 0, 0, 1)));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 2, 10s));
    EXPECT_EQ(net->readyCount(UCPacketCursor), 2);
    // Then nothing: after the heartbeat time-out the channel drops the connection and comes back;
    // the packets nobody took went back to the pool.
    ASSERT_TRUE(service.waitAuthenticated(0, 2, 10s));
    EXPECT_GE(net->connectCount(), 2);
    EXPECT_EQ(net->readyCount(UCPacketCursor), 0);
    EXPECT_EQ(net->freeCount(UCPacketCursor), net->poolSize());
    // A service that closes the connection is reconnected too.
    service.closeConnection(0);
    ASSERT_TRUE(service.waitAuthenticated(0, 3, 10s));
    EXPECT_EQ(service.keys(0), (std::vector<int32_t>{kKey, kKey, kKey}));
    EXPECT_GE(env.offsetResets.load(), 2); // the input channel marks the clock unsynchronised
}

// A channel stopped while its receive waits on a silent service (a stream that paused, or a service that stopped
// sending as the session ended) ends at once: the engine's stop, and a quit after it, does not wait for the
// receive's time-out.
TEST_F(ChannelTest, AStopEndsAReceiveWaitingOnASilentServiceAtOnce)
{
    // A receive time-out of ten seconds, so that a stop that waited for it shows.
    ::setenv("QV_TEST_TIMEOUT_SCALE", "10", 1);
    TestSettings::reload();
    for (const int type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "input channel" : "video channel");
        open(type);
        if (HasFatalFailure())
            return;
        // The service has said nothing since the key: a moment more, and the thread waits in its receive (a stop
        // that came before the receive began would be seen by the thread's loop without it).
        std::this_thread::sleep_for(100ms);
        const auto began = std::chrono::steady_clock::now();
        net->stop();
        net.reset();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 5s) << "the stop waited "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms for the receive's time-out";
    }
}

// A service that closes the connection costs only the packet being received: what was queued before is
// still there for the renderer after the channel has reconnected.
TEST_F(ChannelTest, PacketsQueuedBeforeTheServiceClosesAreStillServed)
{
    open(0);
    const auto first = bodyOf(10, 1);
    const auto second = bodyOf(20, 2);
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 1, 0.0, first)));
    ASSERT_TRUE(service.sendRaw(0, CloudStreamPeer::packetBytes(0, 0, 2, 0.0, second)));
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 2, kWait));
    service.closeConnection(0);
    ASSERT_TRUE(service.waitAuthenticated(0, 2, kWait));
    ASSERT_TRUE(eventually([&] { return net->isConnected(); }, kWait));
    EXPECT_EQ(drain(UCPacketCursor), (std::vector<std::vector<uint8_t>>{first, second}));
    EXPECT_EQ(net->freeCount(UCPacketCursor), net->poolSize());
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
    EXPECT_TRUE(service.waitAuthenticated(0, 1, 10s));
}

TEST_F(ChannelTest, ImeTextsAreCutAtACharacterBoundaryToFitTheMessage)
{
    open(1);
    ASSERT_TRUE(service.waitCount(1, UCMsgCooldown, 1, 5s));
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
        ASSERT_TRUE(service.waitCount(1, UCMsgImeString, ++n, 5s));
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

TEST_F(ChannelTest, AfterAServiceDisconnectMousePressesWaitForARelease)
{
    open(0);
    env.px.store(10);
    env.py.store(20);
    Vo_vusb_system device;
    device.setInputNetEngine(net.get());
    // Mouse report, then the pointer's source position 10, 20.
    const auto report = [](int buttons, int dx, int dy, int notches) {
        return std::vector<uint8_t>{static_cast<uint8_t>(buttons), static_cast<uint8_t>(dx), static_cast<uint8_t>(dy),
                                    static_cast<uint8_t>(notches), 10, 0, 20, 0};
    };
    const struct
    {
        const char *what;
        std::function<int()> call;
        int result;
        std::vector<std::vector<uint8_t>> reports;
    } steps[] = {
        {"left press", [&] { return device.mousePressed(0, 0, 0, 0); }, 1, {report(1, 0, 0, 0)}},
        {"service disconnect", [&] { device.clearMouseButtonFlag(); return 1; }, 1, {}},
        {"a press is ignored", [&] { return device.mousePressed(3, 0, 0, 1); }, 1, {}},
        {"motion still goes out", [&] { return device.mouseMoved(5, 0, 0); }, 1, {report(1, 5, 0, 0)}},
        {"the first release only re-enables", [&] { return device.mouseReleased(0, 0, 0, 1); }, 1, {}},
        {"left release", [&] { return device.mouseReleased(0, 0, 0, 0); }, 1, {report(0, 0, 0, 0)}},
        {"middle press", [&] { return device.mousePressed(0, -1, 120, 2); }, 1, {report(4, 0, -1, 1)}},
        {"button 8 is refused", [&] { return device.mousePressed(0, 0, 0, 8); }, 0, {}},
    };
    std::size_t seen = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(), step.result);
        const std::size_t want = seen + step.reports.size();
        ASSERT_TRUE(service.waitCount(0, UCMsgMouse, want, 10s));
        std::this_thread::sleep_for(20ms); // nothing more may arrive
        const auto got = service.messagesOfType(0, UCMsgMouse);
        ASSERT_EQ(got.size(), want);
        for (std::size_t i = 0; i < step.reports.size(); ++i)
            EXPECT_EQ(got[seen + i].body, step.reports[i]) << "report " << i;
        seen = want;
    }
    device.ClearInputs();
    ASSERT_TRUE(service.waitCount(0, UCMsgClearInputs, 1, 10s));
    EXPECT_TRUE(service.messagesOfType(0, UCMsgClearInputs)[0].body.empty());
    device.setInputNetEngine(nullptr);
}

TEST_F(ChannelTest, TypedTextNeverReachesTheLog)
{
    char dir[] = "/tmp/qv-streams-logXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    ::setenv("QV_HOME_OVERRIDE", dir, 1);
    resetLogPathForTesting();

    open(1);
    auto input = std::make_unique<UCNet>(UCNetConfig{"", 0, true}, env);
    ASSERT_TRUE(service.waitAuthenticated(0, 1, 10s));
    ASSERT_TRUE(eventually([&] { return input->isConnected(); }));
    Vo_vusb_system device;
    device.setInputNetEngine(input.get());

    const std::string secret = "geheim-\xe5\xaf\x86\xe7\xa0\x81-4711";
    ASSERT_TRUE(net->sendImeString(secret.c_str()));
    for (int key : {0x22, 0x12, 0x23})
        device.keyPressed(key);
    ASSERT_TRUE(service.waitCount(1, UCMsgImeString, 1, 10s));
    ASSERT_TRUE(service.waitCount(0, UCMsgKeyboard, 3, 10s));
    device.setInputNetEngine(nullptr);
    input.reset();
    net.reset();

    std::ifstream file(logFilePath());
    std::stringstream log;
    log << file.rdbuf();
    ::unsetenv("QV_HOME_OVERRIDE");
    resetLogPathForTesting();
    std::filesystem::remove_all(dir);

    EXPECT_NE(log.str().find("SEND----Ime string: " + std::to_string(secret.size()) + " bytes"), std::string::npos)
        << log.str();
    EXPECT_EQ(log.str().find("geheim"), std::string::npos);
    EXPECT_EQ(log.str().find("4711"), std::string::npos);
}
