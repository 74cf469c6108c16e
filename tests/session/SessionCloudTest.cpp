// The session window end to end on a private X server: the real engine and bridge in this process against
// the local test cloud. The window shows the cloud computer's test card, X input synthesised with XTest
// reaches the cloud computer as its reports, the cloud's cursor picture becomes the window's cursor, a killed
// video channel shows the reconnect state and recovers, and leaving and exiting return to the main window.

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <tuple>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/VideoView.h"
#include "misc.h"
#include "streamproto.h"
#include "support/cloud_road.h"
#include "support/engine_notes.h"
#include "support/private_xvfb.h"
#include "support/qtloop.h"
#include "testcloud.h"
#include "ucengine.h"
#include "videosource.h"
#include "XTestInput.h"

using namespace std::chrono_literals;
using qvtest::pumpFor;
using qvtest::pumpUntil;
namespace N = EngineNames;

namespace {

// Set once in main() before the tests run; without a server each test of the fixture is skipped in
// SetUp().
bool g_haveX = false;

// Each test gets its own cloud, engine and login from SetUp(), then calls getMachine() and
// openSession() in that order. Notes pile up over the whole test, so an event that comes more than
// once is awaited by its count: the count taken before, plus one. An ASSERT inside a helper only
// leaves that helper, which is why the tests check HasFatalFailure() after calling it.
class SessionCloudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown() still runs, so everything there has
        // to cope with a road that was never started.
        if (!g_haveX)
            GTEST_SKIP() << "no X server for the session window";
        if (!xtest::open())
            GTEST_SKIP() << "the X server has no XTest";
        ASSERT_TRUE(dir.isValid());
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(dir.path() + QStringLiteral("/UserDefaults.plist")));
        QVUserManager::install(&user);
        // The order is fixed: the cloud starts, the engine is loaded, then the login goes out. The
        // user id note marks the point from which a machine can be asked for.
        ASSERT_TRUE(road.start(qvtest::quietCloud(640, 360, 15), scheduler));
        ASSERT_TRUE(road.load());
        ASSERT_TRUE(road.logIn());
        ASSERT_TRUE(notes.wait(N::kNotificationName_UserUid));
    }

    void TearDown() override
    {
        // The window holds plain pointers to the bridge and the requests, so it has to go before
        // the road stops. Events still queued are then delivered while the user is installed.
        window.reset();
        road.stop();
        QCoreApplication::processEvents();
        QVUserManager::install(nullptr);
        UserDefaultsStore::setStandard(nullptr);
        xtest::close();
    }

    // Queue for a machine, confirm, and wait for the engine's empty line-up message.
    void getMachine()
    {
        road.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 5);
        ASSERT_TRUE(notes.wait(N::kNotificationName_LineUpSuccess));
        road.requests->vClienSettingConfirmConnection();
        ASSERT_TRUE(pumpUntil([&] {
            // Line-up messages that carry text don't count. All the notes are searched, not just
            // the last one, so the empty message is found even if another has followed it.
            for (const qvtest::Note &note : notes.all(N::kNotificationName_LineUpMessage))
                if (note.info.value(QStringLiteral("message")).toString().isEmpty())
                    return true;
            return false;
        }, 30000));
    }

    // The session window over the real bridge, as the connect flow opens it.
    void openSession(const char *connectType)
    {
        UserDefaults_save(QString::fromLatin1(connectType), QStringLiteral("connectType"));
        QVScreenSessionServices services;
        // The bridge serves as both command and input sink. These are borrowed pointers: the road
        // keeps ownership and has to outlive the window.
        services.commands = road.bridge.get();
        services.input = road.bridge.get();
        services.platform = road.requests.get();
        services.user = &user;
        // Recorded instead of opening the main window, so that a test can check where the session
        // went and that it went there once.
        services.handOver = [this](const QString &identifier) { handOvers.append(identifier); };
        services.showLoginMessage = [](const QString &) {};
        services.logOut = [] {};
        services.statistics = [](quint64) {};
        window = QVScreenWindow::create(services);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window(), 10000));
        window->window()->activateWindow();
        // Key presses go to the focused window, so the session waits for focus before any input is
        // sent. The result isn't checked: after 5 seconds the test goes on either way.
        pumpUntil([&] { return QGuiApplication::focusWindow() == window->window()->windowHandle(); }, 5000);
    }

    bool overlayUp()
    {
        // No overlay at all counts as not up, the same as a hidden one.
        QWidget *overlay = window->controller()->activityIndicatorView();
        return overlay && overlay->isVisible();
    }

    std::vector<peer::ClientMessage> reports(uint32_t type)
    {
        // Channel 0 is where the input reports arrive. The list holds those since the last
        // clearMessages(0), so a test clears it before the input it wants to measure.
        return road.cloud->stream().messagesOfType(0, type);
    }

    void fakeKey(unsigned keycode, bool press) { xtest::key(keycode, press); }

    // The pointer brought to `at` over a window of the application that goes before the session opens, as the
    // main window's button the user pressed last: the session window then appears under a pointer at rest.
    static bool restThePointerAt(QPoint at)
    {
        // It covers the whole screen, so both moves land on it, and it disappears when the
        // function returns, before the session window opens.
        QWidget before;
        before.setGeometry(QGuiApplication::primaryScreen()->geometry());
        before.show();
        if (!QTest::qWaitForWindowExposed(&before, 10000))
            return false;
        // From elsewhere first (a pointer already there would not move), each move seen before the next.
        for (const QPoint to : {at - QPoint(40, 40), at}) {
            // For a target of (1440, 810) the pointer goes to (1400, 770) first. The target has to
            // lie at least 40 pixels from the left and top edges, or the X server would stop the
            // first move at the edge and the exact position would never be seen.
            bool seen = false;
            // Declared after `seen`, which it refers to, and destroyed at the end of each round;
            // Qt then drops the event filter by itself.
            MoveWatch watch(to, seen);
            before.windowHandle()->installEventFilter(&watch);
            xtest::moveTo(to.x(), to.y());
            if (!pumpUntil([&] { return seen; }, 10000))
                return false;
        }
        return true;
    }
    struct MoveWatch : QObject
    {
        MoveWatch(QPoint at, bool &seen)
            : m_at(at)
            , m_seen(seen)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Only a motion event at exactly the wanted screen position counts, so a late event
            // from the previous move can't end the wait early.
            if (event->type() == QEvent::MouseMove
                && static_cast<QMouseEvent *>(event)->globalPosition().toPoint() == m_at)
                m_seen = true;
            // The event is only watched and goes on to the window as usual.
            return false;
        }
        QPoint m_at;
        bool &m_seen;
    };

    QTemporaryDir dir;
    QVUserManager user;
    MainQueueScheduler scheduler;
    qvtest::EngineNotes notes{{N::kNotificationName_HwConfig, N::kNotificationName_ReceiveUserInfoUpdate, N::kNotificationName_UserUid,
                 N::kNotificationName_LineUpSuccess, N::kNotificationName_LineUpMessage, N::kNotificationName_ConnectSuccess,
                 N::kNotificationName_CursorImage, N::kNotificationName_LeaveComputer, N::kNotificationName_ExitComputer}, 30000};
    // The road is built on `user` and the window on the road, so the declaration order makes
    // destruction run the safe way round: window, road, user.
    qvtest::CloudRoad road{user};
    std::unique_ptr<QVScreenWindow> window;
    QStringList handOvers;
};

} // namespace

