// The machine rooms' speed tests on a user's road, through the real windows, bridge and engine against the
// test cloud: a user far from every room still gets them measured (the home panel offers the best room's
// configurations, the room page shows each room's latency, a connect goes), and a relogin during a session
// leaves the user's line to the session, measuring the rooms only once the session has ended.

#include "RoadKit.h"

#include <QAbstractButton>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Main/MainPages.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVUserManager.h"
#include "Moudule/Setting/QVSettingView.h"
#include "Moudule/Setting/RoomRecord.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "Shell/AppServices.h"
#include "support/ui/UiActions.h"
#include "platformopcodes.h"

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {


bool visible(const QWidget *w) { return w && w->isVisible(); }

class RoomsRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // Signed in against a cloud of this configuration (a one-step queue), up to the main window.
    void signedIn(cloudsim::TestCloudConfig config)
    {
        config.queueLength = 1;
        config.queueStep = 200ms;
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->startSignedIn(why)) << why;
    }

    static HomeViewController *homePage()
    {
        ViewController *main = ViewController::share();
        return main ? QVConnectController::forHost(*main)->homePage() : nullptr;
    }

    // What the configuration table shows, for a failure's message.
    static std::string tableState(const HWConfigView *table)
    {
        return std::to_string(table->rows().size()) + " rows"
            + (table->noConfigShown() ? ", showing \"" + table->noConfigText().toStdString() + "\"" : std::string());
    }

    // Ends the session as a user does: "下机" on the session's toolbar, then "是".
    void stopSession()
    {
        std::string why;
        ASSERT_TRUE(road::stopTheSession(&why)) << why;
    }

    std::unique_ptr<road::Road> road;
};

// Every room answers each of its twenty exchanges 300 ms late: about six seconds a room, longer than the
// client waits for a room (5 s). The rooms are still measured: the home panel offers the best room's
// configurations, the room page shows each room and the automatic entry with a latency, and a connect
// starts a session in the chosen room.
TEST_F(RoomsRoad, FarFromEveryRoomTheRoomsAreMeasuredAndTheConnectGoes)
{
    cloudsim::TestCloudConfig config;
    config.roomDelay = 300ms;
    signedIn(config);
    if (HasFatalFailure())
        return;
    ViewController *main = ViewController::share();
    HomeViewController *home = homePage();
    ASSERT_NE(home, nullptr);
    HWConfigView *table = home->hwConfigView();

    // The sign-in's speed test ends: the table shows the chosen room's configurations, or says it has none.
    ASSERT_TRUE(road::waitFor([&] {
        road->dismissPopUps();
        return !table->rows().isEmpty()
            || (table->noConfigShown() && table->noConfigText().contains(QStringLiteral("没有任何相关配置")));
    }, 30000)) << "the home panel never ended its measuring: " << tableState(table);
    EXPECT_FALSE(table->rows().isEmpty()) << "no configuration offered: " << tableState(table);
    EXPECT_NE(qvtest::ui::labelByText(table, QStringLiteral("免费")), nullptr) << tableState(table);
    const QString chosen = QVSelectionModel::share()->roomId();
    EXPECT_NE(chosen.toStdString(), RoomKeys::kAutomatic.toStdString()) << "no room was chosen";
    road::grabStage(road->currentWindow(), QStringLiteral("far-rooms-home"));

    // 机房设置: every open room with its latency, the automatic entry too; none "不通".
    QWidget *sidebar = main->page(QString::fromLatin1(MainPages::kSidebar));
    ASSERT_NE(sidebar, nullptr);
    auto *roomsButton = sidebar->findChild<QAbstractButton *>(QStringLiteral("machineRoomSettingBtn"));
    ASSERT_TRUE(road::waitFor([roomsButton] { return visible(roomsButton) && roomsButton->isEnabled(); }, 5000));
    ASSERT_TRUE(road::xClickWidget(roomsButton)) << "no XTest on this display";
    ASSERT_TRUE(road::waitFor([main] { return main->currentPage() == QLatin1String(MainPages::kRoomList); }, 10000))
        << "the room page never showed";
    auto *page = qobject_cast<QVSettingView *>(main->page(QString::fromLatin1(MainPages::kRoomList)));
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->content().isEmpty());
    for (const QVSettingModel &room : page->content()) {
        SCOPED_TRACE(room.mName.toStdString());
        if (room.mMid != RoomKeys::kAutomatic && room.mIdcState != QLatin1String("1"))
            continue;
        // Half a round trip of 300 ms and more.
        EXPECT_GE(RoomRules::intValue(room.mPing), 150);
        EXPECT_FALSE(room.attStr.detail.contains(QStringLiteral("不通"))) << room.attStr.detail.toStdString();
    }
    road::grabStage(road->currentWindow(), QStringLiteral("far-rooms-list"));
    auto *back = page->findChild<QAbstractButton *>(QStringLiteral("backBtn"));
    ASSERT_TRUE(visible(back));
    ASSERT_TRUE(road::xClickWidget(back));
    ASSERT_TRUE(road::waitFor([main] { return main->currentPage() == QLatin1String(MainPages::kHomeContent); }, 10000));

    // "开始连接": a session in the chosen room.
    std::string why;
    ASSERT_TRUE(road->connectToSession(QStringLiteral("far-rooms-"), why)) << why;
    ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
    const std::vector<cloudsim::CloudSession> sessions = road->cloud().sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(std::to_string(sessions.back().mid), chosen.toStdString());
}

