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
    // A lost-link text expected by an earlier run (the flag is stored) must not swallow this run's first one.
    UserDefaults_save(true, EngineNames::kUserDefaultsKey_IgnoreErrorMessage);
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
    EXPECT_FALSE(UserDefaults_getValue(EngineNames::kUserDefaultsKey_IgnoreErrorMessage).isValid());
}

TEST_F(StartupTest, NoServerAtThePortMeansNoThreadAndNoCommands)
{
    RefusingPort refusing(true);
    ASSERT_NE(refusing.port(), 0);
    bridge->_startConnectSocket(QString::number(refusing.port()));
    EXPECT_FALSE(bridge->receiveThreadRunning());
    EXPECT_FALSE(bridge->client().isConnected());
}

QByteArray maskedHeader(quint32 id, quint32 total)
{
    QByteArray header(8, '\0');
    std::memcpy(header.data(), &id, 4);
    std::memcpy(header.data() + 4, &total, 4);
    UC::maskLocal(header.data(), 8);
    return header;
}

struct EndingCase
{
    const char *what;
    QByteArray bytes;       // what the engine sends after one good message
    bool engineCloses;      // the engine then closes its end
};

// Input that cannot be framed again ends the channel: the receive thread leaves, closes its end, and posts
// nothing for the broken frame. A good message before it is still delivered.
TEST(ChannelEnd, UnframableInputOrAClosedEngineEndsTheReceiveThreadCleanly)
{
    const QByteArray good = EnginePeer::frame(UC::MsgCursorPos, Body().i32(1).i32(2));
    const std::vector<EndingCase> cases = {
        {"engine closes between frames", {}, true},
        {"length beyond the channel limit", maskedHeader(6, 8 + UC::kMaxBody + 1), false},
        {"length below the header size", maskedHeader(6, 5), false},
        {"header cut short, then closed", maskedHeader(6, 20).left(5), true},
        {"body cut short, then closed", maskedHeader(6, 20) + QByteArray(4, 'x'), true},
    };
    for (const EndingCase &c : cases) {
        SCOPED_TRACE(c.what);
        EnginePeer peer;
        RecordingEngine engine;
        NoteRecorder notes;
        QVEngineManager::Services services;
        services.engine = &engine;
        services.statistics = [](quint64, quint64) {};
        QVEngineManager bridge(services);
        bridge._startConnectSocket(QString::number(peer.port()));
        ASSERT_EQ(peer.waitFrames(4).size(), 4u);
        peer.clearFrames();

        peer.sendRaw(good + c.bytes);
        if (c.engineCloses)
            peer.closeClient();
        ASSERT_TRUE(bridge.waitReceiveThreadEnded(20000));
        EXPECT_TRUE(peer.waitClientClosed(20s));
        EXPECT_FALSE(bridge.client().isConnected());
        ASSERT_TRUE(notes.waitFor(EngineNames::kNotificationName_CursorPos));
        pumpUntil([] { return false; }, 50); // anything else queued would arrive now
        EXPECT_EQ(notes.notes().size(), 1u);
        // Commands after the end are dropped without a word.
        bridge.vClienSendLogout();
        EXPECT_TRUE(peer.frames().empty());
    }
}

TEST_F(StartupTest, FramesArrivingInPiecesDecodeIntact)
{
    openChannel();
    QByteArray stream;
    for (int i = 0; i < 20; ++i)
        stream += EnginePeer::frame(UC::MsgGameSvcConnectState, Body().i32(i));
    // A masked body (under the whole-frame masking limit) and an unmasked long one, split mid-header and
    // mid-body.
    QByteArray longText(1000, 'q');
    stream += EnginePeer::frame(UC::MsgLineUpMessage, Body().str(longText));
    notes.clear();
    for (qsizetype at = 0; at < stream.size(); at += 7) {
        peer.sendRaw(stream.mid(at, 7));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(notes.waitFor(EngineNames::kNotificationName_LineUpMessage, 20000));
    const std::vector<Note> got = notes.notes();
    ASSERT_EQ(got.size(), 21u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[i].info.value(QStringLiteral("isSuccess")).toInt(), i);
    EXPECT_EQ(got[20].info.value(QStringLiteral("message")).toString(), QString::fromLatin1(longText));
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
    // Returns although the main thread serves none of them (a wait on it would hang here).
    EXPECT_TRUE(bridge->stopEngine());
    EXPECT_FALSE(bridge->receiveThreadRunning());
    EXPECT_TRUE(engine.calls().contains(QStringLiteral("unloadEngine")));
    bridge->unloadEngine(); // a second stop is harmless
}

TEST_F(StartupTest, NotificationsArriveOnTheMainThreadInArrivalOrder)
{
    openChannel();
    std::vector<std::pair<quint32, QByteArray>> messages;
    for (int i = 0; i < 100; ++i)
        messages.push_back({UC::MsgGameSvcConnectState, Body().i32(i)});
    const std::vector<Note> got = exchange(messages);
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].info.value(QStringLiteral("isSuccess")).toInt(), i);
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
