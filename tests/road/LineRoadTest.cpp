// The road over a user's line (tools/cloudsim/line.h) through the real windows, bridge and engine: every
// channel (login and frontend links, speed tests, stream, audio, web service) passes the line. Far: 150 ms
// round trip with jitter and loss, as a user far from the rooms; sign-in, connect, the picture and keys get
// through. Near: an outage of a few seconds in a session; the picture comes back, and the platform sees one
// session, charged once. The stop: the link fails as the stop (1065) goes, silently or closed; the summary
// comes only once the platform has the stop.

#include "RoadKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/ViewController.h"
#include "Moudule/DownHintView/QVDownHintView.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "streamproto.h"
#include "platformopcodes.h"
#include "support/ui/UiActions.h"

#ifdef QV_ROAD_XTEST
#include <X11/keysym.h>
#endif

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

bool visible(const QWidget *w) { return w && w->isVisible(); }

class LineRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // Signed in over a line of these conditions, into a session with pictures.
    void inSession(const cloudsim::LineConditions &line, const QString &prefix)
    {
        cloudsim::TestCloudConfig config = road::queueOfOne();
        config.line = line;
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->startSignedIn(why)) << why;
        ASSERT_TRUE(road->connectToSession(prefix, why)) << why;
        ASSERT_TRUE(road->waitPictures(3, 30000)) << "no picture of the cloud computer over the line";
    }

    static uint64_t picturesDrawn()
    {
        QVScreenWindow *session = QVScreenWindow::current();
        VideoView *video = session && session->controller() ? session->controller()->videoView() : nullptr;
        return video ? video->picturesDrawn() : 0;
    }

    std::unique_ptr<road::Road> road;
};

struct StopCase
{
    const char *name;
    cloudsim::Line::Cut cut; // how the line fails the link as the stop goes
    bool fromMainWindow;     // "下机" on the home panel after a temporary leave; else the session's "下机" -> "是"
    bool backAtTheWords = false; // the user goes back to the main window when the session says the stop did not
                                 // complete (its alert's "确定")
    bool redirected = false;     // the platform sends the client to another frontend once the stop is lost
    bool reloginHeld = false;    // the relogin's sign-in is held at the login server until the session has said
                                 // the stop did not complete (longer than the stop's wait)
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

// A session paid by time (so that its end brings the summary) over a near line.
class StopLineRoadTest : public LineRoad, public ::testing::WithParamInterface<StopCase>
{
protected:
    static HomeViewController *home()
    {
        ViewController *main = ViewController::share();
        return main ? QVConnectController::forHost(*main)->homePage() : nullptr;
    }

    static bool summaryShown()
    {
        ViewController *main = ViewController::share();
        return main && visible(main->downHitView());
    }

    void inPaidSession()
    {
        cloudsim::TestCloudConfig config = road::queueOfOne();
        // The client's heartbeat watch ends a link that carries nothing 20 s after the last heartbeat: with
        // one a second, 19 to 20 s after the stop, past the session's own wait for it.
        config.heartbeat = 1000ms;
        cloudsim::LineConditions line;
        line.delay = 10ms;
        line.jitter = 2ms;
        config.line = line;
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->startSignedIn(why)) << why;
        // "标准" (paid by time) on the home panel: one click on its row, as a person's.
        const auto chosen = [] {
            HWConfigView *table = home() ? home()->hwConfigView() : nullptr;
            return table && table->markedRow() >= 0 && table->rows().at(table->markedRow()).typeName == QStringLiteral("标准");
        };
        // Once the notices sent with the sign-in have come: a pop-up of theirs would take the click.
        ASSERT_TRUE(road->waitSignInNotices(30000)) << "the notices sent with the sign-in never reached the notice store";
        QWidget *label = nullptr;
        ASSERT_TRUE(road::waitFor([&] {
            road->dismissPopUps();
            return home() && (label = qvtest::ui::labelByText(home()->hwConfigView(), QStringLiteral("标准")));
        }, 30000)) << "no \"标准\" in the configuration table";
        ASSERT_TRUE(road::xClickWidget(label->parentWidget())) << "no XTest on this display";
        ASSERT_TRUE(road::waitFor(chosen, 5000)) << "the click on \"标准\" chose nothing";
        ASSERT_TRUE(road->connectToSession(QStringLiteral("line-stop-"), why)) << why;
        ASSERT_TRUE(road->waitPictures(3, 30000)) << "no picture of the cloud computer over the line";
    }

