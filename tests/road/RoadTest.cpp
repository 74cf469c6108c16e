// The road a new user walks through the application, against the test cloud: sign in, the main
// window, connect through the queue, the session's picture and input, leaving, the summary, the
// sidebar's pages and signing out; then the variants of that road.

#include "RoadKit.h"
#include "misc.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "AppLog/ClientLog.h"
#include "Main/IMainHost.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Main/MainPages.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/QVSelectionModel.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/HomeViewController.h"
#include "Login/LoginViewController.h"
#include "Login/LoginView.h"
#include "Moudule/CloundPan/QVCloudPanView.h"
#include "WebPane.h"
#include "Login/Web/LoginWebViews.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Network/QVImageLoader.h"
#include "Controls/QVButton.h"
#include "Moudule/ChargesNotes/QVChargeNoteView.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Moudule/DownHintView/QVDownHintView.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "ScreenView/SessionToolsHost.h"
#include "WebServicePeer.h"
#include "support/scoped_env.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/VideoView.h"
#include "catalogue.h"
#include "enginecore.h"
#include "streamproto.h"
#include "platformopcodes.h"

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

// What the client sends the platform to stop its cloud computer.

class RoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // The application up with its login window against a test cloud of this configuration.
    void launch(cloudsim::TestCloudConfig config = {})
    {
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
    }

    // launch(), then signed in with the test account up to the main window.
    void launchSignedIn(cloudsim::TestCloudConfig config = {})
    {
        launch(config);
        if (!HasFatalFailure())
            signInToMainWindow();
    }

    void signInToMainWindow()
    {
        ASSERT_TRUE(road->signIn(kPassword));
        ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
    }

    // Into the session window; with `pictures`, until it shows the cloud computer.
    void enterSession(const QString &prefix, bool pictures = true)
    {
        std::string why;
        ASSERT_TRUE(road->connectToSession(prefix, why)) << why;
        if (pictures) {
            ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
        }
    }

    // The home panel's configuration row of this name once it shows (null when none came in 15 s).
    static QWidget *configurationRow(HomeViewController *home, const QString &name)
    {
        QWidget *label = nullptr;
        road::waitFor([&] { return (label = qvtest::ui::labelByText(home->hwConfigView(), name)) != nullptr; }, 15000);
        return label ? label->parentWidget() : nullptr;
    }
    // What the configuration table shows instead of its rows, for a failure's message.
    static std::string tableState(HomeViewController *home)
    {
        const HWConfigView *table = home->hwConfigView();
        return std::to_string(table->rows().size()) + " rows"
            + (table->noConfigShown() ? ", showing \"" + table->noConfigText().toStdString() + "\"" : std::string());
    }

    // The configuration of this name chosen on the home panel, by a click on its row.
    static void chooseConfiguration(HomeViewController *home, const QString &name)
    {
        QWidget *row = configurationRow(home, name);
        ASSERT_NE(row, nullptr) << "no \"" << name.toStdString() << "\" row in the configuration table: " << tableState(home);
        ASSERT_TRUE(qvtest::ui::click(row));
    }
    // A paid configuration (pay by time), so that ending the session shows its summary.
    static void choosePaidConfiguration(HomeViewController *home) { chooseConfiguration(home, QStringLiteral("标准")); }

    // Signs out from the main window's sidebar, back to the login window.
    void signOut()
    {
        ViewController *main = ViewController::share();
        ASSERT_NE(main, nullptr);
        main->navigationToolAction(NavigationOperation::SwitchAccount);
        ASSERT_TRUE(road::waitFor([this] { return LoginViewController::share() && ViewController::share() == nullptr
                                                  && road->currentWindow() && road->currentWindow()->isVisible(); },
                                  15000))
            << "no login window after signing out";
    }

    // The paid configuration (or the one of this name) chosen on the home panel, then into the session.
    void enterPaidSession(HomeViewController *home, const QString &prefix, bool pictures = true,
                          const QString &configuration = QStringLiteral("标准"))
    {
        chooseConfiguration(home, configuration);
        if (!HasFatalFailure())
            enterSession(prefix, pictures);
    }

    static bool summaryShown()
    {
        ViewController *vc = ViewController::share();
        return vc && vc->downHitView() && vc->downHitView()->isVisible();
    }

    // Signed in, the main window's pop-ups closed, a paid configuration (or the one of this name) chosen and
    // into the session.
    void launchIntoSession(const QString &prefix, cloudsim::TestCloudConfig config = {}, bool pictures = true,
                           const QString &configuration = QStringLiteral("标准"))
    {
        config.queueLength = 1;
        config.queueStep = 200ms;
        launchSignedIn(config);
        if (HasFatalFailure())
            return;
        HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
        ASSERT_NE(home, nullptr);
        road::waitFor([this, home] {
            road->dismissPopUps();
            return home->connectButton() && home->connectButton()->isEnabled();
        }, 15000);
        enterPaidSession(home, prefix, pictures, configuration);
    }

    // Into the session against a cloud that sends it this notice 5 s after it starts (with the rest of
    // `config`); the session's tools, null (with the failure recorded) when it did not come.
    SessionToolsHost *launchIntoNoticedSession(const QString &prefix, const std::string &notice,
                                               cloudsim::TestCloudConfig config = {})
    {
        config.catalogue.sessionNotices = {notice};
        config.sessionNoticeDelay = 5000ms;
        launchIntoSession(prefix, config);
        if (HasFatalFailure())
            return nullptr;
        auto *tools = QVScreenWindow::current()->window()->findChild<SessionToolsHost *>();
        EXPECT_NE(tools, nullptr) << "no session tools";
        return tools;
    }

    // The keyboard reports the cloud computer received since the last clearMessages.
    std::vector<peer::ClientMessage> keyReports() const
    {
        return road->cloud().stream().messagesOfType(0, UC::UCMsgKeyboard);
    }
    // Whether a report had this key (its usage) down with these modifier bits held.
    bool reported(uint8_t modifiers, uint8_t usage) const
    {
        for (const auto &report : keyReports()) {
            if (report.body.size() == 8 && (report.body[0] & modifiers) == modifiers
                && std::find(report.body.begin() + 2, report.body.end(), usage) != report.body.end())
                return true;
        }
        return false;
    }

    // Shows the session's toolbar with its own button ("工具条(显示/隐藏)") unless it is on the screen already;
    // whether `button` of the toolbar shows then.
    static bool showToolbarFor(SessionToolsHost *tools, QWidget *button)
    {
        std::string why;
        const bool ready = road::showToolbarFor(tools, button, &why);
        EXPECT_TRUE(ready) << why;
        return ready;
    }

    // A real click in the middle of the session's picture; whether the cloud computer then had a mouse
    // report with the left button down and a later one with it up.
    bool clickReachesTheCloudComputer()
    {
        QWidget *video = sessionVideo();
        if (!video)
            return false;
        road->cloud().stream().clearMessages(0);
        const QPoint middle = video->mapToGlobal(video->rect().center());
        if (!road::xClick(middle.x(), middle.y()))
            return false;
        return road::waitFor([this] {
            bool down = false;
            for (const auto &report : road->cloud().stream().messagesOfType(0, UC::UCMsgMouse)) {
                if (report.body.empty())
                    continue;
                const bool left = (report.body[0] & 0x01) != 0;
                if (left)
                    down = true;
                else if (down)
                    return true;
            }
            return false;
        }, 5000);
    }

    // "暂时离开" on the session's toolbar, as a person clicks it: back to the main window while the cloud computer
    // keeps running, its home panel offering "重新连接" and "下机". The toolbar is grabbed as `toolbarStage`
    // when one is named. The home panel, or null with the failure recorded.
    HomeViewController *leaveForAWhile(const QString &toolbarStage = QString())
    {
        QVScreenWindow *session = QVScreenWindow::current();
        SessionToolsHost *tools = session ? session->window()->findChild<SessionToolsHost *>() : nullptr;
        if (!tools) {
            ADD_FAILURE() << "no toolbar in the session window";
            return nullptr;
        }
        QWidget *leave = tools->screenHelpView()->tempLeaveButton();
        if (!showToolbarFor(tools, leave)) {
            ADD_FAILURE() << "the toolbar never showed";
            return nullptr;
        }
        if (!toolbarStage.isEmpty())
            road::grabStage(session->window(), toolbarStage);
        const QPoint leaveAt = leave->mapToGlobal(leave->rect().center());
        if (!road::xClick(leaveAt.x(), leaveAt.y())) {
            ADD_FAILURE() << "no XTest on this display";
            return nullptr;
        }
        if (!road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000) || !road->waitMainWindow(15000)) {
            ADD_FAILURE() << "no main window after leaving the session";
            return nullptr;
        }
        HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
        if (!home || !road::waitFor([home] { return home->downConnectButton() && home->downConnectButton()->isVisible()
                                                   && home->reloadConnectButton()->isVisible(); }, 10000)) {
            ADD_FAILURE() << "no reconnect and log-off buttons after leaving";
            return nullptr;
        }
        return home;
    }

    // The new user's tour, skipped as a person would.
    static void skipTheTour(SessionToolsHost *tools)
    {
        std::string why;
        EXPECT_TRUE(road::skipTheTour(tools, &why)) << why;
    }

    static QWidget *sessionVideo()
    {
        QVScreenWindow *session = QVScreenWindow::current();
        return session && session->controller() ? session->controller()->videoView() : nullptr;
    }

    std::unique_ptr<road::Road> road;
};

