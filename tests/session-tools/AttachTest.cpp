// The tools attached to a real session window (with the recording bridge): hidden while the connecting
// overlay shows, toggled by the status menu's item and by the floating button, the session's reminder and
// guide signals turned into overlays, and nothing left when the window goes.

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <thread>

#include "AppDelegate.h"
#include "CommonTool/CommonTool.h"
#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/QVTimePlaneView.h"
#include "ScreenView/SessionOverlays.h"
#include "Manager/QVUserManager.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginViewController.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "SessionToolsSupport.h"
#include "login/LoginTestSupport.h"
#include "support/FakeEngineBridge.h"
#include "support/bridge_events.h"
#include "support/session_services.h"
#include "support/ui/ManualClock.h"

using namespace toolstest;

namespace {

class AttachTest : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        UserDefaults_save(QVariant(), GuideNames::kHelpGuideKey);
        window = QVScreenWindow::create(qvtest::recordedSessionServices(bridge, user, clock));
        tools = window->overlayHost()->findChild<SessionToolsHost *>();
    }
    void TearDown() override
    {
        window.reset();
        ToolsFixture::TearDown();
    }
    bool toolbarShown() const { return tools->screenHelpView()->isVisibleTo(window->overlayHost()); }

    QVUserManager user;
    // What the engine and the platform say reaches the session through the real bridge and packet reader.
    qvtest::BridgeEvents events{user};
    qvtest::ManualClock clock;
    std::unique_ptr<QVScreenWindow> window;
    QPointer<SessionToolsHost> tools;
};

// While the connecting overlay shows, it covers the floating button, also after the window was sized to the
// screen.
TEST_F(AttachTest, ConnectingOverlayCoversTheFloatingButton)
{
    ASSERT_TRUE(tools);
    window->showWindow();
    QWidget *host = window->overlayHost();
    host->resize(host->size() + QSize(10, 10));
    QApplication::processEvents();
    const QPoint centre = tools->ShowHelpViewBtn()->geometry().center();
    QWidget *top = host->childAt(centre);
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(top == tools->ShowHelpViewBtn()) << "the button lies over the connecting overlay";
}

TEST_F(AttachTest, ToolbarWaitsForTheConnectionAndTheTrayItemToggles)
{
    ASSERT_TRUE(tools);
    EXPECT_FALSE(toolbarShown()); // the connecting overlay is up
    events.connectState(0);
    EXPECT_TRUE(toolbarShown());
    const QSize screen = window->overlayHost()->size();
    EXPECT_EQ(tools->screenHelpView()->geometry(), QRect((screen.width() - 560) / 2, 70, 560, 180));

    FakeEngineBridge engine;
    AppDelegate::Services services;
    services.engine = &engine;
    AppDelegate delegate(services);
    delegate.OpenHelpView(); // "工具条(显示/隐藏)"
    EXPECT_FALSE(toolbarShown());
    delegate.OpenHelpView();
    EXPECT_TRUE(toolbarShown());

    QTest::mouseClick(tools->ShowHelpViewBtn(), Qt::LeftButton);
    EXPECT_FALSE(toolbarShown());
    QTest::mouseClick(tools->ShowHelpViewBtn(), Qt::LeftButton);
    EXPECT_TRUE(toolbarShown());
    EXPECT_EQ(tools->ShowHelpViewBtn()->geometry(), QRect(screen.width() - 150, screen.height() - 50 - 40, 140, 40));
}