    // The session left for a while ("暂离" on the toolbar): the main window offers the cloud computer again,
    // and "下机".
    void leaveForAWhile()
    {
        QVScreenWindow *session = QVScreenWindow::current();
        ASSERT_NE(session, nullptr);
        auto *tools = session->window()->findChild<SessionToolsHost *>();
        ASSERT_NE(tools, nullptr);
        std::string why;
        ASSERT_TRUE(road::settleSession(tools, 3000, &why)) << why;
        QWidget *leave = tools->screenHelpView()->tempLeaveButton();
        if (!visible(leave)) {
            ASSERT_TRUE(road::xClickWidget(tools->ShowHelpViewBtn())) << "no XTest on this display";
        }
        ASSERT_TRUE(road::waitFor([leave] { return visible(leave); }, 5000)) << "the toolbar never showed";
        ASSERT_TRUE(road::xClickWidget(leave));
        ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session stayed";
        ASSERT_TRUE(road->waitMainWindow(15000));
        ASSERT_TRUE(road::waitFor([] {
            return home() && visible(home()->downConnectButton()) && home()->downConnectButton()->isEnabled();
        }, 20000)) << "no \"下机\" on the home panel";
    }

    // "下机" on the home panel and its question confirmed.
    void logOffFromTheMainWindow()
    {
        ASSERT_TRUE(road::xClickWidget(home()->downConnectButton())) << "no XTest on this display";
        QVConnectController *connect = QVConnectController::forHost(*ViewController::share());
        ASSERT_TRUE(road::waitFor([connect] { return visible(connect->popAlertView()); }, 5000)) << "no question";
        ASSERT_TRUE(road::xClickWidget(connect->popAlertView()->confirmButton()));
    }
};

class FarLineRoadTest : public LineRoad
{
};

class NearLineRoadTest : public LineRoad
{
};

// 150 ms round trip, 10 ms of jitter, 0.5 % of the segments lost: the user signs in, the rooms are measured,
// the session connects, its pictures flow and a key reaches the cloud computer.
TEST_F(FarLineRoadTest, SignInConnectAndThePictureAndKeysGetThrough)
{
    cloudsim::LineConditions line;
    line.delay = 75ms;
    line.jitter = 10ms;
    line.loss = 0.005;
    line.seed = 150;
    inSession(line, QStringLiteral("line-far-"));
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    EXPECT_GT(cloud.line()->figures("login", cloudsim::Line::Direction::Up).bytes, 0u) << "the sign-in passed the line";
    EXPECT_GT(cloud.line()->figures("video", cloudsim::Line::Direction::Down).bytes, 0u) << "the pictures passed the line";
    EXPECT_GT(cloud.line()->accepted("web"), 0) << "the account pages passed the line";
    const uint64_t drawn = picturesDrawn();
    EXPECT_TRUE(road->waitPictures(int(drawn) + 30, 30000)) << "the session's pictures stopped";

#ifdef QV_ROAD_XTEST
    QVScreenWindow *session = QVScreenWindow::current();
    ASSERT_NE(session, nullptr);
    // The start's quiz (which takes the keyboard while it is up) and tour got through first.
    auto *tools = session->window()->findChild<SessionToolsHost *>();
    ASSERT_NE(tools, nullptr);
    std::string why;
    ASSERT_TRUE(road::settleSession(tools, 3000, &why)) << why;
    QWidget *video = session->controller()->videoView();
    ASSERT_NE(video, nullptr);
    const QPoint middle = video->mapToGlobal(video->rect().center());
    ASSERT_TRUE(road::xClick(middle.x(), middle.y()));
    ASSERT_TRUE(road::xKey(XK_a));
    EXPECT_TRUE(road::waitFor([&] { return !cloud.stream().messagesOfType(0, UC::UCMsgKeyboard).empty(); }, 10000))
        << "the key never reached the cloud computer";
#endif
}

