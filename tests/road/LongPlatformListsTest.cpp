// The platform answers with lists as long as its packets can carry (the test cloud's long-list fault: a
// count of 100,000 and as many made-up rooms, configurations and packages as fit after the real ones).
// Signing in, the home panel's configuration table, the room list picker scrolled to its end, the map
// page and the map's latency test over its dots all keep the window answering: the event loop never goes
// 100 ms without a turn while they load.

#include "RoadKit.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"
#include "Moudule/Setting/QVSettingView.h"
#include "Moudule/Setting/RoomServices.h"
#include "catalogue.h"
#include "support/ui/LoopLatency.h"
#include "support/ui/UiActions.h"

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

// What fills the packets after the real entries: some 860 rooms (a third of them on the map) and 2,000
// configurations.
constexpr int kManyRooms = 800;
constexpr int kManyConfigs = 1000;
constexpr int kManyDots = 250;

qsizetype storedCount(const QString &key) { return UserDefaults_getArray(key).size(); }

template <typename Page>
Page *shownPage(const char *slot)
{
    ViewController *main = ViewController::share();
    auto *page = main ? qobject_cast<Page *>(main->page(QString::fromLatin1(slot))) : nullptr;
    return page && page->isVisible() ? page : nullptr;
}

class LongPlatformListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    void report(const char *stage) const
    {
        std::printf("worst event-loop stretch %s: %lld ms (bound %lld ms)\n", stage,
                    static_cast<long long>(latency->worstMs()), static_cast<long long>(qvtest::LoopLatency::kBoundMs));
        std::fflush(stdout);
    }

    std::unique_ptr<road::Road> road;
    std::unique_ptr<qvtest::LoopLatency> latency;
};

} // namespace

TEST_F(LongPlatformListsTest, SignInHomeTableRoomListAndMapStayAnswering)
{
    cloudsim::TestCloudConfig config;
    config.catalogue.longLists = true;
    road = std::make_unique<road::Road>(config);
    std::string why;
    ASSERT_TRUE(road->start(why)) << why;
    latency = std::make_unique<qvtest::LoopLatency>();

    ASSERT_TRUE(road->signIn(kPassword));
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
    // The main window's own making is not the lists' work: measured from here on.
    latency->reset();

    // The lists arrive and are stored whole, as far as the packets carried them.
    ASSERT_TRUE(road::waitFor(
        [] {
            return storedCount(EngineNames::kUserDefaultsKey_TestSpeedData) > kManyRooms
                   && storedCount(EngineNames::kUserDefaultsKey_HwConfigData) > kManyConfigs;
        },
        20000))
        << "rooms " << storedCount(EngineNames::kUserDefaultsKey_TestSpeedData) << ", configurations "
        << storedCount(EngineNames::kUserDefaultsKey_HwConfigData);

    // The speed test of the rooms ends, the best real room is chosen and its table lists every
    // configuration of its plates.
    HomeViewController *home = QVConnectController::forHost(*ViewController::share())->homePage();
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(road::waitFor(
        [&] {
            road->dismissPopUps();
            return home->hwConfigView()->rows().size() > kManyConfigs;
        },
        30000))
        << "the configuration table holds " << home->hwConfigView()->rows().size() << " rows";
    report("signing in and filling the home panel");
    EXPECT_LT(latency->worstMs(), qvtest::LoopLatency::kBoundMs);

    // The room list picker shows every listed room and scrolls to the last one.
    latency->reset();
    ViewController::share()->showPage(QString::fromLatin1(MainPages::kRoomList));
    QVSettingView *list = nullptr;
    ASSERT_TRUE(road::waitFor([&] { return (list = shownPage<QVSettingView>(MainPages::kRoomList)) != nullptr; }, 10000));
    EXPECT_GT(list->content().size(), kManyRooms);
    QScrollArea *scroll = list->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    for (int step = 1; step <= 10; ++step) {
        QScrollBar *bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum() * step / 10);
        road::waitFor([] { return false; }, 50);
    }
    const QList<QVSettingCollectionViewItem *> tiles = list->tiles();
    ASSERT_FALSE(tiles.isEmpty());
    EXPECT_LT(tiles.size(), 40);
    EXPECT_EQ(tiles.last()->model().mMid, list->content().last().mMid) << "the last room is not in view at the end";
    report("opening and scrolling the room list");
    EXPECT_LT(latency->worstMs(), qvtest::LoopLatency::kBoundMs);

    // The map page puts a dot on every room with a known city. The switch refuses while a latency test runs
    // ("正在测速"), as one started by signing in may still be measuring the long list.
    ASSERT_TRUE(road::waitFor([] { return !IRoomServices::current().isTesting(); }, 150000));
    latency->reset();
    ASSERT_TRUE(qvtest::ui::click(list->switchBtn()));
    QVSetView *map = nullptr;
    ASSERT_TRUE(road::waitFor([&] { return (map = shownPage<QVSetView>(MainPages::kRoomMap)) != nullptr; }, 10000));
    ASSERT_TRUE(road::waitFor([&] { return map->SettingOtherView()->allDots().size() > kManyDots; }, 10000))
        << map->SettingOtherView()->allDots().size() << " dots";
    road::waitFor([] { return false; }, 300);
    report("opening the map");
    EXPECT_LT(latency->worstMs(), qvtest::LoopLatency::kBoundMs);

    // The map's own latency test: every dot of the run blinks while its room is measured, and each result
    // colours its dot.
    latency->reset();
    QPushButton *test = map->SettingOtherView()->TestSpeedBtn();
    ASSERT_TRUE(road::waitFor([&] { return test->isEnabled(); }, 30000)) << "the map's test button stayed disabled";
    ASSERT_TRUE(qvtest::ui::click(test));
    EXPECT_TRUE(road::waitFor([&] { return !test->isEnabled(); }, 2000)) << "the map's test did not start";
    // The rooms are measured one after another: a few hundred take half a minute and more on a busy machine.
    EXPECT_TRUE(road::waitFor([&] { return test->isEnabled(); }, 150000)) << "the map's test did not end";
    report("measuring the map's rooms");
    EXPECT_LT(latency->worstMs(), qvtest::LoopLatency::kBoundMs);
}