// The first click of a session, where the pointer has rested since the window before the session: the cloud
// computer gets the press and the release without motion, not a drag of the way from the corner of the screen
// (where the engine had the pointer), in the first session and in the next one.
TEST_F(SessionCloudTest, TheFirstClickOfASessionCarriesNoMotion)
{
    getMachine();
    ASSERT_FALSE(HasFatalFailure());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Far from the top-left corner on purpose. On a 1920 x 1080 screen, motion counted from the
    // corner would show up as (1440, 810), which can't be mistaken for jitter.
    const QPoint rest(screen.width() * 3 / 4, screen.height() * 3 / 4);
    for (const char *connectType : {"startConnect", "Reconnect"}) {
        SCOPED_TRACE(connectType);
        // Taken before the session opens, so that in the second round the wait for one more can't
        // be met by the first session's note.
        const int connected = notes.count(N::kNotificationName_ConnectSuccess);
        // Empty in the first round, so leaving and asking again happen only before the "Reconnect"
        // round.
        if (window) {
            // Left with the cloud computer kept running, then entered again.
            window->controller()->leaveConnectSocketWithCancel(false);
            // The old window stays until the engine has reported the leave; only then is the
            // machine asked for again.
            ASSERT_TRUE(notes.wait(N::kNotificationName_LeaveComputer));
            window.reset();
            road.bridge->vClienSendRequestServiceWithBillingWay(0, 5);
        }
        // Done after the old window is gone and before the new one opens, so that the session
        // window gets no motion event of its own before the click.
        ASSERT_TRUE(restThePointerAt(rest)) << "the pointer never came to rest over the window before the session";
        openSession(connectType);
        ASSERT_FALSE(HasFatalFailure());
        QVScreenViewController *controller = window->controller();
        ASSERT_TRUE(notes.wait(N::kNotificationName_ConnectSuccess, connected + 1));
        if (!controller->videoView())
            GTEST_SKIP() << "the video surface could not draw here";
        // Both conditions matter: a click while the overlay is up would land on the overlay
        // instead of the picture.
        ASSERT_TRUE(pumpUntil([&] { return !overlayUp() && controller->videoView()->picturesDrawn() >= 3; }, 30000));
        ASSERT_EQ(QCursor::pos(), rest) << "the pointer moved in the session before its first click";

        // Whatever was sent while connecting is dropped, leaving only the reports of the click.
        road.cloud->stream().clearMessages(0);
        xtest::button(1, true);
        // The event loop runs between press and release, so that the two are handled as separate
        // events.
        pumpFor(50);
        xtest::button(1, false);
        const auto clicked = [&] { return peer::hasPressAndRelease(reports(UC::UCMsgMouse)); };
        ASSERT_TRUE(pumpUntil(clicked, 10000)) << "the click never reached the cloud computer";
        std::vector<peer::ClientMessage> held;
        for (const peer::ClientMessage &report : reports(UC::UCMsgMouse)) {
            // Bit 0 of the first byte is the left button. Reports that have it set are collected
            // apart, because motion in them would be a drag on the cloud computer.
            if (report.body.size() >= 3 && (report.body[0] & 0x01))
                held.push_back(report);
        }
        const auto [dragX, dragY] = peer::summedMotion(held);
        EXPECT_TRUE(dragX == 0 && dragY == 0) << held.size() << " reports with the button held dragged it by " << dragX
                                              << ", " << dragY;
        // The sum over all reports also covers motion sent with the release or with no button
        // down, which the check on held reports would miss.
        EXPECT_EQ(peer::summedMotion(reports(UC::UCMsgMouse)), std::make_pair(0, 0)) << "the click travelled";
    }
}