TEST_F(RoadTest, SignInConnectWorkLeaveSeeTheSidebarAndSignOut)
{
    cloudsim::TestCloudConfig config;
    config.queueLength = 2;
    config.queueStep = 500ms;
    launch(config);
    if (HasFatalFailure())
        return;

    // The login window offers the test account.
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->loginView()->accountField()->text(), QStringLiteral("tester"));
    road::grabStage(road->currentWindow(), QStringLiteral("01-login"));

    signInToMainWindow();
    if (HasFatalFailure())
        return;
    ViewController *main = ViewController::share();
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(road::waitFor([home] { return home->userNameText().contains(QStringLiteral("测试用户")); }, 10000))
        << "the home panel shows " << home->userNameText().toStdString();
    // The platform's notices pop up over the window after signing in; closed, the home panel shows.
    road::waitFor([] { return !ViewController::share()->findChildren<QVNoticeShowView *>().isEmpty(); }, 3000);
    road::grabStage(road->currentWindow(), QStringLiteral("02-main-notice"));
    road::waitFor([this, home] {
        road->dismissPopUps();
        return home->connectButton() && home->connectButton()->isEnabled();
    }, 15000);
    EXPECT_TRUE(road::waitFor([] {
        const auto popUps = ViewController::share()->findChildren<QVNoticeShowView *>();
        return std::none_of(popUps.begin(), popUps.end(), [](QWidget *w) { return w->isVisible(); });
    }, 5000)) << "a notice stayed over the main window";
    // The home content's pictures arrive from the web service.
    EXPECT_TRUE(road::waitFor([] {
        const auto pictures = ViewController::share()->findChildren<ContentPicture *>();
        return !pictures.isEmpty() && std::all_of(pictures.begin(), pictures.end(), [](ContentPicture *p) {
            return !p->isVisible() || p->shownName().isEmpty() || p->hasPicture();
        });
    }, 10000)) << "the home content's pictures never came";
    road::grabStage(road->currentWindow(), QStringLiteral("02-main"));
    const qint64 keptForTheMainWindow = QVImageLoader::keptBytesOfAll();
    EXPECT_GT(QVImageLoader::share()->keptBytes(), 0) << "the home content's pictures are not kept for reuse";

    // Connect, through the queue of the test cloud, into the session.
    enterPaidSession(home, QStringLiteral("03-"));
    if (HasFatalFailure())
        return;
    QVScreenWindow *session = QVScreenWindow::current();
    // Nothing of the main window shows in the session: the pictures every loader kept for its pages have gone
    // (the session's own small icons may be kept by now).
    EXPECT_LT(QVImageLoader::keptBytesOfAll(), keptForTheMainWindow / 4)
        << "the main window's pictures are kept through the session: " << QVImageLoader::keptBytesOfAll()
        << " bytes of " << keptForTheMainWindow;
    road::grabStage(session->window(), QStringLiteral("04-session"));
    // Every window of the client carries the same title.
    EXPECT_EQ(session->window()->windowTitle(), QStringLiteral("云电脑"));

    // A key and a click reach the cloud computer as input reports.
    QWidget *video = sessionVideo();
    ASSERT_NE(video, nullptr);
    road->cloud().stream().clearMessages(0);
    const QPoint middle = video->mapToGlobal(video->rect().center());
    ASSERT_TRUE(road::xClick(middle.x(), middle.y())) << "no XTest on this display";
    ASSERT_TRUE(road::xKey(XK_a));
    EXPECT_TRUE(road::waitFor([this] { return !road->cloud().stream().messagesOfType(0, UC::UCMsgKeyboard).empty(); }, 5000))
        << "the key never reached the cloud computer";
    EXPECT_TRUE(road::waitFor([this] { return !road->cloud().stream().messagesOfType(0, UC::UCMsgMouse).empty(); }, 5000))
        << "the click never reached the cloud computer";

    // Leaving stops the cloud computer and brings the main window back with the session's summary.
    session->controller()->downExit();
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session window stayed";
    ASSERT_TRUE(road->waitMainWindow(15000));
    EXPECT_TRUE(road::waitFor(summaryShown, 10000)) << "no summary of the session";
    road::grabStage(road->currentWindow(), QStringLiteral("05-summary"));
    // Closed with its own button.
    if (ViewController::share() && ViewController::share()->downHitView() && ViewController::share()->downHitView()->isVisible())
        qvtest::ui::click(ViewController::share()->downHitView()->deleteBtn());

    // The sidebar's pages.
    main = ViewController::share();
    ASSERT_NE(main, nullptr);
    const struct
    {
        NavigationOperation operation;
        const char *slot;
        const char *stage;
    } pages[] = {
        {NavigationOperation::ShowSignActivity, MainPages::kSignIn, "06-signin"},
        {NavigationOperation::ShowLuckyDraw, MainPages::kLuckyDraw, "07-luckydraw"},
        {NavigationOperation::ShowIntegration, MainPages::kIntergralExchange, "08-exchange"},
        {NavigationOperation::ChargeNote, MainPages::kChargeNote, "09-prices"},
        {NavigationOperation::ChooseRoom, MainPages::kRoomList, "10-rooms"},
    };
    for (const auto &page : pages) {
        main->navigationToolAction(page.operation);
        EXPECT_TRUE(road::waitFor([main, &page] { return main->currentPage() == QLatin1String(page.slot); }, 5000))
            << page.stage << " never showed";
        // The sign-in page shows once its activity, its days and their cards with their pictures have come from the service.
        if (page.operation == NavigationOperation::ShowSignActivity) {
            EXPECT_TRUE(road::waitFor([main] {
                const auto pages = main->findChildren<QVSignActivityView *>();
                return std::any_of(pages.begin(), pages.end(), [](QVSignActivityView *signIn) {
                    const SignInState &state = signIn->collectionView()->state();
                    const auto cards = signIn->collectionView()->items();
                    return signIn->isVisible() && state.timeLine() != QLatin1String("222")
                        && !state.signDaysLine().isEmpty() && road::webPicturesShown(signIn)
                        && std::any_of(cards.begin(), cards.end(), [](QVSignActivityViewItem *card) {
                               return card->isVisible() && !card->imageView()->image().isNull();
                           });
                });
            }, 10000)) << "the sign-in page stayed without its days";
        }
        // The lucky draw shows once its prizes and recharge tiers have come.
        if (page.operation == NavigationOperation::ShowLuckyDraw) {
            EXPECT_TRUE(road::waitFor([main] { return road::luckyDrawFilled(main); }, 10000))
                << "the lucky draw stayed without its prizes and tiers";
        }
        // The price list takes its configurations 1.5 s after it opens: its tiles show then.
        if (page.operation == NavigationOperation::ChargeNote) {
            EXPECT_TRUE(road::waitFor([main] {
                auto *prices = main->findChild<QVChargeNoteView *>();
                return prices && !prices->items().isEmpty();
            }, 5000)) << "the price list stayed empty";
        }
        ASSERT_EQ(ViewController::share(), main) << page.stage << " took the main window away";
        road::grabStage(road->currentWindow(), QString::fromLatin1(page.stage));
    }

    // Signing out hands over to the login window.
    signOut();
    if (HasFatalFailure())
        return;
    road::grabStage(road->currentWindow(), QStringLiteral("11-signed-out"));
}

// A user signs out and in again without leaving the client. The chosen room is kept across the log-out,
// the platform's room list is not: it comes anew after each sign-in, here only once the main window is up,
// and the home panel's configurations show both times.
TEST_F(RoadTest, SigningOutAndInAgainShowsTheConfigurationsEachTime)
{
    cloudsim::TestCloudConfig config;
    config.roomListDelay = 1500ms;
    launch(config);
    if (HasFatalFailure())
        return;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("sign-in " + std::to_string(round));
        if (round == 2) {
            signOut();
            if (HasFatalFailure())
                return;
            ASSERT_FALSE(QVSelectionModel::share()->isAutomaticRoom()) << "the first sign-in chose no room";
        }
        signInToMainWindow();
        if (HasFatalFailure())
            return;
        HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
        ASSERT_NE(home, nullptr);
        QWidget *standard = configurationRow(home, QStringLiteral("标准"));
        ASSERT_NE(standard, nullptr) << "no \"标准\" row in the configuration table: " << tableState(home);
        EXPECT_TRUE(standard->isVisible());
        EXPECT_FALSE(home->hwConfigView()->noConfigShown());
        road::grabStage(road->currentWindow(), QStringLiteral("signed-in-again-%1").arg(round));
    }
}

TEST_F(RoadTest, AWrongPasswordKeepsTheLoginWindowWithTheReason)
{
    launch();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(road->signIn(QStringLiteral("not-the-password")));
    LoginViewController *login = LoginViewController::share();
    // The platform refuses the password; the window says so and stays.
    ASSERT_TRUE(road::waitFor([login] { return login->alertView() && login->alertView()->isVisible(); }, 15000))
        << "no answer to a wrong password";
    EXPECT_EQ(login->alertView()->errorMsg(), QStringLiteral("密码错误"));
    EXPECT_EQ(ViewController::share(), nullptr) << "a wrong password opened the main window";
    EXPECT_EQ(LoginViewController::share(), login);
    road::grabStage(road->currentWindow(), QStringLiteral("wrong-password"));
    // Dismissed, the form comes back for another try.
    login->alertView()->dismiss();
    EXPECT_TRUE(road::waitFor([login] { return login->leftBoxFront() == login->loginView(); }, 3000));
}

TEST_F(RoadTest, ALostVideoChannelComesBackWithPictures)
{
    cloudsim::TestCloudConfig config = road::queueOfOne();
    config.stateEvents = {{cloudsim::CloudState::VideoConnected, 2500ms, cloudsim::event::DropVideo{}}};
    launchSignedIn(config);
    if (HasFatalFailure())
        return;
    enterSession(QStringLiteral("lost-video-"));
    if (HasFatalFailure())
        return;
    // The cloud computer closes the video channel; the client reconnects and the picture goes on.
    ASSERT_TRUE(road::waitFor([this] { return road->cloud().stream().connections(1) >= 2; }, 15000))
        << "the client never reconnected the video channel";
    auto *video = static_cast<VideoView *>(sessionVideo());
    ASSERT_NE(video, nullptr);
    const uint64_t before = video->picturesDrawn();
    EXPECT_TRUE(road::waitFor([&] { return sessionVideo() && static_cast<VideoView *>(sessionVideo())->picturesDrawn() > before + 10; }, 10000))
        << "no pictures after the video channel came back";
    road::grabStage(QVScreenWindow::current() ? QVScreenWindow::current()->window() : nullptr,
                    QStringLiteral("lost-video-session"));
}

