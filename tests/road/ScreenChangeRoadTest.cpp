// The screen changes size during a session (the user's display settings, a projector plugged in): the session
// window covers the screen as it is after each change, with the whole picture and the toolbar's button on
// the screen and answering a real click. This program's private Xvfb can take any size up to 1920 x 1200; the
// sizes change through RandR as a desktop's display settings change them. Screenshots: road-screen-*.png.
// The desktop's scale changes while the client runs, as a desktop's settings daemon changes it: the login and
// main windows follow it where they fit. Screenshots: road-scale-*.png.

#include "RoadKit.h"

#include <QColor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QList>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "CommonTool/HelpMethod.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "support/ui/ScreenGrab.h"
#include "support/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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

// The colour of the window's pixel under `part`'s middle as the X server holds it (what the user sees), invalid
// when unknown.
QColor xPixelAt(QWidget *window, QWidget *part)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return {};
    const qreal ratio = window->devicePixelRatioF();
    const QPoint middle = part->mapTo(window, part->rect().center()) * ratio;
    QColor colour;
    if (XImage *image = XGetImage(d, static_cast<Window>(window->winId()), middle.x(), middle.y(), 1, 1, AllPlanes,
                                  ZPixmap)) {
        colour = QColor::fromRgb(QRgb(XGetPixel(image, 0, 0)));
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return colour;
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
    road = std::make_unique<road::Road>(road::queueOfOne());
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

// The desktop's scale as its settings daemon publishes it, and the screen in points as the application then sees it.
bool setScale(double scale, const QSize &points, std::string &why)
{
    if (!qvtest::setDesktopScale(scale, why))
        return false;
    if (!road::waitFor([points] { return screenRect().size() == points; }, 10000)) {
        why = "at a scale of " + std::to_string(scale) + " the application sees a screen of " + describe(screenRect());
        return false;
    }
    return true;
}

// The window as the X server holds it (in pixels) has its size at the screen's scale, lies wholly in the work
// area and is centred on it; what is wrong, or empty.
std::string misfit(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen->devicePixelRatio();
    const QRect points = screen->availableGeometry();
    const QRect area(QPoint(qRound(points.x() * ratio), qRound(points.y() * ratio)),
                     QSize(qRound(points.width() * ratio), qRound(points.height() * ratio)));
    const QRect frame = xGeometry(window);
    const QSize size(qRound(window->width() * ratio), qRound(window->height() * ratio));
    if (std::abs(frame.width() - size.width()) > 1 || std::abs(frame.height() - size.height()) > 1)
        return "the window of " + std::to_string(window->width()) + "x" + std::to_string(window->height())
               + " points is " + describe(frame) + " in pixels at " + std::to_string(ratio) + " pixels a point";
    if (!area.contains(frame) || std::abs(frame.center().x() - area.center().x()) > 2
        || std::abs(frame.center().y() - area.center().y()) > 2)
        return "the window lies at " + describe(frame) + " in a work area of " + describe(area);
    return {};
}

// The desktop's scale changes while the client runs: the login window and then the main window take their size
// at each new scale, lie in the work area centred on it and answer a real key or click. A scale at which they
// would not fit (2 times: 960 x 540 points) is not taken; the client draws on at the scale it has.
TEST_F(ScreenChangeRoad, TheWindowsFollowTheDesktopsScale)
{
    road = std::make_unique<road::Road>();
    std::string why;
    ASSERT_TRUE(setScale(1, QSize(1920, 1080), why)) << why;
    ASSERT_TRUE(road->start(why)) << why;
    // Every size of the screen the application is shown, in points.
    QList<QSize> seen;
    QObject watcher;
    QObject::connect(QGuiApplication::primaryScreen(), &QScreen::geometryChanged, &watcher,
                     [&seen](const QRect &geometry) { seen.append(geometry.size()); });

    // The login window at 1.5 times (1280 x 720 points), taking a key typed into its password.
    QWidget *login = road->currentWindow();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(setScale(1.5, QSize(1280, 720), why)) << why;
    EXPECT_TRUE(road::waitFor([&] { return misfit(login).empty(); }, 10000)) << misfit(login);
    QLineEdit *password = LoginViewController::share()->loginView()->passwordField();
    ASSERT_TRUE(road::xClickWidget(password)) << "no XTest on this display";
    ASSERT_TRUE(road::waitFor([password] { return password->hasFocus(); }, 5000)) << "the click missed the password";
    password->clear();
    ASSERT_TRUE(road::xKey(XK_s));
    EXPECT_TRUE(road::waitFor([password] { return password->text() == QStringLiteral("s"); }, 5000))
        << "the key did not reach the password";
    // Drawn at the new scale, all of it: the yellow of "登录" under the button where it now lies.
    QWidget *signIn = LoginViewController::share()->loginView()->findChild<QWidget *>(QStringLiteral("loginBtn"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(road::waitFor([&] {
        const QColor seenThere = xPixelAt(login, signIn);
        return seenThere.red() > 200 && seenThere.green() > 150 && seenThere.blue() < 100;
    }, 5000)) << "the button's place shows " << xPixelAt(login, signIn).name().toStdString() << ", not its yellow";
    // The web pane too.
    EXPECT_TRUE(road::loginPaneShowsItsPage(why)) << why;
    EXPECT_TRUE(road::xGrabWindow(login, QStringLiteral("road-scale-1.5x-login")));

    // Signed in at 1 time, the main window with its shadow; at 1.5 times it drops the shadow to fit 720 points.
    ASSERT_TRUE(setScale(1, QSize(1920, 1080), why)) << why;
    ASSERT_TRUE(road->signIn(QStringLiteral("secret-Passw0rd")));
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
    ASSERT_TRUE(road->settleMainWindow([] { return true; }, 45000)) << "the main window never settled";
    QWidget *window = road->currentWindow();
    ViewController *main = ViewController::share();
    QWidget *sidebar = main->page(QString::fromLatin1(MainPages::kSidebar));
    ASSERT_NE(sidebar, nullptr);
    // The main window of `points` at the screen's scale, lying in the work area, and a real click on a sidebar
    // button opening its page.
    const auto expectFollows = [&](QSize points, const char *button, const char *page, const QString &stage) {
        EXPECT_TRUE(road::waitFor([&] { return window->size() == points && misfit(window).empty(); }, 10000))
            << "the main window is " << window->width() << "x" << window->height() << " points; " << misfit(window);
        QSize minimum, maximum;
        ASSERT_TRUE(road::xSizeLimits(window, minimum, maximum));
        EXPECT_EQ(minimum, window->size()) << "the window asks a window manager for another size";
        road->dismissPopUps();
        ASSERT_TRUE(road::xClickWidget(sidebar->findChild<QWidget *>(QString::fromLatin1(button))))
            << button << " is not there to press";
        EXPECT_TRUE(road::waitFor([&] {
            QWidget *shown = main->page(QString::fromLatin1(page));
            return shown && shown->isVisible();
        }, 10000)) << "the click on " << button << " did not open its page";
        EXPECT_TRUE(road::xGrabWindow(window, QStringLiteral("road-scale-") + stage));
    };
    {
        SCOPED_TRACE("1.5 times");
        ASSERT_TRUE(setScale(1.5, QSize(1280, 720), why)) << why;
        expectFollows(QSize(1140, 710), "AboutUsBtn", MainPages::kAboutUs, QStringLiteral("1.5x-main"));
    }
    {
        SCOPED_TRACE("1.25 times");
        ASSERT_TRUE(setScale(1.25, QSize(1536, 864), why)) << why;
        expectFollows(QSize(1160, 730), "homeBtn", MainPages::kHomeContent, QStringLiteral("1.25x-main"));
    }
    {
        // 2 times, at which the windows would not fit (960 x 540 points), then a taller screen, which the
        // application hears of after the scale: by then it has handled both, and never drew at 2 times.
        SCOPED_TRACE("2 times, then 1920 x 1200");
        ASSERT_TRUE(qvtest::setDesktopScale(2, why)) << why;
        ASSERT_TRUE(qvtest::setXScreenSize(1920, 1200, why)) << why;
        ASSERT_TRUE(road::waitFor([] { return screenRect().size() == QSize(1536, 960); }, 10000))
            << "the application sees a screen of " << describe(screenRect());
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const QSize &size) { return size.width() == 960; }))
            << "the windows were drawn at 2 times, past the screen's edges";
        expectFollows(QSize(1160, 730), "AboutUsBtn", MainPages::kAboutUs, QStringLiteral("held-main"));
    }
    // The desktop as the other cases start with it.
    ASSERT_TRUE(setScale(1, QSize(1920, 1200), why)) << why;
}

} // namespace