// An outage of four seconds in a session (the platform link, the stream and the sound all wait): the picture
// comes back once the line does, and the platform saw one connect, one confirmation and one session, which
// runs on; ended by the user, it is charged once.
TEST_F(NearLineRoadTest, AnOutageInTheSessionThePictureComesBackWithoutASecondSession)
{
    cloudsim::LineConditions line;
    line.delay = 10ms;
    line.jitter = 2ms;
    inSession(line, QStringLiteral("line-near-"));
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    const uint32_t pointsBefore = cloud.balances().points;
    ASSERT_TRUE(road->waitPictures(int(picturesDrawn()) + 10, 20000));

    cloud.lineOutage(4000ms);
    ASSERT_TRUE(cloud.line()->down());
    ASSERT_TRUE(road::waitFor([&] { return !cloud.line()->down(); }, 20000));
    const uint64_t drawn = picturesDrawn();
    ASSERT_TRUE(road->waitPictures(int(drawn) + 30, 40000)) << "the picture never came back after the outage";
    ASSERT_NE(QVScreenWindow::current(), nullptr) << "the session window went";

    EXPECT_EQ(cloud.requestCount(op::kAutoConnect) + cloud.requestCount(op::kManualConnect), 1) << "a second connect";
    EXPECT_EQ(cloud.requestCount(op::kConfirmConnection), 1) << "a second confirmation";
    std::vector<cloudsim::CloudSession> sessions = cloud.sessions();
    ASSERT_EQ(sessions.size(), 1u) << "a second session";
    EXPECT_FALSE(sessions.front().end.has_value()) << "the session ended in the outage";

    // The user ends it: one session, charged once.
    QVScreenWindow::current()->controller()->downExit();
    ASSERT_TRUE(road::waitFor([&] { return !cloud.sessions().empty() && cloud.sessions().back().end.has_value(); }, 20000))
        << "the session was never stopped";
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session window stayed";
    sessions = cloud.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(static_cast<int64_t>(pointsBefore) - static_cast<int64_t>(cloud.balances().points),
              sessions.front().pointsCharged)
        << "the account was charged other than the session's points";
}