// A machine without a sound device: the session goes on silent, and the terminal (the process's standard
// error, taken into a file here) says why, in one line.
TEST_F(RoadTest, ASessionWithoutASoundDeviceSaysSoOnceOnTheTerminal)
{
    // The terminal hears it once a run: a second round of this test in one process (--gtest_repeat) has nothing
    // to watch.
    static bool toldInThisProcess = false;
    if (toldInThisProcess)
        GTEST_SKIP() << "this process has told the terminal already";
    // A driver that does not exist fails SDL's audio start as a machine without sound does.
    const qvtest::ScopedEnv noSound("SDL_AUDIODRIVER", "qv-no-such-audio-driver");
    // The terminal as a user has it: without the debug lines (QV_VERBOSE, empty is off) that would carry every
    // line to standard output instead. The engine reads the variable again once it is back.
    const auto echoBack = qScopeGuard([] { UC::resetLogEchoForTesting(); });
    const qvtest::ScopedEnv noDebugLines("QV_VERBOSE", QByteArray());
    UC::resetLogEchoForTesting();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString terminal = dir.filePath(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(QFile::encodeName(terminal).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    const auto restore = qScopeGuard([saved] {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    });
    const auto said = [&terminal] {
        QFile f(terminal);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count(QStringLiteral("audio: the output cannot be opened"))
                                           : 0;
    };

    cloudsim::TestCloudConfig config = road::queueOfOne();
    launchSignedIn(config);
    if (HasFatalFailure())
        return;
    enterSession(QStringLiteral("no-sound-"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(road::waitFor([&] { return said() > 0; }, 15000)) << "the terminal does not say why there is no sound";
    toldInThisProcess = true;
    EXPECT_EQ(said(), 1);
}

TEST_F(RoadTest, ARoomInMaintenanceTurnsTheConnectToTheRoomPicker)
{
    cloudsim::TestCloudConfig config;
    config.catalogue.maintenanceRooms = {1};
    launchSignedIn(config);
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(road->cloud().rooms().empty());
    // The first room chosen (as its picker does) while the platform has it in maintenance.
    QVSelectionModel::share()->setRoomId(QString::number(road->cloud().rooms().front().mid));

    // The platform turns the request away: a warning with its text, no queue and no session.
    QMessageBox *warning = nullptr;
    std::string why;
    ASSERT_TRUE(road->connectUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible() && !box->informativeText().isEmpty())
                warning = box;
        }
        return warning != nullptr || QVScreenWindow::current() != nullptr;
    }, QStringLiteral("maintenance-"), why)) << why;
    ASSERT_NE(warning, nullptr) << "no warning for a room in maintenance";
    EXPECT_EQ(QVScreenWindow::current(), nullptr);
    road::grabStage(warning, QStringLiteral("maintenance-warning"));

    // Confirmed, the room picker opens with the maintenance message.
    QAbstractButton *confirm = qvtest::ui::buttonByText(warning, QStringLiteral("确定"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(qvtest::ui::click(confirm));
    EXPECT_TRUE(road::waitFor([] {
        ViewController *vc = ViewController::share();
        return vc && vc->currentPage() == QLatin1String(MainPages::kRoomList) && vc->alertView()
            && vc->alertView()->isVisible() && vc->alertView()->errorMessage() == QStringLiteral("服务器处于维护状态");
    }, 10000)) << "the room picker with the maintenance message did not come";
    road::grabStage(road->currentWindow(), QStringLiteral("maintenance-rooms"));
    EXPECT_EQ(QVScreenWindow::current(), nullptr);
}

// The user chooses "标准" on the home panel and looks at the room pages (the sun in the band, then the map)
// without picking a room: back home "标准" is still chosen, and the next connect asks for it.
TEST_F(RoadTest, LookingAtTheRoomPagesKeepsTheChosenConfigurationForTheNextConnect)
{
    cloudsim::TestCloudConfig config = road::queueOfOne();
    launchSignedIn(config);
    if (HasFatalFailure())
        return;
    ViewController *main = ViewController::share();
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(road->settleMainWindow({}, 45000)) << "the main window never settled";
    const auto chosenName = [home] {
        const HWConfigView *table = home->hwConfigView();
        const int marked = table->markedRow();
        return marked < 0 ? std::string() : table->rows().at(marked).typeName.toStdString();
    };
    quint64 standard = 0;

    QWidget *sidebar = main->page(QString::fromLatin1(MainPages::kSidebar));
    ASSERT_NE(sidebar, nullptr);
    const auto pressIn = [](QWidget *parent, const char *name) {
        auto *button = parent ? parent->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
        return road::waitFor([button] { return button && button->isVisible() && button->isEnabled(); }, 5000)
            && road::xClickWidget(button);
    };
    const auto showing = [main](const char *slot) {
        return road::waitFor([main, slot] { return main->currentPage() == QLatin1String(slot); }, 10000);
    };
    // The list page, then from it the map page, each left with its back button.
    for (const char *mode : {"list", "map"}) {
        SCOPED_TRACE(mode);
        choosePaidConfiguration(home);
        if (HasFatalFailure())
            return;
        standard = QVSelectionModel::share()->typeId();
        ASSERT_NE(standard, 5u) << "the click on \"标准\" chose the free configuration";
        ASSERT_EQ(chosenName(), "标准");
        ASSERT_TRUE(pressIn(sidebar, "machineRoomSettingBtn")) << "no XTest on this display";
        ASSERT_TRUE(showing(MainPages::kRoomList)) << "the room page never showed";
        const bool map = QLatin1String(mode) == QLatin1String("map");
        if (map) {
            // While the rooms are being tested the list answers "地图模式" with "正在测速" (the sign-in's run
            // may start after the window has settled): the user closes that, waits for the run's end and
            // presses again.
            QWidget *list = main->page(QString::fromLatin1(MainPages::kRoomList));
            ASSERT_TRUE(pressIn(list, "switchBtn"));
            const auto refused = [main] {
                return main->alertView() && main->alertView()->isVisible()
                    && main->alertView()->errorMessage() == QStringLiteral("正在测速");
            };
            ASSERT_TRUE(road::waitFor([&] { return main->currentPage() == QLatin1String(MainPages::kRoomMap) || refused(); },
                                      10000))
                << "the map page never showed, and no word why";
            if (refused()) {
                main->alertView()->dismissSelfAction();
                ASSERT_TRUE(road::waitFor([] { return !QVEngineManager::share()->isTestSeep.load(); }, 30000))
                    << "the rooms' test never ended";
                ASSERT_TRUE(pressIn(list, "switchBtn"));
            }
            ASSERT_TRUE(showing(MainPages::kRoomMap)) << "the map page never showed";
        }
        road::grabStage(road->currentWindow(), QStringLiteral("rooms-looked-at-%1").arg(QLatin1String(mode)));
        ASSERT_TRUE(pressIn(main->page(QString::fromLatin1(map ? MainPages::kRoomMap : MainPages::kRoomList)), "backBtn"));
        ASSERT_TRUE(showing(MainPages::kHomeContent)) << "the back button did not lead home";
        EXPECT_EQ(QVSelectionModel::share()->typeId(), standard);
        EXPECT_EQ(chosenName(), "标准") << "the home panel marks another configuration";
    }

    enterSession(QStringLiteral("rooms-looked-at-"), false);
    if (HasFatalFailure())
        return;
    const std::vector<cloudsim::CloudSession> sessions = road->cloud().sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(quint64(sessions.back().typeId), standard) << "the connect asked for another configuration";
}

TEST_F(RoadTest, WhenThePlatformDropsTheLinkTheClientSignsInAgain)
{
    launchSignedIn();
    if (HasFatalFailure())
        return;
    ViewController *main = ViewController::share();
    const int loginsBefore = road->cloud().platform().accepted(peer::Link::Login);
    bool reloginRan = false;
    QObject::connect(QVLoginService::share(), &QVLoginService::reloginStateChanged, main,
                     [&reloginRan](bool running, int) { reloginRan = reloginRan || running; });

    // The platform closes the signed-in link; the client notices, says so and signs in again by itself.
    road->cloud().platform().drop(peer::Link::Frontend);
    EXPECT_TRUE(road::waitFor([&] { return reloginRan; }, 20000)) << "no relogin after the link dropped";
    EXPECT_TRUE(road::waitFor([&] { return road->cloud().platform().accepted(peer::Link::Login) > loginsBefore; }, 20000))
        << "the client never signed in again";
    EXPECT_TRUE(road::waitFor([] { return QVUserManager::share()->login(); }, 20000));
    road::grabStage(road->currentWindow(), QStringLiteral("relogin"));
    EXPECT_EQ(ViewController::share(), main) << "the main window was taken away";
    EXPECT_EQ(LoginViewController::share(), nullptr);
}

// The platform link lost during a session: the session window waits for the relogin under its overlay, but not
// in silence. A relogin that does not get through within the lost picture's wait leaves the user told, with the
// overlay's way back; once it gets through, the words and the overlay go and the picture is back.
TEST_F(RoadTest, ALinkLostInTheSessionSaysSoWhileTheReloginCannotGetThrough)
{
    launchIntoSession(QStringLiteral("lost-link-"));
    if (HasFatalFailure())
        return;
    QVScreenWindow *session = QVScreenWindow::current();
    ASSERT_NE(session, nullptr);
    QVScreenViewController *controller = session->controller();
    // The platform answers no login proof for now.
    constexpr uint16_t kProof = 2;
    cloudsim::RequestHook never;
    never.drop = true;
    never.times = -1;
    road->cloud().hook(kProof, never);
    road->cloud().platform().drop(peer::Link::Frontend);
    ASSERT_TRUE(road::waitFor([&] { return QVLoginService::share()->reloginRunning(); }, 25000))
        << "no relogin after the link dropped";
    const auto visible = [](const QWidget *w) { return w && w->isVisible(); };
    ASSERT_TRUE(road::waitFor([&] { return visible(controller->activityIndicatorView()); }, 10000))
        << "the session showed no overlay for the lost link";

    QString text;
    const bool told = road::waitFor([&] {
        QVScreenConnecFailtAlertView *alert = controller->lostPictureAlert();
        if (alert && alert->isVisible())
            text = alert->warmTipsLabel()->text();
        return !text.isEmpty();
    }, int(QVScreenViewController::kLostPictureSeconds * 1000) + 5000);
    road::grabStage(session->window(), QStringLiteral("lost-link-told"));
    const bool stillSigningIn = QVLoginService::share()->reloginRunning();
    road->cloud().unhook(kProof);
    ASSERT_TRUE(told) << "the session's overlay spun without words while the relogin ran";
    EXPECT_TRUE(stillSigningIn) << "the relogin had ended: the words did not come during it";
    EXPECT_EQ(text, QVScreenConnecFailtAlertView::defaultMessage());
    EXPECT_TRUE(visible(controller->activityIndicatorView()) && visible(controller->activityIndicatorView()->cancelBtn()))
        << "no way back under the words";

    // The platform answers again: the next attempt signs in, and the session shows its picture again.
    EXPECT_TRUE(road::waitFor([&] {
        return QVScreenWindow::current() == session && !QVLoginService::share()->reloginRunning()
            && !visible(controller->activityIndicatorView()) && controller->lostPictureAlert() == nullptr;
    }, 40000)) << "the overlay or its words stayed after the relogin got through";
}

// The platform link lost, or taken by a second client of the account, in the moment right after the frontend
// heard the client's connect request (100), while the user record that signs the user in is on its way. The
// user ends where the event says, never signed in on a dead link: a lost link brings the relogin, the account
// signed in elsewhere (also told with an empty 306, whose kind reads as 0) brings the login window with why.
// The crossing is driven, not left to the moment: the main thread is held (as a busy one is) from the connect
// request until the bridge has read every message the engine sent up to the link's loss, so the user record
// is taken only after the loss came; then the event loop runs again.
struct SignInCrossing
{
    const char *name;
    std::vector<std::pair<std::chrono::milliseconds, cloudsim::PlatformEvent>> events;
    bool signedInElsewhere; // else: a lost link
};

void PrintTo(const SignInCrossing &c, std::ostream *os) { *os << c.name; }

class SignInCrossingRoadTest : public RoadTest, public ::testing::WithParamInterface<SignInCrossing>
{
protected:
    // The application's log from `from` on (the bridge writes a line for each text the engine sends).
    static QByteArray logFrom(qint64 from)
    {
        QFile file(ClientLog::filePath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(std::min(from, file.size())))
            return {};
        return file.readAll();
    }
    static qint64 logSize() { return QFileInfo(ClientLog::filePath()).size(); }

    // Holds the main thread (its event loop runs nothing, the user record's hop among the rest) until the
    // bridge has read the engine's text that the link is lost, and a mark the engine sends after it: the bridge
    // reads its messages one at a time, so by the mark it has done all it does with the loss. False when the
    // loss never came within `ms`.
    static bool holdUntilTheLossIsRead(qint64 from, int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const auto logged = [&](const QString &text) {
            while (!logFrom(from).contains(("errorMessage: " + text).toUtf8())) {
                if (std::chrono::steady_clock::now() > until)
                    return false;
                std::this_thread::sleep_for(5ms);
            }
            return true;
        };
        if (!logged(QStringLiteral("与服务器的连接已断开!")))
            return false;
        const QString mark = QStringLiteral("the crossing's mark");
        UC::EngineRun *run = UC::currentRun();
        if (!run)
            return false;
        run->writer.sendText(UC::MsgErrorMessage, mark.toStdString());
        return logged(mark);
    }
};

TEST_P(SignInCrossingRoadTest, TheUserEndsSignedInAgainOrToldWhyNeverOnADeadLink)
{
    const SignInCrossing &crossing = GetParam();
    launch();
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    cloudsim::RequestHook hook;
    hook.events = crossing.events;
    cloud.hook(op::kFrontendConnect, hook);
    bool reloginRan = false;
    QObject context;
    QObject::connect(QVLoginService::share(), &QVLoginService::reloginStateChanged, &context,
                     [&reloginRan](bool running, int) { reloginRan = reloginRan || running; });
    const qint64 logStart = logSize();
    ASSERT_TRUE(road->signIn(kPassword));
    // From here the main thread is held until the loss has been read.
    ASSERT_TRUE(cloud.waitForRequest(100, 20s)) << "the client never reached the frontend";
    ASSERT_TRUE(holdUntilTheLossIsRead(logStart, 20000)) << "the engine never told the link lost";
    const int loginLinks = cloud.platform().accepted(peer::Link::Login);

    if (crossing.signedInElsewhere) {
        const QString told = QStringLiteral("此账号已经在别处登录！");
        const auto toldInTheLoginWindow = [&] {
            LoginViewController *login = LoginViewController::share();
            return login && login->alertView() && login->alertView()->isVisible()
                   && login->alertView()->errorMsg() == told;
        };
        EXPECT_TRUE(road::waitFor(toldInTheLoginWindow, 20000)) << "the login window never said why";
        road::grabStage(road->currentWindow(), QStringLiteral("crossing-%1").arg(QString::fromLatin1(crossing.name)));
        EXPECT_FALSE(QVUserManager::share()->login()) << "still signed in";
        EXPECT_EQ(ViewController::share(), nullptr) << "the main window stayed";
        // The account belongs to the other client now: this one does not take it back.
        EXPECT_FALSE(reloginRan);
        EXPECT_EQ(cloud.platform().accepted(peer::Link::Login), loginLinks);
        return;
    }
    EXPECT_TRUE(road::waitFor([&] { return reloginRan; }, 20000)) << "no relogin after the link was lost";
    EXPECT_TRUE(road::waitFor([&] { return cloud.platform().accepted(peer::Link::Login) > loginLinks; }, 20000))
        << "the client never signed in again";
    EXPECT_TRUE(road::waitFor([&] { return QVUserManager::share()->login() && !QVUserManager::share()->reloginRunning()
                                           && cloud.requestCount(100) >= 2; },
                              30000))
        << "not signed in again at the frontend";
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr) << "the main window was taken away";
    // The message that the link was lost goes once the link is back.
    const QString lost = QString::fromUtf8(QVLoginService::kReloginStartedText);
    EXPECT_TRUE(road::waitFor([main, &lost] {
        return !main->alertView() || !main->alertView()->isVisible() || main->alertView()->errorMessage() != lost;
    }, 2000)) << "\"" << lost.toStdString() << "\" stayed after the relogin signed in";
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheConnectRequest, SignInCrossingRoadTest,
    ::testing::Values(SignInCrossing{"LinkLostAtOnce", {{0ms, cloudsim::event::DropLink{}}}, false},
                      SignInCrossing{"LinkLostAfter5ms", {{5ms, cloudsim::event::DropLink{}}}, false},
                      SignInCrossing{"LinkLostAfter10ms", {{10ms, cloudsim::event::DropLink{}}}, false},
                      SignInCrossing{"SecondClientSignsIn", {{5ms, cloudsim::event::SignedInElsewhere{}}}, true},
                      SignInCrossing{"SecondClientWithAnEmpty306",
                                     {{5ms, cloudsim::event::Packet{op::kCreateUserError, {}}},
                                      {6ms, cloudsim::event::DropLink{}}},
                                     true}),
    [](const ::testing::TestParamInfo<SignInCrossing> &info) { return std::string(info.param.name); });

// "下机" while the platform link is down and the relogin is still signing in: the stop reaches no frontend, so
// the summary does not come and the user is told the log-off did not complete; once signed in again (the
// platform still runs the session) the stop goes again by itself, the cloud computer stops and the summary
// follows.
TEST_F(RoadTest, LoggingOffWhileTheLinkIsDownSaysSoAndWorksOnceSignedInAgain)
{
    launchIntoSession(QStringLiteral("logoff-down-"));
    if (HasFatalFailure())
        return;
    HomeViewController *home = leaveForAWhile();
    ASSERT_NE(home, nullptr);
    ViewController *main = ViewController::share();
    QVConnectController *connect = QVConnectController::forHost(*main);

    // The link drops; the relogin's sign-in is held at the login server for 12 s.
    cloudsim::TestCloud &cloud = road->cloud();
    cloudsim::RequestHook held;
    held.delay = 12s;
    cloud.hook(op::kGroupRequest, held);
    bool reloginRan = false;
    QObject context;
    QObject::connect(QVLoginService::share(), &QVLoginService::reloginStateChanged, &context,
                     [&reloginRan](bool running, int) { reloginRan = reloginRan || running; });
    cloud.platform().drop(peer::Link::Frontend);
    ASSERT_TRUE(road::waitFor([&] { return reloginRan && cloud.requestCount(3) > 0; }, 20000)) << "no relogin";
    // The message box closed with its button, as a person would ("与服务器的连接断开，请重新连接").
    const auto closeMessage = [main] {
        if (main->alertView() && main->alertView()->isVisible())
            main->alertView()->dismissSelfAction();
    };
    closeMessage();

    const auto logOff = [&] {
        const QPoint at = home->downConnectButton()->mapToGlobal(home->downConnectButton()->rect().center());
        EXPECT_TRUE(road::xClick(at.x(), at.y()));
        EXPECT_TRUE(road::waitFor([connect] { return connect->popAlertView() && connect->popAlertView()->isVisible(); }, 5000))
            << "no question before logging off";
        EXPECT_TRUE(qvtest::ui::click(connect->popAlertView()->confirmButton()));
    };
    logOff();
    const QString notDone = QStringLiteral("下机未完成，请稍后重试");
    EXPECT_TRUE(road::waitFor([main, &notDone] {
        return main->alertView() && main->alertView()->isVisible() && main->alertView()->errorMessage() == notDone;
    }, int(QVConnectFlow::kLogOffTimeoutSeconds * 1000) + 3000))
        << "the user was not told the log-off did not complete";
    road::grabStage(road->currentWindow(), QStringLiteral("logoff-down-not-done"));
    EXPECT_FALSE(summaryShown()) << "a summary for a session that runs on";
    ASSERT_FALSE(cloud.sessions().empty());
    EXPECT_FALSE(cloud.sessions().back().end) << "the cloud computer was stopped";
    EXPECT_EQ(connect->flow()->logOffState(), LogOffState::Failed);
    EXPECT_TRUE(home->downConnectButton()->isVisible()) << "no way to log off again";

    // Signed in again, the stop goes again.
    ASSERT_TRUE(road::waitFor([&] { return QVUserManager::share()->login() && !QVUserManager::share()->reloginRunning()
                                           && cloud.requestCount(100) >= 2; },
                              30000))
        << "the relogin never signed in again";
    closeMessage();
    EXPECT_TRUE(road::waitFor([&] { return cloud.sessions().back().end.has_value(); }, 10000))
        << "the platform was never asked to stop the cloud computer";
    EXPECT_TRUE(road::waitFor(summaryShown, 10000)) << "no summary after logging off";
    EXPECT_EQ(connect->flow()->logOffState(), LogOffState::Done);
}

// A free session left for a while and then left alone: after five minutes away the client logs the cloud
// computer off by itself and says "…系统已自动为您下机". Those words say what the platform has. Here the line
// fails the link as the stop goes (it stops carrying, or it is reset): the platform never gets that stop. The
// user sees the log-off under way, is told it did not complete when its wait runs out first, and hears the
// words only once the stop, sent again after the relogin, has reached the platform. The idle count runs on a
// clock the test moves (five minutes); the log-off, the stop, the relogin and the message box are the
// client's own.
struct IdleEndCase
{
    const char *name;
    cloudsim::Line::Cut cut;
};

void PrintTo(const IdleEndCase &c, std::ostream *os) { *os << c.name; }

class IdleEndRoad : public RoadTest, public ::testing::WithParamInterface<IdleEndCase>
{
};

TEST_P(IdleEndRoad, AFreeSessionLeftAloneSaysItEndedOnlyOnceThePlatformHasTheStop)
{
    const IdleEndCase &c = GetParam();
    qvtest::ManualClock idleClock;
    QVIdleTimeTool &idle = QVIdleTimeTool::sharedInstance();
    idle.setClock(&idleClock);
    const auto restore = qScopeGuard([&idle] { idle.setClock(nullptr); });

    cloudsim::TestCloudConfig config;
    // The client's heartbeat watch ends a link that carries nothing 20 s after the last heartbeat: with one a
    // second, 19 to 20 s after the stop, past the log-off's own wait.
    config.heartbeat = 1000ms;
    cloudsim::LineConditions line;
    line.delay = 10ms;
    line.jitter = 2ms;
    config.line = line;
    launchIntoSession(QStringLiteral("idle-end-"), config, true, QStringLiteral("免费"));
    if (HasFatalFailure())
        return;
    std::string why;
    auto *tools = QVScreenWindow::current()->window()->findChild<SessionToolsHost *>();
    ASSERT_NE(tools, nullptr) << "no session tools";
    ASSERT_TRUE(road::settleSession(tools, 3000, &why)) << why;
    ASSERT_NE(leaveForAWhile(), nullptr);
    ASSERT_TRUE(idle.outRunning()) << "no away count after leaving a free session for a while";
    ViewController *main = ViewController::share(); // the main window the session gave way to
    QVConnectFlow *flow = QVConnectController::forHost(*main)->flow();

    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_EQ(cloud.sessions().size(), 1u);
    const uint32_t linkId = cloud.sessions().back().linkId;
    const auto ended = [&] {
        const auto session = cloud.session(linkId);
        return session && session->end.has_value();
    };
    const auto saying = [main](const QString &text) {
        return main->alertView() && main->alertView()->isVisible() && main->alertView()->errorMessage() == text;
    };
    const QString notDone = QStringLiteral("下机未完成，请稍后重试");
    cloud.cutLinkAt(op::kServiceStop, c.cut);

    // Five minutes away: the log-off goes, and its second passes with the stop lost on the line.
    idleClock.advance(300);
    ASSERT_TRUE(road::waitFor([&] { return cloud.linksCut() == 1; }, 10000)) << "the log-off never sent the stop";
    idleClock.advance(2 * QVIdleTimeTool::kMessageDelay);
    road::grabStage(road->currentWindow(), QStringLiteral("idle-end-lost-%1").arg(QLatin1String(c.name)));
    EXPECT_NE(flow->logOffState(), LogOffState::Done);

    // Sampled until the platform has the stop again: what the user is told against what the platform has.
    bool saidBeforeTheStop = false;
    bool saidNotDone = false;
    bool said = false;
    road::waitFor([&] {
        const bool platformHasIt = ended();
        if (saying(QVIdleTimeTool::kAwayEnd)) {
            said = true;
            saidBeforeTheStop = saidBeforeTheStop || !platformHasIt;
        }
        saidNotDone = saidNotDone || saying(notDone);
        return said;
    }, 90000);
    road::grabStage(road->currentWindow(), QStringLiteral("idle-end-%1").arg(QLatin1String(c.name)));
    EXPECT_FALSE(saidBeforeTheStop) << "the log-off was said done while the platform's session ran on";
    EXPECT_TRUE(ended()) << "the session runs on at the platform";
    EXPECT_TRUE(said) << "the log-off the platform confirmed was never said";
    EXPECT_EQ(flow->logOffState(), LogOffState::Done);
    if (c.cut == cloudsim::Line::Cut::Stall) {
        EXPECT_TRUE(saidNotDone) << "the user was not told the log-off did not complete within its wait";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, IdleEndRoad,
                         ::testing::Values(IdleEndCase{"LinkStopsCarrying", cloudsim::Line::Cut::Stall},
                                           IdleEndCase{"LinkClosed", cloudsim::Line::Cut::Close}),
                         [](const auto &info) { return std::string(info.param.name); });

// "重新连接" after leaving for a while, when the platform never hands the cloud computer's address back: the
// re-entry's overlay does not spin in silence; after as long as a first entry waits, the user is told, with the
// overlay's way back beneath.
TEST_F(RoadTest, AReEntryWhoseServiceNeverComesSaysSoWithinTheFirstEntrysWait)
{
    launchIntoSession(QStringLiteral("reentry-"));
    if (HasFatalFailure())
        return;
    HomeViewController *home = leaveForAWhile();
    ASSERT_NE(home, nullptr);

    // The cloud computer took the leave as a manual break: the re-entry dials it again by itself, unless the
    // engine has lost that word (a lost link does so), when it asks the platform (1056). Neither answers here.
    road->cloud().stream().setRefusingConnections(0, true);
    road->cloud().stream().setRefusingConnections(1, true);
    cloudsim::RequestHook never;
    never.drop = true;
    never.times = -1;
    road->cloud().hook(op::kServiceRequest, never);
    const QPoint at = home->reloadConnectButton()->mapToGlobal(home->reloadConnectButton()->rect().center());
    ASSERT_TRUE(road::xClick(at.x(), at.y()));
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, 10000)) << "no session window";
    QVScreenWindow *again = QVScreenWindow::current();
    QString text;
    const bool told = road::waitFor([&] {
        QVScreenConnecFailtAlertView *alert = again->controller()->lostPictureAlert();
        if (alert && alert->isVisible())
            text = alert->warmTipsLabel()->text();
        return !text.isEmpty();
    }, int(QVScreenViewController::kLostPictureSeconds * 1000) + 5000);
    road::grabStage(again->window(), QStringLiteral("reentry-told"));
    road->cloud().stream().setRefusingConnections(0, false);
    road->cloud().stream().setRefusingConnections(1, false);
    ASSERT_TRUE(told) << "a spinner alone after the first entry's wait";
    EXPECT_EQ(text, QVScreenConnecFailtAlertView::defaultMessage());
    QVActivityIndicatorView *overlay = again->controller()->activityIndicatorView();
    ASSERT_TRUE(overlay && overlay->isVisible());
    EXPECT_TRUE(overlay->cancelBtn()->isVisible()) << "no way back";
}