TEST_F(AttachTest, SessionSignalsBecomeOverlaysAndGoWithTheWindow)
{
    ASSERT_TRUE(tools);
    // The start-up ended with no quiz due (configuration 2): the tour's first page waits for the connection,
    // so that the connecting overlay and its cancel button stay on top, and then comes up.
    EXPECT_EQ(tools->guidePage(GuideNames::kHelpGuideFirst), nullptr) << "the tour came up while connecting";
    events.connectState(0);
    QWidget *guide = tools->guidePage(GuideNames::kHelpGuideFirst);
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->isHidden());
    // The connecting overlay coming and going raises the tools, but the guide page stays above the toolbar.
    tools->setConnectingOverlayShown(true);
    tools->setConnectingOverlayShown(false);
    const QObjectList stack = window->overlayHost()->children(); // bottom to top
    EXPECT_GT(stack.indexOf(guide), stack.indexOf(tools->screenHelpView()));
    events.receivePay(20, 2);
    ASSERT_NE(tools->reminders().endTimeView(), nullptr);
    EXPECT_EQ(tools->reminders().endTimeView()->parentWidget(), window->overlayHost());
    Notification_send(QStringLiteral("kNotificationName_showHETView"), {{QStringLiteral("info"), QStringLiteral("维护通知")}});
    ASSERT_NE(tools->reminders().endTimeActivationView(), nullptr);
    EXPECT_EQ(tools->reminders().endTimeActivationView()->detailText(), QStringLiteral("维护通知"));

    window.reset();
    EXPECT_TRUE(tools.isNull());
    clock.advance(120); // nothing of the tools fires any more
    events.receivePay(20, 2);
}

// A platform notice that arrives while the session window shows (through the platform-packet dispatcher's
// way into the notice store) becomes the session's banner, and is stored unread; no main window exists.
// The quiz's answer belongs to the quiz on show: a result that arrives with no quiz up (here after a
// start-up that asked none) shows no toast and does not start the guide a second time.
TEST_F(AttachTest, AQuizResultWithNoQuizShowingIsIgnored)
{
    ASSERT_TRUE(tools);
    events.connectState(0); // the tour comes up once connected
    QPointer<QWidget> guide = tools->guidePage(GuideNames::kHelpGuideFirst);
    ASSERT_TRUE(guide);
    ASSERT_EQ(tools->heldQuesAndAnswerView(), nullptr);
    Posts guideStarts(GuideNames::kHelpGuideFirst);
    Notification_send(GuideNames::kRemoveQuesAndAnswerView, {{GuideNames::kAnswerResult, QStringLiteral("回答正确")}});
    EXPECT_EQ(tools->heldQuesResultView(), nullptr);
    EXPECT_EQ(guideStarts.count(), 0);
    EXPECT_EQ(tools->guidePage(GuideNames::kHelpGuideFirst), guide.data());
}

TEST_F(AttachTest, APlatformNoticeDuringTheSessionShowsInTheSessionsBanner)
{
    ASSERT_TRUE(tools);
    ASSERT_TRUE(QVNoticeStore::ensureSchema());
    QVUserManager::install(&user);
    QVUser signedIn;
    signedIn.account = QStringLiteral("notice-reader");
    user.setUser(signedIn);
    user.setAccount(signedIn.account);
    user.setLogin(true);

    QVPlatformNoticeSink dispatcherWay;
    // From another thread, as the bridge's receive thread hands it over.
    std::thread receive([&dispatcherWay] {
        dispatcherWay.insetWithId(31, QStringLiteral("维护公告"), 1, QStringLiteral("今晚22点起停机维护"),
                                  QStringLiteral("运营"), 0, 0, QString(), QStringLiteral("2026-12-13 10:00:00"));
    });
    receive.join();
    ASSERT_TRUE(QTest::qWaitFor([this] { return tools->reminders().endTimeActivationView() != nullptr; }, 5000))
        << "no banner for the notice";
    QWidget *banner = tools->reminders().endTimeActivationView();
    EXPECT_EQ(tools->reminders().endTimeActivationView()->detailText(), QStringLiteral("今晚22点起停机维护"));
    EXPECT_TRUE(banner->isVisibleTo(window->overlayHost()));
    const QSize screen = window->overlayHost()->size();
    EXPECT_EQ(banner->geometry(), QRect((screen.width() - 1000) / 2, 50, 1000, 100));

    const QVNoticeModel::List stored = QVNoticeStore::getDatasource();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->title, QStringLiteral("维护公告"));
    EXPECT_EQ(stored.first()->status, QStringLiteral("1")); // unread
    QVNoticeStore::removeAll();
    user.setLogin(false);
}

