// The composition root: the services it makes are the ones every class method returns, they are wired
// to each other (a platform packet the bridge receives reaches the root's typed events), and they leave
// no dangling instance behind.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

#include "Controls/WindowFactory.h"
#include "Engine/Bridge/EngineApi.h"
#include "Main/ViewController/ViewController.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginViewController.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionInputCapture.h"
#include "Shell/AppServices.h"
#include "Shell/ClientRoot.h"
#include "UI/FirstPaint.h"
#include "RootTestKit.h"
#include "vomessage.h"

namespace {

using roottest::IdleEngine;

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
        const QByteArray packet = roottest::noticePacket(31, QStringLiteral("标题"), QStringLiteral("正文"));
        services.bridge.dispatchMessage(UC::MsgRecvPlatformPacket, packet.constData(), int(packet.size()));
        // The clear above runs on the store's work queue and the notice is judged once it is done: wait for
        // the notice itself, not for a number of loop turns.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QVNoticeStore::getDatasource().isEmpty(); }, 10000));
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

// The notifications the client's parts observe, and from when on: for as long as the client runs (from the
// launch), while the login window is up, while the main window is up, and while a session window is up.
// A name whose only observer is missing in the assembled client is a notification nobody hears.
enum class Stage { Launch, LoginWindow, MainWindow, SessionWindow };

struct Observed
{
    Stage stage;
    const char *name;
    const char *observer;
};

const Observed kObserved[] = {
    // The session manager, registered when it is made.
    {Stage::Launch, "kNotificationName_ReceiveUserInfoUpdate", "session manager"},
    {Stage::Launch, "kNotificationName_LoginError", "session manager"},
    {Stage::Launch, "kNotificationName_CannotConnectServer", "session manager"},
    {Stage::Launch, "kNotificationName_WechatLoginNeedBind", "session manager"},
    {Stage::Launch, "kNotificationName_UserUid", "session manager"},
    {Stage::Launch, "kNotificationName_TestSpeedDataSuccess", "session manager"},
    {Stage::Launch, "kNotificationName_LoadingSucess", "session manager"},
    {Stage::Launch, "kNotificationName_CurIP", "session manager"},
    {Stage::Launch, "kNotificationName_reconnectSetUserline", "session manager"},
    {Stage::Launch, "kNotificationName_WechatLoginUseAccount", "session manager"},
    {Stage::Launch, "kNotificationName_WechatUnionID", "session manager"},
    {Stage::Launch, "kNotificationName_QQUnionID", "session manager"},
    {Stage::Launch, "kNotificationName_ConfigFreeDown", "session manager"},
    // The main window's announcer of a forced update, made with the client.
    {Stage::Launch, "kNotificationName_ForceAppUpdate", "forced-update announcer"},
    // The login window and its form.
    {Stage::LoginWindow, "kNotificationName_autoLogin", "login window"},
    {Stage::LoginWindow, "kNotificationName_qqLoginFirstStep", "login window"},
    {Stage::LoginWindow, "kNotificationName_UpdateVersion", "login window's update hand-over"},
    // The main window, its home panel and its queue views. (The home panel follows the user record and the
// package list through the session state's change signals, which those records' notifications accompany.)
    {Stage::MainWindow, "kNotificationName_ReceiveUserInfoUpdate", "main window"},
    {Stage::MainWindow, "kNotificationName_LineUpMessage", "main window"},
    {Stage::MainWindow, "kNotificationName_LineUpClose", "queue panel"},
    {Stage::MainWindow, "kNotificationName_BreakTimeOut", "queue panel"},
    {Stage::MainWindow, "kNotificationName_USBOpticalMouse", "home panel's package carousel"},
    {Stage::MainWindow, "kNotificationName_backToMain", "main window"},
    {Stage::MainWindow, "kNotificationName_WriteAddress", "main window"},
    // The session window and its toolbar.
    {Stage::SessionWindow, "kNotificationName_DisconnectError", "session screen"},
    {Stage::SessionWindow, "kNotificationName_WaitTimeout", "session screen"},
    {Stage::SessionWindow, "kNotificationName_ConnectSuccess", "session screen"},
    {Stage::SessionWindow, "kNotificationName_UseComputerTime", "session toolbar"},
    {Stage::SessionWindow, "kNotificationName_UserInfoUpdate", "session toolbar"},
    {Stage::SessionWindow, "kNotificationName_Down", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideFirst", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideImageQuality", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideTempLeave", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideTimePlime", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideDownMachine", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideHelp", "session screen"},
    {Stage::SessionWindow, "kNotificationName_HelpGuideCloudStorage", "session screen"},
};

// The observed names of the stage (and of the launch) that nobody listens to, as "name (observer)".
std::string unheard(EngineEvents &events, Stage stage)
{
    QStringList missing;
    for (const Observed &o : kObserved) {
        if ((o.stage == Stage::Launch || o.stage == stage) && !events.hasListener(QString::fromLatin1(o.name)))
            missing << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(o.name), QString::fromLatin1(o.observer));
    }
    return missing.join(QStringLiteral(", ")).toStdString();
}