TEST_F(RoadTest, LeftForAWhileThenLoggedOffFromTheMainWindow)
{
    launchIntoSession(QStringLiteral("logoff-"));
    if (HasFatalFailure())
        return;

    // "暂时离开" on the session's toolbar: back to the main window while the cloud computer keeps running.
    HomeViewController *home = leaveForAWhile(QStringLiteral("logoff-toolbar"));
    ASSERT_NE(home, nullptr);
    ViewController *main = ViewController::share();
    QVConnectController *connect = QVConnectController::forHost(*main);
    EXPECT_FALSE(summaryShown()) << "leaving for a while is not the end of the session";
    EXPECT_EQ(road->cloud().platform().count(peer::Link::Frontend, op::kServiceStop), 0);
    road::grabStage(road->currentWindow(), QStringLiteral("logoff-left"));

    // "下机" asks first; confirmed, the platform is told to stop the cloud computer and the home panel
    // offers a new connection, with the summary of the paid session.
    const QPoint logOffAt = home->downConnectButton()->mapToGlobal(home->downConnectButton()->rect().center());
    ASSERT_TRUE(road::xClick(logOffAt.x(), logOffAt.y()));
    ASSERT_TRUE(road::waitFor([connect] { return connect->popAlertView() && connect->popAlertView()->isVisible(); }, 5000))
        << "no question before logging off";
    road::grabStage(road->currentWindow(), QStringLiteral("logoff-question"));
    ASSERT_TRUE(qvtest::ui::click(connect->popAlertView()->confirmButton()));
    EXPECT_TRUE(road::waitFor([this] { return road->cloud().platform().count(peer::Link::Frontend, op::kServiceStop) == 1; },
                              10000))
        << "the platform was never asked to stop the cloud computer";
    EXPECT_TRUE(road::waitFor([connect] { return connect->flow()->logOffState() == LogOffState::Done; }, 15000))
        << "the log-off was never confirmed";
    EXPECT_TRUE(road::waitFor([home] { return home->connectButton()->isVisible() && !home->downConnectButton()->isVisible(); },
                              5000))
        << "the home panel still offers the old session";
    EXPECT_TRUE(road::waitFor(summaryShown, 10000)) << "no summary after logging off a paid session";
    // The summary says what the platform charged for the session, and the panel shows what it left.
    const std::vector<cloudsim::CloudSession> sessions = road->cloud().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_GT(sessions.back().pointsCharged, 0) << "the paid session was charged nothing";
    EXPECT_EQ(main->downHitView()->couponLabel()->text(),
              QStringLiteral("您本次累计消耗Tarvik点为：%1Tarvik点").arg(sessions.back().pointsCharged));
    EXPECT_TRUE(road::waitFor([this, home] { return home->couponText() == QString::number(road->cloud().balances().points); },
                              10000))
        << "the panel shows " << home->couponText().toStdString() << " Tarvik点, the platform "
        << road->cloud().balances().points;
    road::grabStage(road->currentWindow(), QStringLiteral("logoff-done"));
    EXPECT_EQ(ViewController::share(), main);
}

