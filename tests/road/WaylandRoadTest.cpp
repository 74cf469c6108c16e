// The client in a Wayland session (a private weston with XWayland): it runs on X through XWayland, so that
// the session's X parts work there. Signing in with real input, the session's pictures at 60 a second (the
// rate drawn is printed), keys and clicks reaching the cloud computer, and mouse mode holding the pointer
// while the mouse's relative motion arrives. Screenshots are the windows' pixels as XWayland holds them:
// <build>/screens/wayland-*.png.

#include "RoadKit.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QWindow>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/HomeViewController.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionInputCapture.h"
#include "ScreenView/VideoView.h"
#include "Shell/AppServices.h"
#include "XTestInput.h"
#include "streamproto.h"
#include "support/ui/UiActions.h"

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

// The platform plugins the process has loaded.
std::string loadedPlatforms(const QString &process = QStringLiteral("self"))
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = maps.readAll();
    std::string found;
    for (const char *plugin : {"libqxcb.so", "libqwayland"})
        if (text.contains(plugin))
            found += std::string(found.empty() ? "" : " ") + plugin;
    return found;
}

// Types the text as key presses of the X server (letters, digits and '-').
bool xType(const QString &text)
{
    for (const QChar c : text) {
        const unsigned long keysym = c.toLower().unicode();
        if (!(c.isUpper() ? road::xChord({XK_Shift_L, keysym}) : road::xKey(keysym)))
            return false;
    }
    return true;
}

class WaylandRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no Wayland session for the road: " << road::g_displayNote;
        ASSERT_TRUE(xtest::open()) << "no XTest on XWayland";
    }
    void TearDown() override { xtest::close(); }
};

TEST_F(WaylandRoadTest, TheSessionRunsThroughXWaylandWithPicturesInputAndTheHeldPointer)
{
    // The client's own choice in a Wayland session with XWayland: X, never the Wayland plugin.
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ASSERT_EQ(loadedPlatforms(), "libqxcb.so");

    cloudsim::TestCloudConfig config;
    config.fps = 60;
    config.keyInterval = 120;
    config.queueLength = 1;
    road::Road road(config);
    std::string why;
    ASSERT_TRUE(road.start(why)) << why;
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(road::xGrabWindow(road.currentWindow(), QStringLiteral("wayland-01-login")));

    // Signing in with the X server's keyboard and mouse.
    QLineEdit *password = login->loginView()->passwordField();
    ASSERT_NE(password, nullptr);
    ASSERT_TRUE(road::xClickWidget(password));
    ASSERT_TRUE(road::waitFor([password] { return password->hasFocus(); }, 5000)) << "the click gave the field no focus";
    ASSERT_TRUE(xType(kPassword));
    ASSERT_TRUE(road::waitFor([password] { return password->text() == kPassword; }, 5000))
        << "the field shows " << password->text().size() << " characters";
    ASSERT_TRUE(road::xClickWidget(login->loginView()->findChild<QWidget *>(QStringLiteral("loginBtn"))));
    ASSERT_TRUE(road.waitMainWindow(30000)) << "no main window after signing in";
    road::waitFor([&road] {
        road.dismissPopUps();
        HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
        return home && home->connectButton() && home->connectButton()->isEnabled();
    }, 15000);
    EXPECT_TRUE(road::xGrabWindow(road.currentWindow(), QStringLiteral("wayland-02-main")));

    // The session and its pictures.
    ASSERT_TRUE(road.connectToSession(QStringLiteral("wayland-03-"), why)) << why;
    ASSERT_TRUE(road.waitPictures(3, 30000)) << "no picture of the cloud computer in the session window";
    QVScreenWindow *session = QVScreenWindow::current();
    ASSERT_NE(session, nullptr);
    VideoView *video = session->controller()->videoView();
    const qint64 from = road::steadyMs();
    const uint64_t drawnBefore = video->picturesDrawn();
    const uint64_t presentedBefore = video->picturesPresented();
    road::waitFor([from] { return road::steadyMs() - from >= 3000; }, 10000);
    const double seconds = double(road::steadyMs() - from) / 1000.0;
    const double drawnRate = double(video->picturesDrawn() - drawnBefore) / seconds;
    const double presentedRate = double(video->picturesPresented() - presentedBefore) / seconds;
    std::printf("wayland road: %.1f pictures drawn a second (%.1f decoded), the cloud sends 60\n", drawnRate,
                presentedRate);
    EXPECT_GT(video->picturesDrawn(), drawnBefore) << "the pictures stopped";
    EXPECT_TRUE(road::xGrabWindow(session->window(), QStringLiteral("wayland-04-session")));

    // A key and a click reach the cloud computer.
    road.cloud().stream().clearMessages(0);
    ASSERT_TRUE(road::xClickWidget(video));
    ASSERT_TRUE(road::xKey(XK_a));
    EXPECT_TRUE(road::waitFor([&road] { return !road.cloud().stream().messagesOfType(0, UC::UCMsgKeyboard).empty(); }, 5000))
        << "the key never reached the cloud computer";
    EXPECT_TRUE(road::waitFor([&road] { return !road.cloud().stream().messagesOfType(0, UC::UCMsgMouse).empty(); }, 5000))
        << "the click never reached the cloud computer";

    // Mouse mode: the pointer is held in the session window and the mouse's own motion goes out.
    QVScreenViewController *controller = session->controller();
    EXPECT_TRUE(xtest::pointerGrabbable()) << "the pointer is held outside mouse mode";
    road.services().requests.vClienSettingMiceMode(0);
    ASSERT_TRUE(road::waitFor([controller] { return controller->isMouseMode(); }, 10000));
    EXPECT_TRUE(road::waitFor([] { return !xtest::pointerGrabbable(); }, 5000)) << "the pointer is not held in mouse mode";
    // The pointer stands where the click left it.
    const QPoint middle = video->mapToGlobal(video->rect().center());
    road.cloud().stream().clearMessages(0);
    road::xMoveTo(middle.x() + 30, middle.y() + 20);
    int dx = 0;
    int dy = 0;
    road::waitFor([&] {
        std::tie(dx, dy) = peer::summedMotion(road.cloud().stream().messagesOfType(0, UC::UCMsgMouse));
        return dx >= 30 && dy >= 20;
    }, 10000);
    EXPECT_EQ(dx, 30);
    EXPECT_EQ(dy, 20);
    EXPECT_TRUE(controller->inputCapture()->rawMotionAvailable()) << "no raw motion through XWayland";
    road::xGrabWindow(session->window(), QStringLiteral("wayland-05-mouse-mode"));
    road.services().requests.vClienSettingMiceMode(1);
    ASSERT_TRUE(road::waitFor([controller] { return !controller->isMouseMode(); }, 10000));
    EXPECT_TRUE(road::waitFor([] { return xtest::pointerGrabbable(); }, 5000)) << "the pointer stayed held";
    session->controller()->downExit();
    EXPECT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session window stayed";
}

