// The bridge against the real engine running in this process: start-up through to the first engine
// message, a refused second start, and the engine's end of the channel closing.
#include "BridgeTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "ucengine.h"

using namespace bridgetest;
using namespace std::chrono_literals;

namespace {

// A loopback port nothing listens on: the engine's platform link is refused there at once.
int refusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class RealEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(refusedPort()).c_str(), 1);
    }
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

TEST_F(RealEngineTest, StartUpReachesTheEngineWhichReportsTheUnreachablePlatform)
{
    QVEngineManager &b = make();
    b.loadInitLibsOnce();
    // The engine only opens the platform link once the start-up commands came in, in order, with the token.
    ASSERT_TRUE(notes.waitFor(EngineNames::kNotificationName_CannotConnectServer, 10000));
    const std::vector<Note> got = notes.notes();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().info.value(QStringLiteral("message")).toString(), QStringLiteral("无法连接到服务器!"));
    EXPECT_TRUE(got.back().onMainThread);
    EXPECT_TRUE(b.receiveThreadRunning());

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(b.stopEngine());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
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
    ASSERT_TRUE(pumpUntil([&] { return b.receiveThreadRunning(); }, 5000));
    ASSERT_EQ(::unloadEngine(), 0); // the engine goes away underneath the bridge
    EXPECT_TRUE(b.waitReceiveThreadEnded(3000));
    b.vClienSendLogout(); // dropped without a word
    EXPECT_FALSE(b.client().isConnected());
}

} // namespace
