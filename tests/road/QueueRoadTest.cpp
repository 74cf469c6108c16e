// Leaving the queue and quitting, through the real windows, bridge and engine against the test cloud: what the
// user left stays left. A line-up success that reaches the client after "退出队列" (a moment later, or one the
// platform sent before it had handled the leave) confirms nothing: the cloud sees no confirmation after the
// leave, starts no session and charges nothing, and the cloud computer's picture and sound ports see no
// connection. Quitting ends what the account holds at the platform: its place in the queue, its session.
#include "RoadKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Main/QVLineupActivityView.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/HomeViewController.h"
#include "Main/HomeContentViews.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Login/LoginViewController.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/NavigationToolView/NavigationToolView.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "Shell/AppServices.h"
#include "Shell/StatusMenu.h"
#include "support/ui/UiActions.h"
#include "platformopcodes.h"
#include "platformpeer.h"

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");
// The words an entry that failed ends with, and the longest an entry waits for the cloud computer.
const QString kEnterFailed = QStringLiteral("进入云电脑失败，\n请检查您当前网络情况或切换机房再试");
constexpr int kEnterWaitMs = 15000;

bool visible(const QWidget *w) { return w && w->isVisible(); }

class QueueRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // Signed in, up to the main window, against a cloud whose queue moves only when the test says; `before`
    // prepares the cloud before the sign-in.
    void signedIn(cloudsim::TestCloudConfig config, const std::function<void(cloudsim::TestCloud &)> &before = {})
    {
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
        if (before)
            before(road->cloud());
        ASSERT_TRUE(road->signIn(kPassword));
        ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
        pointsBefore = road->cloud().balances().points;
    }

    // Connect pressed, the dialogs answered, and the cloud's first position shown: "排在第1名".
    void queued(cloudsim::TestCloudConfig config = manualQueueOfOne())
    {
        signedIn(config);
        if (HasFatalFailure())
            return;
        std::string why;
        ASSERT_TRUE(road->connectUntil([this] {
            if (road->cloud().queueState() == cloudsim::QueueState::Queued && !positionSent)
                positionSent = road->cloud().advanceQueue() != 0;
            QVLineupActivityView *queue = connect()->queuePage();
            return visible(queue) && queue->showText().contains(QStringLiteral("排在第1名"));
        }, QStringLiteral("queue-"), why))
            << why;
    }

    // Signed in and in a session whose picture shows, the one session the cloud runs; `prefix` names the
    // connect road's screenshots.
    void inSession(const QString &prefix, cloudsim::TestCloudConfig config = road::queueOfOne())
    {
        signedIn(std::move(config));
        if (HasFatalFailure())
            return;
        std::string why;
        ASSERT_TRUE(road->connectToSession(prefix, why)) << why;
        ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
        ASSERT_EQ(road->cloud().sessions().size(), 1u);
        ASSERT_FALSE(road->cloud().sessions().back().end.has_value()) << "the session ended by itself";
    }

    static cloudsim::TestCloudConfig manualQueueOfOne()
    {
        cloudsim::TestCloudConfig config;
        config.queueLength = 1;
        config.manualQueue = true;
        return config;
    }

    QVConnectController *connect() const { return QVConnectController::forHost(*ViewController::share()); }

    // A cloud whose user's line, near until then, is `oneWay` far each way from the moment of farFrom() on (no
    // line at all for 0).
    static cloudsim::TestCloudConfig nearThenFar(std::chrono::milliseconds oneWay)
    {
        cloudsim::TestCloudConfig config = road::queueOfOne();
        if (oneWay.count() > 0)
            config.line = cloudsim::LineConditions{};
        return config;
    }
    void farFrom(std::chrono::milliseconds oneWay)
    {
        if (oneWay.count() == 0)
            return;
        cloudsim::LineConditions far;
        far.delay = oneWay;
        road->cloud().setLine(far);
    }

    // The main window's message box shows exactly this text.
    static bool told(const QString &text)
    {
        ViewController *main = ViewController::share();
        return main && main->alertView() && main->alertView()->isVisible() && main->alertView()->errorMessage() == text;
    }

    // The main window tells the platform's silence on a request within the request's wait and `more`.
    static bool toldOfSilence(std::chrono::milliseconds more)
    {
        const auto wait = std::chrono::duration<double>(QVConnectFlow::kRequestWaitSeconds) + more;
        return road::waitFor([] { return told(QVConnectFlow::kRequestUnansweredText); },
                             int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    }

    // The home panel is back with its connect button, and neither the queue panel nor a countdown shows.
    void expectHome()
    {
        ASSERT_NE(ViewController::share(), nullptr) << "the main window went";
        HomeViewController *home = connect()->homePage();
        EXPECT_TRUE(visible(home) && visible(home->connectButton())) << "the home panel is not back";
        EXPECT_FALSE(visible(connect()->queuePage())) << "the queue panel stayed";
        EXPECT_FALSE(visible(connect()->countdownView()));
        EXPECT_FALSE(QVUserManager::share()->lineUp()) << "the line-up flag stayed set";
    }

    // Whether the cloud saw this request after the first confirmation.
    bool sentAfterConfirm(uint16_t opcode) const
    {
        const auto requests = road->cloud().requests();
        const auto confirm = std::find_if(requests.begin(), requests.end(),
                                          [](const cloudsim::CloudRequest &r) { return r.opcode == op::kConfirmConnection; });
        return std::any_of(confirm, requests.end(), [opcode](const cloudsim::CloudRequest &r) { return r.opcode == opcode; });
    }

    // Every request the client made before this moment has reached the cloud and been handled: the engine
    // sends the client's platform packets in the order they were given, so the answer to one given now comes
    // after all of them.
    void clientCaughtUp()
    {
        const int before = road->cloud().requestCount(op::kGetCurIP);
        road->services().requests.sendGetCurIP();
        ASSERT_TRUE(road->cloud().waitForRequest(op::kGetCurIP, 20s, before + 1)) << "the marker never reached the cloud";
    }

    // Whether the cloud saw a confirmation after the leave.
    bool confirmedAfterLeave() const
    {
        const auto requests = road->cloud().requests();
        const auto leave = std::find_if(requests.begin(), requests.end(),
                                        [](const cloudsim::CloudRequest &r) { return r.opcode == op::kLeaveQueue; });
        return std::any_of(leave, requests.end(), [](const cloudsim::CloudRequest &r) { return r.opcode == op::kConfirmConnection; });
    }

    // Nothing of a session: no session, nothing charged, no connection to the cloud computer's picture, input
    // or sound ports.
    void expectNoSession()
    {
        EXPECT_TRUE(road->cloud().sessions().empty()) << "the cloud started a session";
        EXPECT_EQ(road->cloud().balances().points, pointsBefore) << "the account was charged";
        EXPECT_EQ(road->cloud().stream().connections(0), 0) << "the input channel was opened";
        EXPECT_EQ(road->cloud().stream().connections(1), 0) << "the picture channel was opened";
        ASSERT_NE(road->cloud().audio(), nullptr);
        EXPECT_EQ(road->cloud().audio()->connections(), 0) << "the sound channel was opened";
        EXPECT_EQ(QVScreenWindow::current(), nullptr) << "a session window opened";
    }

    // "退出" of the status menu, inside the application's event loop as a person's click would be; the loop
    // ends with the quit (its status, or 42 when it never came).
    int quitThroughTheMenu()
    {
        QObject deadline;
        QTimer::singleShot(0, &deadline, [this] { road->delegate().statusItem()->quitAction()->trigger(); });
        QTimer::singleShot(30000, &deadline, [] { QCoreApplication::exit(42); });
        return QApplication::exec();
    }

    std::unique_ptr<road::Road> road;
    uint32_t pointsBefore = 0;
    bool positionSent = false;
};

