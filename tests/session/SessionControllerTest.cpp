// The session controller: its start-up, the connect waits on a clock moved by hand, every way a session
// ends and where it returns, the notifications it observes, the dialogs, and the remote cursor.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/QVWindowController.h"
#include "Controls/WindowFactory.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Manager/QVUserManager.h"
#include "ScreenView/PCSet/QVPCSetConfig.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionInputCapture.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/VideoView.h"
#include "SessionTestSupport.h"
#include "support/FakeEngineBridge.h"
#include "support/FakeEngineEvents.h"
#include "support/bridge_events.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace EngineNames;
using Call = RecordingSessionCommands::Call;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Remote units per screen point of the main screens these tests meet, as stored (six decimals): 1920 x 1080
// over the screen's width and height.
const struct ScaleCase
{
    QSize screen;
    const char *width;
    const char *height;
} kScaleCases[] = {
    {{1440, 900}, "1.333333", "1.200000"},
    {{1920, 1080}, "1.000000", "1.000000"},
    {{1280, 800}, "1.500000", "1.350000"},
    {{800, 600}, "2.400000", "1.800000"},
    {{800, 800}, "2.400000", "1.350000"}, // the offscreen platform's screen
    {{2560, 1440}, "0.750000", "0.750000"},
};

QPair<QString, QString> knownScaleTexts(QSize screen)
{
    for (const ScaleCase &c : kScaleCases) {
        if (c.screen == screen)
            return {QString::fromLatin1(c.width), QString::fromLatin1(c.height)};
    }
    return {};
}

class SessionFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        QVUserManager::install(&user);
        user.setLineUp(true);
    }
protected:
    void TearDown() override
    {
        window.reset();
        QVUserManager::install(nullptr);
    }

public:
    void open(const char *connectType)
    {
        UserDefaults_save(s(connectType), s(QVScreenViewController::kConnectTypeKey));
        QVScreenSessionServices services = qvtest::recordedSessionServices(bridge, user, clock, &pointer);
        services.handOver = [this](const QString &identifier) { handOvers.append(identifier); };
        services.showLoginMessage = [this](const QString &text) { loginMessages.append(text); };
        services.logOut = [this] { ++logOuts; };
        services.statistics = [this](quint64 id) { statistics.append(int(id)); };
        if (sessionClock)
            services.clock = sessionClock;
        window = QVScreenWindow::create(services);
        controller = window->controller();
        window->showWindow();
    }

    // The bridge commands sent, without the surface hand-over.
    QStringList commands() const
    {
        QStringList out;
        for (const Call &c : bridge.calls) {
            if (c.method != QStringLiteral("vCSetSafaceView"))
                out.append(c.method);
        }
        return out;
    }

    QWidget *overlay() const { return controller ? (QWidget *)controller->activityIndicatorView() : nullptr; }
    bool overlayUp() const { return overlay() && overlay()->isVisibleTo(window->window()); }

    QVUserManager user;
    qvtest::ManualClock clock;
    UI::IClock *sessionClock = nullptr; // null: `clock`
    RecordingSessionCommands bridge;
    RecordingPointer pointer;
    // What the engine and the platform say reaches the session through the real bridge and packet reader.
    qvtest::BridgeEvents events{user};
    std::unique_ptr<QVScreenWindow> window;
    QPointer<QVScreenViewController> controller;
    QStringList handOvers;
    QStringList loginMessages;
    int logOuts = 0;
    QList<int> statistics;
};

} // namespace

TEST(SessionScale, FactorsOfEachScreenAreStoredWithSixDecimals)
{
    for (const ScaleCase &c : kScaleCases) {
        const QPair<QString, QString> texts = QVScreenViewController::scaleFactorTexts(c.screen);
        EXPECT_EQ(texts.first, QString::fromLatin1(c.width)) << c.screen.width() << "x" << c.screen.height();
        EXPECT_EQ(texts.second, QString::fromLatin1(c.height)) << c.screen.width() << "x" << c.screen.height();
    }
}

// The connecting overlay's spinner turns while the overlay is shown, and asks for no frame once it is hidden
// (behind a session's pictures its timer would wake the main thread twelve times a second), and turns again
// when the overlay comes back.
TEST(SessionSpinner, TurnsWhileShownAndStopsWhileHidden)
{
    QWidget overlay;
    overlay.resize(200, 200);
    auto *spinner = new QVSpinner(&overlay);
    spinner->setGeometry(50, 50, 60, 60);
    auto *frames = spinner->findChild<QTimer *>();
    ASSERT_NE(frames, nullptr);
    EXPECT_FALSE(frames->isActive()) << "the spinner turns before it is shown";

    overlay.show();
    EXPECT_TRUE(frames->isActive()) << "the shown spinner does not turn";
    QSignalSpy ticks(frames, &QTimer::timeout);
    EXPECT_TRUE(ticks.wait(5000)) << "the shown spinner asks for no frame";

    overlay.hide();
    EXPECT_FALSE(frames->isActive()) << "the hidden spinner still asks for frames";

    overlay.show();
    EXPECT_TRUE(frames->isActive()) << "the spinner does not turn again when its overlay comes back";
}