// The client as main() assembles it, walked through its three windows as a user's hand-overs go: each
// notification the client's parts observe has a listener while its observer is up.
TEST(CompositionRoot, EveryObservedNotificationHasAListenerInTheAssembledClient)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    {
        ClientRoot root(&engine);
        root.start(true);
        QCoreApplication::processEvents();
        EngineEvents &events = root.services().events;
        EXPECT_EQ(unheard(events, Stage::LoginWindow), "") << "with the login window";

        root.delegate().setMainWindowController(WindowFactory::instantiate(QStringLiteral("WindowController")));
        QCoreApplication::processEvents();
        ASSERT_NE(ViewController::share(), nullptr);
        EXPECT_EQ(unheard(events, Stage::MainWindow), "") << "with the main window";

        root.delegate().setMainWindowController(WindowFactory::instantiate(QString::fromLatin1(QVScreenWindow::kIdentifier)));
        QCoreApplication::processEvents();
        ASSERT_NE(QVScreenWindow::current(), nullptr);
        EXPECT_EQ(unheard(events, Stage::SessionWindow), "") << "with the session window";
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// An engine that did not start leaves the launch as it is: the login window shows no message of its own
// (the bridge logs it; an account login then ends in the login's own failure text at its time-out).
TEST(CompositionRoot, AnEngineThatDidNotStartLeavesTheLoginWindowWithoutAMessage)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine; // its load fails
    {
        ClientRoot root(&engine);
        root.start(true);
        LoginViewController *login = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (login = LoginViewController::share()) != nullptr; }, 10000));
        // Well past the launch's delayed work (1.5 s) and any second look after it.
        QTest::qWait(4000);
        ASSERT_NE(LoginViewController::share(), nullptr);
        EXPECT_FALSE(login->alertView() && login->alertView()->isVisible()) << login->alertView()->errorMsg().toStdString();
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// The client started as main() starts it: the login window's first picture comes before the launch sequence,
// which starts the engine and waits for its port; the launch follows on the passes after that picture.
TEST(CompositionRoot, TheLaunchSequenceFollowsTheLoginWindowsFirstPicture)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    {
        ClientRoot root(&engine);
        struct FirstPicture : QObject
        {
            const IdleEngine *engine = nullptr;
            int loadsAtFirstPaint = -1;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && loadsAtFirstPaint < 0)
                    loadsAtFirstPaint = engine->loads;
                return false;
            }
        } picture;
        picture.engine = &engine;
        root.start();
        LoginViewController *login = LoginViewController::share();
        ASSERT_NE(login, nullptr);
        login->window()->installEventFilter(&picture);
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.loads > 0; }, 5000)) << "the launch sequence never ran";
        EXPECT_EQ(picture.loadsAtFirstPaint, 0) << "the engine was started before the login window was painted";
        EXPECT_EQ(engine.loads, 1);
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// A quit that comes before the login window's first picture (a signal at once) leaves the launch undone: the
// engine is never started behind the quit, whose orderly part has already run.
TEST(CompositionRoot, AQuitBeforeTheFirstPictureLeavesTheLaunchUndone)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    IdleEngine engine;
    {
        ClientRoot root(&engine);
        root.start();
        root.delegate().shutdown();
        ASSERT_NE(LoginViewController::share(), nullptr);
        QWidget *login = LoginViewController::share()->window();
        ASSERT_TRUE(QTest::qWaitFor([login] { return login->windowHandle() && login->windowHandle()->isExposed(); },
                                    5000));
        QTest::qWait(ClientRoot::kLaunchLatestMs + 200); // past the launch's deadline too
        EXPECT_EQ(engine.loads, 0) << "the engine was started after the quit";
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

// What waits for a window's first picture: it runs once, on the pass after that picture; for a window that is
// never painted, at its deadline; never once its context has gone.
TEST(CompositionRoot, WorkAfterAWindowsFirstPictureRunsOnceAtItOrAtTheDeadline)
{
    struct Painted : QWidget
    {
        int paints = 0;
        void paintEvent(QPaintEvent *) override { ++paints; }
    };
    {
        SCOPED_TRACE("a window shown");
        Painted window;
        window.resize(200, 100);
        QObject context;
        int runs = 0;
        int paintsAtRun = -1;
        QElapsedTimer clock;
        clock.start();
        constexpr int kDeadlineMs = 1500;
        FirstPaint::afterWindow(&window, &context, [&] {
            ++runs;
            paintsAtRun = window.paints;
        }, kDeadlineMs);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 10000)) << "nothing ran after the window's picture";
        EXPECT_GE(paintsAtRun, 1) << "the work ran before the window was painted";
        // Shown again, and past the deadline: nothing runs again.
        window.hide();
        const int paints = window.paints;
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > paints; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.elapsed() > kDeadlineMs + 100; }, kDeadlineMs + 5000));
        EXPECT_EQ(runs, 1);
    }
    {
        SCOPED_TRACE("a window never shown");
        Painted window;
        QObject context;
        int runs = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 ranAfterMs = -1;
        FirstPaint::afterWindow(&window, &context, [&] {
            ++runs;
            ranAfterMs = clock.elapsed();
        }, 300);
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 10000)) << "nothing ran at the deadline";
        EXPECT_GE(ranAfterMs, 300) << "the work ran before its deadline";
        // Painted later: nothing runs again.
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > 0; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1);
    }
    {
        // The login form asks for its plates so: it is made before the window it is put in.
        SCOPED_TRACE("a widget put into its window after the call");
        Painted window;
        window.resize(200, 100);
        auto *content = new QWidget;
        QObject context;
        int runs = 0;
        int paintsAtRun = -1;
        QElapsedTimer clock;
        clock.start();
        constexpr int kDeadlineMs = 8000;
        qint64 ranAfterMs = -1;
        FirstPaint::afterWindow(content, &context, [&] {
            ++runs;
            paintsAtRun = window.paints;
            ranAfterMs = clock.elapsed();
        }, kDeadlineMs);
        content->setParent(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, kDeadlineMs + 5000)) << "nothing ran";
        EXPECT_GE(paintsAtRun, 1) << "the work ran before the window was painted";
        // A deadline timer may fire up to a twentieth early: half of it tells the picture from the deadline.
        EXPECT_LT(ranAfterMs, kDeadlineMs / 2) << "the work waited for its deadline, not for the window's picture";
    }
    {
        SCOPED_TRACE("the context gone");
        Painted window;
        int runs = 0;
        auto context = std::make_unique<QObject>();
        FirstPaint::afterWindow(&window, context.get(), [&] { ++runs; }, 50);
        context.reset();
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > 0; }, 5000));
        QTest::qWait(100); // past the deadline too
        EXPECT_EQ(runs, 0);
    }
}

} // namespace