struct LeaveCase
{
    const char *name;
    int successAfterMs; // after the click on "退出队列"; < 0: the platform sends it as the leave arrives
    bool autoEnter;
};

void PrintTo(const LeaveCase &c, std::ostream *os) { *os << c.name; }

class LeftQueueRoad : public QueueRoad, public ::testing::WithParamInterface<LeaveCase>
{
};

TEST_P(LeftQueueRoad, ALineUpSuccessAfterTheLeaveConfirmsNothingAndOpensNoChannel)
{
    const LeaveCase &c = GetParam();
    queued();
    if (HasFatalFailure())
        return;
    QVLineupActivityView *queue = connect()->queuePage();
    if (!c.autoEnter) {
        ASSERT_TRUE(qvtest::ui::click(queue->chooseButton()));
        ASSERT_EQ(UserDefaults_getString(QVConnectFlow::kAutoEnterKey), QStringLiteral("0"));
    }
    int successes = 0;
    QObject::connect(EngineEvents::share(), &EngineEvents::lineUpSuccess, &road->delegate(), [&] { ++successes; });
    if (c.successAfterMs < 0) {
        // The crossing: the platform sends the line-up success when the leave reaches it, before it handles
        // the leave.
        cloudsim::RequestHook crossing;
        crossing.delay = 150ms;
        crossing.events = {{0ms, cloudsim::event::LineUpSuccess{}}};
        road->cloud().hook(op::kLeaveQueue, crossing);
    }

    ASSERT_TRUE(qvtest::ui::click(queue->cancelButton()));
    if (c.successAfterMs >= 0)
        road->cloud().sendAfter(std::chrono::milliseconds(c.successAfterMs), cloudsim::event::LineUpSuccess{});
    ASSERT_TRUE(road::waitFor([&] { return successes >= 1; }, 20000)) << "the line-up success never reached the window";
    clientCaughtUp();
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(road->cloud().waitForRequest(op::kLeaveQueue, 1s)) << "the leave never reached the cloud";
    EXPECT_EQ(road->cloud().queueState(), cloudsim::QueueState::Idle);
    EXPECT_FALSE(confirmedAfterLeave()) << "the machine was confirmed after the user left the queue";
    expectNoSession();
    HomeViewController *home = connect()->homePage();
    EXPECT_TRUE(visible(home) && visible(home->connectButton())) << "the home panel is not back";
    EXPECT_FALSE(visible(connect()->queuePage()));
    EXPECT_FALSE(visible(connect()->countdownView())) << "a countdown for a queue the user left";
    road::grabStage(road->currentWindow(), QStringLiteral("left-queue-") + QString::fromLatin1(c.name));
}

INSTANTIATE_TEST_SUITE_P(SuccessAfterTheLeave, LeftQueueRoad,
                         ::testing::Values(LeaveCase{"At0ms", 0, true}, LeaveCase{"At50ms", 50, true},
                                           LeaveCase{"At100ms", 100, true}, LeaveCase{"At200ms", 200, true},
                                           LeaveCase{"At50msCountdown", 50, false},
                                           LeaveCase{"Crossing", -1, true}, LeaveCase{"CrossingCountdown", -1, false}),
                         [](const ::testing::TestParamInfo<LeaveCase> &info) { return std::string(info.param.name); });

// Quitting while queued leaves the queue: the platform keeps no place for a client that has gone (and so
// no machine comes later to be confirmed and charged).
TEST_F(QueueRoad, QuittingWhileQueuedLeavesTheQueue)
{
    queued();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(quitThroughTheMenu(), 0);
    EXPECT_TRUE(road->cloud().waitForRequest(op::kLeaveQueue, 5s)) << "the client quit without leaving the queue";
    EXPECT_EQ(road->cloud().queueState(), cloudsim::QueueState::Idle);
    EXPECT_TRUE(road->cloud().platform().waitClosed(peer::Link::Frontend, 10s)) << "the client's link stayed open";
    expectNoSession();
}

class QuitSessionRoad : public QueueRoad, public ::testing::WithParamInterface<std::chrono::milliseconds>
{
};

// Quitting during a session ends it as a log-off does (the service stop): the cloud computer does not run on,
// charged, after the client has gone. On a far line the quit holds until the platform's answer says it has the
// stop: a stop only written goes with the link the client then closes.
TEST_P(QuitSessionRoad, QuittingDuringASessionEndsIt)
{
    inSession(QStringLiteral("quit-"), nearThenFar(GetParam()));
    if (HasFatalFailure())
        return;
    farFrom(GetParam());
    const uint64_t stopsHeardBefore = road->services().bridge.serviceStopsHeard();

    EXPECT_EQ(quitThroughTheMenu(), 0);
    EXPECT_GT(road->services().bridge.serviceStopsHeard(), stopsHeardBefore)
        << "the client went before the platform had confirmed the stop";
    EXPECT_TRUE(road->cloud().waitForRequest(op::kServiceStop, 5s)) << "the client quit without stopping the service";
    const auto sessions = road->cloud().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.back().end.has_value()) << "the session runs on after the client quit";
    EXPECT_EQ(road->cloud().balances().points, pointsBefore - static_cast<uint32_t>(sessions.back().pointsCharged))
        << "the session's charge is the one taken";
    EXPECT_TRUE(road->cloud().platform().waitClosed(peer::Link::Frontend, 10s)) << "the client's link stayed open";
}

INSTANTIATE_TEST_SUITE_P(Lines, QuitSessionRoad,
                         // No line, and 200 ms round trips: the answer comes 0.2 s into the quit's 0.5 s.
                         ::testing::Values(std::chrono::milliseconds(0), std::chrono::milliseconds(100)),
                         [](const auto &info) { return std::string(info.param.count() > 0 ? "Far" : "Near"); });