TEST_F(SessionFixture, StartUpHandsTheSurfaceOverOnceAndWaitsBehindTheOverlay)
{
    open("startConnect");
    EXPECT_EQ(QVScreenViewController::share(), controller.data());
    EXPECT_EQ(QVScreenWindow::current(), window.get());
    EXPECT_EQ(window->overlayHost(), window->window());
    EXPECT_FALSE(user.lineUp());
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].method, QStringLiteral("vCSetSafaceView"));
    ASSERT_TRUE(controller->screenView());
    EXPECT_FALSE(controller->screenView()->isVisibleTo(window->window()));
    EXPECT_TRUE(overlayUp());
    // First entry: the single button.
    EXPECT_TRUE(controller->activityIndicatorView()->singleBtn()->isVisibleTo(overlay()));
    EXPECT_FALSE(controller->activityIndicatorView()->cancelBtn()->isVisibleTo(overlay()));
    // The scale factors of the screen this test has, stored as texts with six decimals.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The runs on screens of other sizes say which size they gave the platform.
    if (const QString want = qEnvironmentVariable("QV_EXPECT_SCREEN"); !want.isEmpty()) {
        ASSERT_EQ(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), want);
    }
    const QPair<QString, QString> expected = knownScaleTexts(screen);
    ASSERT_FALSE(expected.first.isEmpty()) << "no known factors for a " << screen.width() << "x" << screen.height() << " screen";
    EXPECT_EQ(UserDefaults_getString(s("scaleWidth")), expected.first);
    EXPECT_EQ(UserDefaults_getString(s("scaleHeight")), expected.second);
    // The session arrow is the window's cursor: 23 x 23, hot spot (0, 0) on its tip.
    EXPECT_EQ(pointer.log.value(0), QStringLiteral("shape 23x23 @0,0"));
    EXPECT_GT(qAlpha(pointer.shape.pixel(0, 0)), 0);

    events.connectState(0);
    EXPECT_TRUE(controller->screenView()->isVisibleTo(window->window()));
    EXPECT_FALSE(overlayUp());
    EXPECT_TRUE(controller->isComeIn());
    // The surface goes back to the engine's null when the session's views are torn down.
    window.reset();
    EXPECT_EQ(bridge.calls.back(), (Call{QStringLiteral("vCSetSafaceView"), {QVariant::fromValue(quintptr(0))}}));
}

TEST_F(SessionFixture, FirstEntryWaitShowsTheFailureAlertAtSecondFifteenOnlyWithoutSuccess)
{
    struct Case
    {
        const char *name;
        int successAt; // seconds; -1: never
        bool alert;
    };
    const Case cases[] = {{"no success", -1, true}, {"success at 14", 14, false}, {"success at 1", 1, false}};
    for (const Case &c : cases) {
        statistics.clear();
        open("startConnect");
        for (int second = 1; second <= 20; ++second) {
            clock.advance(1.0);
            if (second == c.successAt)
                events.connectState(0);
            if (second == 14) {
                EXPECT_TRUE(controller->failureAlerts().isEmpty()) << c.name;
            }
        }
        ASSERT_EQ(controller->failureAlerts().size(), c.alert ? 1 : 0) << c.name;
        EXPECT_EQ(statistics, QList<int>{1002}) << c.name;
        EXPECT_FALSE(controller->firstConnectWaiting()) << c.name;
        if (c.alert) {
            // The alert lies over the overlay, which stays; the wait leaves nothing by itself.
            EXPECT_TRUE(overlayUp()) << c.name;
            EXPECT_TRUE(handOvers.isEmpty()) << c.name;
            QVScreenConnecFailtAlertView *alert = controller->failureAlerts().first();
            EXPECT_EQ(alert->warmTipsLabel()->text(), QVScreenConnecFailtAlertView::defaultMessage());
            user.setReconnect(true);
            bridge.clear();
            ASSERT_TRUE(qvtest::ui::click(alert->ConfirmBtn()));
            EXPECT_EQ(commands(), QStringList{QStringLiteral("vClieneCmdGameSvcConnectCancel")});
            EXPECT_FALSE(user.reconnect());
            EXPECT_TRUE(controller->failureAlerts().isEmpty());
        }
        window.reset();
    }
}

// A session that returns before its fifteenth second takes the first-entry wait with it: no failure alert
// and no statistics event from a session that is over, on each way back, while the window still exists.
TEST_F(SessionFixture, FirstEntryWaitEndsWhenTheSessionReturns)
{
    struct Case
    {
        const char *name;
        std::function<void(SessionFixture &)> back;
        const char *handOver;
    };
    const Case cases[] = {
        {"stopped", [](SessionFixture &f) { f.events.exitComputer(); }, "WindowController"},
        {"left running", [](SessionFixture &f) { f.events.leaveComputer(); }, "WindowController"},
        {"account error", [](SessionFixture &f) { f.events.loginError(QStringLiteral("此账号已经在别处登录！")); },
         "LoginWindowController"},
    };
    for (const Case &c : cases) {
        statistics.clear();
        handOvers.clear();
        open("startConnect");
        clock.advance(5.0);
        ASSERT_TRUE(controller->firstConnectWaiting()) << c.name;
        c.back(*this);
        ASSERT_EQ(handOvers, QStringList{QString::fromLatin1(c.handOver)}) << c.name;
        ASSERT_TRUE(controller) << c.name << ": the window is still there";
        EXPECT_FALSE(controller->firstConnectWaiting()) << c.name;
        clock.advance(30.0);
        EXPECT_TRUE(controller->failureAlerts().isEmpty()) << c.name;
        EXPECT_TRUE(statistics.isEmpty()) << c.name;
        window.reset();
    }
}

TEST_F(SessionFixture, ReentryWaitStopsTheComputerAfter600SecondsUnlessConnected)
{
    open("Reconnect");
    EXPECT_TRUE(controller->activityIndicatorView()->cancelBtn()->isVisibleTo(overlay()));
    EXPECT_FALSE(controller->activityIndicatorView()->singleBtn()->isVisibleTo(overlay()));
    clock.advance(599.0);
    EXPECT_EQ(controller->timeout(), 1);
    EXPECT_TRUE(commands().isEmpty());
    clock.advance(1.0);
    EXPECT_EQ(commands(), (QStringList{QStringLiteral("sendLinkID"), QStringLiteral("vClieneCmdGameSvcConnectCancel"),
                                       QStringLiteral("vClienCmdServiceStop")}));
    EXPECT_FALSE(controller->reconnectWaiting());
    EXPECT_TRUE(handOvers.isEmpty()); // the window stays until the service answers
    events.exitComputer();
    EXPECT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});

    // Connected in time: the countdown stops.
    window.reset();
    handOvers.clear();
    bridge.clear();
    UserDefaults_save(QVariant(), s(QVScreenViewController::kConnectTypeKey)); // none at all: a re-entry
    open("Reconnect");
    UserDefaults_save(QVariant(), s(QVScreenViewController::kConnectTypeKey));
    clock.advance(30.0);
    events.connectState(0);
    EXPECT_FALSE(controller->reconnectWaiting());
    clock.advance(700.0);
    EXPECT_TRUE(commands().isEmpty());
}

