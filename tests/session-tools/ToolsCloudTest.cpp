// The session's tools end to end on a private X server: the real engine and bridge in this process against
// the local test cloud, the session window with its tools attached. A picture setting chosen on the toolbar
// reaches the cloud computer as the engine's setting message, a reminder pushed by the test platform shows
// its banner, and a hang-up request is announced once the platform has answered it.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "Moudule/SessionTools/QVPCSetConfig.h"
#include "Moudule/SessionTools/QVTimePlaneView.h"
#include "Moudule/SessionTools/SessionHooks.h"
#include "Moudule/SessionTools/SessionToolsHost.h"
#include "Platform/UserDefaultsStore.h"
#include "ScreenView/QVScreenViewController.h"
#include "ScreenView/QVScreenWindow.h"
#include "misc.h"
#include "platformpeer.h"
#include "support/private_xvfb.h"
#include "support/qtloop.h"
#include "testcloud.h"
#include "ucengine.h"

using namespace std::chrono_literals;
using qvtest::pumpFor;
using qvtest::pumpUntil;
namespace N = EngineNames;

namespace {

bool g_haveX = false;

class Seen
{
public:
    explicit Seen(const QStringList &names)
    {
        for (const QString &name : names)
            Notification_register(name, static_cast<const void *>(this),
                                  [this, name](const QVariantMap &info) { m_notes.append({name, info}); });
    }
    ~Seen() { Notification_removeAll(static_cast<const void *>(this)); }
    int count(const QString &name) const
    {
        int n = 0;
        for (const auto &note : m_notes)
            n += note.first == name;
        return n;
    }
    QVariantMap last(const QString &name) const
    {
        for (auto it = m_notes.crbegin(); it != m_notes.crend(); ++it)
            if (it->first == name)
                return it->second;
        return {};
    }
    bool wait(const QString &name, int nth = 1) { return pumpUntil([&] { return count(name) >= nth; }, 30000); }

private:
    QList<QPair<QString, QVariantMap>> m_notes;
};

class ToolsCloudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_haveX)
            GTEST_SKIP() << "no X server for the session window";
        ASSERT_TRUE(dir.isValid());
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(dir.path() + QStringLiteral("/UserDefaults.plist")));
        // The guide tour counts as seen, so that no guide page lies over the toolbar.
        UserDefaults_save(true, QStringLiteral("kUserDefaultsKey_HelpGuide"));
        QVUserManager::install(&user);
        cloudsim::TestCloudConfig cfg;
        cfg.queueStep = 50ms;
        cfg.videoWidth = 640;
        cfg.videoHeight = 360;
        cfg.fps = 15;
        cfg.audio = false;
        cfg.heartbeat = 0ms;
        cloud = std::make_unique<cloudsim::TestCloud>(cfg);
        ASSERT_TRUE(cloud->start()) << cloud->error();
        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(cloud->platformPort()).c_str(), 1);
        UC::TestSettings::reload();
        QVEngineManager::Services s;
        s.statistics = [](quint64, quint64) {};
        s.user = &user;
        bridge = std::make_unique<QVEngineManager>(s);
        requests = std::make_unique<PlatformRequests>(*bridge, user);
        PlatformPacketDispatcher::Deps deps;
        deps.requests = requests.get();
        deps.scheduler = &scheduler;
        deps.user = &user;
        dispatcher = std::make_unique<PlatformPacketDispatcher>(std::move(deps));
        dispatcher->install(*bridge);
        // The tools send through this bridge.
        QVPCSetConfig::setCommands(bridge.get(), requests.get());
        sessionHooks().platform = requests.get();
        bridge->loadInitLibsOnce();
        ASSERT_TRUE(seen.wait(N::kNotificationName_HwConfig)) << "the initial data never arrived";
        bridge->vClienSendLoginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"));
        ASSERT_TRUE(seen.wait(N::kNotificationName_ReceiveUserInfoUpdate));
        user.setLogin(true);
        user.setHwConfig(2);
        user.setBlType(2);
        ASSERT_TRUE(seen.wait(N::kNotificationName_UserUid));
    }

    void TearDown() override
    {
        window.reset();
        if (bridge)
            bridge->stopEngine();
        bridge.reset();
        ::unloadEngine();
        dispatcher.reset();
        requests.reset();
        if (cloud)
            cloud->stop();
        QVPCSetConfig::setCommands(nullptr, nullptr);
        sessionHooks() = SessionHooks();
        ::unsetenv("QV_TEST_PLATFORM_HOST");
        ::unsetenv("QV_TEST_PLATFORM_PORT");
        UC::TestSettings::reload();
        QCoreApplication::processEvents();
        QVUserManager::install(nullptr);
        UserDefaultsStore::setStandard(nullptr);
    }

    void openSession()
    {
        requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 2);
        ASSERT_TRUE(seen.wait(N::kNotificationName_LineUpSuccess));
        requests->vClienSettingConfirmConnection();
        ASSERT_TRUE(pumpUntil([&] { return seen.count(N::kNotificationName_LineUpMessage) > 0; }, 30000));
        UserDefaults_save(QStringLiteral("startConnect"), QStringLiteral("connectType"));
        QVScreenSessionServices services;
        services.commands = bridge.get();
        services.input = bridge.get();
        services.platform = requests.get();
        services.user = &user;
        services.handOver = [this](const QString &identifier) { handOvers.append(identifier); };
        services.showLoginMessage = [](const QString &) {};
        services.logOut = [] {};
        services.statistics = [](quint64) {};
        services.captureInput = false;
        window = QVScreenWindow::create(services);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window(), 10000));
        ASSERT_TRUE(seen.wait(N::kNotificationName_ConnectSuccess));
        tools = window->overlayHost()->findChild<SessionToolsHost *>();
        ASSERT_NE(tools, nullptr) << "the tools are attached to the session window";
    }

    QTemporaryDir dir;
    QVUserManager user;
    MainQueueScheduler scheduler;
    Seen seen{{N::kNotificationName_HwConfig, N::kNotificationName_ReceiveUserInfoUpdate, N::kNotificationName_UserUid,
               N::kNotificationName_LineUpSuccess, N::kNotificationName_LineUpMessage, N::kNotificationName_ConnectSuccess,
               N::kNotificationName_SetTimePlaneSuccess, QVTimePlaneView::kTimePlaneNotification}};
    std::unique_ptr<cloudsim::TestCloud> cloud;
    std::unique_ptr<QVEngineManager> bridge;
    std::unique_ptr<PlatformRequests> requests;
    std::unique_ptr<PlatformPacketDispatcher> dispatcher;
    std::unique_ptr<QVScreenWindow> window;
    SessionToolsHost *tools = nullptr;
    QStringList handOvers;
};

} // namespace

