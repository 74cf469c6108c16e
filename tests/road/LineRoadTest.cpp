// The road over a user's line (tools/cloudsim/line.h) through the real windows, bridge and engine: every
// channel (login and frontend links, speed tests, stream, audio, web service) passes the line. Far: 150 ms
// round trip with jitter and loss, as a user far from the rooms; sign-in, connect, the picture and keys get
// through. Near: an outage of a few seconds in a session; the picture comes back, and the platform sees one
// session, charged once.

#include "RoadKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "streamproto.h"
#include "platformopcodes.h"

#ifdef QV_ROAD_XTEST
#include <X11/keysym.h>
#endif

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {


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
        cloudsim::TestCloudConfig config;
        config.queueLength = 1;
        config.queueStep = 200ms;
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
    // The start's quiz and tour, which take the keyboard while they are up, got through first.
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

} // namespace