// A package change the platform refuses (566 with a failure result, naming the package it keeps). The fixture
// signs in with every package usable at every hour (the test does not depend on the clock), has the platform
// refuse the first change, turns the carousel from the package in use to another one and presses connect: the
// question names that package, and the refusal has come while it shows.
class PackageRefusedRoad : public QueueRoad
{
protected:
    // Signed in on the package way, the user turns the carousel from the package in use to one the question then
    // names, and presses connect: the question shows, and the platform has the change (565), which it handles as
    // `hook` says. `changeLost`: a line under the client, which takes the change with the link instead.
    void questionOnThePackageWanted(const std::function<void(cloudsim::RequestHook &)> &hook, bool changeLost = false)
    {
        cloudsim::TestCloudConfig config = road::queueOfOne();
        config.catalogue.packagesAllDay = true;
        if (changeLost)
            config.line = cloudsim::LineConditions{};
        signedIn(config);
        if (HasFatalFailure())
            return;
        cloudsim::TestCloud &cloud = road->cloud();
        const auto &packages = cloud.catalogue().packages();
        const auto kept = std::find_if(packages.begin(), packages.end(), [](const auto &p) { return p.currentState == 1; });
        // A package of the configuration both rooms offer, whichever room the client chose.
        const auto wanted = std::find_if(packages.begin(), packages.end(), [](const auto &p) { return p.config == 6; });
        ASSERT_TRUE(kept != packages.end() && wanted != packages.end() && kept != wanted);
        keptCode = kept->code;
        wantedCode = wanted->code;
        wantedName = QString::fromStdString(wanted->name);
        if (hook) {
            cloudsim::RequestHook change;
            hook(change);
            cloud.hook(op::kPackageChange, change);
        }

        HomeViewController *home = connect()->homePage();
        ASSERT_TRUE(road::waitFor([&] {
            road->dismissPopUps();
            return home->connectButton()->isEnabled() && visible(home->connectButton())
                && qvtest::ui::labelByText(home->hwConfigView(), QStringLiteral("免费"));
        }, 45000)) << "no connect button to press";
        // The package way: the carousel turns to the package in use a moment after it is made, and the user turns
        // it on to the package wanted.
        QVHomePackageView *carousel = home->packageView();
        const auto shown = [carousel] {
            const QVector<Home::Package> list = carousel->dataSource();
            const int page = carousel->page();
            return page >= 1 && page <= list.size() ? list[page - 1].code : QString();
        };
        ASSERT_TRUE(qvtest::ui::click(home->blWayView()->PackageBtn()));
        // The turn comes a second after the carousel is made (on a loaded machine before the panel above was
        // ready): what counts is the page it shows, not a turn seen happening.
        ASSERT_TRUE(road::waitFor([&] { return visible(carousel) && shown() == keptId(); }, 10000))
            << "the carousel never turned to the package in use";
        // The user stops where the package wanted has slid into sight.
        ASSERT_TRUE(road::waitFor([&] {
            if (shown() == QString::fromStdString(wantedCode) && !carousel->isSliding())
                return true;
            if (!carousel->isSliding())
                qvtest::ui::click(carousel->NextBtn());
            return false;
        }, 10000)) << "the carousel never showed " << wanted->name;

        // Connect: the question names the package wanted, and the change goes to the platform.
        QObject::connect(EngineEvents::share(), &EngineEvents::packageChanged, &engineEvents,
                         [this](bool done, const QString &code) { refused |= !done && code == keptId(); });
        loginsAtConnect = cloud.platform().accepted(peer::Link::Login);
        if (changeLost)
            cloud.cutLinkAt(op::kPackageChange, cloudsim::Line::Cut::Close);
        ASSERT_TRUE(qvtest::ui::click(home->connectButton()));
        ASSERT_NO_FATAL_FAILURE(expectTheQuestion());
        if (!changeLost) {
            // The change goes within the press; the platform may hold it unanswered.
            ASSERT_TRUE(road::waitFor([&] { return cloud.requestCount(op::kPackageChange) == 1; }, 10000))
                << "no package change went to the platform";
        }
    }

    // The question shows, and the platform refuses its change at once (566 naming the package it keeps).
    void questionAfterARefusal()
    {
        questionOnThePackageWanted([this](cloudsim::RequestHook &change) {
            change.drop = true;
            change.events = {{0ms, refusal()}};
        });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(road::waitFor([&] { return refused; }, 10000)) << "the platform's refusal never reached the client";
        ASSERT_TRUE(visible(question)) << "the question closed with the refusal";
    }

    // The user ticks the cloud computer's terms under the question and confirms.
    void confirmTheQuestion()
    {
        if (visible(question->checkButton()) && !CloudTerms::accepted()) {
            ASSERT_TRUE(qvtest::ui::click(question->checkButton()));
        }
        ASSERT_TRUE(CloudTerms::accepted());
        ASSERT_TRUE(qvtest::ui::click(question->confirmButton()));
    }

    // The connect question of the main window, when there is one (a session window replaces it).
    static QVPopAlertView *shownQuestion()
    {
        ViewController *main = ViewController::share();
        return main ? QVConnectController::forHost(*main)->popAlertView() : nullptr;
    }

    // Sessions asked for (722, or 732 for a room the client chose).
    int sessionRequests() const
    {
        return road->cloud().requestCount(op::kAutoConnect) + road->cloud().requestCount(op::kManualConnect);
    }
    cloudsim::PlatformEvent refusal() const { return cloudsim::event::packageChangeResult(1, keptCode); }
    QString keptId() const { return QString::fromStdString(keptCode); }

    // Waits for the connect question and checks that it names the package wanted.
    void expectTheQuestion()
    {
        ASSERT_TRUE(road::waitFor([&] { return visible(question = shownQuestion()); }, 10000)) << "no question";
        EXPECT_TRUE(question->infoText().contains(wantedName)) << question->infoText().toStdString();
    }

    // After a confirmation the platform's refusal undoes: the change goes again and the question shows again,
    // and no session was asked for; the user cancels that question. `stage`: a screenshot of it.
    void expectAskedAgainWithoutASession(const char *noChangeAgain, const QString &stage = {})
    {
        cloudsim::TestCloud &cloud = road->cloud();
        // The client's own thread sends the change again at the refusal: it must run meanwhile.
        EXPECT_TRUE(road::waitFor([&] { return cloud.requestCount(op::kPackageChange) == 2; }, 10000)) << noChangeAgain;
        ASSERT_NO_FATAL_FAILURE(expectTheQuestion());
        ASSERT_NO_FATAL_FAILURE(clientCaughtUp());
        EXPECT_EQ(sessionRequests(), 0) << "a session was asked for on the package the platform kept";
        EXPECT_TRUE(cloud.sessions().empty());
        if (!stage.isEmpty())
            road::grabStage(road->currentWindow(), stage);
        ASSERT_TRUE(qvtest::ui::click(question->cancelButton()));
        ASSERT_TRUE(road::waitFor([&] { return !visible(shownQuestion()); }, 5000));
    }

    // The rest of the road into a session, and the package it draws on.
    void expectASessionOnThePackageWanted(const QString &prefix)
    {
        std::string why;
        ASSERT_TRUE(road->connectToSession(prefix, why)) << why;
        const auto sessions = road->cloud().sessions();
        ASSERT_FALSE(sessions.empty());
        EXPECT_EQ(sessions.back().package, wantedCode)
            << "the session draws on the package the platform kept, not on the one the question named";
    }

    std::string keptCode;
    std::string wantedCode;
    QString wantedName;
    QVPopAlertView *question = nullptr;
    bool refused = false; // a 566 naming the package kept has reached the client's engine events
    int loginsAtConnect = 0;
    QObject engineEvents;
};

// The user cancels the question, then connects again under the same package: the change goes again, and is done,
// and the session that the question named that package for draws on it.
TEST_F(PackageRefusedRoad, AChangeThePlatformRefusedGoesAgainAtTheNextConnect)
{
    questionAfterARefusal();
    if (HasFatalFailure())
        return;
    HomeViewController *home = connect()->homePage();
    ASSERT_TRUE(qvtest::ui::click(question->cancelButton()));
    ASSERT_TRUE(road::waitFor([&] {
        return !visible(shownQuestion()) && home->connectButton()->isEnabled() && visible(home->connectButton());
    }, 10000)) << "the connect button did not come back after the question";
    ASSERT_TRUE(qvtest::ui::click(home->connectButton()));
    EXPECT_TRUE(road->cloud().waitForRequest(op::kPackageChange, 10s, 2))
        << "the change the platform refused was never asked for again";
    ASSERT_NO_FATAL_FAILURE(expectTheQuestion());
    ASSERT_TRUE(qvtest::ui::click(question->cancelButton()));
    ASSERT_TRUE(road::waitFor([&] { return !visible(shownQuestion()); }, 5000));
    expectASessionOnThePackageWanted(QStringLiteral("package-refused-"));
}