TEST_F(ToolsCloudTest, SettingsReminderAndHangUpThroughTheTestCloud)
{
    openSession();
    ASSERT_FALSE(HasFatalFailure());
    QVScreenHelpView *toolbar = tools->screenHelpView();
    ASSERT_TRUE(pumpUntil([&] { return toolbar->isVisible(); }, 10000)) << "the toolbar shows once connected";

    {
        SCOPED_TRACE("a frame-rate change reaches the cloud computer as the engine's setting message (8)");
        auto fpsMessages = [&] {
            std::vector<int32_t> values;
            for (int channel : {0, 1})
                for (const auto &message : cloud->stream().messagesOfType(channel, 8))
                    values.push_back(message.int32());
            return values;
        };
        QTest::mouseClick(toolbar->fpsButton(1), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] {
            const auto values = fpsMessages();
            return !values.empty() && values.back() == 1;
        }, 20000));
        QTest::mouseClick(toolbar->fpsButton(3), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] {
            const auto values = fpsMessages();
            return !values.empty() && values.back() == 3;
        }, 20000));
    }
    {
        SCOPED_TRACE("a points reminder pushed by the platform (738) shows its banner");
        std::vector<uint8_t> body{20, 0, 0, 0, 2}; // balance 20, configuration 2
        ASSERT_TRUE(cloud->platform().send(peer::Link::Frontend, 738, body));
        ASSERT_TRUE(pumpUntil([&] { return tools->reminders().endTimeView() != nullptr; }, 20000));
        EXPECT_EQ(tools->reminders().endTimeView()->detailText(), SessionReminders::kPointsText);
        EXPECT_TRUE(tools->reminders().endTimeView()->isVisible());
        std::vector<uint8_t> free{30, 0, 0, 0, 5, 0, 0, 0};
        ASSERT_TRUE(cloud->platform().send(peer::Link::Frontend, 739, free));
        ASSERT_TRUE(pumpUntil([&] {
            return tools->reminders().endTimeView() && tools->reminders().endTimeView()->detailText() == SessionReminders::kFreeText;
        }, 20000));
    }
    {
        SCOPED_TRACE("a hang-up request is announced once the platform answered it (747 -> 748)");
        tools->TimePlaneDelegate(toolbar);
        QVTimePlaneView *panel = tools->timePlaneView();
        ASSERT_NE(panel, nullptr);
        panel->hourField()->setText(QStringLiteral("1"));
        panel->minuteField()->setText(QStringLiteral("30"));
        QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
        const auto request = cloud->platform().waitFor(peer::Link::Frontend, 747, 20s);
        ASSERT_TRUE(request.has_value());
        ASSERT_GE(request->body.size(), 4u);
        const uint32_t ms = uint32_t(request->body[0]) | uint32_t(request->body[1]) << 8 |
                            uint32_t(request->body[2]) << 16 | uint32_t(request->body[3]) << 24;
        EXPECT_EQ(ms, 5400000u);
        ASSERT_TRUE(seen.wait(N::kNotificationName_SetTimePlaneSuccess));
        ASSERT_TRUE(seen.wait(QVTimePlaneView::kTimePlaneNotification));
        EXPECT_EQ(seen.last(QVTimePlaneView::kTimePlaneNotification),
                  (QVariantMap{{QStringLiteral("hour"), QStringLiteral("1")}, {QStringLiteral("minute"), QStringLiteral("30")}}));
    }
}

int main(int argc, char **argv)
{
    if (qvtest::listingOnly(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (qvtest::startPrivateXvfb()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        g_haveX = true;
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    qvtest::stopPrivateXvfb();
    return result;
}
