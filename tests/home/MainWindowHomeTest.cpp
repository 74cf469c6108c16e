// The home and queue panels in the real main window: registered like the application does, built by the
// window in its left column, driven through the bridge's events, the requests recorded.
#include <QPushButton>

#include <gtest/gtest.h>

#include "Controls/QVButton.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Engine/Events/EngineEvents.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/QVLineupActivityView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/HomePages.h"
#include "ScreenView/SessionHooks.h"
#include "UI/ClipCheck.h"
#include "mainwindow/MainWindowSupport.h"
#include "support/FakeEngineEvents.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"

namespace {

QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) +
           (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

class HomeInMainWindow : public mainwindowtest::MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        EngineEvents::install(&engineEvents);
        // The type names must match the hw_config_typename texts in hometestRoom(), since the name
        // is the only value the two share. The ids differ: the free type is typeId 5 here but
        // config_id 1 in the room.
        QVHwConfigModel::saveHwConfigData({QVariantMap{{"typeId", 5}, {"typeName", "免费"}, {"guestFee", 0}},
                                           QVariantMap{{"typeId", 2}, {"typeName", "标准"}, {"guestFee", 30}}});
        UserDefaults_save(QVariantList{hometestRoom()}, QStringLiteral("kUserDefaultsKey_TestSpeedData"));
        // The same id as the mMid of the only stored room, so that room is the chosen one.
        selection.setRoomId("11");
        registerHomePages();
        // The factory captures this fixture and hands out pointers to its members, so it must not
        // outlive the test; TearDown replaces it with an empty one.
        QVConnectController::setDefaultDeps([this] {
            QVConnectController::Deps d;
            d.flow.commands = &commands;
            d.flow.requests = &commands;
            d.flow.clock = &clock;
            d.flow.speedTestRunning = [] { return false; };
            d.home.table.speedTestRunning = [] { return false; };
            d.home.table.startSpeedTest = [] {};
            // Answers at once, within the call and with an empty result, so no test has to wait
            // for offers.
            d.home.loadOffers = [](QObject *, auto done) { done({}); };
            d.handOver = [this](const QString &type) { handOvers << type; };
            return d;
        });
        CloudTerms::setAccepted(true, false);
    }
    // The base teardown runs first, with the events and the factory still installed. Both are
    // cleared afterwards because they point into this fixture, which is destroyed next.
    void TearDown() override
    {
        MainWindowTest::TearDown();
        QVConnectController::setDefaultDeps({});
        EngineEvents::install(nullptr);
    }
    // The configuration list is JSON held as a string inside the map, the same shape storedRoom()
    // produces.
    static QVariantMap hometestRoom()
    {
        return {{"mMid", "11"}, {"mIdcState", 1}, {"mPing", "20"},
                {"mIDC_config", "{\"idc_config\":[{\"hw_config_typename\":\"免费\",\"config_id\":1},"
                                "{\"hw_config_typename\":\"标准\",\"config_id\":2}]}"}};
    }

    // Declared before the fake, which takes its address: members are built in this order and
    // destroyed in reverse.
    EngineEvents engineEvents;
    FakeEngineEvents fake{&engineEvents};
    RecordingSessionCommands commands;
    QStringList handOvers;
};

} // namespace

