// The bridge against the real engine running in this process: start-up through to the first engine
// message, a refused second start, and the engine's end of the channel closing.
#include "BridgeTestSupport.h"

#include <string>

#include "ucengine.h"

using namespace bridgetest;

namespace {

class RealEngineTest : public ::testing::Test
{
protected:
    // The engine reads its test settings once per process: one refusing port serves every test here.
    static void SetUpTestSuite()
    {
        s_platform = new RefusingPort(false);
        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(s_platform->port()).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_platform;
        s_platform = nullptr;
    }
    static RefusingPort *s_platform;

    void TearDown() override
    {
        bridge.reset();
        ::unloadEngine();
        QCoreApplication::processEvents();
    }

    QVEngineManager &make(QVEngineManager::Services s = {})
    {
        s.statistics = [](quint64, quint64) {};
        bridge = std::make_unique<QVEngineManager>(s);
        return *bridge;
    }

    NoteRecorder notes;
    std::unique_ptr<QVEngineManager> bridge;
};

RefusingPort *RealEngineTest::s_platform = nullptr;

TEST_F(RealEngineTest, StartUpReachesTheEngineWhichReportsTheUnreachablePlatform)
{
    QVEngineManager &b = make();
    b.loadInitLibsOnce();
    // The engine only opens the platform link once the start-up commands came in, in order, with the token.
    ASSERT_TRUE(notes.waitFor(EngineNames::kNotificationName_CannotConnectServer, 30000));
    const std::vector<Note> got = notes.notes();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().info.value(QStringLiteral("message")).toString(), QStringLiteral("无法连接到服务器!"));
    EXPECT_TRUE(got.back().onMainThread);
    EXPECT_TRUE(b.receiveThreadRunning());

    EXPECT_TRUE(b.stopEngine());
    EXPECT_FALSE(b.receiveThreadRunning());
}

TEST_F(RealEngineTest, SecondStartFindsTheEngineRunningAndOpensNothing)
{
    ASSERT_GT(::loadEngine(), 0); // someone else started it
    ManualScheduler scheduler;
    QVEngineManager::Services s;
    s.runLater = scheduler.hook();
    QVEngineManager &b = make(s);
    b.loadInitLibsOnce();
    EXPECT_TRUE(scheduler.tasks.empty());
    EXPECT_FALSE(b.receiveThreadRunning());
}

TEST_F(RealEngineTest, EngineStoppingClosesTheChannelAndEndsTheReceiveThread)
{
    QVEngineManager &b = make();
    b.loadInitLibsOnce();
    ASSERT_TRUE(pumpUntil([&] { return b.receiveThreadRunning(); }, 20000));
    ASSERT_EQ(::unloadEngine(), 0); // the engine goes away underneath the bridge
    EXPECT_TRUE(b.waitReceiveThreadEnded(20000));
    b.vClienSendLogout(); // dropped without a word
    EXPECT_FALSE(b.client().isConnected());
}

} // namespace
