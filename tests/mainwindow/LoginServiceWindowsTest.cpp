// The login service's window signals as they reach the windows: a relogin that gives up leaves the main or the
// session window for the login window, which shows "服务器断开连接" 0.8 s later (nothing is said when neither
// window was up); the start of a relogin and the
// end of the free time show in the main window only while it is up. The real login service runs on the
// bridge's events (FakeEngineEvents) and a clock moved by hand; the main and session windows are real.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Main/LoginServiceWindows.h"
#include "MainWindowSupport.h"
#include "Manager/QVLoginService.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "session/SessionTestSupport.h"
#include "support/FakeEngineEvents.h"

using namespace mainwindowtest;

namespace {

const QString kGaveUp = QStringLiteral("服务器断开连接");
const QString kReloginStarted = QStringLiteral("与服务器的连接断开，请重新连接");

class LoginServiceWindowsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        QVLoginService::Deps d;
        d.user = &user;
        d.events = &engineEvents;
        d.commands = &commands;
        d.requests = &commands;
        d.clock = &clock;
        d.deviceIdentity = [] { return QStringLiteral("02:00:00:00:00:01"); };
        service = std::make_unique<QVLoginService>(std::move(d));
        windows = std::make_unique<LoginServiceWindows>(service.get(), windowDeps());
    }
    void TearDown() override
    {
        session.reset();
        windows.reset();
        service.reset();
        MainWindowTest::TearDown();
    }

    // The application's own main and session windows; only the login window's box is recorded.
    LoginServiceWindows::Deps windowDeps()
    {
        LoginServiceWindows::Deps d;
        d.clock = &clock;
        d.showInLoginWindow = [this](const QString &text) {
            loginMessages << text;
            return loginWindowUp;
        };
        return d;
    }

    void signInWithAccount()
    {
        service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"),
                                  [](const std::optional<QVUser> &, const QString &) {});
        fake.userInfo({{QStringLiteral("userName"), QStringLiteral("测试用户")}, {QStringLiteral("level"), 1}});
        ASSERT_TRUE(user.login());
    }

    // The platform link drops and none of the four attempts reaches the platform.
    void reloginThatGivesUp()
    {
        user.reconnectionServer();
        ASSERT_TRUE(service->reloginRunning());
        for (int attempt = 1; attempt <= 4; ++attempt) {
            fake.cannotConnectServer(QStringLiteral("无法连接到服务器!"));
            if (attempt < 4)
                clock.advance(QVLoginService::kReloginRetryDelayMs / 1000.0);
        }
        ASSERT_FALSE(service->reloginRunning());
        ASSERT_FALSE(user.login());
    }

    void openSession()
    {
        QVScreenSessionServices s;
        s.commands = &commands;
        s.input = &commands;
        s.platform = &commands;
        s.user = &user;
        s.clock = &clock;
        s.pointer = &pointer;
        s.captureInput = false;
        s.handOver = [this](const QString &identifier) { sessionHandOvers << identifier; };
        s.showLoginMessage = [](const QString &) {};
        s.logOut = [] {};
        s.statistics = [](quint64) {};
        session = QVScreenWindow::create(s);
        session->showWindow();
    }

    EngineEvents engineEvents;
    FakeEngineEvents fake{&engineEvents};
    RecordingSessionCommands commands;
    RecordingPointer pointer;
    std::unique_ptr<QVLoginService> service;
    std::unique_ptr<LoginServiceWindows> windows;
    std::unique_ptr<QVScreenWindow> session;
    QStringList sessionHandOvers;
    QStringList loginMessages;
    bool loginWindowUp = true;
};