TEST_F(HomeInMainWindow, ConnectQueueAndHandOverInTheWindow)
{
    signIn(0, QStringLiteral("1"));
    // A copy is edited and written back through setUser, before the window is started.
    QVUser record = *user.user();
    record.userName = QStringLiteral("tester");
    record.coin = QStringLiteral("30");
    record.coupon = QStringLiteral("1200");
    record.integral = QStringLiteral("35");
    user.setUser(record);
    ViewController &window = start();
    window.resize(1140, 640);
    window.show();
    auto *home = qobject_cast<HomeViewController *>(window.page(QString::fromLatin1(MainPages::kHome)));
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(shown(QString::fromLatin1(MainPages::kHome)));
    EXPECT_EQ(home->hwConfigView()->rows().size(), 2);
    EXPECT_TRUE(Design::findClippedText(home).isEmpty());
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("home-mainwindow")).isEmpty());

    // Free configuration by time: the confirmation over the window, then the request.
    ASSERT_TRUE(qvtest::ui::click(home->hwConfigView()->rowWidget(0)));
    home->startConnect();
    QVConnectController *controller = QVConnectController::forHost(window);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(controller->popAlertView() && controller->popAlertView()->isVisible());
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    // An assertion, not an expectation, because the next line indexes the first recorded call and
    // must not run on an empty list.
    ASSERT_EQ(commands.methods(), QStringList{"vClienSendManualTestSpeedResultToConnectServeWithBillingWay"});
    // The 5 is the typeId saved in SetUp for the free configuration, not its config_id 1, and 11
    // is the room's mMid as a number.
    EXPECT_EQ(commands.calls[0].args, (QVariantList{2, 5, 11})) << "the chosen room, the marked row";

    // Third place and two minutes: both numbers come back in the queue text checked below, and the
    // event alone moves the window from the home page to the queue.
    fake.lineUpTime(3, 2);
    EXPECT_TRUE(shown(QString::fromLatin1(MainPages::kQueue)));
    EXPECT_FALSE(shown(QString::fromLatin1(MainPages::kHome)));
    EXPECT_EQ(controller->queuePage()->showText(), "排在第3名，等待2分钟");
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("home-mainwindow-queue")).isEmpty());

    fake.lineUpSuccess(10); // auto-enter is on for a new window
    EXPECT_EQ(commands.methods().last(), "vClienSettingConfirmConnection");
    fake.lineUpMessage(QString());
    // Comparing the whole list also fails on a second hand-over, not just on a missing one.
    EXPECT_EQ(handOvers, QStringList{"startConnect"});
}

// The free session's idle-time log-off away from the session goes through the window's connect flow: the
// same pending state, buttons and confirmation as a log-off the user chose, and nothing without a window.
TEST_F(HomeInMainWindow, IdleLogOffAwayFromTheSessionRunsTheConnectFlowsLogOff)
{
    signIn(0, QStringLiteral("0"));
    // Puts the user in a running session of the free type (typeId 5) before the window starts, so
    // there is something to log off from.
    user.setReconnect(true);
    user.setBlType(2);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    ViewController &window = start();
    auto *home = qobject_cast<HomeViewController *>(window.page(QString::fromLatin1(MainPages::kHome)));
    ASSERT_NE(home, nullptr);
    QVConnectController *controller = QVConnectController::forHost(window);
    ASSERT_NE(controller, nullptr);
    home->reloadView();

    // Cleared so that a replacement set earlier cannot answer the calls below.
    sessionHooks().downConnect = {}; // the application's own hook
    // A counter rather than a flag, so that a callback run twice would show. It must stay 0 while
    // the log-off is pending and reach 1 on confirmation.
    int stopsHeard = 0;
    sessionHooks().downConnectNow([&stopsHeard] { ++stopsHeard; });
    EXPECT_EQ(commands.methods(), QStringList{"vClienCmdServiceStop"});
    EXPECT_EQ(controller->flow()->logOffState(), LogOffState::Pending);
    EXPECT_FALSE(home->downConnectButton()->isEnabled());
    sessionHooks().downConnectNow(); // still pending: not sent twice
    EXPECT_EQ(commands.methods().size(), 1);
    EXPECT_EQ(stopsHeard, 0) << "the log-off was taken as done before the platform confirmed it";

    // The confirmation ends the pending state: the waiting callback runs once, the reconnect mark
    // is dropped and the connect button returns.
    fake.exitComputer();
    EXPECT_EQ(controller->flow()->logOffState(), LogOffState::Done);
    EXPECT_EQ(stopsHeard, 1) << "the platform's confirmation of the idle log-off was not passed on";
    EXPECT_FALSE(user.reconnect());
    // isVisibleTo asks whether the button would show if the home page did, so the check does not
    // depend on the window being on screen.
    EXPECT_TRUE(home->connectButton()->isVisibleTo(home));

    // With the main window gone there is nothing to log off from.
    window.tearDown();
    // Emptied after the window's teardown, so the earlier stop command cannot be mistaken for a
    // new one.
    commands.clear();
    sessionHooks().downConnectNow();
    EXPECT_TRUE(commands.methods().isEmpty());
}