// The toolbar's buttons on the real session window: "暂时离开" leaves the cloud computer running (the link
// id, then the manual break); "下机" asks first, and its confirmation's "下机" stops the service.
TEST_F(AttachTest, TheToolbarsLeaveAndLogOffReachTheSession)
{
    ASSERT_TRUE(tools);
    events.connectState(0);
    QVScreenHelpView *toolbar = tools->screenHelpView();
    ASSERT_TRUE(toolbar->isVisibleTo(window->overlayHost()));

    bridge.clear();
    QTest::mouseClick(toolbar->tempLeaveButton(), Qt::LeftButton);
    EXPECT_EQ(callsOf(QStringLiteral("sendLinkID")).size(), 1);
    EXPECT_EQ(callsOf(QStringLiteral("vClienCmdManualBreak")).size(), 1);
    EXPECT_TRUE(callsOf(QStringLiteral("vClienCmdServiceStop")).isEmpty());

    bridge.clear();
    QTest::mouseClick(toolbar->logoutButton(), Qt::LeftButton);
    auto *confirmation = window->overlayHost()->findChild<QVScreenLogOutView *>();
    ASSERT_NE(confirmation, nullptr) << "no question before logging off";
    EXPECT_TRUE(confirmation->isVisibleTo(window->overlayHost()));
    EXPECT_TRUE(callsOf(QStringLiteral("vClienCmdServiceStop")).isEmpty()) << "stopped before the answer";
    QTest::mouseClick(confirmation->ConfirmBtn(), Qt::LeftButton);
    EXPECT_EQ(callsOf(QStringLiteral("sendLinkID")).size(), 1);
    EXPECT_EQ(callsOf(QStringLiteral("vClienCmdServiceStop")).size(), 1);
    EXPECT_TRUE(callsOf(QStringLiteral("vClienCmdManualBreak")).isEmpty());
}