// The user confirms the question the refusal came under: no session starts on the package the platform kept;
// the change is asked for again, and so is the user.
TEST_F(PackageRefusedRoad, ConfirmingTheQuestionARefusalCameUnderStartsNoSessionOnTheKeptPackage)
{
    questionAfterARefusal();
    if (HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(confirmTheQuestion());
    expectAskedAgainWithoutASession("the confirmation did not ask for the change again",
                                    QStringLiteral("package-refused-asked-again"));
    if (HasFatalFailure())
        return;
    expectASessionOnThePackageWanted(QStringLiteral("package-refused-confirmed-"));
}

// The user confirms before the platform has answered the change: the session is asked for only once the platform
// has done it, and then draws on the package the question named.
TEST_F(PackageRefusedRoad, AConfirmationBeforeTheChangesAnswerAsksForTheSessionAtTheAnswer)
{
    questionOnThePackageWanted([](cloudsim::RequestHook &change) { change.hold = true; });
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_NO_FATAL_FAILURE(confirmTheQuestion());
    clientCaughtUp();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(sessionRequests(), 0) << "the session was asked for before the change was answered";
    ASSERT_EQ(cloud.release(op::kPackageChange), 1);
    // The client's own thread turns the answer into the request: it must run meanwhile.
    ASSERT_TRUE(road::waitFor([&] { return sessionRequests() == 1; }, 10000)) << "the session was never asked for after the answer";
    ASSERT_TRUE(road::waitFor([&] {
        road->dismissPopUps();
        return QVScreenWindow::current() != nullptr;
    }, 45000)) << "no session window";
    EXPECT_EQ(cloud.requestCount(op::kPackageChange), 1);
    ASSERT_FALSE(cloud.sessions().empty());
    EXPECT_EQ(cloud.sessions().back().package, wantedCode) << "the session draws on another package than the question's";
}

// The user confirms before the platform has answered the change, then switches the panel to "按时计费": the
// confirmation was of a session on the package, and when the change is answered no session comes of it, by time
// or on the package.
TEST_F(PackageRefusedRoad, AConfirmationHeldWhileTheUserSwitchesToPayByTimeStartsNothing)
{
    questionOnThePackageWanted([](cloudsim::RequestHook &change) { change.hold = true; });
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_NO_FATAL_FAILURE(confirmTheQuestion());
    HomeViewController *home = connect()->homePage();
    ASSERT_TRUE(road::waitFor([&] { return !visible(shownQuestion()); }, 5000)) << "the question stayed";
    ASSERT_TRUE(qvtest::ui::click(home->blWayView()->BillingBtn()));
    ASSERT_EQ(cloud.release(op::kPackageChange), 1);
    ASSERT_TRUE(road::waitFor([&] { return connect()->flow()->packageCode() == QString::fromStdString(wantedCode); },
                              10000)) << "the change's answer never reached the client";
    ASSERT_NO_FATAL_FAILURE(clientCaughtUp());
    EXPECT_EQ(sessionRequests(), 0) << "a session the user never confirmed was asked for";
    EXPECT_TRUE(cloud.sessions().empty());
    EXPECT_EQ(cloud.balances().points, pointsBefore);
}

// The user confirms, and the platform's refusal comes after: no session on the package the platform kept; the
// change is asked for again, and so is the user.
TEST_F(PackageRefusedRoad, AConfirmationBeforeTheRefusalStartsNoSessionOnTheKeptPackage)
{
    questionOnThePackageWanted([](cloudsim::RequestHook &change) { change.drop = true; });
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_NO_FATAL_FAILURE(confirmTheQuestion());
    ASSERT_TRUE(road::waitFor([&] { return !visible(shownQuestion()); }, 5000)) << "the question stayed";
    cloud.send(refusal());
    expectAskedAgainWithoutASession("the refused change was not asked for again");
    if (HasFatalFailure())
        return;
    expectASessionOnThePackageWanted(QStringLiteral("package-refused-after-confirm-"));
}

// The link goes with the change (the platform never has it) and the relogin signs in again: the next connect
// under the package wanted asks for the change again, and its session draws on that package.
TEST_F(PackageRefusedRoad, AChangeLostWithItsLinkGoesAgainAfterTheRelogin)
{
    questionOnThePackageWanted({}, true);
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_TRUE(qvtest::ui::click(question->cancelButton()));
    EXPECT_TRUE(road::waitFor([&] { return cloud.linksCut() == 1; }, 10000)) << "the line never took the change with the link";
    ASSERT_TRUE(road::waitFor([&] {
        return cloud.platform().accepted(peer::Link::Login) > loginsAtConnect && !QVLoginService::share()->reloginRunning();
    }, 30000)) << "no relogin after the link went";
    ASSERT_EQ(cloud.requestCount(op::kPackageChange), 0) << "the change reached the platform";
    // The user closes what shows and connects again under the same package.
    HomeViewController *home = connect()->homePage();
    ASSERT_TRUE(road::waitFor([&] {
        road->dismissPopUps();
        return !visible(shownQuestion()) && home->connectButton()->isEnabled() && visible(home->connectButton());
    }, 10000)) << "the connect button did not come back after the relogin";
    ASSERT_TRUE(qvtest::ui::click(home->connectButton()));
    EXPECT_TRUE(cloud.waitForRequest(op::kPackageChange, 10s)) << "the change lost with the link was never asked for again";
    ASSERT_NO_FATAL_FAILURE(expectTheQuestion());
    ASSERT_TRUE(qvtest::ui::click(question->cancelButton()));
    ASSERT_TRUE(road::waitFor([&] { return !visible(shownQuestion()); }, 5000));
    expectASessionOnThePackageWanted(QStringLiteral("package-lost-with-link-"));
}

// The platform never answers the change on a link that stays: the confirmation waits, then the user is told, no
// session is asked for, and the next connect sends the change again; its session draws on the package named.
TEST_F(PackageRefusedRoad, AChangeThePlatformSaysNothingOfEndsInWordsAndGoesAgain)
{
    questionOnThePackageWanted([](cloudsim::RequestHook &change) { change.drop = true; });
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_NO_FATAL_FAILURE(confirmTheQuestion());
    ASSERT_TRUE(toldOfSilence(10s)) << "the confirmation waited for the change's answer without a word";
    road::grabStage(road->currentWindow(), QStringLiteral("package-change-unanswered"));
    EXPECT_EQ(sessionRequests(), 0) << "a session was asked for on a change the platform never answered";
    EXPECT_TRUE(cloud.sessions().empty());
    expectASessionOnThePackageWanted(QStringLiteral("package-change-unanswered-"));
    EXPECT_EQ(cloud.requestCount(op::kPackageChange), 2) << "the change was not asked for again";
}

// How the platform meets a connect request on a link that stays: with silence, or with a word the client shows
// in its own way.
struct RequestAnswerCase
{
    const char *name;
    bool anotherRoom; // 564: "choose another room", instead of nothing
};

void PrintTo(const RequestAnswerCase &c, std::ostream *os) { *os << c.name; }

class RequestAnswerRoad : public QueueRoad, public ::testing::WithParamInterface<RequestAnswerCase>
{
};

// Silence: after the request's wait the user is told so, on the home panel, and the platform is told the user
// left (no place of it stays). The platform's turning it away to another room is its answer: no such words, no
// leave. Either way the next connect goes on into a session as ever.
TEST_P(RequestAnswerRoad, AConnectRequestEndsInThePlatformsWordOrInWordsOfItsSilence)
{
    const RequestAnswerCase &c = GetParam();
    signedIn(road::queueOfOne());
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    cloudsim::RequestHook answer;
    answer.drop = true;
    const QString anotherRoom = QStringLiteral("该机房正在维护，请选择其他机房");
    if (c.anotherRoom) {
        std::vector<uint8_t> body;
        const std::string text = anotherRoom.toStdString() + '\0' + '\1' + R"([{"mid":1,"state":0}])" + '\0';
        body.assign(text.begin(), text.end());
        answer.events = {{0ms, cloudsim::event::Packet{op::kChooseRoom, body}}};
    }
    cloud.hook(op::kAutoConnect, answer);
    cloud.hook(op::kManualConnect, answer);
    int roomAnswers = 0;
    QObject context;
    QObject::connect(EngineEvents::share(), &EngineEvents::toSelectArea, &context, [&roomAnswers] { ++roomAnswers; });
    const auto requests = [&cloud] { return cloud.requestCount(op::kAutoConnect) + cloud.requestCount(op::kManualConnect); };
    std::string why;
    ASSERT_TRUE(road->connectUntil([&] { return requests() == 1; }, QStringLiteral("connect-") + c.name + "-", why)) << why;
    if (c.anotherRoom) {
        ASSERT_TRUE(road::waitFor([&] { return roomAnswers == 1; }, 10000)) << "the platform's answer never reached the client";
    }
    const bool toldSilence = toldOfSilence(c.anotherRoom ? 3s : 10s);
    road::grabStage(road->currentWindow(), QStringLiteral("connect-") + c.name);
    if (c.anotherRoom) {
        EXPECT_FALSE(toldSilence) << "the platform's answer was taken for silence";
        EXPECT_EQ(cloud.requestCount(op::kLeaveQueue), 0);
    } else {
        ASSERT_TRUE(toldSilence) << "the request waited for the platform without a word";
        EXPECT_TRUE(road::waitFor([&] { return cloud.requestCount(op::kLeaveQueue) == 1; }, 10000))
            << "the platform was not told the user left";
        expectHome();
    }
    expectNoSession();
    cloud.unhook(op::kAutoConnect);
    cloud.unhook(op::kManualConnect);
    ASSERT_TRUE(road->connectToSession(QStringLiteral("connect-after-") + c.name + "-", why)) << why;
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(cloud.sessions().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Platform, RequestAnswerRoad,
                         ::testing::Values(RequestAnswerCase{"Silent", false}, RequestAnswerCase{"AnotherRoom", true}),
                         [](const ::testing::TestParamInfo<RequestAnswerCase> &info) { return std::string(info.param.name); });

struct QuitRedirectCase
{
    const char *name;
    std::chrono::milliseconds oneWay; // the user's line as the redirect and the quit cross; 0: no line
    bool dark = false;                // the line stops carrying once the old link is closed
};

void PrintTo(const QuitRedirectCase &c, std::ostream *os) { *os << c.name; }

class QuitRedirectRoad : public QueueRoad, public ::testing::WithParamInterface<QuitRedirectCase>
{
};

// A redirect to another frontend that the quit crosses: the client has closed the old link at the redirect's
// word, and the quit's stop, owed to the new link, goes once the client has presented itself there: a new
// connection and an exchange on it first, and a round trip more for the platform's answer. The quit holds the
// main thread while it waits for that answer, so the redirect's open of the new link must not wait for that
// thread, and on a far line the wait must last for those round trips. Else the client goes with the stop
// unwritten, and the cloud computer runs on, charged, until the platform's break time-out. A line that stops
// carrying holds the quit no longer than that wait: the stop then goes at the next sign-in.
TEST_P(QuitRedirectRoad, QuittingAsARedirectMovesTheLinkStopsTheSessionAtTheNewFrontend)
{
    const QuitRedirectCase &c = GetParam();
    inSession(QStringLiteral("quit-redirect-"), nearThenFar(c.oneWay));
    if (HasFatalFailure())
        return;
    farFrom(c.oneWay);
    peer::PlatformPeer &platform = road->cloud().platform();
    const int frontendsBefore = platform.accepted(peer::Link::Frontend);
    const int endedBefore = platform.closed(peer::Link::Frontend);
    const uint64_t stopsHeardBefore = road->services().bridge.serviceStopsHeard();
    constexpr auto kDark = 10s;

    // All in one turn of the main loop, as a click would come: the redirect, the client's close of the old
    // link in answer (the receive thread's doing), and the quit.
    bool oldLinkClosed = false;
    QElapsedTimer quitting;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        road->cloud().send(cloudsim::event::Redirect{});
        oldLinkClosed = platform.waitEnded(peer::Link::Frontend, endedBefore + 1, 10s);
        if (c.dark)
            road->cloud().lineOutage(kDark);
        quitting.start();
        road->delegate().statusItem()->quitAction()->trigger();
    });
    QTimer::singleShot(30000, &context, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 0) << "the quit never ended the event loop";
    ASSERT_TRUE(oldLinkClosed) << "the client never closed its link for the redirect";
    if (c.dark) {
        EXPECT_LT(quitting.elapsed(), std::chrono::milliseconds(kDark).count() / 2)
            << "the quit waited for the line to come back";
        return;
    }

    EXPECT_GT(platform.accepted(peer::Link::Frontend), frontendsBefore) << "the redirect's link was never opened";
    // The quit held until the client had heard that the platform has the stop (a stop only written may still be
    // lost with the link the client then closes), and the platform has it.
    EXPECT_GT(road->services().bridge.serviceStopsHeard(), stopsHeardBefore)
        << "the client went before the platform had confirmed the stop";
    const auto sessions = road->cloud().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.back().end.has_value()) << "the session runs on after the client quit";
    EXPECT_TRUE(platform.waitClosed(peer::Link::Frontend, 10s)) << "the client's link stayed open";
}