// The platform link drops during a session and the client signs in again by itself. The speed test that
// sign-in asks for waits: no room is measured while the session streams, and every room is measured once
// the user has ended the session.
TEST_F(RoomsRoad, ARelogInDuringTheSessionMeasuresTheRoomsOnlyAfterIt)
{
    signedIn({});
    if (HasFatalFailure())
        return;
    cloudsim::TestCloud &cloud = road->cloud();
    const std::size_t rooms = cloud.rooms().size();
    // The sign-in's speed test over: every room measured, the home panel offering the best room's rows.
    ASSERT_TRUE(road->settleMainWindow([&] {
        return cloud.speedTestConnections().size() >= rooms && !homePage()->hwConfigView()->rows().isEmpty();
    }, 45000)) << "the main window never settled";

    std::string why;
    ASSERT_TRUE(road->connectToSession(QStringLiteral("relogin-rooms-"), why)) << why;
    ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
    ASSERT_FALSE(road->services().bridge.isTestSeep.load());
    const std::size_t measured = cloud.speedTestConnections().size();

    const int loginsBefore = cloud.platform().accepted(peer::Link::Login);
    cloud.send(cloudsim::event::DropLink{});
    ASSERT_TRUE(road::waitFor([&] { return cloud.platform().accepted(peer::Link::Login) > loginsBefore
                                           && QVUserManager::share()->login(); }, 30000))
        << "the client never signed in again";
    // The sign-in asks for its speed test once the operator of the user's address is known.
    QVSpeedTest &speedTest = road->services().speedTest;
    ASSERT_TRUE(road::waitFor([&] { return speedTest.runWaiting() || cloud.speedTestConnections().size() > measured; },
                              30000))
        << "the relogin never asked for a speed test";
    EXPECT_EQ(cloud.speedTestConnections().size(), measured) << "rooms were measured while the session streamed";
    ASSERT_NE(QVScreenWindow::current(), nullptr) << "the session window went";
    VideoView *video = QVScreenWindow::current()->controller()->videoView();
    ASSERT_NE(video, nullptr);
    const uint64_t drawn = video->picturesDrawn();
    EXPECT_TRUE(road->waitPictures(int(drawn) + 10, 10000)) << "the session's pictures stopped";

    stopSession();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(road::waitFor([&] { return cloud.requestCount(op::kServiceStop) > 0; }, 10000))
        << "the platform was never asked to stop the cloud computer";
    std::chrono::steady_clock::time_point stoppedAt{};
    for (const cloudsim::CloudRequest &request : cloud.requests()) {
        if (request.opcode == op::kServiceStop)
            stoppedAt = request.at;
    }
    ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session window stayed";
    ASSERT_TRUE(road::waitFor([&] { return cloud.speedTestConnections().size() >= measured + rooms; }, 30000))
        << "the rooms were never measured after the session";
    const auto times = cloud.speedTestConnections();
    for (std::size_t i = measured; i < times.size(); ++i) {
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - stoppedAt);
        EXPECT_GE(after.count(), 0) << "room test " << i - measured << " began " << -after.count()
                                    << " ms before the session ended";
    }
}

} // namespace
