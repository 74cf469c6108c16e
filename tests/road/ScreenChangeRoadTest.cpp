// The screen changes size during a session (the user's display settings, a projector plugged in): the session
// window covers the screen as it is after each change, with the whole picture and the toolbar's button on
// the screen and answering a real click. This program's private Xvfb can take any size up to 1920 x 1200; the
// sizes change through RandR as a desktop's display settings change them. Screenshots: road-screen-*.png.

#include "RoadKit.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "CommonTool/HelpMethod.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "support/ui/ScreenGrab.h"
#include "support/x_screen.h"

#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

using road::describe;
using road::screenRect;

// Where the window lies as the X server holds it (what the user sees), empty when unknown.
QRect xGeometry(QWidget *window)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return {};
    QRect area;
    XWindowAttributes a{};
    Window child = None;
    int x = 0, y = 0;
    const auto id = static_cast<Window>(window->winId());
    if (XGetWindowAttributes(d, id, &a) && XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        area = QRect(x, y, a.width, a.height);
    XCloseDisplay(d);
    return area;
}

// The screen of this size, as the application sees it.
bool resizeScreen(const QSize &size, std::string &why)
{
    if (!qvtest::setXScreenSize(size.width(), size.height(), why))
        return false;
    if (!road::waitFor([size] { return screenRect().size() == size; }, 10000)) {
        why = "the application still sees a screen of " + describe(screenRect());
        return false;
    }
    return true;
}

class ScreenChangeRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
        std::string why;
        ASSERT_TRUE(resizeScreen(QSize(1920, 1080), why)) << why;
    }

    std::unique_ptr<road::Road> road;
};

// A session on a 1920 x 1080 screen that becomes 1280 x 960, then 1600 x 1200, then 1920 x 1080 again.
TEST_F(ScreenChangeRoad, TheSessionWindowFollowsTheScreen)
{
    cloudsim::TestCloudConfig config;
    config.queueLength = 1;
    config.queueStep = 200ms;
    road = std::make_unique<road::Road>(config);
    std::string why;
    ASSERT_TRUE(road->startSignedIn(why)) << why;
    ASSERT_TRUE(road->connectToSession(QStringLiteral("screen-"), why)) << why;
    ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
    QVScreenWindow *session = QVScreenWindow::current();
    ASSERT_NE(session, nullptr);
    auto *tools = session->window()->findChild<SessionToolsHost *>();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(road::settleSession(tools, 3000, &why)) << why;
    QWidget *window = session->window();
    VideoView *video = session->controller()->videoView();
    ASSERT_NE(video, nullptr);

    for (const QSize size : {QSize(1280, 960), QSize(1600, 1200), QSize(1920, 1080)}) {
        const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(name);
        ASSERT_TRUE(resizeScreen(size, why)) << why;
        const QRect screen = screenRect();
        EXPECT_TRUE(road::waitFor([&] { return xGeometry(window) == screen && window->geometry() == screen; }, 10000))
            << "the session window lies at " << describe(xGeometry(window)) << " on a screen of " << describe(screen);
        // The screen-scale factors the guides lay out by are the new screen's.
        EXPECT_EQ(UserDefaults_getString(QStringLiteral("scaleWidth")).toStdString(),
                  QString::asprintf("%f", 1920.0 / size.width()).toStdString());
        // The whole picture, drawn on.
        EXPECT_EQ(video->size(), size) << "the picture is drawn over " << describe(video->rect());
        const uint64_t drawn = video->picturesDrawn();
        EXPECT_TRUE(road->waitPictures(int(drawn) + 3, 10000)) << "the pictures stopped";
        // The toolbar's button on the screen, answering a real click: the toolbar shows or hides.
        QWidget *button = tools->ShowHelpViewBtn();
        ASSERT_TRUE(button && button->isVisible());
        const QRect buttonArea(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(screen.contains(buttonArea)) << "the toolbar's button at " << describe(buttonArea);
        QWidget *toolbar = tools->screenHelpView();
        const bool shown = toolbar->isVisible();
        ASSERT_TRUE(road::xClickWidget(button)) << "no XTest on this display";
        EXPECT_TRUE(road::waitFor([&] { return toolbar->isVisible() != shown; }, 5000)) << "the button did not answer";
        if (toolbar->isVisible()) {
            const QRect toolbarArea(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size());
            EXPECT_TRUE(screen.contains(toolbarArea)) << "the toolbar at " << describe(toolbarArea);
        }
        QScreen *shot = QGuiApplication::primaryScreen();
        EXPECT_TRUE(shot->grabWindow(0).save(qvtest::screensDir() + QStringLiteral("/road-screen-%1.png")
                                                 .arg(QString::fromStdString(name))));
    }
}

// The login window and then the main window on a screen that shrinks under them (a laptop taken from its large
// monitor, display settings changed): each is placed on the screen as it is after the change, wholly on it when
// it fits, centred on it as at its start.
TEST_F(ScreenChangeRoad, TheLoginAndMainWindowsFollowTheScreen)
{
    road = std::make_unique<road::Road>();
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    const auto placed = [](QWidget *window) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = xGeometry(window);
        return area.contains(frame) && std::abs(frame.center().x() - area.center().x()) <= 1
            && std::abs(frame.center().y() - area.center().y()) <= 1;
    };
    struct Change
    {
        const char *window;
        QSize from, to;
    };
    for (const Change &change : {Change{"login", QSize(1920, 1080), QSize(1280, 800)},
                                 Change{"main", QSize(1920, 1080), QSize(1366, 768)}}) {
        SCOPED_TRACE(change.window);
        if (std::string(change.window) == "main") {
            ASSERT_TRUE(road->signIn(QStringLiteral("secret-Passw0rd")));
            ASSERT_TRUE(road->waitMainWindow(20000));
        }
        ASSERT_TRUE(resizeScreen(change.from, why)) << why;
        QWidget *window = road->currentWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(road::waitFor([&] { return placed(window); }, 10000))
            << "at the start the window lies at " << describe(xGeometry(window));
        ASSERT_TRUE(resizeScreen(change.to, why)) << why;
        EXPECT_TRUE(road::waitFor([&] { return placed(window); }, 10000))
            << "the window lies at " << describe(xGeometry(window)) << " on a screen of " << describe(screenRect());
        road::grabStage(window, QStringLiteral("screen-follow-%1").arg(QString::fromLatin1(change.window)));
    }
}

} // namespace
