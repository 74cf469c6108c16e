// The road on the commonest laptop screen, 1366 x 768 (this program's private Xvfb has that size): the login
// window, the main window with each page its sidebar opens, the queue and the session. Every window lies
// wholly on the screen with its close button there, every press is a real X click at the middle of what a
// person would press, and each stage is grabbed as road-1366-*.png.
// Built as road_scaled_screen_tests, the same road on a 1920 x 1080 screen drawn at 1.5 times (1280 x 720
// points, QV_ROAD_POINTS), grabbed as road-1.5x-*.png; built as road_double_scale_tests, at 2 times, where the
// windows would not fit 960 x 540 points (road-2x-*.png).
// On the laptop's screen the client program itself is started too, at the desktop's scale in its X resources.

#include "RoadKit.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "CommonTool/HelpMethod.h"
#include "Controls/QVButton.h"
#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/Window.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/QVLineupActivityView.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Login/LoginViewController.h"
#include "Login/Web/LoginWebViews.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "support/ui/UiActions.h"
#include "support/web_click.h"
#include "WebPane.h"

using namespace std::chrono_literals;

namespace {

// The screen in points, the fixture's name and the stages' prefix of this program.
#ifndef QV_ROAD_FIXTURE
#define QV_ROAD_POINTS 1366, 768
#define QV_ROAD_FIXTURE SmallScreenRoad
#define QV_ROAD_STAGE "1366-"
#endif
#define QV_ROAD_TEST_F(fixture, name) TEST_F(fixture, name)

const QString kPassword = QStringLiteral("secret-Passw0rd");
const QString kStage = QStringLiteral(QV_ROAD_STAGE);

using road::describe;
using road::screenRect;

// Where the widget lies on the screen.
QRect onScreen(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

class QV_ROAD_FIXTURE : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
#ifdef QV_ROAD_POINTS
        const QSize screen(QV_ROAD_POINTS);
        ASSERT_EQ(screenRect().size(), screen) << "the private Xvfb is not " << screen.width() << " x "
                                               << screen.height() << " points";
#else
        // Drawn smaller than the desktop's scale asks where the windows would not fit, but still scaled.
        ASSERT_LT(screenRect().width(), 1920) << "the screen is drawn at 1 time";
#endif
    }

    // The window lies wholly on the screen, and so does its close button (of this name) when it has one.
    static void expectWindowOnScreen(QWidget *window, const char *what, const char *closeButton = nullptr)
    {
        ASSERT_NE(window, nullptr) << what;
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screenRect().contains(frame)) << what << " at " << describe(frame) << " leaves the screen";
        if (closeButton) {
            auto *close = window->findChild<QAbstractButton *>(QString::fromLatin1(closeButton));
            ASSERT_TRUE(close && close->isVisible()) << what << " has no close button";
            EXPECT_TRUE(screenRect().contains(onScreen(close))) << what << "'s close button at "
                                                                << describe(onScreen(close));
        }
    }

    // The widget lies whole inside its window and on the screen: nothing of it is cut.
    static void expectWhole(QWidget *widget, const QString &what)
    {
        ASSERT_NE(widget, nullptr) << what.toStdString();
        const QRect placed = onScreen(widget);
        EXPECT_TRUE(onScreen(widget->window()).contains(placed))
            << what.toStdString() << " at " << describe(placed) << " is cut by its window";
        EXPECT_TRUE(screenRect().contains(placed)) << what.toStdString() << " at " << describe(placed) << " leaves the screen";
    }

    // The window keeps the size its controls are laid out for: it asks a window manager never to make it
    // smaller (a manager that squeezed it to 900 x 600 would cut the controls), and a request for that size
    // through the toolkit leaves it as it is.
    static void expectKeepsItsSize(QWidget *window, const char *what)
    {
        ASSERT_NE(window, nullptr) << what;
        const QSize size = window->size();
        QSize minimum;
        QSize maximum;
        ASSERT_TRUE(road::xSizeLimits(window, minimum, maximum)) << "no X on this display";
        EXPECT_TRUE(minimum.width() >= size.width() && minimum.height() >= size.height())
            << what << " lets a window manager make it smaller than " << size.width() << "x" << size.height()
            << ": its least size is " << minimum.width() << "x" << minimum.height();
        window->resize(900, 600);
        EXPECT_FALSE(road::waitFor([window, size] { return window->size() != size; }, 500))
            << what << " took " << window->width() << "x" << window->height();
        window->resize(size);
    }

    std::unique_ptr<road::Road> road;
};

} // namespace