// The keys typed at the session reach the cloud computer again once a connection lost during the session is
// back, with the toolbar shown or not, and shown by its key (when it had the keyboard) or left from the start;
// the toolbar then goes by its key and the keys stay the cloud computer's. Keys come as the window system hands
// them over: their evdev codes to the session's window, the modifiers held with them.
TEST_F(AttachTest, TheKeysGoBackToTheCloudComputerWhenALostConnectionIsBack)
{
    window.reset();
    UserDefaults_save(true, GuideNames::kHelpGuideKey); // the tour was seen
    const auto key = [this](QEvent::Type type, int evdev, Qt::KeyboardModifiers held) {
        QKeyEvent event(type, 0, held, quint32(evdev + 8), 0, 0, QString());
        QCoreApplication::sendEvent(window->overlayHost()->window()->windowHandle(), &event);
    };
    const auto toggleToolbar = [&key] { // Ctrl+Shift+E
        key(QEvent::KeyPress, 29, Qt::NoModifier);
        key(QEvent::KeyPress, 42, Qt::ControlModifier);
        key(QEvent::KeyPress, 18, Qt::ControlModifier | Qt::ShiftModifier);
        key(QEvent::KeyRelease, 18, Qt::ControlModifier | Qt::ShiftModifier);
        key(QEvent::KeyRelease, 42, Qt::ControlModifier | Qt::ShiftModifier);
        key(QEvent::KeyRelease, 29, Qt::ControlModifier);
    };
    // Whether an A typed now reaches the cloud computer.
    const auto typedReachesTheCloudComputer = [this, &key] {
        bridge.clear();
        key(QEvent::KeyPress, 30, Qt::NoModifier);
        key(QEvent::KeyRelease, 30, Qt::NoModifier);
        return callsOf(QStringLiteral("vClienKeyPressedWithKeycode")).size() == 1
            && callsOf(QStringLiteral("vClienKeyReleasedWithKeycode")).size() == 1;
    };
    enum class Toolbar { Hidden, LeftFromTheStart, ShownByItsKey };
    const struct
    {
        const char *name;
        Toolbar toolbar;
        std::function<void(qvtest::BridgeEvents &)> loss;
        int backAfter; // seconds
    } cases[] = {
        {"picture lost, back before the alert, toolbar shown by its key", Toolbar::ShownByItsKey,
         [](qvtest::BridgeEvents &e) { e.connectState(1); }, 5},
        {"picture lost, back after the alert, toolbar shown by its key", Toolbar::ShownByItsKey,
         [](qvtest::BridgeEvents &e) { e.connectState(1); }, 20},
        {"picture lost, back after the alert, toolbar from the start", Toolbar::LeftFromTheStart,
         [](qvtest::BridgeEvents &e) { e.connectState(1); }, 20},
        {"picture lost, back after the alert, no toolbar", Toolbar::Hidden,
         [](qvtest::BridgeEvents &e) { e.connectState(1); }, 20},
        {"platform link lost, back after the alert, toolbar shown by its key", Toolbar::ShownByItsKey,
         [](qvtest::BridgeEvents &e) { e.disconnectService(); }, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVScreenSessionServices services = qvtest::recordedSessionServices(bridge, user, clock);
        services.captureInput = true;
        window = QVScreenWindow::create(services);
        tools = window->overlayHost()->findChild<SessionToolsHost *>();
        ASSERT_TRUE(tools);
        window->showWindow();
        QWidget *top = window->overlayHost()->window();
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        events.connectState(0);
        QVScreenHelpView *toolbar = tools->screenHelpView();
        ASSERT_TRUE(toolbar->isVisible()) << "no toolbar at the start of the session";
        if (c.toolbar != Toolbar::LeftFromTheStart)
            toggleToolbar();
        if (c.toolbar == Toolbar::ShownByItsKey) {
            toggleToolbar();
            ASSERT_TRUE(toolbar->isVisible());
            ASSERT_TRUE(toolbar->isAncestorOf(QApplication::focusWidget())) << "the toolbar did not take the keyboard";
        } else {
            ASSERT_EQ(toolbar->isVisible(), c.toolbar == Toolbar::LeftFromTheStart);
            ASSERT_TRUE(typedReachesTheCloudComputer());
        }

        c.loss(events);
        clock.advance(c.backAfter);
        events.connectState(0);
        QVScreenViewController *screen = window->controller();
        ASSERT_FALSE(screen->activityIndicatorView() && screen->activityIndicatorView()->isVisible())
            << "the session did not come back";
        ASSERT_TRUE(screen->failureAlerts().isEmpty());
        EXPECT_EQ(toolbar->isVisible(), c.toolbar != Toolbar::Hidden) << "the toolbar did not come back";
        EXPECT_TRUE(typedReachesTheCloudComputer()) << "a key typed after the return did not reach the cloud computer";
        if (toolbar->isVisible()) {
            toggleToolbar();
            EXPECT_FALSE(toolbar->isVisible()) << "Ctrl+Shift+E did not hide the toolbar";
            EXPECT_TRUE(typedReachesTheCloudComputer()) << "a key typed once the toolbar went did not reach the cloud computer";
        }
        window.reset();
    }
}

// The activity-coin banner's "充值" on the real session window: the billing way becomes the event's
// configuration value, the platform hears pay-by-time points, the session is left through the window's own
// leave, and the recharge page opens half a second later.
TEST_F(AttachTest, ActivityCoinRechargeLeavesTheSessionAndTakesTheEventsConfiguration)
{
    ASSERT_TRUE(tools);
    SessionReminders::setClock(&clock);
    QList<QUrl> opened;
    CommonTool::setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    account.hw = 2;
    account.way = 7;
    account.fees = ISessionAccount::ConfigFees{100, 150};
    account.balance = 10;
    events.receivePay(10, 4);
    QVActiveEndTimeView *banner = tools->reminders().activeEndTimeView();
    ASSERT_NE(banner, nullptr);
    QPushButton *confirm = banner->confirmButton();
    ASSERT_EQ(confirm->text(), QStringLiteral("充值"));
    bridge.clear();
    account.way = 7; // as if the platform had not switched yet
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(account.way, 4u);
    EXPECT_EQ(callsOf(QStringLiteral("vClienSendChangeConnectStylePlatformWith")), QList<QVariantList>{{2}});
    EXPECT_EQ(callsOf(QStringLiteral("vClienCmdManualBreak")).size(), 1) << "the session was not left";
    EXPECT_TRUE(opened.isEmpty());
    clock.advance(0.5);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString().contains(QStringLiteral("userLogin.php")));
    CommonTool::setUrlOpener({});
    SessionReminders::setClock(nullptr);
}

