// Leaving the queue and quitting, through the real windows, bridge and engine against the test cloud: what the
// user left stays left. A line-up success that reaches the client after "退出队列" (a moment later, or one the
// platform sent before it had handled the leave) confirms nothing: the cloud sees no confirmation after the
// leave, starts no session and charges nothing, and the cloud computer's picture and sound ports see no
// connection. Quitting ends what the account holds at the platform: its place in the queue, its session.
#include "RoadKit.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Main/QVLineupActivityView.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/HomeViewController.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/ViewController/ViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "Shell/AppServices.h"
#include "Shell/StatusMenu.h"
#include "support/ui/UiActions.h"

using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");
constexpr uint16_t kLeaveQueue = 1062;
constexpr uint16_t kConfirm = 769;
constexpr uint16_t kServiceStop = 1065;
constexpr uint16_t kGetCurIP = 567;

bool visible(const QWidget *w) { return w && w->isVisible(); }

class QueueRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // Signed in, up to the main window, against a cloud whose queue moves only when the test says.
    void signedIn(cloudsim::TestCloudConfig config)
    {
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
        ASSERT_TRUE(road->signIn(kPassword));
        ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
        pointsBefore = road->cloud().balances().points;
    }

    // Connect pressed, the dialogs answered, and the cloud's first position shown: "排在第1名".
    void queued()
    {
        cloudsim::TestCloudConfig config;
        config.queueLength = 1;
        config.manualQueue = true;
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

    QVConnectController *connect() const { return QVConnectController::forHost(*ViewController::share()); }

    // Every request the client made before this moment has reached the cloud and been handled: the engine
    // sends the client's platform packets in the order they were given, so the answer to one given now comes
    // after all of them.
    void clientCaughtUp()
    {
        const int before = road->cloud().requestCount(kGetCurIP);
        road->services().requests.sendGetCurIP();
        ASSERT_TRUE(road->cloud().waitForRequest(kGetCurIP, 20s, before + 1)) << "the marker never reached the cloud";
    }

    // Whether the cloud saw a confirmation after the leave.
    bool confirmedAfterLeave() const
    {
        const auto requests = road->cloud().requests();
        const auto leave = std::find_if(requests.begin(), requests.end(),
                                        [](const cloudsim::CloudRequest &r) { return r.opcode == kLeaveQueue; });
        return std::any_of(leave, requests.end(), [](const cloudsim::CloudRequest &r) { return r.opcode == kConfirm; });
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
        crossing.events = {{0ms, cloudsim::PlatformEvent::lineUpSuccess()}};
        road->cloud().hook(kLeaveQueue, crossing);
    }

    ASSERT_TRUE(qvtest::ui::click(queue->cancelButton()));
    if (c.successAfterMs >= 0)
        road->cloud().sendAfter(std::chrono::milliseconds(c.successAfterMs), cloudsim::PlatformEvent::lineUpSuccess());
    ASSERT_TRUE(road::waitFor([&] { return successes >= 1; }, 20000)) << "the line-up success never reached the window";
    clientCaughtUp();
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(road->cloud().waitForRequest(kLeaveQueue, 1s)) << "the leave never reached the cloud";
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
    EXPECT_TRUE(road->cloud().waitForRequest(kLeaveQueue, 5s)) << "the client quit without leaving the queue";
    EXPECT_EQ(road->cloud().queueState(), cloudsim::QueueState::Idle);
    EXPECT_TRUE(road->cloud().platform().waitClosed(peer::Link::Frontend, 10s)) << "the client's link stayed open";
    expectNoSession();
}

// Quitting during a session ends it as a log-off does (the service stop): the cloud computer does not run on,
// charged, after the client has gone.
TEST_F(QueueRoad, QuittingDuringASessionEndsIt)
{
    cloudsim::TestCloudConfig config;
    config.queueLength = 1;
    config.queueStep = 200ms;
    signedIn(config);
    if (HasFatalFailure())
        return;
    std::string why;
    ASSERT_TRUE(road->connectToSession(QStringLiteral("quit-"), why)) << why;
    ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
    ASSERT_EQ(road->cloud().sessions().size(), 1u);
    EXPECT_FALSE(road->cloud().sessions().back().end.has_value());

    EXPECT_EQ(quitThroughTheMenu(), 0);
    EXPECT_TRUE(road->cloud().waitForRequest(kServiceStop, 5s)) << "the client quit without stopping the service";
    const auto sessions = road->cloud().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.back().end.has_value()) << "the session runs on after the client quit";
    EXPECT_EQ(road->cloud().balances().points, pointsBefore - static_cast<uint32_t>(sessions.back().pointsCharged))
        << "the session's charge is the one taken";
    EXPECT_TRUE(road->cloud().platform().waitClosed(peer::Link::Frontend, 10s)) << "the client's link stayed open";
}

} // namespace