INSTANTIATE_TEST_SUITE_P(Lines, QuitRedirectRoad,
                         ::testing::Values(QuitRedirectCase{"Near", 0ms},
                                           // 240 ms round trips, as a user across an ocean: the stop goes on
                                           // the new link a round trip after the redirect's 0.1 s and its
                                           // answer comes a round trip later, about 0.6 s into the quit: past
                                           // the half second a quit waits for a stop on a link that stays,
                                           // within the wait for one that moves, with room for a loaded machine
                                           QuitRedirectCase{"Far", 120ms},
                                           QuitRedirectCase{"FarAndDark", 120ms, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the entry: from the confirmation to the session window -------------------------------------------------

struct EnterCase
{
    const char *name;
    // What becomes of the confirmation (769) at the cloud.
    std::function<void(cloudsim::TestCloud &)> hook;
    std::chrono::milliseconds reserved; // how long the machine waits for the confirmation
    const char *words;                  // what the user is told; null: the connect failure's own words
};

void PrintTo(const EnterCase &c, std::ostream *os) { *os << c.name; }

class EnteringRoad : public QueueRoad, public ::testing::WithParamInterface<EnterCase>
{
};

// Once the machine is confirmed, an answer that never comes (the platform silent, a confirmation that reaches
// the platform after the machine lapsed, a link lost with the answer) leaves the user neither on "排在第1名"
// for good nor in a session nobody shows: within the entry's wait the user is told and is back on the home
// panel, and whatever the confirmation may have started is stopped.
TEST_P(EnteringRoad, TheUserHasAWayOutWithWords)
{
    const EnterCase &c = GetParam();
    cloudsim::TestCloudConfig config = manualQueueOfOne();
    config.reservedTime = c.reserved;
    // A line of the user's without delay or loss: the cloud's links can be failed on it.
    config.line = cloudsim::LineConditions{};
    queued(config);
    if (HasFatalFailure())
        return;
    c.hook(road->cloud());
    ASSERT_EQ(road->cloud().advanceQueue(), op::kLineUpSuccess);
    ASSERT_TRUE(road::waitFor([&] { return road->cloud().requestCount(op::kConfirmConnection) >= 1; }, 20000)) << "no confirmation";
    const QString words = c.words ? QString::fromUtf8(c.words) : kEnterFailed;
    EXPECT_TRUE(road::waitFor([&] { return told(words); }, kEnterWaitMs + 20000))
        << "the user was not told the entry failed: \"" << words.toStdString() << "\"";
    road::grabStage(road->currentWindow(), QStringLiteral("enter-") + QString::fromLatin1(c.name));
    expectHome();
    EXPECT_EQ(QVScreenWindow::current(), nullptr) << "a session window opened";
    EXPECT_TRUE(road->cloud().sessions().empty() || road->cloud().sessions().back().end.has_value())
        << "a session runs on after the entry ended";
}

INSTANTIATE_TEST_SUITE_P(
    Entry, EnteringRoad,
    ::testing::Values(
        EnterCase{"ConfirmationUnanswered",
                  [](cloudsim::TestCloud &cloud) {
                      cloudsim::RequestHook never;
                      never.drop = true;
                      cloud.hook(op::kConfirmConnection, never);
                  },
                  std::chrono::milliseconds(60000), nullptr},
        // The client (or the path to the platform) freezes while the machine waits: the confirmation arrives
        // after the machine went to someone else, and the platform says so.
        EnterCase{"FrozenPastTheReservation",
                  [](cloudsim::TestCloud &cloud) {
                      cloudsim::RequestHook late;
                      late.delay = 3000ms;
                      cloud.hook(op::kConfirmConnection, late);
                  },
                  std::chrono::milliseconds(2000), "没有为您保留的云电脑，请重新排队"},
        // The link goes with the confirmation, which never reaches the platform; signed in again, the machine is
        // still reserved and confirmed again on the new link, where no answer comes.
        EnterCase{"ReloginAnswersOnADeadLink",
                  [](cloudsim::TestCloud &cloud) {
                      cloud.cutLinkAt(op::kConfirmConnection, cloudsim::Line::Cut::Close);
                      cloudsim::RequestHook never;
                      never.drop = true;
                      cloud.hook(op::kConfirmConnection, never);
                  },
                  std::chrono::milliseconds(60000), nullptr}),
    [](const ::testing::TestParamInfo<EnterCase> &info) { return std::string(info.param.name); });

// "退出队列" after the confirmation, its answer not come: the user is back home at once, and the platform hears
// both the leave and the stop of what the confirmation may have started.
TEST_F(QueueRoad, LeavingAfterTheConfirmationStopsWhatItStarted)
{
    queued();
    if (HasFatalFailure())
        return;
    cloudsim::RequestHook never;
    never.drop = true;
    road->cloud().hook(op::kConfirmConnection, never);
    ASSERT_EQ(road->cloud().advanceQueue(), op::kLineUpSuccess);
    ASSERT_TRUE(road::waitFor([&] { return road->cloud().requestCount(op::kConfirmConnection) >= 1; }, 20000)) << "no confirmation";
    QVLineupActivityView *queue = connect()->queuePage();
    ASSERT_TRUE(visible(queue)) << "the queue panel went before the machine was ready";
    ASSERT_TRUE(qvtest::ui::click(queue->cancelButton()));
    EXPECT_TRUE(road->cloud().waitForRequest(op::kLeaveQueue, 10s)) << "the leave never reached the cloud";
    EXPECT_TRUE(road->cloud().waitForRequest(op::kServiceStop, 10s)) << "the stop never reached the cloud";
    EXPECT_TRUE(sentAfterConfirm(op::kServiceStop));
    expectHome();
    expectNoSession();
}

// The cloud computer answers the confirmation and its sound channel is already up, but the user leaves before
// the session window came: the cloud computer lets go of the client, sound and all.
TEST_F(QueueRoad, LeavingAsTheMachineComesLetsItsSoundGo)
{
    queued();
    if (HasFatalFailure())
        return;
    ASSERT_NE(road->cloud().audio(), nullptr);
    // The confirmation is answered only once the window's loop is held: the machine comes while the user is
    // still on the queue panel, whatever the machine's load.
    cloudsim::RequestHook held;
    held.hold = true;
    road->cloud().hook(op::kConfirmConnection, held);
    ASSERT_EQ(road->cloud().advanceQueue(), op::kLineUpSuccess);
    ASSERT_TRUE(road::waitFor([&] { return road->cloud().requestCount(op::kConfirmConnection) >= 1; }, 20000)) << "no confirmation";
    ASSERT_EQ(road->cloud().release(op::kConfirmConnection), 1);
    // The window's loop is held (as a busy one is) until the engine has the cloud computer's sound.
    ASSERT_TRUE(road->cloud().audio()->waitFor([&] { return road->cloud().audio()->clientConnected(); }, 20))
        << "the engine never reached the cloud computer's sound";
    ASSERT_EQ(QVScreenWindow::current(), nullptr);
    QVLineupActivityView *queue = connect()->queuePage();
    ASSERT_TRUE(visible(queue));
    ASSERT_TRUE(qvtest::ui::click(queue->cancelButton()));
    EXPECT_TRUE(road->cloud().waitForRequest(op::kServiceStop, 10s)) << "the stop never reached the cloud";
    EXPECT_TRUE(road::waitFor([&] { return !road->cloud().audio()->clientConnected(); }, 10000))
        << "the sound channel stayed connected after the user left";
    EXPECT_EQ(QVScreenWindow::current(), nullptr) << "a session window opened after the leave";
    expectHome();
    ASSERT_FALSE(road->cloud().sessions().empty());
    EXPECT_TRUE(road->cloud().sessions().back().end.has_value()) << "the session runs on";
}

// ---- a place the platform holds from before the sign-in ---------------------------------------------------

struct HeldCase
{
    const char *name;
    cloudsim::QueueState held;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class HeldAtSignInRoad : public QueueRoad, public ::testing::WithParamInterface<HeldCase>
{
};

// A client that went (a crash, a lost link) left its place at the platform: signed in again, the user gets
// into the cloud computer it leads to, as the place would have.
TEST_P(HeldAtSignInRoad, TheUserEntersWhatThePlatformHolds)
{
    const HeldCase &c = GetParam();
    signedIn(manualQueueOfOne(), [&c](cloudsim::TestCloud &cloud) { cloud.holdPlace(c.held); });
    if (HasFatalFailure())
        return;
    if (c.held == cloudsim::QueueState::Queued) {
        ASSERT_EQ(road->cloud().advanceQueue(), op::kLineUpTime);
        ASSERT_TRUE(road::waitFor([this] {
            QVLineupActivityView *queue = connect()->queuePage();
            return visible(queue) && queue->showText().contains(QStringLiteral("排在第1名"));
        }, 20000)) << "the place held was not shown";
        ASSERT_EQ(road->cloud().advanceQueue(), op::kLineUpSuccess);
    }
    EXPECT_TRUE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, 30000))
        << "no session window for the machine the platform held";
    EXPECT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer";
    ASSERT_EQ(road->cloud().sessions().size(), 1u);
    EXPECT_FALSE(road->cloud().sessions().back().end.has_value());
    road::grabStage(road->currentWindow(), QStringLiteral("held-") + QString::fromLatin1(c.name));
}

INSTANTIATE_TEST_SUITE_P(Held, HeldAtSignInRoad,
                         ::testing::Values(HeldCase{"Reserved", cloudsim::QueueState::Reserved},
                                           HeldCase{"Queued", cloudsim::QueueState::Queued}),
                         [](const ::testing::TestParamInfo<HeldCase> &info) { return std::string(info.param.name); });

// ---- signing out -----------------------------------------------------------------------------------------

struct SignOutCase
{
    const char *name;
    bool entering; // the machine was confirmed (its answer not come)
};

void PrintTo(const SignOutCase &c, std::ostream *os) { *os << c.name; }

class SignOutRoad : public QueueRoad, public ::testing::WithParamInterface<SignOutCase>
{
};

// "切换账号" while queued gives the place up: the platform keeps no place, and reserves no machine, for a user
// who has gone.
TEST_P(SignOutRoad, LeavesTheQueue)
{
    const SignOutCase &c = GetParam();
    queued();
    if (HasFatalFailure())
        return;
    if (c.entering) {
        cloudsim::RequestHook never;
        never.drop = true;
        road->cloud().hook(op::kConfirmConnection, never);
        ASSERT_EQ(road->cloud().advanceQueue(), op::kLineUpSuccess);
        ASSERT_TRUE(road::waitFor([&] { return road->cloud().requestCount(op::kConfirmConnection) >= 1; }, 20000)) << "no confirmation";
    }
    ViewController::share()->navigationToolAction(NavigationOperation::SwitchAccount);
    EXPECT_TRUE(road->cloud().waitForRequest(op::kLeaveQueue, 10s)) << "the client signed out without leaving the queue";
    if (c.entering) {
        EXPECT_TRUE(road->cloud().waitForRequest(op::kServiceStop, 10s)) << "the confirmed machine was not stopped";
    }
    EXPECT_EQ(road->cloud().queueState(), cloudsim::QueueState::Idle);
    EXPECT_EQ(road->cloud().advanceQueue(), 0) << "the platform still held a place";
    expectNoSession();
}

INSTANTIATE_TEST_SUITE_P(SignOut, SignOutRoad,
                         ::testing::Values(SignOutCase{"Queued", false}, SignOutCase{"Entering", true}),
                         [](const ::testing::TestParamInfo<SignOutCase> &info) { return std::string(info.param.name); });

// "切换账号" while a redirect moves the platform link (the old link closed at the redirect's word, the new one
// opened a moment later): as the link moves, the account that signed out is not presented at the new frontend
// (no new link, no 719 after the sign-out); once the new link is up, the leave reaches the platform there.
struct SignOutRedirectCase
{
    const char *name;
    bool newLinkUp; // the user signs out once the client has presented itself at the new frontend
};

void PrintTo(const SignOutRedirectCase &c, std::ostream *os) { *os << c.name; }

class SignOutRedirectRoad : public QueueRoad, public ::testing::WithParamInterface<SignOutRedirectCase>
{
};

TEST_P(SignOutRedirectRoad, TheAccountThatSignedOutIsNotPresentedAgain)
{
    const SignOutRedirectCase &c = GetParam();
    queued();
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    peer::PlatformPeer &platform = cloud.platform();
    const int endedBefore = platform.closed(peer::Link::Frontend);
    bool oldLinkClosed = false;
    QObject context;
    // The redirect and the sign-out from one pass of the event loop, as the client closes the old link.
    QTimer::singleShot(0, &context, [&] {
        cloud.send(cloudsim::event::Redirect{});
        oldLinkClosed = platform.waitEnded(peer::Link::Frontend, endedBefore + 1, 10s);
        if (!c.newLinkUp)
            ViewController::share()->navigationToolAction(NavigationOperation::SwitchAccount);
    });
    ASSERT_TRUE(road::waitFor([&] { return oldLinkClosed; }, 15000)) << "the client never closed the old link";
    if (c.newLinkUp) {
        ASSERT_TRUE(cloud.waitForRequest(op::kReconnectGameServer, 10s)) << "the client never presented itself at the new frontend";
        ViewController::share()->navigationToolAction(NavigationOperation::SwitchAccount);
        EXPECT_TRUE(cloud.waitForRequest(op::kLeaveQueue, 10s)) << "the leave never reached the new frontend";
        EXPECT_EQ(cloud.queueState(), cloudsim::QueueState::Idle);
    }
    ASSERT_TRUE(road::waitFor([] { return LoginViewController::share() != nullptr && ViewController::share() == nullptr; },
                              15000)) << "no login window after signing out";
    if (!c.newLinkUp) {
        // The redirect's open would have come 0.1 s after its word.
        EXPECT_FALSE(road::waitFor([&] { return cloud.requestCount(op::kReconnectGameServer) > 0; }, 2000))
            << "the account that signed out was presented at the new frontend";
    }
    expectNoSession();
}

INSTANTIATE_TEST_SUITE_P(SignOut, SignOutRedirectRoad,
                         ::testing::Values(SignOutRedirectCase{"AsTheLinkMoves", false}, SignOutRedirectCase{"OnTheNewLink", true}),
                         [](const ::testing::TestParamInfo<SignOutRedirectCase> &info) { return std::string(info.param.name); });

// ---- a relogin while entering, and the platform's refusal ---------------------------------------------------

// The link goes with the confirmation (it never reaches the platform), the relogin signs in again, and the
// platform still holds the machine for the user (its state at the sign-in, reserved): it is confirmed again
// within the entry's wait, as at a sign-in, and the session comes.
TEST_F(QueueRoad, AMachineStillReservedAfterARelogInWhileEnteringIsEntered)
{
    cloudsim::TestCloudConfig config = manualQueueOfOne();
    config.line = cloudsim::LineConditions{};
    queued(config);
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    const int loginsBefore = cloud.platform().accepted(peer::Link::Login);
    cloud.cutLinkAt(op::kConfirmConnection, cloudsim::Line::Cut::Close);
    ASSERT_EQ(cloud.advanceQueue(), op::kLineUpSuccess);
    EXPECT_TRUE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, kEnterWaitMs + 10000))
        << "no session window for the machine the platform still held"
        << (told(kEnterFailed) ? ": the entry ended with its words" : "");
    EXPECT_EQ(cloud.linksCut(), 1) << "the line never failed the link as the confirmation went";
    EXPECT_GT(cloud.platform().accepted(peer::Link::Login), loginsBefore) << "no relogin";
    EXPECT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer";
    ASSERT_EQ(cloud.sessions().size(), 1u);
    EXPECT_FALSE(cloud.sessions().back().end.has_value()) << "the session was stopped";
    EXPECT_EQ(cloud.requestCount(op::kConfirmConnection), 1) << "the platform received other than the one confirmation";
    EXPECT_EQ(cloud.requestCount(op::kLeaveQueue), 0) << "the entry was given up";
    road::grabStage(road->currentWindow(), QStringLiteral("enter-relogin-reserved"));
}