// Sign-ins other than the password, and what the platform tells a signed-in user: the WeChat and QQ
// pages of the test cloud's product site in the login window, the scan the platform reports, the main
// window that follows; the cloud disk's capacity as the platform sends it.

// A wait for the next step of a sign-in: generous, for a machine so busy the web engine takes half a minute.
constexpr int kWaitMs = 90000;

// The page of the view has loaded with its pictures (the QR code, the buttons).
bool pageShown(WebPane *pane)
{
    if (!pane || pane->page()->isLoading())
        return false;
    auto ready = std::make_shared<int>(0); // 0 asked, 1 ready, 2 not yet
    pane->page()->runJavaScript(
        QStringLiteral("document.readyState === 'complete' && Array.from(document.images).every(function (i) { "
                       "return i.complete; })"),
        [ready](const QVariant &v) { *ready = v.toBool() ? 1 : 2; });
    road::waitFor([&] { return *ready != 0; }, 5000);
    return *ready == 1;
}

// The middle of the widget's area on the screen shows a pixel that passes `shows` (the page has been drawn
// with what is looked for).
bool drawn(QWidget *w, const std::function<bool(const QColor &)> &shows)
{
    if (!w || !w->isVisible() || !w->screen())
        return false;
    // The middle of it: the corners of a rounded box show what lies behind.
    const QRect middle = w->rect().adjusted(w->width() / 5, w->height() / 5, -w->width() / 5, -w->height() / 5);
    const QPoint at = w->mapToGlobal(middle.topLeft());
    const QImage shot = w->screen()->grabWindow(0, at.x(), at.y(), middle.width(), middle.height()).toImage();
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            if (shows(shot.pixelColor(x, y)))
                return true;
    return false;
}