// The surface goes to the engine before the toolbar restores the stream settings and sends them.
TEST_F(SessionFixture, StartUpHandsTheSurfaceOverBeforeTheToolbarSendsItsSettings)
{
    QVPCSetConfig::setCommands(&bridge, &bridge);
    open("startConnect");
    QVPCSetConfig::setCommands(nullptr, nullptr);
    QStringList order;
    for (const Call &c : bridge.calls)
        order.append(c.method);
    const qsizetype surface = order.indexOf(QStringLiteral("vCSetSafaceView"));
    const qsizetype quality = order.indexOf(QStringLiteral("vClienSendSettingQuality"));
    ASSERT_GE(surface, 0);
    ASSERT_GE(quality, 0) << "the toolbar sent no picture quality";
    EXPECT_LT(surface, quality) << order.join(QLatin1Char(' ')).toStdString();
}

// A busy main thread runs every tick late: the waits still end on whole seconds from their start (plus one
// lag), not a second after each late tick (15 ticks 0.3 s late would end the first wait at 19.5 s).
TEST_F(SessionFixture, ConnectWaitsKeepWholeSecondsWhenTicksRunLate)
{
    qvtest::LateClock late(clock, 0.3);
    sessionClock = &late;
    open("startConnect");
    clock.advance(15.0);
    EXPECT_TRUE(controller->failureAlerts().isEmpty());
    clock.advance(0.4);
    EXPECT_EQ(controller->failureAlerts().size(), 1) << "the first-entry alert comes at second 15";
    EXPECT_EQ(statistics, QList<int>{1002});
    window.reset();

    open("Reconnect");
    clock.advance(600.0);
    EXPECT_TRUE(commands().isEmpty());
    clock.advance(0.4);
    EXPECT_EQ(commands(), (QStringList{QStringLiteral("sendLinkID"), QStringLiteral("vClieneCmdGameSvcConnectCancel"),
                                       QStringLiteral("vClienCmdServiceStop")}))
        << "the re-entry wait stops the computer at second 600";
    window.reset();
    sessionClock = nullptr;
}