// The platform refuses the confirmed machine (770 with an error) and a service result follows: the refusal
// ends the entry with the platform's words, and the result opens neither a session window nor a channel to the
// cloud computer.
TEST_F(QueueRoad, AServiceResultAfterTheRefusalOpensNothing)
{
    cloudsim::TestCloudConfig config = manualQueueOfOne();
    config.heartbeat = 500ms;
    queued(config);
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    const QString refusal = QStringLiteral("云电脑启动失败，请稍后再试");
    std::vector<uint8_t> refused = {1};
    const std::string text = refusal.toStdString();
    refused.insert(refused.end(), text.begin(), text.end());
    refused.push_back(0);
    cloudsim::RequestHook answer;
    answer.drop = true;
    answer.events = {{0ms, cloudsim::event::Packet{op::kCanConnect, refused}},
                     {30ms, cloudsim::event::Packet{op::kServiceResult,
                                                    cloudsim::TestCloud::serviceResultBody(
                                                        "127.0.0.1", cloud.serviceBasePort(), cloud.config().serviceKey)}}};
    cloud.hook(op::kConfirmConnection, answer);
    ASSERT_EQ(cloud.advanceQueue(), op::kLineUpSuccess);
    ASSERT_TRUE(road::waitFor([&] { return cloud.platform().sentCount(peer::Link::Frontend, op::kServiceResult) >= 1; },
                              20000)) << "the service result never went";
    // The client answers a heartbeat sent after the result: it has read the result by then.
    const int heartbeats = cloud.platform().sentCount(peer::Link::Frontend, 601);
    ASSERT_TRUE(road::waitFor([&] { return cloud.requestCount(601) > heartbeats; }, 20000)) << "no heartbeat answered";
    EXPECT_TRUE(road::waitFor([&] { return told(refusal); }, 5000)) << "the platform's words were not shown";
    EXPECT_FALSE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, 2000)) << "a session window opened";
    expectHome();
    expectNoSession();
}