// The pop-ups the main window opens by itself after a sign-in (the platform's notices, the advert) have
// come and are closed, as a person would close them.
void closeStartUpPopUps(road::Road &road)
{
    // The notices show one after another.
    const int notices = int(road.cloud().catalogue().notices().size());
    int closed = 0;
    road::waitFor([&] {
        closed += road.dismissPopUps();
        return closed >= notices;
    }, 10000);
}

class QrSignInRoadTest : public RoadTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(QrSignInRoadTest, TheScannedCodeSignsInAndOpensTheMainWindow)
{
    const bool qq = GetParam();
    cloudsim::TestCloudConfig config;
    config.qrScanDelay = 0ms; // scanned below, once the page is up
    launch(config);
    if (HasFatalFailure())
        return;
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(qvtest::ui::clickName(login->loginView(), qq ? QStringLiteral("qqBtn") : QStringLiteral("wechatBtn")));

    // WeChat: the page comes at the press. QQ: once the platform answered the first step, and it goes
    // on to the authorisation page inside the view.
    WebPane *pane = nullptr;
    ASSERT_TRUE(road::waitFor(
        [&] {
            if (qq) {
                auto *view = qobject_cast<QVQQLoginView *>(login->qqLoginView());
                pane = view && view->isVisible() && view->index() == 1 ? view->webView() : nullptr;
                return pane && pane->url().path().contains(QLatin1String("oauth2.0"));
            }
            auto *view = qobject_cast<WechatLoginView *>(login->wechatLoginView());
            pane = view && view->isVisible() ? view->webView() : nullptr;
            return pane != nullptr;
        },
        kWaitMs))
        << "no " << (qq ? "QQ" : "WeChat") << " page";
    ASSERT_TRUE(road::waitFor([&] { return pageShown(pane); }, kWaitMs)) << "the page never finished loading";
    // Drawn: the QR code's black modules (WeChat), the authorisation page over the blank view (QQ).
    road::waitFor([&] {
        return drawn(pane, [qq](const QColor &c) { return qq ? c != QColor(Qt::white) : c.lightness() < 30; });
    }, 10000);
    EXPECT_EQ(QVUserManager::share()->login(), false);
    road::grabStage(road->currentWindow(), qq ? QStringLiteral("qq-login") : QStringLiteral("wechat-login"));

    // The user scans the code (authorises, for QQ): the platform reports it and the client signs in.
    ASSERT_TRUE(road->cloud().scanQrCode());
    ASSERT_TRUE(road->waitMainWindow(kWaitMs)) << "no main window after the scan";
    const std::optional<QVUser> user = QVUserManager::share()->user();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->loginType, qq ? 2 : 1);
    EXPECT_EQ(user->account, QString::fromStdString(road->cloud().config().account));
    EXPECT_EQ(user->thirdUid(), QString::fromStdString(road->cloud().qrUnionId()));
    const QVWebCredentials web = QVUserManager::share()->webCredentials();
    EXPECT_EQ(web.type, QString::number(qq ? 2 : 1));
    EXPECT_TRUE(web.uword.isEmpty());
    closeStartUpPopUps(*road);
    road::grabStage(road->currentWindow(), qq ? QStringLiteral("qq-signed-in") : QStringLiteral("wechat-signed-in"));
}

INSTANTIATE_TEST_SUITE_P(WeChatAndQQ, QrSignInRoadTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "QQ" : "WeChat"; });

TEST_F(RoadTest, TheCloudDiskShowsTheCapacityThePlatformSent)
{
    launch();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(road->signIn(QString::fromStdString(road->cloud().config().password)));
    ASSERT_TRUE(road->waitMainWindow(kWaitMs)) << "no main window after signing in";
    closeStartUpPopUps(*road);
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr);
    const int asked = road->cloud().platform().count(peer::Link::Frontend, 583);

    main->navigationToolAction(NavigationOperation::ShowCloudPan);
    QLabel *capacity = nullptr;
    ASSERT_TRUE(road::waitFor(
        [&] {
            for (QLabel *label : main->findChildren<QLabel *>()) {
                if (label->isVisible() && label->text().startsWith(QStringLiteral("当前云盘总容量")))
                    capacity = label;
            }
            return capacity != nullptr;
        },
        kWaitMs))
        << "no cloud-disk page";
    const uint64_t gib = road->cloud().config().cloudDiskSize >> 30;
    EXPECT_EQ(capacity->text(), QStringLiteral("当前云盘总容量：%1G").arg(gib));
    // The page asked the platform for the disk when it opened.
    EXPECT_TRUE(road::waitFor([&] { return road->cloud().platform().count(peer::Link::Frontend, 583) > asked; }, kWaitMs));
    road::grabStage(road->currentWindow(), QStringLiteral("cloud-disk"));
}

// In the session every key goes to the cloud computer: Ctrl+Q is the cloud computer's, not the client's
// quit. Ctrl+Shift+E, the key the toolbar's hint names, shows and hides the toolbar and stays local. The
// toolbar's help menu reaches the customer-service page.
TEST_F(RoadTest, InTheSessionCtrlQGoesToTheCloudComputerAndCtrlShiftEShowsTheToolbarWithItsHelpMenu)
{
    launchIntoSession(QStringLiteral("keys-"));
    if (HasFatalFailure())
        return;
    QVScreenWindow *session = QVScreenWindow::current();
    SessionToolsHost *tools = session->window()->findChild<SessionToolsHost *>();
    ASSERT_NE(tools, nullptr) << "no toolbar in the session window";
    constexpr uint8_t kLeftCtrl = 0x01;
    constexpr uint8_t kLeftShift = 0x02;
    constexpr uint8_t kUsageQ = 0x14;
    constexpr uint8_t kUsageE = 0x08;

    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(road::xChord({XK_Control_L, XK_q})) << "no XTest on this display";
    EXPECT_TRUE(road::waitFor([this] { return reported(kLeftCtrl, kUsageQ); }, 5000))
        << "Ctrl+Q never reached the cloud computer";
    // The client goes on: the same session window, new pictures, no stop sent to the cloud computer.
    auto *video = static_cast<VideoView *>(sessionVideo());
    ASSERT_NE(video, nullptr);
    const uint64_t drawn = video->picturesDrawn();
    EXPECT_TRUE(road::waitFor([&] { return sessionVideo() == video && video->picturesDrawn() > drawn + 5; }, 10000))
        << "the session did not go on after Ctrl+Q";
    EXPECT_EQ(QVScreenWindow::current(), session);
    EXPECT_EQ(road->cloud().platform().count(peer::Link::Frontend, op::kServiceStop), 0);

    QWidget *toolbar = tools->screenHelpView();
    const auto toolbarShown = [session, toolbar] { return toolbar->isVisibleTo(session->overlayHost()); };
    const bool shownBefore = toolbarShown();
    road->cloud().stream().clearMessages(0);
    ASSERT_TRUE(road::xChord({XK_Control_L, XK_Shift_L, XK_e}));
    EXPECT_TRUE(road::waitFor([&] { return toolbarShown() != shownBefore; }, 5000)) << "Ctrl+Shift+E did not toggle the toolbar";
    // The modifiers went to the cloud computer (their release is the last, empty report); E did not.
    EXPECT_TRUE(road::waitFor([this] {
        const auto reports = keyReports();
        return !reports.empty() && reports.back().body == std::vector<uint8_t>(8, 0);
    }, 5000));
    EXPECT_TRUE(reported(kLeftCtrl | kLeftShift, 0));
    EXPECT_FALSE(reported(0, kUsageE)) << "the toolbar's key reached the cloud computer";
    if (!toolbarShown()) {
        ASSERT_TRUE(road::xChord({XK_Control_L, XK_Shift_L, XK_e}));
        ASSERT_TRUE(road::waitFor(toolbarShown, 5000));
    }
    // The toolbar shown by its key has the keyboard on "暂离": the hint line says what the button does, as it
    // does under the pointer. Once the focus is on a button without a hint of its own ("帮助"), the line names
    // the key again.
    QVScreenHelpView *helpView = tools->screenHelpView();
    ASSERT_TRUE(road::waitFor([helpView] { return helpView->tempLeaveButton()->hasFocus(); }, 5000))
        << "the toolbar shown by its key did not take the keyboard";
    EXPECT_EQ(helpView->hint(), QStringLiteral("暂时离开并保持云电脑运行,可在稍后重连,离开期间让然计费"));
    // Each Tab is sent once the one before has moved the focus (a loaded machine may take seconds to).
    for (int i = 0; i < 3; ++i) {
        QWidget *was = QApplication::focusWidget();
        ASSERT_TRUE(road::xKey(XK_Tab));
        ASSERT_TRUE(road::waitFor([was] { return QApplication::focusWidget() != was; }, 20000))
            << "Tab " << i + 1 << " from \"暂离\" moved no focus";
    }
    ASSERT_TRUE(helpView->helpButton()->hasFocus())
        << "three Tabs from \"暂离\" did not come to \"帮助\" but to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(helpView->hint(), QStringLiteral("请按 CTRL+SHIFT+E 组合键显示/隐藏本窗口"));
    // The new user's tour is skipped, as a person would, so that the toolbar and its hint show alone.
    skipTheTour(tools);
    road::grabStage(session->window(), QStringLiteral("session-hint"));

    // The toolbar's "帮助" opens the help menu; its "联系客服" hands the browser the customer-service chat
    // page of the account service, and the menu leaves the screen.
    const auto realClick = [](QWidget *button) {
        const QPoint at = button->mapToGlobal(button->rect().center());
        return road::xClick(at.x(), at.y());
    };
    auto *helpButton = tools->screenHelpView()->findChild<QAbstractButton *>(QStringLiteral("helpBtn"));
    ASSERT_NE(helpButton, nullptr);
    ASSERT_TRUE(realClick(helpButton));
    QWidget *menu = nullptr;
    ASSERT_TRUE(road::waitFor([&] {
        menu = session->window()->findChild<QWidget *>(QStringLiteral("QVHelpGuideMainView"));
        return menu && menu->isVisible();
    }, 5000)) << "no help menu";
    road::grabStage(session->window(), QStringLiteral("session-help-menu"));
    auto *contact = menu->findChild<QAbstractButton *>(QStringLiteral("ConnectCosomerServiceBtn"));
    ASSERT_NE(contact, nullptr);
    const qsizetype before = road->opened().size();
    ASSERT_TRUE(realClick(contact));
    ASSERT_TRUE(road::waitFor([&] { return road->opened().size() > before; }, 5000)) << "the browser was never asked";
    EXPECT_EQ(road->opened().at(before), QUrl(road->webService()->baseUrl().toString() + QStringLiteral("/ucenter/kefu.php")));
    EXPECT_TRUE(road::waitFor([menu] { return !menu->isVisible(); }, 5000)) << "the help menu stayed";
    EXPECT_EQ(QVScreenWindow::current(), session);
}

