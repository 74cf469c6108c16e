// Start-up, receive loop and shut-down of the bridge against the scripted engine peer.
#include "BridgeTestSupport.h"

#include <QThread>

#include <chrono>

using namespace bridgetest;
using namespace std::chrono_literals;

namespace {

using StartupTest = BridgeFixture;

TEST_F(StartupTest, FailedEngineStartOpensNothing)
{
    engine.loadResult = -1;
    bridge->loadInitLibsOnce();
    EXPECT_EQ(engine.calls(), QStringList{QStringLiteral("loadEngine")});
    EXPECT_TRUE(scheduler.tasks.empty());
    EXPECT_FALSE(bridge->receiveThreadRunning());
    // Commands go nowhere and do not crash.
    bridge->vClienSendLogout();
    EXPECT_FALSE(peer.connected());
}

TEST_F(StartupTest, ChannelOpensAfterTheDelayWithTokenThenDeviceVersionHostAndInit)
{
    bridge->loadInitLibsOnce();
    ASSERT_EQ(scheduler.tasks.size(), 1u);
    EXPECT_DOUBLE_EQ(scheduler.tasks[0].seconds, 0.2);
    EXPECT_FALSE(peer.connected()); // nothing before the delay has passed

    scheduler.runAll();
    const std::vector<Frame> frames = peer.waitFrames(4);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(peer.token(), "test-token");
    EXPECT_EQ(frames[0].id, 25u);
    EXPECT_EQ(frames[0].body, hex("04"));
    EXPECT_EQ(frames[1].id, 31u);
    EXPECT_EQ(frames[1].body, hex("24000000"));
    EXPECT_EQ(frames[2].id, 34u);
    EXPECT_EQ(frames[2].body, hex("6700"));
    EXPECT_EQ(frames[3].id, 15u);
    EXPECT_TRUE(frames[3].body.isEmpty());
    EXPECT_TRUE(bridge->receiveThreadRunning());
}

TEST_F(StartupTest, NoServerAtThePortMeansNoThreadAndNoCommands)
{
    int port = 0;
    {
        EnginePeer gone; // a port that was just given up: nothing listens there any more
        port = gone.port();
    }
    bridge->_startConnectSocket(QString::number(port));
    EXPECT_FALSE(bridge->receiveThreadRunning());
    EXPECT_FALSE(bridge->client().isConnected());
}

TEST_F(StartupTest, EngineClosingTheChannelEndsTheReceiveThread)
{
    openChannel();
    ASSERT_TRUE(bridge->receiveThreadRunning());
    peer.closeClient();
    EXPECT_TRUE(bridge->waitReceiveThreadEnded(3000));
    EXPECT_FALSE(bridge->client().isConnected());
    // Later commands are dropped by the closed client.
    bridge->vClienSendLogout();
    EXPECT_TRUE(peer.frames().empty());
}

TEST_F(StartupTest, OversizeFrameEndsTheChannelInsteadOfDesynchronising)
{
    openChannel();
    QByteArray header(8, '\0');
    const quint32 id = 6, total = 8 + UC::kMaxBody + 1;
    std::memcpy(header.data(), &id, 4);
    std::memcpy(header.data() + 4, &total, 4);
    UC::maskLocal(header.data(), 8);
    peer.sendRaw(header);
    EXPECT_TRUE(bridge->waitReceiveThreadEnded(3000));
    EXPECT_TRUE(peer.waitClientClosed(3s));
}

TEST_F(StartupTest, EmptyFramesAndUnknownIdsAreConsumedSilently)
{
    openChannel();
    QByteArray zero(8, '\0'); // id 0, total length 0: a frame without content
    UC::maskLocal(zero.data(), 8);
    peer.sendRaw(zero);
    const std::vector<Note> got = exchange({{3, hex("01020304")}, {35, {}}, {40, hex("ff")}, {0xFFFFFFF0u, {}}});
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(bridge->receiveThreadRunning());
}

TEST_F(StartupTest, StopWithNotificationsStillQueuedNeverWaitsForTheMainThread)
{
    openChannel();
    // Many messages whose notifications sit in the main queue, undelivered: the main thread is busy here.
    for (int i = 0; i < 200; ++i)
        peer.send(UC::MsgCursorPos, Body().i32(i).i32(i));
    peer.send(UC::MsgGameSvcConnectState, Body().i32(7));
    QThread::msleep(50);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(bridge->stopEngine());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(bridge->receiveThreadRunning());
    EXPECT_TRUE(engine.calls().contains(QStringLiteral("unloadEngine")));
    bridge->unloadEngine(); // a second stop is harmless
}

TEST_F(StartupTest, NotificationsArriveOnTheMainThreadInArrivalOrder)
{
    openChannel();
    std::vector<std::pair<quint32, QByteArray>> messages;
    for (int i = 0; i < 100; ++i)
        messages.push_back({UC::MsgCursorPos, Body().i32(i).i32(-i)});
    const std::vector<Note> got = exchange(messages);
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].info.value(QStringLiteral("cursorX")).toInt(), i);
        EXPECT_TRUE(got[i].onMainThread);
    }
}

TEST_F(StartupTest, PlatformPacketsAndSpeedTestResultsGoToTheirHandlersWithTheirBytes)
{
    std::mutex lock;
    QByteArray platform, speed;
    bool platformOnReceiveThread = false;
    bridge->setPlatformPacketHandler([&](const char *body, int length) {
        std::lock_guard guard(lock);
        platform = QByteArray(body, length);
        platformOnReceiveThread = !dispatch_isMain();
    });
    bridge->setTestNetQualityHandler([&](const char *body, int length) {
        std::lock_guard guard(lock);
        speed = QByteArray(body, length);
    });
    openChannel();
    exchange({{UC::MsgRecvPlatformPacket, hex("fe020100" "00")}, {UC::MsgTestNetQualityResult, hex("07000000" "3100" "3200")}});
    std::lock_guard guard(lock);
    EXPECT_EQ(platform, hex("fe02010000"));
    EXPECT_TRUE(platformOnReceiveThread);
    EXPECT_EQ(speed, hex("070000003100" "3200"));
}

TEST(SharedInstance, ShareReturnsOneInstanceFromManyThreads)
{
    std::vector<QVEngineManager *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = QVEngineManager::share(); });
    for (auto &t : threads)
        t.join();
    for (QVEngineManager *p : seen)
        EXPECT_EQ(p, QVEngineManager::share());
}

} // namespace