// A reserved machine's countdown (the cloud computer's state, reserved, counts 2 s before it offers the machine)
// ends with the account: signed out and signed in again, nothing offers or confirms that machine, whether the
// state came before the sign-out or as it went (the platform's word crossing the sign-out).
struct CountdownCase
{
    const char *name;
    bool asTheUserSignsOut; // else read before the sign-out
};

void PrintTo(const CountdownCase &c, std::ostream *os) { *os << c.name; }

class ReservedCountdownRoad : public QueueRoad, public ::testing::WithParamInterface<CountdownCase>
{
};

TEST_P(ReservedCountdownRoad, EndsWithTheAccount)
{
    const CountdownCase &c = GetParam();
    // The platform says the account's cloud computer is reserved, 20 s to confirm, on "高级" paid with coins.
    const cloudsim::PlatformEvent reserved = cloudsim::event::Packet{op::kCloudComputerState, {0, 2, 7, 6, 0x20, 0x4E, 0, 0}};
    if (c.asTheUserSignsOut)
        queued();
    else
        signedIn(manualQueueOfOne());
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    int successes = 0;
    bool signedOut = false;
    QObject::connect(EngineEvents::share(), &EngineEvents::lineUpSuccess, &road->delegate(), [&] {
        if (signedOut)
            ++successes;
    });
    if (c.asTheUserSignsOut) {
        // The state comes as the sign-out's leave reaches the platform: the client reads it after the account
        // ended.
        cloudsim::RequestHook state;
        state.events = {{0ms, reserved}};
        cloud.hook(op::kLeaveQueue, state);
    } else {
        // The state is read when its own billing way (activity coins) is the account's: a word of the sign-in's
        // own state that comes late is not taken for it.
        bool stateRead = false;
        QObject::connect(EngineEvents::share(), &EngineEvents::loadingSuccess, &road->delegate(),
                         [&] { stateRead = stateRead || QVUserManager::share()->blType() == 7; });
        cloud.send(reserved);
        ASSERT_TRUE(road::waitFor([&] { return stateRead; }, 10000)) << "the state never reached the client";
    }
    ViewController::share()->navigationToolAction(NavigationOperation::SwitchAccount);
    signedOut = true;
    if (c.asTheUserSignsOut) {
        ASSERT_TRUE(cloud.waitForRequest(op::kLeaveQueue, 10s)) << "the client signed out without leaving the queue";
    }
    const qint64 due = road::steadyMs() + qint64(PlatformPacketDispatcher::kLineUpCountdownDelay * 1000);
    ASSERT_TRUE(road::waitFor([] { return LoginViewController::share() != nullptr && ViewController::share() == nullptr; },
                              15000)) << "no login window after signing out";
    ASSERT_TRUE(road->signIn(kPassword));
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in again";
    // The countdown would have run by now.
    road::waitFor([&] { return road::steadyMs() > due + 1000; }, 10000);
    clientCaughtUp();
    EXPECT_EQ(successes, 0) << "the countdown of the signed-out account offered its machine";
    EXPECT_EQ(cloud.requestCount(op::kConfirmConnection), 0) << "the machine was confirmed for the account signed in again";
    EXPECT_FALSE(visible(connect()->countdownView())) << "a countdown for the signed-out account's machine";
    expectNoSession();
}