// Ways to end a session that stop its input before the engine has handled the break.
enum class SessionEnd
{
    HangUpPanel,             // "挂机" on the hang-up panel: the login window, signed out
    ConnectingOverlayCancel, // "取消" on the connecting overlay: the main window
    ReminderConfirm,         // "充值" on the points reminder: the main window (and the recharge page)
};

class NextSessionRoadTest : public RoadTest, public ::testing::WithParamInterface<SessionEnd>
{
protected:
    // "离线挂机" on the toolbar, then the panel's "挂机" with its ten minutes. The platform accepts: the login
    // window says for how long the cloud computer stays, signed out; the user signs in again.
    void hangUpAndSignInAgain(const QString &prefix)
    {
        QVScreenWindow *session = QVScreenWindow::current();
        SessionToolsHost *tools = session->window()->findChild<SessionToolsHost *>();
        ASSERT_NE(tools, nullptr) << "no toolbar in the session window";
        QWidget *hangUp = tools->screenHelpView()->timePlaneButton();
        ASSERT_TRUE(showToolbarFor(tools, hangUp)) << "the toolbar never showed";
        const QPoint hangUpAt = hangUp->mapToGlobal(hangUp->rect().center());
        ASSERT_TRUE(road::xClick(hangUpAt.x(), hangUpAt.y())) << "no XTest on this display";
        ASSERT_TRUE(road::waitFor([tools] { return tools->timePlaneView() && tools->timePlaneView()->isVisible(); }, 5000))
            << "no hang-up panel";
        // The panel lies over everything else of the session: what shows through its dim lies beneath it.
        QWidget *panel = tools->timePlaneView();
        const QWidget *above = road::coverOver(panel);
        EXPECT_EQ(above, nullptr) << (above ? above->metaObject()->className() : "") << " lies over the hang-up panel";
        road::grabStage(session->window(), prefix + QStringLiteral("panel"));
        QWidget *confirm = tools->timePlaneView()->confirmButton();
        const QPoint confirmAt = confirm->mapToGlobal(confirm->rect().center());
        ASSERT_TRUE(road::xClick(confirmAt.x(), confirmAt.y()));

        LoginViewController *login = nullptr;
        ASSERT_TRUE(road::waitFor([&login] {
            login = LoginViewController::share();
            return QVScreenWindow::current() == nullptr && login && login->alertView() && login->alertView()->isVisible()
                && !QVUserManager::share()->login();
        }, 20000)) << "the hang-up did not end in the login window, signed out";
        EXPECT_EQ(login->alertView()->errorMsg(), QStringLiteral("当前挂机时长为0小时10分"));
        road::grabStage(road->currentWindow(), prefix + QStringLiteral("login"));
        login->alertView()->dismiss();
        ASSERT_TRUE(road::waitFor([login] { return login->leftBoxFront() == login->loginView(); }, 5000));
        signInToMainWindow();
    }

    // "充值" on the reminder the platform's word on the running-out points brings: back to the main window.
    void confirmThePointsReminder(const QString &prefix)
    {
        QVScreenWindow *session = QVScreenWindow::current();
        SessionToolsHost *tools = session->window()->findChild<SessionToolsHost *>();
        ASSERT_NE(tools, nullptr);
        skipTheTour(tools);
        EndTimeView *reminder = nullptr;
        ASSERT_TRUE(road::waitFor([tools, &reminder] {
            reminder = tools->reminders().endTimeView();
            return reminder && reminder->isVisible();
        }, 20000)) << "no points reminder in the session";
        road::grabStage(session->window(), prefix + QStringLiteral("reminder"));
        QWidget *confirm = reminder->confirmButton();
        ASSERT_EQ(reminder->confirmButton()->text(), QStringLiteral("充值"));
        const QPoint confirmAt = confirm->mapToGlobal(confirm->rect().center());
        ASSERT_TRUE(road::xClick(confirmAt.x(), confirmAt.y())) << "no XTest on this display";
        ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session window stayed";
        ASSERT_TRUE(road->waitMainWindow(15000));
    }

    // "取消" on the connecting overlay, which stays while the cloud computer sends no picture: back to the
    // main window.
    void cancelOnTheConnectingOverlay(const QString &prefix)
    {
        QVScreenWindow *session = QVScreenWindow::current();
        QPushButton *cancel = nullptr;
        ASSERT_TRUE(road::waitFor([session, &cancel] {
            QVActivityIndicatorView *overlay = session->controller()->activityIndicatorView();
            cancel = overlay && overlay->isVisible() ? overlay->singleBtn() : nullptr;
            return cancel && cancel->isVisible();
        }, 10000)) << "no connecting overlay with its button";
        // The new user's tour waits for the connection: the greeting that the start-up brings (the start-up is
        // over once the overlay shows) never covers the overlay's button.
        road::grabStage(session->window(), prefix + QStringLiteral("connecting"));
        const QPoint cancelAt = cancel->mapToGlobal(cancel->rect().center());
        EXPECT_EQ(QApplication::widgetAt(cancelAt), cancel) << "the connecting overlay's cancel button is covered";
        ASSERT_TRUE(road::xClick(cancelAt.x(), cancelAt.y())) << "no XTest on this display";
        ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session window stayed";
        ASSERT_TRUE(road->waitMainWindow(15000));
    }
};

// A session ends one of the ways above; the user comes back to the cloud computer left running, and the
// first click of that next session reaches it, press and release (the engine holds presses back after a
// session went down until a release comes, which the session window sends as it opens).
TEST_P(NextSessionRoadTest, TheFirstClickOfTheNextSessionReachesTheCloudComputer)
{
    const SessionEnd end = GetParam();
    const QString prefix = end == SessionEnd::HangUpPanel       ? QStringLiteral("hang-up-")
                           : end == SessionEnd::ReminderConfirm ? QStringLiteral("reminder-")
                                                                : QStringLiteral("overlay-cancel-");
    cloudsim::TestCloudConfig config;
    if (end == SessionEnd::ConnectingOverlayCancel)
        config.stateEvents = {{cloudsim::CloudState::VideoConnected, 0ms, cloudsim::event::HoldPictures{120s}, 1}};
    if (end == SessionEnd::ReminderConfirm)
        config.stateEvents = {{cloudsim::CloudState::SessionStarted, config.sessionNoticeDelay, cloudsim::event::PointsRunningOut{}}};
    launchIntoSession(prefix, config, end != SessionEnd::ConnectingOverlayCancel);
    if (HasFatalFailure())
        return;
    switch (end) {
    case SessionEnd::HangUpPanel:
        ASSERT_TRUE(clickReachesTheCloudComputer()) << "a click of the first session never reached the cloud computer";
        hangUpAndSignInAgain(prefix);
        break;
    case SessionEnd::ConnectingOverlayCancel:
        cancelOnTheConnectingOverlay(prefix);
        break;
    case SessionEnd::ReminderConfirm:
        confirmThePointsReminder(prefix);
        break;
    }
    if (HasFatalFailure())
        return;

    // The home panel offers the running cloud computer; resumed, its session opens.
    HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(road::waitFor([this, home] {
        road->dismissPopUps();
        return home->reloadConnectButton() && home->reloadConnectButton()->isVisible()
            && home->reloadConnectButton()->isEnabled();
    }, 20000)) << "no reconnect button for the cloud computer left running";
    ASSERT_TRUE(qvtest::ui::click(home->reloadConnectButton()));
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, 20000)) << "no second session window";
    ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the second session";
    road::grabStage(QVScreenWindow::current()->window(), prefix + QStringLiteral("second-session"));

    EXPECT_TRUE(clickReachesTheCloudComputer()) << "the first click of the second session never reached the cloud computer";
}

INSTANTIATE_TEST_SUITE_P(SessionEnds, NextSessionRoadTest,
                         ::testing::Values(SessionEnd::HangUpPanel, SessionEnd::ConnectingOverlayCancel,
                                           SessionEnd::ReminderConfirm),
                         [](const ::testing::TestParamInfo<SessionEnd> &info) {
                             switch (info.param) {
                             case SessionEnd::HangUpPanel:
                                 return "HangUpPanel";
                             case SessionEnd::ConnectingOverlayCancel:
                                 return "ConnectingOverlayCancel";
                             case SessionEnd::ReminderConfirm:
                                 return "ReminderConfirm";
                             }
                             return "Unknown";
                         });

// A notice for the session, its text new to this process: the client shows a notice it has already seen for
// the account only once, and several cases (or repeats of one) may run in one process.
std::string sessionNoticeText()
{
    static int sent = 0;
    return "今晚22:00至23:00停机维护，请提前保存文件（" + std::to_string(++sent) + "）";
}

// What takes the cloud computer's service or picture away during a session.
enum class ServiceLoss
{
    WorldFullText,           // the platform says its world server is full (306): the engine drops the service
    VideoLinkDropped,        // the video connection closes; the cloud computer takes the next one
    VideoServiceGone,        // the video connection closes and the cloud computer takes no other
    ServiceDisconnectPacket, // the platform disconnects the cloud computer (1059, points used up)
};

const char *lossName(ServiceLoss loss)
{
    switch (loss) {
    case ServiceLoss::WorldFullText:
        return "WorldFullText";
    case ServiceLoss::VideoLinkDropped:
        return "VideoLinkDropped";
    case ServiceLoss::VideoServiceGone:
        return "VideoServiceGone";
    case ServiceLoss::ServiceDisconnectPacket:
        return "ServiceDisconnectPacket";
    }
    return "Unknown";
}