// The exit waits for the engine's word that the platform has the stop. Meanwhile the overlay shows it under way,
// a relogin's word about the streams brings no picture back, and after the stop's wait the alert says it did not
// complete. Each way back leaves the stop under way (the cloud computer offered again, its confirmation the main
// window's); the engine's word, however late, returns with the session ended.
TEST_F(SessionFixture, TheExitIsDoneOnlyOnTheEnginesWord)
{
    const QString main = QStringLiteral("WindowController");
    const struct
    {
        const char *name;
        double waitSeconds;                      // how long the stop goes unconfirmed
        std::function<void(SessionFixture &)> then; // what ends it
        bool reconnect;                          // the cloud computer offered again
        bool pending;                            // the stop left under way for the main window
    } cases[] = {
        {"confirmed at once", 0, [](SessionFixture &f) { f.events.exitComputer(); }, false, false},
        {"confirmed after the words", QVScreenViewController::kStopWaitSeconds + 1,
         [](SessionFixture &f) { f.events.exitComputer(); }, false, false},
        {"the words' button", QVScreenViewController::kStopWaitSeconds + 1,
         [](SessionFixture &f) { f.controller->lostPictureAlert()->ConfirmBtn()->click(); }, true, true},
        {"the overlay's cancel", 3,
         [](SessionFixture &f) { f.controller->activityIndicatorView()->cancelBtnClick(); }, true, true},
        // The platform ends the service meanwhile and says why: its words show, and their button goes back as
        // the overlay's cancel does, the stop still under way.
        {"the platform's reason's button", 3,
         [](SessionFixture &f) {
             f.events.serviceEnded(QStringLiteral("世界服已满！"));
             ASSERT_NE(f.controller->lostPictureAlert(), nullptr);
             EXPECT_EQ(f.controller->lostPictureAlert()->warmTipsLabel()->text(), QStringLiteral("世界服已满！"));
             f.controller->lostPictureAlert()->ConfirmBtn()->click();
         },
         true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handOvers.clear();
        user.setServiceStopPending(false);
        open("startConnect");
        events.connectState(0);
        ASSERT_FALSE(overlayUp());
        bridge.clear();
        Notification_send(QStringLiteral("kNotificationName_Down"));
        EXPECT_EQ(commands(), (QStringList{QStringLiteral("sendLinkID"), QStringLiteral("vClienCmdServiceStop")}));
        EXPECT_TRUE(controller->stopping());
        EXPECT_TRUE(overlayUp()) << "the stop is not shown under way";
        // The platform link went and the relogin signed in again with the streams' old word.
        events.connectState(0);
        EXPECT_TRUE(overlayUp()) << "a relogin's word took the overlay away";
        clock.advance(c.waitSeconds);
        const bool late = c.waitSeconds > QVScreenViewController::kStopWaitSeconds;
        ASSERT_EQ(controller->lostPictureAlert() != nullptr, late);
        if (late) {
            EXPECT_EQ(controller->lostPictureAlert()->warmTipsLabel()->text(), QVScreenViewController::kStopUnfinishedText);
        }
        EXPECT_TRUE(handOvers.isEmpty()) << "returned before the engine's word";
        bridge.clear();
        c.then(*this);
        EXPECT_EQ(handOvers, QStringList{main});
        EXPECT_FALSE(commands().contains(QStringLiteral("vClienCmdManualBreak"))) << "a leave of a machine the user stopped";
        EXPECT_EQ(user.reconnect(), c.reconnect);
        EXPECT_EQ(user.serviceStopPending(), c.pending);
        window.reset();
    }
}

// Who ends a session, what goes to the bridge, and where the session returns, at once or on the answer.
TEST_F(SessionFixture, TriggerTable)
{
    const QString main = QStringLiteral("WindowController");
    const QString login = QStringLiteral("LoginWindowController");
    const QString link = QStringLiteral("sendLinkID");
    const QString cancel = QStringLiteral("vClieneCmdGameSvcConnectCancel");
    const QString stop = QStringLiteral("vClienCmdServiceStop");
    const QString brk = QStringLiteral("vClienCmdManualBreak");
    struct Case
    {
        const char *name;
        std::function<void(SessionFixture &)> trigger;
        QStringList sent;
        QString returnAtOnce;                         // empty: on the service's answer
        std::function<void(SessionFixture &)> answer; // the service's answer, when one is awaited
        QString returnOnAnswer;
        bool reconnect;
    };
    const Case cases[] = {
        {"overlay cancel button", [](SessionFixture &f) { f.controller->activityIndicatorView()->cancelBtnClick(); },
         {link, brk}, main, {}, {}, true},
        {"shutdown confirmed", [](SessionFixture &) { Notification_send(QStringLiteral("kNotificationName_Down")); },
         {link, stop}, {}, [](SessionFixture &f) { f.events.exitComputer(); }, main, false},
        {"toolbar temporary leave", [](SessionFixture &f) { f.controller->leaveConnectSocketWithCancel(false); },
         {link, brk}, {}, [](SessionFixture &f) { f.events.leaveComputer(); }, main, true},
        {"reminder confirm", [](SessionFixture &f) { f.controller->leaveAtOnce(); },
         {link, brk}, main, {}, {}, true},
        {"video decoding failed", [](SessionFixture &f) { f.events.decodeFailed(); }, {link, brk}, {},
         [](SessionFixture &f) { f.events.leaveComputer(); }, main, true},
        {"a disconnect reason", [](SessionFixture &f) { f.events.disconnectReason(3); }, {link, cancel, stop}, {},
         [](SessionFixture &f) { f.events.exitComputer(); }, main, false},
        {"idle time used up", [](SessionFixture &f) { f.controller->exitConnectSocketWithCancel(false); },
         {link, stop}, {}, [](SessionFixture &f) { f.events.exitComputer(); }, main, false},
        {"timed hang-up",
         [](SessionFixture &) {
             Notification_send(QStringLiteral("kNotificationName_TimePlane"),
                               {{QStringLiteral("hour"), QStringLiteral("2")}, {QStringLiteral("minute"), QStringLiteral("30")}});
         },
         {link, cancel, brk}, login, {}, {}, true},
        {"account signed in elsewhere", [](SessionFixture &f) { f.events.loginError(QStringLiteral("此账号已经在别处登录！")); },
         {link, cancel, brk}, login, {}, {}, true},
    };
    for (const Case &c : cases) {
        handOvers.clear();
        loginMessages.clear();
        logOuts = 0;
        user.setReconnect(!c.reconnect);
        open("Reconnect");
        events.connectState(0);
        bridge.clear();
        QPointer<QVScreenViewController> current = controller;
        c.trigger(*this);
        EXPECT_EQ(commands(), c.sent) << c.name;
        if (!c.returnAtOnce.isEmpty()) {
            EXPECT_EQ(handOvers, QStringList{c.returnAtOnce}) << c.name;
        } else {
            EXPECT_TRUE(handOvers.isEmpty()) << c.name;
            EXPECT_EQ(QVScreenViewController::share(), current.data()) << c.name;
            c.answer(*this);
            EXPECT_EQ(handOvers, QStringList{c.returnOnAnswer}) << c.name;
        }
        EXPECT_EQ(user.reconnect(), c.reconnect) << c.name;
        // After a return: no shared controller, no observer, no input capture, the cursor reset.
        EXPECT_EQ(QVScreenViewController::share(), nullptr) << c.name;
        EXPECT_EQ(QVScreenWindow::current(), nullptr) << c.name;
        EXPECT_EQ(Notification_registrationCount(current.data()), 0) << c.name;
        EXPECT_TRUE(pointer.log.contains(QStringLiteral("reset"))) << c.name;
        EXPECT_EQ(UserDefaults_getString(s("isJumpFromScreen")), QStringLiteral("1")) << c.name;
        // A late answer finds nobody.
        const size_t sentBefore = bridge.calls.size();
        events.exitComputer();
        events.leaveComputer();
        EXPECT_EQ(handOvers.size(), 1) << c.name;
        EXPECT_EQ(bridge.calls.size(), sentBefore) << c.name;
        window.reset();
    }
}

// A session left at once (the connecting overlay's cancel) returns before the engine's answer to its leave;
// when the user is quick to resume the cloud computer, that answer reaches the next session, which must not
// take it for its own and close. After the next session's connection report, a leave answer is its own again.
TEST_F(SessionFixture, TheAnswerToALeaveTakenAtOnceDoesNotCloseTheNextSession)
{
    const QString main = QStringLiteral("WindowController");
    for (const bool answerComes : {true, false}) {
        SCOPED_TRACE(answerComes ? "the first session's answer comes in the next" : "no answer comes");
        handOvers.clear();
        open("startConnect");
        ASSERT_TRUE(overlayUp());
        controller->activityIndicatorView()->cancelBtnClick();
        ASSERT_EQ(handOvers, QStringList{main});
        window.reset();

        handOvers.clear();
        open("Reconnect");
        QPointer<QVScreenViewController> next = controller;
        if (answerComes) {
            events.leaveComputer();
            QCoreApplication::processEvents();
            EXPECT_TRUE(handOvers.isEmpty()) << "the first session's leave closed the next";
            EXPECT_EQ(QVScreenViewController::share(), next.data());
        }
        events.connectState(0);
        QCoreApplication::processEvents();
        events.leaveComputer();
        QCoreApplication::processEvents();
        EXPECT_EQ(handOvers, QStringList{main}) << "the next session's own leave was not taken";
        window.reset();
    }
}

TEST_F(SessionFixture, LoginWindowReturnsShowTheirMessageLaterAndLogOut)
{
    struct Case
    {
        const char *name;
        std::function<void(SessionFixture &)> trigger;
        double delay;
        QString message;
    };
    const Case cases[] = {
        {"timed hang-up",
         [](SessionFixture &) {
             Notification_send(QStringLiteral("kNotificationName_TimePlane"),
                               {{QStringLiteral("hour"), QStringLiteral("2")}, {QStringLiteral("minute"), QStringLiteral("30")}});
         },
         1.0, QStringLiteral("当前挂机时长为2小时30分")},
        {"account error", [](SessionFixture &f) { f.events.loginError(QStringLiteral("密码错误")); }, 0.5,
         QStringLiteral("密码错误")},
    };
    for (const Case &c : cases) {
        loginMessages.clear();
        logOuts = 0;
        open("startConnect");
        c.trigger(*this);
        EXPECT_EQ(loginMessages, QStringList{QString()}) << c.name; // the box opens empty at once
        window.reset(); // the session window is gone by the time the message comes
        clock.advance(c.delay - 0.01);
        EXPECT_EQ(logOuts, 0) << c.name;
        clock.advance(0.02);
        EXPECT_EQ(loginMessages, (QStringList{QString(), c.message})) << c.name;
        EXPECT_EQ(logOuts, 1) << c.name;
        // The first-entry wait died with the window: no alert, no statistics from a closed session.
        statistics.clear();
        clock.advance(30.0);
        EXPECT_TRUE(statistics.isEmpty()) << c.name;
    }
}

TEST_F(SessionFixture, LostAndFailedConnections)
{
    open("startConnect");
    events.connectState(0);
    // A failed report brings the overlay back (cancel button) over the still visible picture.
    events.connectState(1);
    EXPECT_TRUE(overlayUp());
    EXPECT_FALSE(controller->showScreen());
    EXPECT_TRUE(controller->screenView()->isVisibleTo(window->window()));
    EXPECT_TRUE(controller->activityIndicatorView()->cancelBtn()->isVisibleTo(overlay()));
    events.connectState(0);
    // A lost platform connection hides the picture too; no timer starts.
    events.disconnectService();
    EXPECT_TRUE(overlayUp());
    EXPECT_FALSE(controller->screenView()->isVisibleTo(window->window()));
    EXPECT_FALSE(controller->reconnectWaiting());
    events.connectState(0);
    EXPECT_FALSE(overlayUp());
    EXPECT_TRUE(controller->screenView()->isVisibleTo(window->window()));
}

// The alert over the connecting overlay, as the user sees it: shown and above the overlay.
static bool alertOverTheOverlay(QVScreenViewController *controller, const QString &text)
{
    QVScreenConnecFailtAlertView *alert = controller->lostPictureAlert();
    QWidget *overlay = controller->activityIndicatorView();
    if (!alert || alert->isHidden() || !overlay || alert->parentWidget() != overlay->parentWidget())
        return false;
    const QObjectList layers = alert->parentWidget()->children();
    return alert->warmTipsLabel()->text() == text && layers.indexOf(alert) > layers.indexOf(overlay);
}

// A picture lost during the session: the stream channels try again while the overlay shows; a picture back
// within the wait ends it, otherwise the connect-failure alert says so over the overlay. The platform's text
// that ends the service shows at once, since nothing brings that service back.
TEST_F(SessionFixture, APictureLostDuringTheSessionComesBackOrTheAlertSaysWhy)
{
    const QString defaultText = QVScreenConnecFailtAlertView::defaultMessage();
    const QString worldFull = QStringLiteral("世界服已满！");
    struct Case
    {
        const char *name;
        std::function<void(SessionFixture &)> loss;
        int backAt;        // seconds after the loss the picture comes back; -1: never
        int alertAt;       // seconds after the loss the alert shows (0: at once); -1: never
        QString alertText;
    };
    const Case cases[] = {
        {"lost, back at second 14", [](SessionFixture &f) { f.events.connectState(1); }, 14, -1, {}},
        {"lost, not back", [](SessionFixture &f) { f.events.connectState(1); }, -1, 15, defaultText},
        {"lost, back after the alert", [](SessionFixture &f) { f.events.connectState(1); }, 20, 15, defaultText},
        {"lost twice: the wait runs from the first",
         [](SessionFixture &f) {
             f.events.connectState(1);
             f.clock.advance(10.0);
             f.events.connectState(1);
         },
         -1, 5, defaultText},
        {"the platform ends the service, then the stream goes",
         [worldFull](SessionFixture &f) {
             f.events.serviceEnded(worldFull);
             f.events.connectState(1);
         },
         -1, 0, worldFull},
        {"the stream goes, then the platform says why",
         [worldFull](SessionFixture &f) {
             f.events.connectState(1);
             f.clock.advance(3.0);
             f.events.serviceEnded(worldFull);
         },
         -1, 0, worldFull},
    };
    for (const Case &c : cases) {
        open("startConnect");
        events.connectState(0);
        clock.advance(20.0); // the first-entry wait is over
        c.loss(*this);
        EXPECT_TRUE(overlayUp()) << c.name;
        EXPECT_TRUE(controller->activityIndicatorView()->cancelBtn()->isVisibleTo(overlay())) << c.name;
        for (int second = 0; second <= 40; ++second) {
            if (second > 0)
                clock.advance(1.0);
            if (second == c.backAt)
                events.connectState(0);
            const bool back = c.backAt >= 0 && second >= c.backAt;
            const bool alertDue = c.alertAt >= 0 && second >= c.alertAt && !back;
            ASSERT_EQ(overlayUp(), !back) << c.name << " at second " << second;
            ASSERT_EQ(alertOverTheOverlay(controller, c.alertText), alertDue) << c.name << " at second " << second;
            // One alert at most: the loss's own.
            ASSERT_LE(controller->failureAlerts().size(), 1) << c.name << " at second " << second;
            if (back) {
                ASSERT_TRUE(controller->failureAlerts().isEmpty()) << c.name << " at second " << second;
            }
        }
        EXPECT_TRUE(handOvers.isEmpty()) << c.name << ": the session stays";
        window.reset();
    }
}

// The overlay over a lost picture says "云电脑正在重启" only when the cloud computer said it is restarting; a
// picture lost otherwise, or a return to a cloud computer left running, waits without it.
TEST_F(SessionFixture, TheOverlaySaysTheCloudComputerRestartsOnlyWhenItSaidSo)
{
    QVUser signedIn;
    signedIn.account = QStringLiteral("restarter");
    user.setUser(signedIn);
    const QString restarting = QStringLiteral("云电脑正在重启");
    struct Case
    {
        const char *name;
        const char *connectType;
        bool restartSaid;
    };
    const Case cases[] = {
        {"picture lost", "startConnect", false},
        {"back after a leave", "Reconnect", false},
        {"picture lost as the cloud computer restarts", "startConnect", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        user.saveCloudComputerReloadState(false); // as the platform's state of the cloud computer says at sign-in
        open(c.connectType);
        events.connectState(0);
        if (c.restartSaid)
            events.cloudComputerRestarting();
        events.connectState(1);
        ASSERT_TRUE(overlayUp());
        QLabel *line = controller->activityIndicatorView()->descLabel();
        EXPECT_EQ(line->isVisibleTo(overlay()), c.restartSaid);
        EXPECT_EQ(line->text(), restarting);
        window.reset();
    }
}

// The alert of a lost picture acts as the connect-failure alert does, and a return takes the wait with it.
TEST_F(SessionFixture, ThePictureLossAlertAndTheWaitEndWithTheSession)
{
    open("startConnect");
    events.connectState(0);
    events.connectState(1);
    clock.advance(QVScreenViewController::kLostPictureSeconds);
    ASSERT_NE(controller->lostPictureAlert(), nullptr);
    user.setReconnect(true);
    bridge.clear();
    ASSERT_TRUE(qvtest::ui::click(controller->lostPictureAlert()->ConfirmBtn()));
    EXPECT_EQ(commands(), QStringList{QStringLiteral("vClieneCmdGameSvcConnectCancel")});
    EXPECT_FALSE(user.reconnect());
    EXPECT_EQ(controller->lostPictureAlert(), nullptr);
    // The overlay's cancel button stays the way back.
    EXPECT_TRUE(overlayUp());
    ASSERT_TRUE(qvtest::ui::click(controller->activityIndicatorView()->cancelBtn()));
    EXPECT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});
    EXPECT_TRUE(user.reconnect());
    window.reset();

    // A service the platform ended (its reason read) leaves nothing to wait for: "确定" itself leads back, the
    // cloud computer still the user's to enter again or stop.
    handOvers.clear();
    open("startConnect");
    events.connectState(0);
    events.serviceEnded(QStringLiteral("世界服已满！"));
    ASSERT_NE(controller->lostPictureAlert(), nullptr);
    ASSERT_TRUE(qvtest::ui::click(controller->lostPictureAlert()->ConfirmBtn()));
    EXPECT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});
    EXPECT_TRUE(user.reconnect());
    window.reset();

    handOvers.clear();
    open("startConnect");
    events.connectState(0);
    events.connectState(1);
    ASSERT_TRUE(controller->lostPictureWaiting());
    events.leaveComputer();
    ASSERT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});
    ASSERT_TRUE(controller) << "the window is still there";
    EXPECT_FALSE(controller->lostPictureWaiting());
    clock.advance(30.0);
    EXPECT_TRUE(controller->failureAlerts().isEmpty());
    window.reset();
}