QV_ROAD_TEST_F(QV_ROAD_FIXTURE, LoginMainWindowEachSidebarPageQueueAndSessionFitTheScreen)
{
    cloudsim::TestCloudConfig config;
    // Long enough a queue to tick the box while it shows.
    config.queueLength = 4;
    config.queueStep = 1500ms;
    road = std::make_unique<road::Road>(config);
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;

    // The login window.
    expectWindowOnScreen(road->currentWindow(), "the login window", "loginCloseBtn");
    expectKeepsItsSize(road->currentWindow(), "the login window");
    EXPECT_TRUE(road::loginPaneShowsItsPage(why)) << why;
    EXPECT_TRUE(road::grabStage(road->currentWindow(), kStage + QStringLiteral("login")));

    ASSERT_TRUE(road->signIn(kPassword));
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
    ViewController *main = ViewController::share();
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    // What pops up after signing in (the platform's notices, the start-up advert) is closed as it comes, and
    // the home panel shows the configurations once the rooms' latency tests are over.
    ASSERT_TRUE(road->settleMainWindow(
        [home] { return qvtest::ui::labelByText(home->hwConfigView(), QStringLiteral("免费")) != nullptr; }, 45000))
        << "the main window never settled";

    // The main window: on the screen, its three boxes and every control of the sidebar whole in it.
    QWidget *window = road->currentWindow();
    expectWindowOnScreen(window, "the main window", "WindowCloseButton");
    expectKeepsItsSize(window, "the main window");
    for (QWidget *box : {main->sidebarBox(), main->leftBox(), main->rightBox()})
        expectWhole(box, box->objectName());
    QWidget *sidebar = main->page(QString::fromLatin1(MainPages::kSidebar));
    ASSERT_NE(sidebar, nullptr);
    for (QAbstractButton *button : sidebar->findChildren<QAbstractButton *>()) {
        if (button->isVisible())
            expectWhole(button, QStringLiteral("the sidebar's ") + button->objectName());
    }
    expectWhole(home->connectButton(), QStringLiteral("the connect button"));
    // The home panel's pictures from the web service are on it before the grab.
    EXPECT_TRUE(road::waitFor([window] { return road::webPicturesShown(window); }, 15000))
        << "the home panel's pictures never arrived";
    EXPECT_TRUE(road::grabStage(window, kStage + QStringLiteral("main")));

    // Each page the sidebar opens, by a click on its button (on the words of a button that has them).
    // The pages drawn to the content box's edges (a picture, a grid or a bar there) reach the band and the
    // foot: no row of bare backdrop at the top or the foot of the box.
    enum Edges { Free, Top, TopAndFoot };
    const struct
    {
        const char *button;
        const char *slot; // the content page it shows; null: the notice list over the window
        const char *stage;
        const char *words = nullptr; // the button's title, clicked in its middle
        Edges edges = Free;
    } pages[] = {
        {"AboutUsBtn", MainPages::kAboutUs, "aboutus"},
        {"machineRoomSettingBtn", MainPages::kRoomList, "rooms", nullptr, TopAndFoot},
        {"NoticeBtn", nullptr, "notices"},
        {"CustomerBtn", MainPages::kCustomerService, "customerservice", "CustomerTitle"},
        {"FeeBtn", MainPages::kChargeNote, "prices", "FeeTitle", TopAndFoot},
        // The button strip at the shop's foot is filled with the backdrop's colour by design.
        {"IntegrationBtn", MainPages::kIntergralExchange, "exchange", nullptr, Top},
        {"CloudPanBtn", MainPages::kCloudPan, "clouddisk"},
        {"luckyDrawBtn", MainPages::kLuckyDraw, "luckydraw", nullptr, TopAndFoot},
        {"signActivityEntry", MainPages::kSignIn, "signin", nullptr, TopAndFoot},
        {"activityCoinEntry", MainPages::kActivityCoin, "activitycoin", nullptr, TopAndFoot},
        {"homeBtn", MainPages::kHomeContent, "home"},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.stage);
        auto *button = sidebar->findChild<QAbstractButton *>(QString::fromLatin1(page.button));
        ASSERT_TRUE(road::waitFor([button] { return button && button->isVisible() && button->isEnabled(); }, 10000))
            << page.button << " is not there to press";
        QWidget *pressed = button;
        if (page.words) {
            pressed = sidebar->findChild<QLabel *>(QString::fromLatin1(page.words));
            ASSERT_TRUE(pressed && pressed->isVisible()) << page.words << " is not there to press";
        }
        ASSERT_TRUE(road::xClickWidget(pressed)) << "no XTest on this display";
        QWidget *shown = nullptr;
        if (page.slot) {
            const QString slot = QString::fromLatin1(page.slot);
            const bool anyRoomPage = slot == QLatin1String(MainPages::kRoomList);
            EXPECT_TRUE(road::waitFor([&] {
                const QString current = main->currentPage();
                return current == slot || (anyRoomPage && current == QLatin1String(MainPages::kRoomMap));
            }, 10000)) << page.stage << " never showed; the window shows " << main->currentPage().toStdString();
            shown = main->page(main->currentPage());
        } else {
            EXPECT_TRUE(road::waitFor([main] { return main->noticeView()->isVisible(); }, 10000)) << "no notice list";
            shown = main->noticeView();
        }
        ASSERT_NE(shown, nullptr);
        expectWhole(shown, QString::fromLatin1(page.stage));
        // The cloud disk asks for its terms first when they were never accepted: that dialog, then the page.
        // (The dialog goes once it has been answered; refused, the window returns to its home page.)
        bool grabbed = false;
        for (QPointer<QVCloudServiceProcolView> terms : main->findChildren<QVCloudServiceProcolView *>()) {
            if (terms->isVisible()) {
                grabbed = true;
                road::waitFor([terms] { return !terms || (terms->cancelButton() && terms->cancelButton()->isVisible()); }, 10000);
                ASSERT_FALSE(terms.isNull());
                expectWhole(terms->confirmButton(), QStringLiteral("the terms' confirm button"));
                EXPECT_TRUE(road::grabStage(window, kStage + QString::fromLatin1(page.stage)));
                ASSERT_TRUE(road::xClickWidget(terms->cancelButton()));
                EXPECT_TRUE(road::waitFor([terms] { return !terms || !terms->isVisible(); }, 5000));
            }
        }
        if (!grabbed) {
            // The lucky draw with its prizes and recharge tiers from the service.
            if (QLatin1String(page.stage) == QLatin1String("luckydraw")) {
                EXPECT_TRUE(road::waitFor([shown] { return road::luckyDrawFilled(shown); }, 10000))
                    << "the lucky draw stayed without its prizes and tiers";
            }
            // The page's pictures from the web service, when it shows any, before the grab.
            // The activity and sign-in pages' pictures too (a view given an address that has no picture yet),
            // and the sign-in page's controls that come with its pictures record.
            road::waitFor([shown] {
                const bool signInReady = shown->objectName() != QLatin1String("signActivityPage")
                                         || shown->findChild<QWidget *>(QStringLiteral("signBtn"));
                return signInReady && road::webPicturesShown(shown);
            }, 10000);
            EXPECT_TRUE(road::grabStage(window, kStage + QString::fromLatin1(page.stage)));
            QWidget *box = main->rightBox();
            if (page.edges != Free) {
                EXPECT_FALSE(road::bareRow(box, 0)) << "a bare strip between the band and the page";
            }
            if (page.edges == TopAndFoot) {
                EXPECT_FALSE(road::bareRow(box, box->height() - 1)) << "a bare strip under the page";
            }
        }
        if (!page.slot) {
            QWidget *close = main->noticeView()->findChild<QWidget *>(QStringLiteral("removeSelf"));
            expectWhole(close, QStringLiteral("the notice list's close button"));
            ASSERT_TRUE(road::xClickWidget(close));
            EXPECT_TRUE(road::waitFor([main] { return !main->noticeView()->isVisible(); }, 5000));
        }
        ASSERT_EQ(ViewController::share(), main) << page.stage << " took the main window away";
    }

    // The queue: the panel whole in the left box, and its tick box answers a click on its picture.
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("lineupIsSelect"));
    QVConnectController *connect = QVConnectController::forHost(*main);
    ASSERT_TRUE(road->connectUntil([connect] { return connect->queuePage() && connect->queuePage()->isVisible()
                                                      && !connect->queuePage()->showText().isEmpty(); },
                                   kStage, why))
        << why;
    QVLineupActivityView *queue = connect->queuePage();
    expectWhole(queue, QStringLiteral("the queue panel"));
    QPushButton *tick = queue->chooseButton();
    ASSERT_NE(tick, nullptr);
    // The picture stands in the middle of the box.
    const QSize icon = tick->iconSize();
    const QRect picture(tick->mapToGlobal(QPoint((tick->width() - icon.width()) / 2, (tick->height() - icon.height()) / 2)),
                        icon);
    const QPoint iconCentre = picture.center();
    // The picture stands on the line of its caption: their middles a few pixels apart at most.
    auto *caption = queue->findChild<QLabel *>(QStringLiteral("lineUpLabel"));
    ASSERT_TRUE(caption && caption->isVisible()) << "no caption beside the tick box";
    const QRect line = caption->style()->itemTextRect(caption->fontMetrics(), caption->contentsRect(),
                                                      int(caption->alignment()), true, caption->text());
    const QPoint lineCentre = caption->mapToGlobal(line.center());
    EXPECT_LE(std::abs(lineCentre.y() - iconCentre.y()), 3)
        << "the tick box's picture at y " << iconCentre.y() << ", its caption's line at y " << lineCentre.y();
    EXPECT_TRUE(road::grabStage(window, kStage + QStringLiteral("queue")));
    ASSERT_TRUE(road::xClick(iconCentre.x(), iconCentre.y()));
    EXPECT_TRUE(road::waitFor([] { return UserDefaults_getString(QStringLiteral("lineupIsSelect")) == QLatin1String("0"); }, 3000))
        << "a click on the tick box's picture left it ticked";
    EXPECT_TRUE(road::grabStage(window, kStage + QStringLiteral("queue-unticked")));
    ASSERT_TRUE(road::xClick(iconCentre.x(), iconCentre.y()));
    EXPECT_TRUE(road::waitFor([] { return UserDefaults_getString(QStringLiteral("lineupIsSelect")) == QLatin1String("1"); }, 3000))
        << "a second click on the tick box's picture did not tick it again";

    // Ticked: the session follows the queue by itself.
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, 30000)) << "no session window";
    ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
    QWidget *session = QVScreenWindow::current()->window();
    expectWindowOnScreen(session, "the session window");
    EXPECT_EQ(session->frameGeometry(), screenRect());
    EXPECT_TRUE(road::grabStage(session, kStage + QStringLiteral("session")));
}

