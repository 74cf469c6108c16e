// The session's tools end to end on a private X server: the real engine and bridge in this process against
// the local test cloud, the session window with its tools attached. A picture setting chosen on the toolbar
// reaches the cloud computer as the engine's setting message, a reminder pushed by the test platform shows
// its banner, a reminder's answer moves the platform's session to pay by time, and a hang-up request is announced
// once the platform has answered it.

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "Manager/QVUserManager.h"
#include "ScreenView/PCSet/QVPCSetConfig.h"
#include "ScreenView/QVTimePlaneView.h"
#include "ScreenView/SessionHooks.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "Platform/UserDefaultsStore.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "platformpeer.h"
#include "support/cloud_road.h"
#include "support/engine_notes.h"
#include "support/private_xvfb.h"
#include "support/qtloop.h"
#include "testcloud.h"

using namespace std::chrono_literals;
using qvtest::pumpFor;
using qvtest::pumpUntil;
namespace N = EngineNames;

namespace {

bool g_haveX = false;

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
        ASSERT_TRUE(road.start(qvtest::quietCloud(640, 360, 15), scheduler));
        // The tools send through this bridge.
        QVPCSetConfig::setCommands(road.bridge.get(), road.requests.get());
        sessionHooks().platform = road.requests.get();
        ASSERT_TRUE(road.load());
        ASSERT_TRUE(road.logIn());
        user.setHwConfig(2);
        user.setBlType(2);
        ASSERT_TRUE(seen.wait(N::kNotificationName_UserUid));
    }

    void TearDown() override
    {
        window.reset();
        road.stop();
        QVPCSetConfig::setCommands(nullptr, nullptr);
        sessionHooks() = SessionHooks();
        QCoreApplication::processEvents();
        QVUserManager::install(nullptr);
        UserDefaultsStore::setStandard(nullptr);
    }

    // Into a session asked for on this billing way (as the main window asks: the way kept for the session,
    // then the request).
    void openSession(int32_t billingWay = 2)
    {
        user.setBlType(quint64(billingWay));
        road.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(billingWay, 2);
        ASSERT_TRUE(seen.wait(N::kNotificationName_LineUpSuccess));
        road.requests->vClienSettingConfirmConnection();
        ASSERT_TRUE(pumpUntil([&] { return seen.count(N::kNotificationName_LineUpMessage) > 0; }, 30000));
        UserDefaults_save(QStringLiteral("startConnect"), QStringLiteral("connectType"));
        QVScreenSessionServices services;
        services.commands = road.bridge.get();
        services.input = road.bridge.get();
        services.platform = road.requests.get();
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
    qvtest::EngineNotes seen{{N::kNotificationName_HwConfig, N::kNotificationName_ReceiveUserInfoUpdate, N::kNotificationName_UserUid,
               N::kNotificationName_LineUpSuccess, N::kNotificationName_LineUpMessage, N::kNotificationName_ConnectSuccess,
               N::kNotificationName_SetTimePlaneSuccess, QVTimePlaneView::kTimePlaneNotification}, 30000};
    qvtest::CloudRoad road{user};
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
                for (const auto &message : road.cloud->stream().messagesOfType(channel, 8))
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
        ASSERT_TRUE(road.cloud->platform().send(peer::Link::Frontend, 738, body));
        ASSERT_TRUE(pumpUntil([&] { return tools->reminders().endTimeView() != nullptr; }, 20000));
        EXPECT_EQ(tools->reminders().endTimeView()->detailText(), SessionReminders::kPointsText);
        EXPECT_TRUE(tools->reminders().endTimeView()->isVisible());
        std::vector<uint8_t> free{30, 0, 0, 0, 5, 0, 0, 0};
        ASSERT_TRUE(road.cloud->platform().send(peer::Link::Frontend, 739, free));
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
        const auto request = road.cloud->platform().waitFor(peer::Link::Frontend, 747, 20s);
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

// A reminder answered on a session the platform runs on a package: the platform moves the running session to
// pay by time (740) once per answer, and the way the client keeps for the session is the platform's, which the
// main window's billing switch and a return to the cloud computer go by. "充值" (points running out, 738)
// leaves the session and opens the recharge page; "自动切换" (free time running out, 739) stays in it. Either
// way the banner goes with the answer.
struct ReminderAnswerCase
{
    const char *name;
    uint16_t packet;
    std::vector<uint8_t> body;
    QString confirm;
    bool leaves; // back to the main window, the recharge page after it
};

void PrintTo(const ReminderAnswerCase &c, std::ostream *os) { *os << c.name; }

class ReminderAnswerCloudTest : public ToolsCloudTest, public ::testing::WithParamInterface<ReminderAnswerCase>
{
};

TEST_P(ReminderAnswerCloudTest, TheAnswerMovesThePlatformsSessionToPayByTimeOnceAndTheClientKeepsThatWay)
{
    const ReminderAnswerCase &c = GetParam();
    QList<QUrl> opened;
    CommonTool::setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    const auto restore = qScopeGuard([] { CommonTool::setUrlOpener({}); });
    constexpr int32_t kPackageWay = 1;
    constexpr int32_t kPayByTime = 2;
    openSession(kPackageWay);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(road.cloud->sessions().size(), 1u);
    ASSERT_EQ(road.cloud->sessions().back().billingWay, kPackageWay);

    ASSERT_TRUE(road.cloud->platform().send(peer::Link::Frontend, c.packet, c.body));
    QPointer<EndTimeView> banner;
    ASSERT_TRUE(pumpUntil([&] {
        banner = tools->reminders().endTimeView();
        return banner && banner->isVisible();
    }, 20000)) << "no reminder for " << c.packet;
    ASSERT_EQ(banner->confirmButton()->text(), c.confirm);
    EXPECT_EQ(road.cloud->requestCount(740), 0) << "the way changed before the user answered";

    QTest::mouseClick(banner->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(road.cloud->waitForRequest(740, 20s)) << "the platform never heard the change of billing way";
    ASSERT_TRUE(pumpUntil([&] { return road.cloud->sessions().back().billingWay == kPayByTime; }, 10000))
        << "the platform's session is still on way " << road.cloud->sessions().back().billingWay;
    EXPECT_EQ(user.blType(), quint64(kPayByTime)) << "the client keeps a way the platform no longer has";
    EXPECT_TRUE(!banner || banner->isHidden()) << "the banner stayed after its answer";
    if (c.leaves) {
        ASSERT_TRUE(pumpUntil([&] { return handOvers == QStringList{QStringLiteral("WindowController")} && opened.size() == 1; },
                              10000))
            << "the session was not left for the main window with the recharge page (" << handOvers.size() << " hand-overs, "
            << opened.size() << " pages)";
        EXPECT_TRUE(opened.first().toString().contains(QStringLiteral("userLogin.php")));
    }
    // Settled: one change per answer, and the session stays unless the answer leaves it.
    pumpFor(1000);
    EXPECT_EQ(road.cloud->requestCount(740), 1);
    EXPECT_EQ(road.cloud->sessions().back().billingWay, kPayByTime);
    if (!c.leaves) {
        EXPECT_TRUE(handOvers.isEmpty()) << "the session was left";
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(QVScreenViewController::share(), window->controller());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReminderAnswerCloudTest,
    ::testing::Values(ReminderAnswerCase{"PointsRunningOutRecharge", 738, {20, 0, 0, 0, 2}, QStringLiteral("充值"), true},
                      ReminderAnswerCase{"FreeTimeRunningOutSwitch", 739, {30, 0, 0, 0, 5, 0, 0, 0}, QStringLiteral("自动切换"), false}),
    [](const auto &info) { return std::string(info.param.name); });

int main(int argc, char **argv)
{
    g_haveX = qvtest::usePrivateXvfb(qvtest::listingOnly(argc, argv));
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
