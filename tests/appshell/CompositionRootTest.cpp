// The composition root: the services it makes are the ones every class method returns, they are wired
// to each other (a platform packet the bridge receives reaches the root's typed events), and they leave
// no dangling instance behind.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

#include "Engine/Bridge/EngineApi.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/SessionTools/QVIdleTimeTool.h"
#include "ScreenView/SessionInputCapture.h"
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

// A platform notice (packet 1488) and a "[[s]]" text message from the bridge land in the signed-in account's
// notice store through the services the root wired.
TEST(CompositionRoot, PlatformNoticesReachTheAccountsNoticeStore)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    {
        AppServices services(&engine);
        QVUser record;
        record.account = QStringLiteral("tester");
        services.user.setUser(record);
        QVNoticeStore::removeAll();
        // id 1488, then: marker, id, title, type, text, sender, reward mode, reward count, extra text.
        QByteArray packet = QByteArray::fromHex("d005" "0000");
        packet += QByteArray("-", 2);
        packet += QByteArray::fromHex("1f000000");
        packet += QByteArray("标题", int(qstrlen("标题")) + 1);
        packet += QByteArray::fromHex("ff");
        packet += QByteArray("正文", int(qstrlen("正文")) + 1);
        packet += QByteArray("系统", int(qstrlen("系统")) + 1);
        packet += QByteArray::fromHex("02" "32000000");
        packet += QByteArray("附加", int(qstrlen("附加")) + 1);
        const int body = int(packet.size()) - 4;
        packet[2] = char(body & 0xFF);
        packet[3] = char((body >> 8) & 0xFF);
        services.bridge.dispatchMessage(UC::MsgRecvPlatformPacket, packet.constData(), int(packet.size()));
        for (int i = 0; i < 50 && QVNoticeStore::getDatasource().isEmpty(); ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        const QVNoticeModel::List notices = QVNoticeStore::getDatasource();
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices.first()->account, QStringLiteral("tester"));
        QVNoticeStore::removeAll();
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// Every input the session sends the cloud computer goes through the root's bridge, which restarts the
// session's idle count: relative motion that comes with no Qt event at all (the pointer pinned at a screen
// edge), a release the session makes itself, and a key.
TEST(CompositionRoot, EveryInputSentRestartsTheSessionsIdleCount)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    {
        AppServices services(&engine);
        services.user.setHwConfig(5); // the free configuration, paid by time: idle timing runs
        services.user.setBlType(2);
        QVIdleTimeTool &idle = QVIdleTimeTool::sharedInstance();
        idle.startInComputerTimer();
        ASSERT_TRUE(idle.inRunning());

        QWidget view;
        view.resize(192, 108);
        SessionInputCapture capture(&view, &services.bridge);
        capture.start();
        capture.setMouseMode(true);
        const struct
        {
            const char *what;
            std::function<void()> send;
        } inputs[] = {
            {"relative motion", [&capture] { capture.rawMotion(6, -2); }},
            {"a button release", [&capture] { capture.releaseMouse(); }},
            {"a key", [&services] { services.bridge.vClienKeyPressedWithKeycode(0x1E); }},
        };
        for (const auto &input : inputs) {
            ASSERT_TRUE(QTest::qWaitFor([&idle] { return idle.inInterval() >= 1; }, 5000)) << "the idle count stands still";
            input.send();
            EXPECT_EQ(idle.inInterval(), 0) << input.what << " did not restart the idle count";
        }
        capture.stop();
        idle.stopInComputerTimer();
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

} // namespace