TEST_F(SessionFixture, DisconnectErrorsAndTheWaitTimeout)
{
    for (quint64 hw : {quint64(5), quint64(2)}) {
        int freeDowns = 0;
        QObject observer;
        Notification_register(QStringLiteral("kNotificationName_ConfigFreeDown"), &observer,
                              [&freeDowns](const QVariantMap &) { ++freeDowns; });
        user.setHwConfig(hw);
        open("Reconnect");
        events.connectState(0);
        bridge.clear();
        events.disconnectReason(0); // the reason text, then the wait time-out
        EXPECT_EQ(commands(), (QStringList{QStringLiteral("sendLinkID"), QStringLiteral("vClieneCmdGameSvcConnectCancel"),
                                           QStringLiteral("vClienCmdServiceStop")}));
        EXPECT_EQ(freeDowns, hw == 5 ? 1 : 0);
        ASSERT_EQ(controller->failureAlerts().size(), 1);
        events.disconnectReason(0);
        EXPECT_EQ(controller->failureAlerts().size(), 2); // a second one covers the first
        window.reset();
    }
}

// The session hears the engine's events (posted by the bridge) and the named notifications of its own parts
// while it runs, and nothing of either once it has returned, even while its window is still there.
TEST_F(SessionFixture, WhatTheSessionHearsComesAndGoesAsOneSet)
{
    const QStringList partNotifications = {
        QStringLiteral("kNotificationName_TimePlane"),           QStringLiteral("kNotificationName_Down"),
        QStringLiteral("kNotificationName_showHETView"),         QStringLiteral("kNotificationName_HelpGuideFirst"),
        QStringLiteral("kNotificationName_HelpGuideTimePlime"),  QStringLiteral("kNotificationName_HelpGuideDownMachine"),
        QStringLiteral("kNotificationName_HelpGuideTempLeave"),  QStringLiteral("kNotificationName_HelpGuideImageQuality"),
        QStringLiteral("kNotificationName_HelpGuideHelp"),       QStringLiteral("kNotificationName_HelpGuideCloudStorage"),
        QStringLiteral("kNotificationName_RemoveQuesAndAnswerView"),
    };
    open("startConnect");
    EXPECT_EQ(Notification_registrationCount(controller.data()), partNotifications.size());
    // Those the session shows through other parts arrive as its signals.
    QStringList seen;
    QObject::connect(controller, &QVScreenViewController::helpGuidePage,
                     [&seen](const QString &name, bool next) { seen.append(name + (next ? QStringLiteral("+") : QString())); });
    QObject::connect(controller, &QVScreenViewController::noticeBanner,
                     [&seen](const QString &info) { seen.append(QStringLiteral("banner ") + info); });
    QObject::connect(controller, &QVScreenViewController::packagePush, [&seen](int packet, const QVariantMap &info) {
        seen.append(QStringLiteral("%1 %2").arg(packet).arg(info.value(QStringLiteral("configID")).toInt()));
    });
    QObject::connect(controller, &QVScreenViewController::quesResult,
                     [&seen](const QString &text) { seen.append(text); });
    Notification_send(QStringLiteral("kNotificationName_HelpGuideFirst"), {{QStringLiteral("isNextPage"), true}});
    Notification_send(QStringLiteral("kNotificationName_HelpGuideDownMachine")); // no user info: not next
    Notification_send(QStringLiteral("kNotificationName_HelpGuideCloudStorage"), {{QStringLiteral("isNextPage"), true}});
    Notification_send(QStringLiteral("kNotificationName_showHETView"), {{QStringLiteral("info"), QStringLiteral("通知")}});
    Notification_send(QStringLiteral("kNotificationName_RemoveQuesAndAnswerView"),
                      {{QStringLiteral("answerResult"), QStringLiteral("回答正确")}});
    events.receivePay(100, 2);
    events.receiveChangeStyle(100, 3);
    events.currentResolution(1280, 720); // changes nothing
    EXPECT_EQ(seen, (QStringList{QStringLiteral("kNotificationName_HelpGuideFirst+"),
                                 QStringLiteral("kNotificationName_HelpGuideDownMachine"),
                                 QStringLiteral("kNotificationName_HelpGuideCloudStorage"),
                                 QStringLiteral("banner 通知"), QStringLiteral("回答正确"), QStringLiteral("738 2"),
                                 QStringLiteral("739 3")}));
    events.mouseModeUpdate(0);
    EXPECT_TRUE(controller->isMouseMode());
    events.mouseModeUpdate(1);
    EXPECT_FALSE(controller->isMouseMode());

    QPointer<QVScreenViewController> old = controller;
    events.exitComputer();
    ASSERT_TRUE(old) << "the window is still there";
    EXPECT_EQ(Notification_registrationCount(old.data()), 0);
    // None of them reaches the old controller: no signal, no return, no command, no overlay, no cursor.
    seen.clear();
    handOvers.clear();
    bridge.clear();
    pointer.log.clear();
    const bool mouseMode = old->isMouseMode();
    for (const QString &name : partNotifications)
        Notification_send(name);
    QImage picture(4, 4, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::green);
    const std::function<void()> engineSays[] = {
        [&] { events.connectState(0); },
        [&] { events.connectState(1); },
        [&] { events.exitComputer(); },
        [&] { events.leaveComputer(); },
        [&] { events.decodeFailed(); },
        [&] { events.disconnectReason(0); },
        [&] { events.serviceEnded(QStringLiteral("世界服已满！")); },
        [&] { events.disconnectService(); },
        [&] { events.loginError(QStringLiteral("此账号已经在别处登录！")); },
        [&] { events.cursorShow(0); },
        [&] { events.cursorPos(10, 10); },
        [&] { events.cursorImage(picture, 1, 1); },
        [&] { events.receivePay(100, 2); },
        [&] { events.receiveChangeStyle(100, 3); },
        [&] { events.mouseModeUpdate(mouseMode ? 1 : 0); },
    };
    for (const auto &say : engineSays)
        say();
    clock.advance(30.0);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(handOvers.isEmpty());
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_TRUE(pointer.log.isEmpty());
    EXPECT_TRUE(loginMessages.isEmpty());
    EXPECT_EQ(old->isMouseMode(), mouseMode);
    EXPECT_FALSE(old->showScreen());
    EXPECT_TRUE(old->failureAlerts().isEmpty());
    EXPECT_EQ(old->lostPictureAlert(), nullptr);
}