// The client program itself, started in this Wayland session with the environment a case sets.
struct ClientCase
{
    const char *name;
    // DISPLAY: as the session has it (XWayland), unset, or a display where no X server answers.
    enum class Display { XWayland, Unset, Silent } display;
    // The user's own QT_QPA_PLATFORM (empty: none).
    const char *userPlatform;
    // The platform plugins the client has loaded once it runs, and whether it says it runs natively.
    const char *loaded;
    bool nativeNote;
};

void PrintTo(const ClientCase &c, std::ostream *os)
{
    *os << c.name;
}

class WaylandClientTest : public ::testing::TestWithParam<ClientCase>
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no Wayland session for the road: " << road::g_displayNote;
    }
};

TEST_P(WaylandClientTest, TheClientChoosesXWaylandWhereThereIsOneAndRunsNativelyOtherwise)
{
    const ClientCase &c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (*c.userPlatform)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.userPlatform));
    if (c.display == ClientCase::Display::Unset)
        env.remove(QStringLiteral("DISPLAY"));
    if (c.display == ClientCase::Display::Silent)
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    env.insert(QStringLiteral("QV_HOME_OVERRIDE"), home.path());
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral(QV_CLIENT_PROGRAM), {});
    ASSERT_TRUE(client.waitForStarted(10000));
    // The login window's pages are loaded beside the program once the window has been painted: by then the
    // platform is chosen and the event loop runs.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(client.processId()));
    const bool up = road::waitFor([&] {
        if (client.state() != QProcess::Running || !maps.open(QIODevice::ReadOnly))
            return true;
        const bool painted = maps.readAll().contains("qvwebviews.so");
        maps.close();
        return painted;
    }, 60000);
    const std::string loaded = loadedPlatforms(QString::number(client.processId()));
    // The login pane's web view holds the event loop while the web engine starts; its page (no web service
    // here) has failed once the pane says so, and from then on the loop answers a signal at once.
    QByteArray output;
    road::waitFor([&] {
        output += client.readAll();
        return client.state() != QProcess::Running || output.contains("qv.webpane: load of");
    }, 60000);
    const bool running = client.state() == QProcess::Running;
    client.terminate();
    const bool ended = client.waitForFinished(30000);
    if (!ended)
        client.kill();
    output += client.readAll();
    ASSERT_TRUE(up && running) << "the client ended: " << output.toStdString();
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(output.contains("running as a native Wayland client"), c.nativeNote) << output.toStdString();
    // The orderly way out ends with status 0. The loop took the signal in either case; a machine too busy
    // for the engine to stop within the quit's deadline ends it there (128 + 15, and says so): that is the
    // client's own bound, not a fault. Anything else (a crash on the way out) is one.
    const bool orderly = ended && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    const bool atTheDeadline = ended && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 128 + 15 &&
                               output.contains("quit: the orderly quit did not finish in time");
    EXPECT_TRUE(output.contains("signal 15 received; quitting"))
        << "the loop never took the signal: " << output.toStdString();
    EXPECT_TRUE(orderly || atTheDeadline) << "the client did not quit the orderly way: " << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, WaylandClientTest,
    ::testing::Values(ClientCase{"XWayland", ClientCase::Display::XWayland, "", "libqxcb.so", false},
                      ClientCase{"NoXDisplay", ClientCase::Display::Unset, "", "libqwayland", true},
                      ClientCase{"XDisplayNotAnswering", ClientCase::Display::Silent, "", "libqxcb.so libqwayland", true},
                      ClientCase{"UsersOwnPlatform", ClientCase::Display::XWayland, "wayland", "libqwayland", true}),
    [](const ::testing::TestParamInfo<ClientCase> &info) { return std::string(info.param.name); });

} // namespace