// The hang-up panel opened from the toolbar of the real session window: "挂机" sends the duration, and once
// the platform accepts it the session leaves for the login window (cancel, manual break).
TEST_F(AttachTest, HangUpFromTheToolbarLeavesTheSessionOnceThePlatformAccepts)
{
    ASSERT_TRUE(tools);
    events.connectState(0);
    QTest::mouseClick(tools->screenHelpView()->timePlaneButton(), Qt::LeftButton);
    auto *panel = window->overlayHost()->findChild<QVTimePlaneView *>();
    ASSERT_NE(panel, nullptr) << "the toolbar's hang-up button opened no panel";
    bridge.clear();
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(callsOf(QStringLiteral("vClienSettingHangUpTime")), QList<QVariantList>{{600000}});
    EXPECT_TRUE(callsOf(QStringLiteral("vClienCmdManualBreak")).isEmpty()) << "left before the platform's answer";
    events.setTimePlaneResult(0, QStringLiteral("设置成功"));
    EXPECT_EQ(callsOf(QStringLiteral("vClieneCmdGameSvcConnectCancel")).size(), 1);
    EXPECT_EQ(callsOf(QStringLiteral("vClienCmdManualBreak")).size(), 1);
    EXPECT_EQ(QVScreenViewController::share(), nullptr) << "the session window stayed the session";
}

// Free-mode idle timing in the real session window: the warning banner at 240 s, and at 300 s the session
// ends through the window's own exit (the service stop).
TEST_F(AttachTest, IdleFreeModeWarnsThenEndsTheSessionThroughTheWindow)
{
    window.reset();
    QVIdleTimeTool &idle = QVIdleTimeTool::sharedInstance();
    idle.setClock(&clock);
    account.hw = 5; // the free configuration, paid by time
    account.way = 2;
    window = QVScreenWindow::create(qvtest::recordedSessionServices(bridge, user, clock));
    tools = window->overlayHost()->findChild<SessionToolsHost *>();
    ASSERT_TRUE(tools);
    ASSERT_TRUE(idle.inRunning());
    bridge.clear();
    clock.advance(240);
    QVEndTimeActivationView *warning = tools->reminders().endTimeActivationView();
    ASSERT_NE(warning, nullptr) << "no idle warning at 240 s";
    EXPECT_EQ(warning->detailText(), QVIdleTimeTool::kInWarning);
    EXPECT_TRUE(callsOf(QStringLiteral("vClienCmdServiceStop")).isEmpty());
    clock.advance(60);
    EXPECT_EQ(callsOf(QStringLiteral("vClienCmdServiceStop")).size(), 1) << "the idle end did not stop the service";
    EXPECT_FALSE(idle.inRunning());
    idle.setClock(nullptr);
}