TEST_F(SessionFixture, LeaveOrExitConfirmation)
{
    open("startConnect");
    events.connectState(0);
    events.cursorShow(0);
    ASSERT_TRUE(pointer.isHidden);
    controller->inputCapture()->setAbs(50, 60);
    bridge.clear();
    QVScreenLogOutView *dialog = controller->showLogOutConfirmation();
    EXPECT_FALSE(pointer.isHidden); // the pointer shows over the dialog
    EXPECT_EQ(dialog->descriptionFd()->text(), QStringLiteral("确定退出云电脑吗?"));
    // "否": the left button is released, the dialog goes, the session stays.
    ASSERT_TRUE(qvtest::ui::click(dialog->CancelBtn()));
    EXPECT_EQ(bridge.calls, (std::vector<Call>{{QStringLiteral("vClienMouseReleasedWithAbsx"), {50, 60, 0, 0}}}));
    EXPECT_FALSE(pointer.isHidden);
    EXPECT_TRUE(handOvers.isEmpty());
    // "是": the release, then the service stop; back to the main window on the answer.
    dialog = controller->showLogOutConfirmation();
    bridge.clear();
    ASSERT_TRUE(qvtest::ui::click(dialog->ConfirmBtn()));
    EXPECT_EQ(bridge.methods(), (QStringList{QStringLiteral("vClienMouseReleasedWithAbsx"), QStringLiteral("sendLinkID"),
                                            QStringLiteral("vClienCmdServiceStop")}));
    events.exitComputer();
    EXPECT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});
}