// The link fails as the stop goes: silently (it carries nothing more, no reset: the client's writes are taken)
// or closed. The platform never received that stop. The client shows the summary only once the platform has
// the stop: until then the user sees the stop under way; the dead link ends in the relogin (the heartbeat
// watch, or the reset at once), after which the stop goes again, the session ends at the platform, charged
// once, and the summary shows. Or the stop is lost while the link carries on, and the platform sends the client to
// another frontend: the stop goes again there. While the stop is under way the session says nothing but that it
// did not complete: a link lost as the stop goes is not told as a lost picture, whose button would not lead back.
TEST_P(StopLineRoadTest, TheSummaryComesOnlyOnceThePlatformHasTheStop)
{
    const StopCase &c = GetParam();
    inPaidSession();
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    ASSERT_EQ(cloud.sessions().size(), 1u);
    const uint32_t linkId = cloud.sessions().back().linkId;
    const uint32_t pointsBefore = cloud.balances().points;
    if (c.fromMainWindow) {
        leaveForAWhile();
        if (HasFatalFailure())
            return;
    }
    const int loginsBefore = cloud.platform().accepted(peer::Link::Login);
    const int frontendsBefore = cloud.platform().accepted(peer::Link::Frontend);
    if (c.reloginHeld) {
        cloudsim::RequestHook held;
        held.hold = true;
        cloud.hook(op::kGroupRequest, held);
    }
    cloud.cutLinkAt(op::kServiceStop, c.cut);
    if (c.fromMainWindow) {
        logOffFromTheMainWindow();
    } else {
        std::string why;
        ASSERT_TRUE(road::stopTheSession(&why)) << why;
    }

    const auto ended = [&] {
        const auto s = cloud.session(linkId);
        return s && s->end.has_value();
    };
    // Sampled while the client waits: what it shows against what the platform has.
    bool summaryBeforeTheStop = false;
    bool stopShownUnderWay = false;
    bool wentBack = false;
    bool redirectSent = false;
    bool saidNotDone = false;
    QString otherWords; // what else a stopping session said
    bool reloginReleased = false;
    const bool summary = road::waitFor([&] {
        const bool platformHasIt = ended();
        if (c.redirected && !redirectSent && cloud.linksCut() == 1) {
            cloud.send(cloudsim::event::Redirect{});
            redirectSent = true;
        }
        if (summaryShown() && !platformHasIt)
            summaryBeforeTheStop = true;
        if (!platformHasIt) {
            if (c.fromMainWindow) {
                if (home() && home()->downConnectButton()->text() == QStringLiteral("正在下机…"))
                    stopShownUnderWay = true;
            } else if (QVScreenWindow *w = QVScreenWindow::current();
                       w && w->controller()->stopping() && visible(w->controller()->activityIndicatorView())) {
                stopShownUnderWay = true;
            }
        }
        if (QVScreenWindow *w = QVScreenWindow::current(); w && w->controller()->stopping()) {
            for (QVScreenConnecFailtAlertView *alert : w->controller()->failureAlerts()) {
                const QString text = alert->warmTipsLabel()->text();
                if (text == QVScreenViewController::kStopUnfinishedText)
                    saidNotDone = true;
                else if (otherWords.isEmpty())
                    otherWords = text;
            }
        }
        // Released once the session has told the user, with no other wait of its own left to run out.
        if (c.reloginHeld && !reloginReleased) {
            QVScreenWindow *w = QVScreenWindow::current();
            if (!w || (w->controller()->lostPictureAlert() && !w->controller()->lostPictureWaiting())) {
                cloud.release(op::kGroupRequest);
                reloginReleased = true;
            }
        }
        if (c.backAtTheWords && !wentBack) {
            QVScreenWindow *w = QVScreenWindow::current();
            QVScreenConnecFailtAlertView *alert = w ? w->controller()->lostPictureAlert() : nullptr;
            if (alert && alert->warmTipsLabel()->text() == QVScreenViewController::kStopUnfinishedText) {
                wentBack = true;
                road::grabStage(w->window(), QStringLiteral("line-stop-unfinished"));
                EXPECT_TRUE(road::xClickWidget(alert->ConfirmBtn())) << "no XTest on this display";
            }
        }
        return summaryShown();
    }, 90000);
    road::grabStage(road->currentWindow(), QStringLiteral("line-stop-") + QString::fromLatin1(c.name));

    EXPECT_EQ(cloud.linksCut(), 1) << "the line never failed the link as the stop went";
    EXPECT_FALSE(summaryBeforeTheStop) << "the summary showed while the platform's session ran on";
    EXPECT_TRUE(stopShownUnderWay) << "the stop was never shown under way";
    EXPECT_TRUE(otherWords.isEmpty()) << "the stop under way was told as: " << otherWords.toStdString();
    if (c.reloginHeld) {
        EXPECT_TRUE(saidNotDone) << "the session never said the stop did not complete";
    }
    if (c.redirected) {
        EXPECT_TRUE(redirectSent) << "the line never lost the stop, so the platform never redirected the client";
        EXPECT_GT(cloud.platform().accepted(peer::Link::Frontend), frontendsBefore) << "the redirect was not followed";
    } else {
        EXPECT_GT(cloud.platform().accepted(peer::Link::Login), loginsBefore) << "no relogin after the link failed";
    }
    EXPECT_TRUE(summary) << "no summary once the stop reached the platform";
    EXPECT_TRUE(ended()) << "the session runs on at the platform";
    EXPECT_EQ(QVScreenWindow::current(), nullptr) << "the session window stayed";
    const auto sessions = cloud.sessions();
    ASSERT_EQ(sessions.size(), 1u) << "a second session";
    EXPECT_EQ(static_cast<int64_t>(pointsBefore) - static_cast<int64_t>(cloud.balances().points),
              sessions.front().pointsCharged)
        << "the account was charged other than the session's points";
    EXPECT_GT(sessions.front().pointsCharged, 0) << "the paid session was not charged";
    if (c.backAtTheWords) {
        EXPECT_TRUE(wentBack) << "the session never said the stop did not complete";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stop, StopLineRoadTest,
    ::testing::Values(StopCase{"SessionLinkStopsCarrying", cloudsim::Line::Cut::Stall, false},
                      StopCase{"SessionLinkClosed", cloudsim::Line::Cut::Close, false},
                      StopCase{"SessionLinkClosedReloginHeld", cloudsim::Line::Cut::Close, false, false, false, true},
                      StopCase{"SessionLinkStopsCarryingUserGoesBack", cloudsim::Line::Cut::Stall, false, true},
                      StopCase{"MainWindowLinkStopsCarrying", cloudsim::Line::Cut::Stall, true},
                      StopCase{"MainWindowLinkClosed", cloudsim::Line::Cut::Close, true},
                      StopCase{"SessionStopLostThenRedirected", cloudsim::Line::Cut::LostUp, false, false, true},
                      StopCase{"MainWindowStopLostThenRedirected", cloudsim::Line::Cut::LostUp, true, false, true}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

} // namespace