// After the loss, within the session's waits for it, the user sees the picture again, or the text that says
// why over the connecting overlay, or (the platform's disconnect) the main window; never a spinner alone.
class LostServiceRoadTest : public RoadTest, public ::testing::WithParamInterface<ServiceLoss>
{
protected:
    // What the user sees now.
    enum class Seen
    {
        Nothing,
        Picture, // the overlay gone and new pictures drawn
        Text,    // the alert with its text over the overlay, its button within reach
        MainWindow,
    };

    static Seen seen(QVScreenWindow *session, uint64_t drawnAtLoss, QString *text)
    {
        if (QVScreenWindow::current() != session)
            return ViewController::share() && ViewController::share()->isVisible() ? Seen::MainWindow : Seen::Nothing;
        QVScreenViewController *controller = session->controller();
        QVScreenConnecFailtAlertView *alert = controller->lostPictureAlert();
        if (alert && alert->isVisible()) {
            QPushButton *confirm = alert->ConfirmBtn();
            if (QApplication::widgetAt(confirm->mapToGlobal(confirm->rect().center())) != confirm)
                return Seen::Nothing; // covered
            *text = alert->warmTipsLabel()->text();
            return Seen::Text;
        }
        QVActivityIndicatorView *overlay = controller->activityIndicatorView();
        auto *video = static_cast<VideoView *>(sessionVideo());
        if ((!overlay || !overlay->isVisible()) && video && video->picturesDrawn() > drawnAtLoss + 3)
            return Seen::Picture;
        return Seen::Nothing;
    }
};

TEST_P(LostServiceRoadTest, ThePictureComesBackOrTheUserIsToldWhyWithinTheWaits)
{
    const ServiceLoss loss = GetParam();
    const QString prefix = QStringLiteral("lost-service-%1-").arg(QString::fromLatin1(lossName(loss)));
    launchIntoSession(prefix);
    if (HasFatalFailure())
        return;
    QVScreenWindow *session = QVScreenWindow::current();
    SessionToolsHost *tools = session->window()->findChild<SessionToolsHost *>();
    ASSERT_NE(tools, nullptr);
    auto *video = static_cast<VideoView *>(sessionVideo());
    ASSERT_NE(video, nullptr);
    // The pictures drawn when the engine reported the stream lost: a picture back is one drawn after that.
    bool lostReported = false;
    uint64_t drawnAtLoss = video->picturesDrawn();
    QObject context;
    QObject::connect(EngineEvents::share(), &EngineEvents::connectSuccess, &context, [&](bool connected) {
        if (!connected && !lostReported) {
            lostReported = true;
            drawnAtLoss = video->picturesDrawn();
        }
    });
    cloudsim::TestCloud &cloud = road->cloud();
    const int videoConnections = cloud.stream().authenticated(1);

    Seen want = Seen::Text;
    QString wantText = QVScreenConnecFailtAlertView::defaultMessage();
    switch (loss) {
    case ServiceLoss::WorldFullText: {
        wantText = QStringLiteral("世界服已满！");
        // Once the session shows its pictures, the platform says it just ahead of a notice; the notice's
        // banner shows that both were heard.
        cloud.send(cloudsim::event::worldFull());
        cloud.send(cloudsim::event::sessionNotice(sessionNoticeText()));
        const auto bannerShown = [tools] {
            QVEndTimeActivationView *banner = tools->reminders().endTimeActivationView();
            return banner && banner->isVisible();
        };
        // (A session window that left would take the toolbar with it: the wait ends then too.)
        QPointer<SessionToolsHost> alive(tools);
        road::waitFor([&] { return QVScreenWindow::current() != session || !alive || bannerShown(); }, 20000);
        ASSERT_EQ(QVScreenWindow::current(), session) << "the session window left";
        ASSERT_TRUE(bannerShown()) << "the notice after the text never showed";
        break;
    }
    case ServiceLoss::VideoLinkDropped:
        want = Seen::Picture;
        cloud.stream().closeConnection(1);
        break;
    case ServiceLoss::VideoServiceGone:
        cloud.stream().setRefusingConnections(1, true);
        cloud.stream().closeConnection(1);
        break;
    case ServiceLoss::ServiceDisconnectPacket:
        want = Seen::MainWindow;
        cloud.platform().send(peer::Link::Frontend, op::kServiceDisconnected, {3});
        break;
    }

    // The session's wait for a lost picture, and a few seconds for the engine to notice the loss.
    const int waitMs = int(QVScreenViewController::kLostPictureSeconds * 1000) + 5000;
    QString text;
    Seen got = Seen::Nothing;
    road::waitFor([&] {
        if (loss == ServiceLoss::ServiceDisconnectPacket)
            road->dismissPopUps();
        got = want == Seen::Picture && !lostReported ? Seen::Nothing : seen(session, drawnAtLoss, &text);
        return got == want;
    }, waitMs);
    if (QVScreenWindow::current() == session)
        road::grabStage(session->window(), prefix + QStringLiteral("after"));
    cloud.stream().setRefusingConnections(1, false);
    ASSERT_EQ(int(got), int(want)) << "what the user saw " << waitMs << " ms after the loss (0: a spinner alone or nothing)";
    if (want == Seen::Text) {
        EXPECT_EQ(text, wantText);
        // The overlay with its way back lies under the alert.
        QVActivityIndicatorView *overlay = session->controller()->activityIndicatorView();
        ASSERT_TRUE(overlay && overlay->isVisible());
        EXPECT_TRUE(overlay->cancelBtn()->isVisible());
    }
    if (want == Seen::Picture) {
        EXPECT_GT(cloud.stream().authenticated(1), videoConnections) << "the picture came back without a new video link";
    }
    if (loss == ServiceLoss::WorldFullText) {
        // The text refuses no login: the window stays and the user stays signed in.
        EXPECT_EQ(QVScreenWindow::current(), session);
        EXPECT_TRUE(QVUserManager::share()->login()) << "the user was signed out";
        EXPECT_EQ(LoginViewController::share(), nullptr) << "a login window opened";
        // Read and confirmed, nothing is left to wait for: "确定" leads back to the main window, where the
        // cloud computer can be entered again or stopped.
        QPushButton *confirm = session->controller()->lostPictureAlert()->ConfirmBtn();
        const QPoint at = confirm->mapToGlobal(confirm->rect().center());
        ASSERT_TRUE(road::xClick(at.x(), at.y()));
        ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 5000))
            << "the session window stayed after \"确定\"";
        ASSERT_TRUE(road->waitMainWindow(5000));
        HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
        EXPECT_TRUE(road::waitFor([home] { return home->reloadConnectButton()->isVisible()
                                                  && home->downConnectButton()->isVisible(); }, 5000))
            << "no way to enter again or log off";
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, LostServiceRoadTest,
                         ::testing::Values(ServiceLoss::WorldFullText, ServiceLoss::VideoLinkDropped,
                                           ServiceLoss::VideoServiceGone, ServiceLoss::ServiceDisconnectPacket),
                         [](const ::testing::TestParamInfo<ServiceLoss> &info) { return std::string(lossName(info.param)); });

// A platform notice that arrives while the session shows becomes the session's banner.
TEST_F(RoadTest, APlatformNoticeDuringTheSessionShowsOverTheSession)
{
    // The test cloud sends this notice a moment after the session started, as the platform does.
    const std::string text = sessionNoticeText();
    SessionToolsHost *tools = launchIntoNoticedSession(QStringLiteral("notice-"), text);
    if (!tools)
        return;
    QVScreenWindow *session = QVScreenWindow::current();
    ASSERT_TRUE(road::waitFor([tools] {
        QVEndTimeActivationView *banner = tools->reminders().endTimeActivationView();
        return banner && banner->isVisible();
    }, 20000)) << "no banner for the notice in the session";
    EXPECT_EQ(tools->reminders().endTimeActivationView()->detailText(), QString::fromStdString(text));
    EXPECT_EQ(QVScreenWindow::current(), session);
    road::grabStage(session->window(), QStringLiteral("notice-in-session"));
}

// During the session the platform says that the account's points are running out and sends a notice: the
// notice's banner stands apart from the reminder, whose buttons stay in reach and whose text stays whole.
TEST_F(RoadTest, APlatformNoticeLeavesThePointsReminderInSight)
{
    cloudsim::TestCloudConfig config;
    // With the notice, which comes 5 s after the start.
    config.stateEvents = {{cloudsim::CloudState::SessionStarted, 5000ms, cloudsim::event::PointsRunningOut{}}};
    SessionToolsHost *tools = launchIntoNoticedSession(QStringLiteral("reminder-notice-"), sessionNoticeText(), config);
    if (!tools)
        return;
    QVScreenWindow *session = QVScreenWindow::current();
    ASSERT_TRUE(road::waitFor([tools] {
        QVEndTimeActivationView *notice = tools->reminders().endTimeActivationView();
        EndTimeView *reminder = tools->reminders().endTimeView();
        return notice && notice->isVisible() && reminder && reminder->isVisible();
    }, 20000)) << "the notice and the points reminder never both showed";
    QVEndTimeActivationView *notice = tools->reminders().endTimeActivationView();
    EndTimeView *reminder = tools->reminders().endTimeView();
    EXPECT_EQ(reminder->detailText(), SessionReminders::kPointsText);
    const QRect noticeOnScreen(notice->mapToGlobal(QPoint(0, 0)), notice->size());
    const QRect reminderOnScreen(reminder->mapToGlobal(QPoint(0, 0)), reminder->size());
    EXPECT_FALSE(noticeOnScreen.intersects(reminderOnScreen)) << "the notice's banner covers the reminder";
    for (QWidget *button : {static_cast<QWidget *>(reminder->confirmButton()), static_cast<QWidget *>(reminder->cancelButton()),
                            static_cast<QWidget *>(notice->cancelButton())}) {
        EXPECT_EQ(QApplication::widgetAt(button->mapToGlobal(button->rect().center())), button)
            << button->objectName().toStdString() << " is covered";
    }
    // The reminder's text lies whole in the area it slides in, wherever the marquee has it now.
    QLabel *words = reminder->detailLabel();
    const QRect laidOut = words->fontMetrics().boundingRect(words->contentsRect(), int(words->alignment()) | Qt::TextWordWrap,
                                                            words->text());
    EXPECT_TRUE(reminder->textClip()->rect().contains(laidOut.translated(words->pos()))) << "the reminder's text is cut";
    road::grabStage(session->window(), QStringLiteral("reminder-and-notice-in-session"));
}

} // namespace