#ifdef QV_CLIENT_PROGRAM
// The client program started on this screen by a user whose desktop has no settings manager, its scale only in
// the Xft.dpi X resource (a bare X session, resources loaded by xrdb). At 2 times (683 x 384 points here) the login
// window would leave the screen: it is drawn larger than at 1 time, as large as fits, wholly on the screen. With
// the toolkit's scaling turned off in the user's environment nothing is scaled: the window fits as it is and is
// drawn at its full size, not made smaller.
QV_ROAD_TEST_F(QV_ROAD_FIXTURE, TheClientProgramsLoginWindowAtTheScaleOfTheXResources)
{
    road = std::make_unique<road::Road>();
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    // The display's resources as they were, back after the case.
    struct Resources
    {
        const QByteArray before = road::xResources();
        ~Resources() { road::xSetResources(before); }
    } resources;
    ASSERT_TRUE(road::xSetResources("Xft.dpi:\t192\n")) << "no X on this display";

    const QSize login(LoginViewController::kWidth + 2 * Window::kShadowMargin,
                      LoginViewController::kHeight + 2 * Window::kShadowMargin);
    const QRect screen(QPoint(0, 0), screenRect().size() * QGuiApplication::primaryScreen()->devicePixelRatio());
    enum Drawn { AsLargeAsFits, AtItsSize };
    const struct
    {
        const char *name;
        const char *variable; // of the user's environment, NAME=VALUE
        Drawn drawn;
    } cases[] = {
        {"the desktop's scale", nullptr, AsLargeAsFits},
        {"the toolkit's scaling turned off", "QT_ENABLE_HIGHDPI_SCALING=0", AtItsSize},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment user = QProcessEnvironment::systemEnvironment();
        user.remove(QStringLiteral("QT_SCALE_FACTOR")); // this program's own windows' scale, not the user's
        if (c.variable) {
            const QStringList variable = QString::fromLatin1(c.variable).split(QLatin1Char('='));
            user.insert(variable.at(0), variable.at(1));
        }
        road::ClientProgram client;
        ASSERT_TRUE(client.start(*road, QStringLiteral(QV_CLIENT_PROGRAM), why, user)) << why;
        // The program's window as the X server holds it, in pixels.
        QList<QRect> shown;
        const auto drawnRight = [&] {
            shown = road::xShownWindows(client.process.processId());
            if (shown.size() != 1 || !screen.contains(shown.first()))
                return false;
            return c.drawn == AtItsSize ? shown.first().size() == login : shown.first().width() > login.width();
        };
        EXPECT_TRUE(road::waitFor(drawnRight, 30000)) << [&] {
            std::string windows;
            for (const QRect &window : shown)
                windows += " " + describe(window);
            return "the client program's windows on a screen of " + describe(screen) + ":" + windows;
        }();
    }
}
#endif