TEST_F(LoginServiceWindowsTest, AReloginThatGivesUpLeavesTheMainWindowAndShowsTheMessageInTheLoginWindow)
{
    signInWithAccount();
    ViewController &vc = start();
    // What had happened to the windows when the session ended.
    std::optional<QStringList> windowsAtLogOut;
    QObject::connect(&user, &QVUserManager::loginChanged, service.get(), [&](bool on) {
        if (!on && !windowsAtLogOut)
            windowsAtLogOut = events;
    });

    user.reconnectionServer();
    ASSERT_TRUE(vc.alertView()->isVisibleTo(&vc));
    EXPECT_EQ(vc.alertView()->errorMessage(), kReloginStarted);
    vc.alertView()->close();

    // The later attempts announce nothing more.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (attempt < 4) {
            fake.loginError(QStringLiteral("无法登录"), LoginErrorCode::kOther);
            EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc)) << attempt;
            EXPECT_TRUE(events.isEmpty()) << attempt;
            clock.advance(QVLoginService::kReloginRetryDelayMs / 1000.0);
        } else {
            fake.loginError(QStringLiteral("无法登录"), LoginErrorCode::kOther);
        }
    }
    EXPECT_FALSE(user.login());
    EXPECT_EQ(events, QStringList{QStringLiteral("handOver:LoginWindowController")});
    EXPECT_EQ(windowsAtLogOut, QStringList{QStringLiteral("handOver:LoginWindowController")})
        << "the main window leaves first, then the log-out";
    EXPECT_EQ(ViewController::share(), nullptr);
    EXPECT_FALSE(vc.isLive());

    EXPECT_TRUE(loginMessages.isEmpty());
    EXPECT_TRUE(windows->messagePending());
    clock.advance(0.79);
    EXPECT_TRUE(loginMessages.isEmpty());
    clock.advance(0.01);
    EXPECT_EQ(loginMessages, QStringList{kGaveUp});
    EXPECT_FALSE(windows->messagePending());
    clock.advance(10);
    EXPECT_EQ(loginMessages.size(), 1);
}

TEST_F(LoginServiceWindowsTest, AReloginThatGivesUpLeavesTheSessionWindowToo)
{
    signInWithAccount();
    openSession();
    ASSERT_NE(QVScreenViewController::share(), nullptr);

    reloginThatGivesUp();
    EXPECT_EQ(sessionHandOvers, QStringList{QStringLiteral("LoginWindowController")});
    EXPECT_EQ(QVScreenViewController::share(), nullptr);
    // No main window was up, so none was handed over and none announced the relogin.
    EXPECT_TRUE(events.isEmpty());

    clock.advance(LoginServiceWindows::kLoginMessageDelaySeconds);
    EXPECT_EQ(loginMessages, QStringList{kGaveUp});
}

// Signed in with neither the main nor the session window up (the login window is the current one): the cycle
// that gives up signs out, and no window leaves, so no message says why one did.
TEST_F(LoginServiceWindowsTest, OnTheLoginWindowAReloginThatGivesUpSignsOutWithoutAMessage)
{
    signInWithAccount();
    reloginThatGivesUp();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(sessionHandOvers.isEmpty());
    EXPECT_FALSE(windows->messagePending());
    clock.advance(10);
    EXPECT_TRUE(loginMessages.isEmpty());
}

TEST_F(LoginServiceWindowsTest, AMessageForALoginWindowThatWentMeanwhileIsDropped)
{
    signInWithAccount();
    start();
    reloginThatGivesUp();
    EXPECT_EQ(events, QStringList{QStringLiteral("handOver:LoginWindowController")});
    loginWindowUp = false; // the login window went meanwhile: nothing to show it in
    clock.advance(LoginServiceWindows::kLoginMessageDelaySeconds);
    EXPECT_EQ(loginMessages, QStringList{kGaveUp});
    EXPECT_FALSE(windows->messagePending());
    clock.advance(10);
    EXPECT_EQ(loginMessages.size(), 1);
}

TEST_F(LoginServiceWindowsTest, AnOrdinaryLogOutChangesNoWindow)
{
    signInWithAccount();
    ViewController &vc = start();
    service->loginOut();
    clock.advance(5);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(ViewController::share(), &vc);
    EXPECT_TRUE(loginMessages.isEmpty());
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
}

TEST_F(LoginServiceWindowsTest, FreeTimeMessageReachesOnlyAMainWindowThatIsStillUp)
{
    signInWithAccount();
    ViewController &vc = start();
    Notification_send(EngineNames::kNotificationName_ConfigFreeDown);
    clock.advance(1.49);
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
    clock.advance(0.01);
    ASSERT_TRUE(vc.alertView()->isVisibleTo(&vc));
    EXPECT_EQ(vc.alertView()->errorMessage(), QString::fromUtf8(QVLoginService::kFreeTimeUsedUpText));

    // Handed over before the delay ends: the old window hears nothing, and nothing breaks.
    vc.alertView()->close();
    Notification_send(EngineNames::kNotificationName_ConfigFreeDown);
    vc.jumpToLoginView();
    clock.advance(2);
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
    // Nor does a relogin that starts while no main window is up.
    user.reconnectionServer();
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
}

TEST_F(LoginServiceWindowsTest, AMessageStillWaitingGoesWithItsRouter)
{
    signInWithAccount();
    start();
    reloginThatGivesUp();
    ASSERT_TRUE(windows->messagePending());
    windows.reset();
    clock.advance(5);
    EXPECT_TRUE(loginMessages.isEmpty());
}

} // namespace