// A free session left for a while ("暂离") and entered again within the away count's four minutes: the return
// ends the away count, so a log-off from the session's toolbar after it brings neither the away warning nor a
// second log-off from the main window at the minutes counted from the leave.
TEST_F(AttachTest, ReturningFromALeaveEndsTheAwayCount)
{
    window.reset();
    QVIdleTimeTool &idle = QVIdleTimeTool::sharedInstance();
    idle.setClock(&clock);
    const auto restore = qScopeGuard([&idle] { idle.setClock(nullptr); });
    QStringList mainAlerts;
    int mainLogOffs = 0;
    sessionHooks().showMainAlert = [&mainAlerts](const QString &text) {
        mainAlerts.append(text);
        return true;
    };
    sessionHooks().downConnect = [&mainLogOffs](std::function<void()>) { ++mainLogOffs; };
    account.hw = 5; // the free configuration, paid by time
    account.way = 2;
    const auto openSession = [this](const char *connectType) {
        UserDefaults_save(QString::fromLatin1(connectType), QString::fromLatin1(QVScreenViewController::kConnectTypeKey));
        window = QVScreenWindow::create(qvtest::recordedSessionServices(bridge, user, clock));
        tools = window->overlayHost()->findChild<SessionToolsHost *>();
        events.connectState(0);
    };

    openSession("startConnect");
    ASSERT_TRUE(tools);
    QTest::mouseClick(tools->screenHelpView()->tempLeaveButton(), Qt::LeftButton);
    events.leaveComputer(); // the engine's word: left, the cloud computer running
    ASSERT_EQ(QVScreenViewController::share(), nullptr) << "the session window stayed after the leave";
    clock.advance(100);

    openSession("Reconnect"); // "重新连接" in the main window
    ASSERT_TRUE(tools);
    clock.advance(60);
    QTest::mouseClick(tools->screenHelpView()->logoutButton(), Qt::LeftButton);
    auto *confirmation = window->overlayHost()->findChild<QVScreenLogOutView *>();
    ASSERT_NE(confirmation, nullptr);
    QTest::mouseClick(confirmation->ConfirmBtn(), Qt::LeftButton);
    events.exitComputer(); // the engine's word: the service stopped
    ASSERT_EQ(QVScreenViewController::share(), nullptr) << "the session window stayed after the log-off";
    window.reset();

    clock.advance(300); // past the leave's fifth minute
    EXPECT_FALSE(mainAlerts.contains(QVIdleTimeTool::kAwayWarning)) << "warned of an away end after the return";
    EXPECT_FALSE(mainAlerts.contains(QVIdleTimeTool::kAwayEnd));
    EXPECT_EQ(mainLogOffs, 0) << "logged off again from the main window after the session's own log-off";
}

// Signed in elsewhere during the session: the session window returns to the login window, whose message
// box opens at once (empty) and shows the platform's text a moment later.
TEST_F(AttachTest, TheReturnToTheLoginWindowOpensItsMessageBoxAtOnce)
{
    logintest::FakeRunner runner;
    logintest::MemoryAccounts accounts;
    logintest::MemorySettings settings;
    LoginEnvironment environment;
    environment.runner = &runner;
    environment.accounts = &accounts;
    environment.settings = &settings;
    environment.clock = &clock;
    environment.webRoot = [] { return QStringLiteral("https://ucenter.example/"); };
    environment.deviceIdentity = [] { return QStringLiteral("A1:B2:C3:D4:E5:F6"); };
    environment.openUrl = [](const QUrl &) {};
    environment.storePlates = [](const QVariantList &) {};
    environment.enterMainWindow = [] {};
    LoginViewController login(environment);
    ASSERT_EQ(LoginViewController::share(), &login);

    // The session window with its own way to the login window's message box.
    window.reset();
    QVScreenSessionServices services = qvtest::recordedSessionServices(bridge, user, clock);
    services.showLoginMessage = {};
    window = QVScreenWindow::create(services);
    const QString elsewhere = QStringLiteral("此账号已经在别处登录！");
    events.loginError(elsewhere);
    ASSERT_NE(login.alertView(), nullptr) << "the login window's message box did not open";
    EXPECT_TRUE(login.alertView()->isVisibleTo(&login));
    EXPECT_TRUE(login.alertView()->errorMsg().isEmpty());
    clock.advance(1.0);
    EXPECT_EQ(login.alertView()->errorMsg(), elsewhere);
}

} // namespace