TEST_F(SessionFixture, TheDesktopCannotCloseTheSessionWindowButAReturnDoes)
{
    open("startConnect");
    EXPECT_FALSE(window->window()->close());
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(QVScreenViewController::share(), controller.data());
    events.exitComputer();
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(SessionFixture, DialogBoxesAreCentred)
{
    EXPECT_EQ(SessionOverlay::boxFrame(QSize(1440, 900)), QRect(585, 355, 270, 190));
    EXPECT_EQ(SessionOverlay::boxFrame(QSize(1920, 1080)), QRect(825, 445, 270, 190));
}

TEST_F(SessionFixture, RemoteCursorFollowsTheEngine)
{
    open("startConnect");
    const QSize view = window->window()->size();
    const double sw = 1920.0 / view.width();
    const double sh = 1080.0 / view.height();
    pointer.log.clear();
    // A picture and its hot spot are taken as they are; a hot spot outside the picture is brought in.
    QImage picture(24, 20, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    events.cursorImage(picture, 10, 5);
    events.cursorImage(picture, 40, -3);
    QImage huge(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    huge.fill(Qt::blue);
    events.cursorImage(huge, 1, 1); // refused
    EXPECT_EQ(pointer.log, (QStringList{QStringLiteral("shape 24x20 @10,5"), QStringLiteral("shape 24x20 @23,0")}));
    EXPECT_EQ(pointer.shape.pixel(0, 0), QColor(Qt::red).rgba());

    // Absolute mode: hiding saves the position, showing warps back to it and restores it.
    pointer.log.clear();
    controller->inputCapture()->setAbs(960, 540);
    events.cursorShow(0);
    controller->inputCapture()->setAbs(10, 10); // the pointer moved while hidden
    events.cursorShow(1);
    EXPECT_EQ(pointer.log, (QStringList{QStringLiteral("hide"), QStringLiteral("show"),
                                        QStringLiteral("warp %1,%2").arg(int(960 / sw)).arg(int(540 / sh))}));
    EXPECT_EQ(controller->absX(), 960);
    EXPECT_EQ(controller->absY(), 540);
    // Positions are not used in absolute mode.
    bridge.clear();
    events.cursorPos(100, 100);
    controller->inputCapture()->rawMotion(5, 5);
    EXPECT_TRUE(bridge.calls.empty());

    // Mouse mode: the local pointer hides over the session; show and hide change only the flag; positions
    // feed the mouse.
    events.mouseModeUpdate(0);
    EXPECT_TRUE(pointer.hidden());
    pointer.log.clear();
    events.cursorShow(0);
    EXPECT_FALSE(controller->showMouse());
    events.cursorShow(1);
    EXPECT_TRUE(pointer.log.isEmpty());
    events.cursorPos(700, 300);
    controller->inputCapture()->start();
    controller->inputCapture()->rawMotion(3, -2);
    EXPECT_EQ(bridge.calls.back(), (Call{QStringLiteral("vClienMouseMovedWithAbsX"), {700, 300, 0, 3, -2}}));

    // Leaving puts the desktop's cursor back and shows the pointer.
    events.cursorShow(0);
    events.mouseModeUpdate(1);
    EXPECT_TRUE(pointer.hidden()) << "out of mouse mode the pointer follows the remote cursor, hidden last";
    events.cursorShow(0);
    pointer.log.clear();
    events.exitComputer();
    EXPECT_EQ(pointer.log, (QStringList{QStringLiteral("reset"), QStringLiteral("show")}));
}

// The default hand-over: the window factory makes the next window and the application delegate holds it;
// the session window is released on a later turn. A window that cannot be made falls back to the main one.
TEST_F(SessionFixture, DefaultHandOverGoesThroughTheFactoryAndTheDelegate)
{
    FakeEngineBridge engine;
    AppDelegate::Services delegateServices;
    delegateServices.engine = &engine;
    AppDelegate delegate(delegateServices);
    int mainWindows = 0;
    WindowFactory::registerMaker(QStringLiteral("WindowController"), [&mainWindows] {
        ++mainWindows;
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("main"));
        return std::make_unique<QVWindowController>(w);
    });
    const bool hadLogin = WindowFactory::hasMaker(QStringLiteral("LoginWindowController"));
    if (hadLogin)
        GTEST_SKIP() << "a login window maker is registered in this process";
    for (const char *way : {"exit", "account error"}) {
        UserDefaults_save(QStringLiteral("startConnect"), s(QVScreenViewController::kConnectTypeKey));
        // The hand-over is the delegate's own (default).
        QVScreenSessionServices services = qvtest::recordedSessionServices(bridge, user, clock, &pointer);
        services.handOver = nullptr;
        std::unique_ptr<QVScreenWindow> session = QVScreenWindow::create(services);
        QPointer<QVScreenWindow> sessionWindow = session.get();
        delegate.setMainWindowController(std::move(session));
        QCoreApplication::processEvents();
        const int before = mainWindows;
        if (QString::fromLatin1(way) == QLatin1String("exit"))
            events.exitComputer();
        else
            events.loginError(QStringLiteral("此账号已经在别处登录！"));
        EXPECT_EQ(mainWindows, before + 1) << way;
        ASSERT_TRUE(delegate.mainWindowController()) << way;
        EXPECT_EQ(delegate.mainWindowController()->window()->objectName(), QStringLiteral("main")) << way;
        EXPECT_EQ(QVScreenWindow::current(), nullptr) << way;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(sessionWindow.isNull()) << way << ": the session window is released";
    }
    WindowFactory::registerMaker(QStringLiteral("WindowController"), {});
}