// One session goes through all the stages, and each starts from the state the one before it left:
// input needs the connected picture, re-entry needs the machine that the leave kept running. A new
// stage has to restore what it changes, as the mouse mode stage does.
TEST_F(SessionCloudTest, TheWholeSessionThroughTheWindow)
{
    getMachine();
    ASSERT_FALSE(HasFatalFailure());
    openSession("startConnect");
    ASSERT_FALSE(HasFatalFailure());
    QVScreenViewController *controller = window->controller();

    {
        SCOPED_TRACE("connected: the test card shows and its frame numbers read back from a grab");
        ASSERT_TRUE(notes.wait(N::kNotificationName_ConnectSuccess));
        if (!controller->videoView())
            GTEST_SKIP() << "the video surface could not draw here";
        // Three drawn pictures, not just the connect note, show that the stream is really running.
        ASSERT_TRUE(pumpUntil([&] { return controller->videoView()->picturesDrawn() >= 3; }, 30000));
        EXPECT_FALSE(overlayUp());
        if (controller->videoView()->drawingFailed())
            GTEST_SKIP() << "the video surface could not draw here";
        std::vector<int64_t> numbers;
        for (int i = 0; i < 3; ++i) {
            // The surface itself: the session's tools lie over the window.
            const QImage shot = controller->videoView()->grabPicture().convertToFormat(QImage::Format_Grayscale8);
            // The line length is passed along because QImage pads its rows to four bytes. The
            // first number has to be readable (not negative) and the last has to be larger, so a
            // frozen picture fails even if it looks right.
            numbers.push_back(peer::readFrameNumber(shot.constBits(), int(shot.bytesPerLine()), shot.width(), shot.height()));
            pumpFor(300);
        }
        EXPECT_GE(numbers.front(), 0);
        EXPECT_GT(numbers.back(), numbers.front()) << "the picture moves on";
    }
    {
        SCOPED_TRACE("the cloud computer's cursor picture is the window's cursor");
        ASSERT_TRUE(notes.wait(N::kNotificationName_CursorImage));
        // The note tells that the engine has the cursor picture; the short pause gives the window
        // time to set it.
        pumpFor(100);
        const QPixmap cursor = window->window()->cursor().pixmap();
        EXPECT_EQ(cursor.size(), QSize(16, 16));
    }
    {
        SCOPED_TRACE("XTest input arrives as the exact reports");
        road.cloud->stream().clearMessages(0);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        xtest::moveTo(screen.width() / 2, screen.height() / 2);
        ASSERT_TRUE(pumpUntil([&] { return !reports(UC::UCMsgMouse).empty(); }, 10000));
        const auto mouse = reports(UC::UCMsgMouse).back().body;
        ASSERT_EQ(mouse.size(), 8u);
        // The position is absolute and little-endian, x in bytes 4 and 5, y in bytes 6 and 7. 960
        // arrives as 0xC0, 0x03, which is 192 + 3 * 256, whatever the size of the local screen.
        EXPECT_EQ(mouse[4] | (mouse[5] << 8), 960) << "the middle of the screen is the remote's middle";
        EXPECT_EQ(mouse[6] | (mouse[7] << 8), 540);

        fakeKey(38, true); // the A key (X keycode 38)
        fakeKey(38, false);
        ASSERT_TRUE(pumpUntil([&] { return reports(UC::UCMsgKeyboard).size() >= 2; }, 10000));
        const auto keys = reports(UC::UCMsgKeyboard);
        // A keyboard report holds the full state of the keys, with the pressed ones from byte 2
        // on; 0x04 is the USB HID usage of A. The release is therefore a report of zeros.
        EXPECT_EQ(keys[0].body, (std::vector<uint8_t>{0, 0, 0x04, 0, 0, 0, 0, 0}));
        EXPECT_EQ(keys[1].body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("mouse mode: the mouse's own motion, from the X server's raw motion where it has it");
        // Used as a probe: a pointer grab from the test succeeds only while no other client holds
        // the pointer.
        EXPECT_TRUE(xtest::pointerGrabbable()) << "the pointer is held outside mouse mode";
        // 0 switches mouse mode on and 1 switches it off. The change doesn't count as done with
        // the call, so the test waits for the controller's own flag.
        road.requests->vClienSettingMiceMode(0);
        ASSERT_TRUE(pumpUntil([&] { return controller->isMouseMode(); }, 10000));
        // The local pointer is held in the session window (confined, hidden) for as long as the mode lasts.
        EXPECT_TRUE(pumpUntil([&] { return !xtest::pointerGrabbable(); }, 5000))
            << "the local pointer is not held in mouse mode";
        EXPECT_EQ(window->window()->cursor().shape(), Qt::BlankCursor) << "the local pointer shows over the video";
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        xtest::moveTo(screen.width() / 2, screen.height() / 2);
        // The move to the middle produces motion of its own. It is given time to arrive and is
        // then cleared, or it would be added to the 30 and 20 measured next.
        pumpFor(300);
        road.cloud->stream().clearMessages(0);
        xtest::moveTo(screen.width() / 2 + 30, screen.height() / 2 + 20);
        int dx = 0;
        int dy = 0;
        // One move may arrive split over several reports, say (10, 5) and (20, 15), so their sum
        // is compared. The wait ends at 30 and 20 or more and the exact checks follow, so motion
        // counted twice still fails.
        pumpUntil([&] {
            std::tie(dx, dy) = peer::summedMotion(reports(UC::UCMsgMouse));
            return dx >= 30 && dy >= 20;
        }, 10000);
        EXPECT_EQ(dx, 30);
        EXPECT_EQ(dy, 20);
        road.requests->vClienSettingMiceMode(1);
        ASSERT_TRUE(pumpUntil([&] { return !controller->isMouseMode(); }, 10000));
        EXPECT_TRUE(pumpUntil([&] { return xtest::pointerGrabbable(); }, 5000)) << "the pointer stayed held";
        EXPECT_NE(window->window()->cursor().shape(), Qt::BlankCursor) << "the local pointer stayed hidden";
    }
    {
        SCOPED_TRACE("a killed video channel: the reconnect state, then pictures again");
        // Both counts are taken before the channel is closed, so the waits below can only be met
        // by what follows the loss.
        const int connections = road.cloud->stream().authenticated(1);
        const int reports = notes.count(N::kNotificationName_ConnectSuccess);
        road.cloud->stream().closeConnection(1);
        // The same note name reports the loss and the recovery. The first new one comes with the
        // overlay and its cancel button showing, the second once the channel is authenticated
        // again and the overlay is gone.
        ASSERT_TRUE(notes.wait(N::kNotificationName_ConnectSuccess, reports + 1));
        EXPECT_TRUE(overlayUp());
        EXPECT_TRUE(window->controller()->activityIndicatorView()->cancelBtn()->isVisible());
        ASSERT_TRUE(road.cloud->stream().waitAuthenticated(1, connections + 1, 20s));
        ASSERT_TRUE(notes.wait(N::kNotificationName_ConnectSuccess, reports + 2));
        EXPECT_FALSE(overlayUp());
        // Counted from the recovery on, so pictures drawn before the loss don't help to reach the
        // three.
        const uint64_t drawn = controller->videoView()->picturesDrawn();
        EXPECT_TRUE(pumpUntil([&] { return controller->videoView()->picturesDrawn() >= drawn + 3; }, 20000));
    }
    {
        SCOPED_TRACE("leave: the machine keeps running, back to the main window");
        // false leaves the machine running: the user is marked for reconnecting, and the shared
        // controller is gone although the window object still exists.
        controller->leaveConnectSocketWithCancel(false);
        ASSERT_TRUE(notes.wait(N::kNotificationName_LeaveComputer));
        EXPECT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});
        EXPECT_TRUE(user.reconnect());
        EXPECT_EQ(QVScreenViewController::share(), nullptr);
    }
    {
        SCOPED_TRACE("re-enter the same machine, then exit: it is stopped, back to the main window");
        // The old window goes before a new one is made, and the list is emptied so that the exit
        // below is again compared with exactly one hand-over.
        window.reset();
        handOvers.clear();
        const int before = notes.count(N::kNotificationName_ConnectSuccess);
        road.bridge->vClienSendRequestServiceWithBillingWay(0, 5);
        openSession("Reconnect");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(notes.wait(N::kNotificationName_ConnectSuccess, before + 1));
        EXPECT_TRUE(pumpUntil([&] { return !overlayUp(); }, 10000));
        // The exit is started by notification, without any dialog. In contrast to the leave, the
        // user is no longer marked for reconnecting afterwards.
        Notification_send(QStringLiteral("kNotificationName_Down"));
        ASSERT_TRUE(notes.wait(N::kNotificationName_ExitComputer));
        EXPECT_EQ(handOvers, QStringList{QStringLiteral("WindowController")});
        EXPECT_FALSE(user.reconnect());
    }
}

int main(int argc, char **argv)
{
    // The X server has to be up before QApplication is constructed, since Qt connects to the
    // display there. When tests are only being listed, the helper is told so.
    g_haveX = qvtest::usePrivateXvfb(qvtest::listingOnly(argc, argv));
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    // Set before the application and the tests start, so that nothing they save ends up in the
    // real home directory.
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that the private server can be stopped before the exit code is
    // returned.
    const int result = RUN_ALL_TESTS();
    qvtest::stopPrivateXvfb();
    return result;
}