INSTANTIATE_TEST_SUITE_P(Countdown, ReservedCountdownRoad,
                         ::testing::Values(CountdownCase{"ReadBeforeTheSignOut", false},
                                           CountdownCase{"AsTheUserSignsOut", true}),
                         [](const ::testing::TestParamInfo<CountdownCase> &info) { return std::string(info.param.name); });

// The same countdown across a lost link: the relogin's sign-in starts the account afresh, and the platform's
// state at that sign-in (nothing reserved) is what counts; the countdown read before the loss offers nothing.
TEST_F(QueueRoad, AReservedCountdownReadBeforeALostLinkOffersNothingAfterTheRelogin)
{
    const cloudsim::PlatformEvent reserved = cloudsim::event::Packet{op::kCloudComputerState, {0, 2, 7, 6, 0x20, 0x4E, 0, 0}};
    signedIn(manualQueueOfOne());
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    bool dropped = false;
    int successes = 0;
    QObject::connect(EngineEvents::share(), &EngineEvents::lineUpSuccess, &road->delegate(), [&] {
        if (dropped)
            ++successes;
    });
    bool stateRead = false;
    QObject::connect(EngineEvents::share(), &EngineEvents::loadingSuccess, &road->delegate(),
                     [&] { stateRead = stateRead || QVUserManager::share()->blType() == 7; });
    cloud.send(reserved);
    ASSERT_TRUE(road::waitFor([&] { return stateRead; }, 10000)) << "the state never reached the client";

    const int loginsBefore = cloud.platform().accepted(peer::Link::Login);
    cloud.platform().drop(peer::Link::Frontend);
    dropped = true;
    const qint64 due = road::steadyMs() + qint64(PlatformPacketDispatcher::kLineUpCountdownDelay * 1000);
    ASSERT_TRUE(road::waitFor(
        [&] {
            return cloud.platform().accepted(peer::Link::Login) > loginsBefore && QVUserManager::share()->login()
                   && !QVLoginService::share()->reloginRunning();
        },
        20000))
        << "the client never signed in again";
    // The countdown would have run by now.
    road::waitFor([&] { return road::steadyMs() > due + 1000; }, 10000);
    clientCaughtUp();
    EXPECT_EQ(successes, 0) << "the countdown read before the lost link offered its machine";
    EXPECT_EQ(cloud.requestCount(op::kConfirmConnection), 0) << "a machine the platform no longer holds was confirmed";
    EXPECT_FALSE(visible(connect()->countdownView())) << "a countdown for a machine the platform no longer holds";
    expectNoSession();
}

} // namespace
