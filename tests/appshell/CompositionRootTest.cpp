// The composition root: the services it makes are the ones every class method returns, they are wired
// to each other (a platform packet the bridge receives reaches the root's typed events), and they leave
// no dangling instance behind.
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Engine/Bridge/EngineApi.h"
#include "Shell/AppServices.h"
#include "vomessage.h"

namespace {

// The engine's direct entry points: nothing starts.
class IdleEngine final : public IEngineApi
{
public:
    int loadEngine() override { return -1; }
    int unloadEngine() override { return ++unloads, 0; }
    std::string engineToken() override { return {}; }
    int setSurface(UC::VideoSurface *) override { return 0; }
    int keyPressed(int) override { return 0; }
    int keyReleased(int) override { return 0; }
    int mouseMoved(int, int, int, int, int) override { return 0; }
    int mousePressed(int, int, int, int) override { return 0; }
    int mouseReleased(int, int, int, int) override { return 0; }
    int unloads = 0;
};

TEST(CompositionRoot, ClassMethodsReturnTheRootsServicesWiredToEachOther)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    QVUserManager *userSeen = nullptr;
    EngineEvents *eventsSeen = nullptr;
    {
        AppServices services(&engine);
        EXPECT_EQ(UserDefaultsStore::standard(), services.userDefaults);
        EXPECT_EQ(QVUserManager::share(), &services.user);
        EXPECT_EQ(EngineEvents::share(), &services.events);
        EXPECT_EQ(QVEngineManager::share(), &services.bridge);
        EXPECT_EQ(PlatformRequests::share(), &services.requests);
        EXPECT_EQ(PlatformPacketDispatcher::share(), &services.dispatcher);
        EXPECT_EQ(QVSpeedTest::share(), &services.speedTest);
        userSeen = &services.user;
        eventsSeen = &services.events;

        // Platform packet 1089 (the login/loading result: waiting in the queue, billing way 7, plate 4),
        // then 767 (the queue closed), as engine message 23: the dispatcher the root hooked into the bridge
        // writes the root's session state and posts to the root's events.
        QSignalSpy lineUpChanged(&services.user, &QVUserManager::lineUpChanged);
        QSignalSpy closed(&services.events, &EngineEvents::lineUpClose);
        const QByteArray loading = QByteArray::fromHex("4104" "0400" "00" "01" "07" "04");
        const QByteArray close = QByteArray::fromHex("ff02" "0200" "00" "00");
        services.bridge.dispatchMessage(UC::MsgRecvPlatformPacket, loading.constData(), int(loading.size()));
        services.bridge.dispatchMessage(UC::MsgRecvPlatformPacket, close.constData(), int(close.size()));
        EXPECT_TRUE(services.user.lineUp());
        EXPECT_EQ(services.user.blType(), 7u);
        EXPECT_EQ(services.user.hwConfig(), 4u);
        EXPECT_EQ(lineUpChanged.count(), 1);
        EXPECT_EQ(closed.count(), 0); // delivered on a later turn of the GUI thread
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(closed.count(), 1);
    }
    // Leaving stopped the engine, and no class method hands out a service that is gone.
    EXPECT_GE(engine.unloads, 1);
    EXPECT_NE(QVUserManager::share(), userSeen);
    EXPECT_NE(EngineEvents::share(), eventsSeen);
    UserDefaultsStore::setStandard(previousDefaults);
}

} // namespace
