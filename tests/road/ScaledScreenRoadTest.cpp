// The road on a 1920 x 1080 screen drawn at 1.5 times (this program's private Xvfb has that size and its Qt
// that scale: 1280 x 720 points): the login window and the main window lie wholly on the screen, the main
// window's close button and its three boxes too (road-1.5x-*.png).

#include "RoadKit.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Main/HomeViewController.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/ViewController.h"
#include "support/ui/UiActions.h"

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

// Gives "x,y WxH" for the failure messages: QRect(10, 20, 300, 200) reads "10,20 300x200".
std::string describe(const QRect &r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

QRect screenRect()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the rectangle is null, and a null QRect contains nothing, so expectOnScreen
    // reports a failure instead of crashing.
    return screen ? screen->geometry() : QRect();
}

void expectOnScreen(QWidget *widget, const std::string &what)
{
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // check.
    ASSERT_NE(widget, nullptr) << what;
    // A top-level window is measured with its frame, already in screen coordinates. A child's own
    // geometry is relative to its parent, so its corner is mapped to the screen first.
    const QRect placed = widget->isWindow() ? widget->frameGeometry()
                                            : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    EXPECT_TRUE(screenRect().contains(placed)) << what << " at " << describe(placed) << " leaves the screen "
                                               << describe(screenRect());
}

TEST(ScaledScreenRoad, LoginAndMainWindowFitAScreenAtOneAndAHalfTimes)
{
    if (!road::g_display)
        GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Sizes are in points, pixels divided by the ratio: 1920 / 1.5 = 1280 and 1080 / 1.5 = 720. On
    // any other set-up the test stops here, before a client is started.
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 1.5);
    ASSERT_EQ(screen->geometry().size(), QSize(1280, 720)) << "the private Xvfb is not 1920 x 1080 at 1.5 times";

    auto road = std::make_unique<road::Road>();
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    expectOnScreen(road->currentWindow(), "the login window");
    EXPECT_TRUE(road::grabStage(road->currentWindow(), QStringLiteral("1.5x-login")));

    ASSERT_TRUE(road->signIn(kPassword));
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
    ViewController *main = ViewController::share();
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    // Settled means the configuration view holds a label reading "免费". This is an EXPECT, so the
    // placement checks below still run after a timeout.
    EXPECT_TRUE(road->settleMainWindow(
        [home] { return qvtest::ui::labelByText(home->hwConfigView(), QStringLiteral("免费")) != nullptr; }, 45000))
        << "the main window never settled";
    QWidget *window = road->currentWindow();
    expectOnScreen(window, "the main window");
    // findChild gives null when no button has this name, which expectOnScreen reports as a
    // failure.
    expectOnScreen(window->findChild<QAbstractButton *>(QStringLiteral("WindowCloseButton")),
                   "the main window's close button");
    for (QWidget *box : {main->sidebarBox(), main->leftBox(), main->rightBox()})
        expectOnScreen(box, box->objectName().toStdString());
    EXPECT_TRUE(road::grabStage(window, QStringLiteral("1.5x-main")));
}

} // namespace
