// The map page against the real engine: rooms in several provinces with live speed-test endpoints (one
// slow, one silent, one under maintenance, one hidden). The page's latency run goes through the bridge's
// speed test to the engine in this process; the engine's results come back as the bridge delivers them.
// Checked: the lit provinces, the ranking on the dots, the automatic choice of the best open room for the
// chosen plate, and the choice in the selection model that the connect request reads.
#include <QImage>
#include <QPainter>

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Moudule/Setting/MachineRoomPages.h"
#include "Moudule/Setting/NewSetting/MapLatencyRun.h"
#include "Moudule/Setting/NewSetting/MapOutline.h"
#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/NewSetting/QVSettingMapView.h"
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"
#include "RoomsTestSupport.h"
#include "engineharness.h"
#include "speedtestpeer.h"
#include "support/engine_link.h"
#include "support/manualscheduler.h"
#include "testcloud.h"
#include "vomessage.h"

using namespace std::chrono_literals;
using qv::peers::SpeedTestPeer;
using qvtest::EngineLink;
using qvtest::ManualScheduler;
using namespace roomstest;

namespace {

// The pickers' services over the real speed test; session flags as a fake.
struct EngineRoomServices final : IRoomServices
{
    QVSpeedTest *speed = nullptr;
    std::atomic<bool> *flag = nullptr;
    int typeId = 2;
    bool isTesting() const override { return flag->load(); }
    void setTesting(bool t) override { flag->store(t); }
    bool lineUp() const override { return false; }
    bool reconnect() const override { return false; }
    int hardwareTypeId() const override { return typeId; }
    QVariantList webPlates() const override { return {}; }
    void testRoom(qint32 id, const QString &address, const QString &port) override
    {
        speed->vClienSendTestNetQualityWithID(id, address, port);
    }
    void cancelRoomTest(qint32 id) override { speed->vClienSendCancelNetQualityWithID(id); }
    void startListTest() override { speed->startTestSpeedInMap(); }
    void uploadResults() override { speed->senderTestSpeedPlatformPacket(); }
    void requestQueueLengths(const QString &) override {}
};

class RoomsAgainstTheEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start());
        QVSpeedTestServices s;
        s.sink = &link;
        s.scheduler = &scheduler;
        s.post = [this](const QString &name, const QVariantMap &info) {
            std::lock_guard g(m_noteLock);
            m_notes.push_back({name, info});
        };
        s.isTestSeep = &flag;
        s.testSeepResults = [this] { return m_results; };
        s.setTestSeepResults = [this](const QVariantList &l) { m_results = l; };
        speed = std::make_unique<QVSpeedTest>(s);
        services.speed = speed.get();
        services.flag = &flag;
        IRoomServices::install(&services);
        QVSettingModel::selectWithMid(QString());
        UserDefaults_save(QVariant(), QString::fromLatin1(QVUserManager::kAutoSelectMidKey));
    }
    void TearDown() override
    {
        IRoomServices::install(nullptr);
        engine.unload();
    }

    SpeedTestPeer &peer(SpeedTestPeer::Options options)
    {
        peers.push_back(std::make_unique<SpeedTestPeer>(options));
        EXPECT_TRUE(peers.back()->start());
        return *peers.back();
    }
    static SpeedTestPeer::Options delayed(int ms)
    {
        SpeedTestPeer::Options o;
        o.delay = std::chrono::milliseconds(ms);
        return o;
    }
    // Hands the engine's results to the speed test as the bridge's receive thread does, and delivers its
    // notifications on this (the main) thread, until done() holds.
    bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (auto m = engine.expect(UC::MsgTestNetQualityResult, 20ms))
                speed->handleTestNetQualityResult(m->body.data(), int(m->body.size()));
            std::vector<std::pair<QString, QVariantMap>> notes;
            {
                std::lock_guard g(m_noteLock);
                notes.swap(m_notes);
            }
            for (const auto &[name, info] : notes)
                Notification_send(name, info);
        }
        return true;
    }

    std::vector<std::unique_ptr<SpeedTestPeer>> peers;
    UC::test::EngineHarness engine;
    EngineLink link{engine};
    ManualScheduler scheduler;
    std::atomic<bool> flag{false};
    std::unique_ptr<QVSpeedTest> speed;
    EngineRoomServices services;
    qvtest::ManualClock clock;
    std::mutex m_noteLock;
    std::vector<std::pair<QString, QVariantMap>> m_notes;
    QVariantList m_results;
};

} // namespace

TEST_F(RoomsAgainstTheEngine, RunRanksTheRoomsAndTheAutomaticChoiceTakesTheBestOpenRoom)
{
    auto at = [](QVariantMap r, int port) {
        r.insert(QStringLiteral("mPort"), qint16(port));
        r.insert(QStringLiteral("mPing"), 0);
        return r;
    };
    const QStringList std{QStringLiteral("标准")};
    storeRooms({at(room(101, QStringLiteral("长沙一区"), 0, 1, QStringLiteral("湖南省"), QStringLiteral("长沙市"), std), peer(delayed(60)).port()),
                at(room(102, QStringLiteral("北京一区"), 0, 1, QStringLiteral("北京市"), QStringLiteral("北京市"), std), peer(delayed(4)).port()),
                at(room(103, QStringLiteral("成都一区"), 0, 1, QStringLiteral("四川省"), QStringLiteral("成都市"), std), peer(delayed(240)).port()),
                at(room(104, QStringLiteral("上海一区"), 0, 0, QStringLiteral("上海市"), QStringLiteral("上海市"), std), peer(delayed(0)).port()),
                at(room(105, QStringLiteral("杭州一区"), 0, 2, QStringLiteral("浙江省"), QStringLiteral("杭州市"), std), peer(delayed(0)).port()),
                at(room(106, QStringLiteral("沈阳一区"), 0, 1, QStringLiteral("辽宁省"), QStringLiteral("沈阳市"), std),
                   peer([] {
                       SpeedTestPeer::Options o;
                       o.mode = SpeedTestPeer::Mode::Silent;
                       return o;
                   }()).port())});

    QVSetView page(QVSetView::Actions{[](const QString &) {}, [] {}, [] {}}, &clock);
    page.show();
    // The map lights the provinces of listed rooms (maintenance included, hidden not).
    EXPECT_EQ(RoomRules::litProvinces(QVSettingMapModel::dataSource2(false)),
              (QSet<QString>{QStringLiteral("湖南省"), QStringLiteral("北京市"), QStringLiteral("四川省"),
                             QStringLiteral("上海市"), QStringLiteral("辽宁省")}));
    QImage image(page.size(), QImage::Format_ARGB32);
    page.render(&image);
    const QPointF changsha = MapOutline::toWidget(*MapOutline::cityCenter(QStringLiteral("湖南省"), QStringLiteral("长沙市")), 670, 670);
    const QPointF lhasa = MapOutline::toWidget(*MapOutline::cityCenter(QStringLiteral("西藏自治区"), QStringLiteral("拉萨市")), 670, 670);
    const QPoint offset = page.SettingMapView()->pos();
    EXPECT_EQ(image.pixelColor((changsha + offset + QPointF(-15, -3)).toPoint()), QVSettingMapView::litFill());
    EXPECT_EQ(image.pixelColor((lhasa + offset + QPointF(3, 3)).toPoint()), QVSettingMapView::darkFill());

    QVSettingOtherView *panel = page.SettingOtherView();
    panel->autoSelectAction(); // automatic choice on: nothing measured yet, nothing chosen
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
    panel->TestSpeedAction();
    ASSERT_TRUE(flag.load());
    // Three rooms answer one after the other; the silent one is given up after 8 s.
    ASSERT_TRUE(pump([&] { return panel->run()->roomUnderTest() == 106; }));
    clock.advance(MapLatencyRun::kRoomTimeoutSeconds);
    EXPECT_FALSE(flag.load());
    EXPECT_FALSE(panel->run()->active());

    auto ping = [&](const char *mid) { return RoomRules::intValue(panel->dotFor(QString::fromLatin1(mid))->SettingMapModel.mPing); };
    EXPECT_GT(ping("102"), 0);
    EXPECT_LT(ping("102"), ping("101"));
    EXPECT_LT(ping("101"), ping("103"));
    EXPECT_EQ(ping("106"), -1);
    EXPECT_EQ(panel->dotFor("102")->fill, RoomRules::green());
    EXPECT_EQ(panel->dotFor("103")->fill, RoomRules::red());
    EXPECT_EQ(panel->dotFor("106")->SettingMapModel.state, QStringLiteral("不通"));
    // Maintenance and hidden rooms were never tested.
    EXPECT_EQ(panel->dotFor("104")->SettingMapModel.state, QStringLiteral("维护"));

    // The automatic choice took the fastest open room, and the selection model holds it.
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("102"));
    EXPECT_EQ(QVSelectionModel::share()->roomId(), QStringLiteral("102"));
    EXPECT_EQ(panel->selSettingMapModel()->mMid, QStringLiteral("102"));
    // The measurements reached the stored list too (best first).
    EXPECT_EQ(UserDefaults_getArray(RoomKeys::kTestSpeedData).first().toMap().value("mMid").toInt(), 102);
}

// The test cloud's own room list and speed-test endpoints: rooms in several provinces, one in maintenance,
// one hidden, and the last one slow. The stored list is what the platform's room list leaves.
TEST_F(RoomsAgainstTheEngine, TheTestCloudsRoomsWithASlowRoom)
{
    cloudsim::TestCloudConfig config;
    config.rooms = 6; // 长沙, 北京, 上海 (maintenance), 广州, 杭州 (hidden), 成都 (slow)
    config.catalogue.maintenanceRooms = {3};
    config.catalogue.hiddenRooms = {5};
    config.slowRoomDelay = 300ms;
    cloudsim::TestCloud cloud(config);
    ASSERT_TRUE(cloud.start()) << cloud.error();

    QVariantList stored;
    for (const cloudsim::Room &r : cloud.rooms())
        stored.append(QVariantMap{{"mMid", r.mid},
                                  {"mName", QString::fromStdString(r.name)},
                                  {"mIP", QStringLiteral("127.0.0.1")},
                                  {"mPort", int(qint16(r.port))},
                                  {"mPing", 0},
                                  {"mBidwidth", 0},
                                  {"mIdcState", int(r.state)},
                                  {"mIDC_details", QString::fromStdString(r.detailsJson())},
                                  {"mIDC_config", QString::fromStdString(r.configJson())}});
    storeRooms(PlatformRoomList::sortTestSpeedData(stored));
    QVSettingModel::selectWithMid(QStringLiteral("999")); // a room the new list lacks
    Notification_send(QStringLiteral("kNotificationName_UserUid"), {});
    registerMachineRoomPages();
    Notification_send(QStringLiteral("kNotificationName_UserUid"), {});
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));

    EXPECT_EQ(RoomRules::litProvinces(QVSettingMapModel::dataSource2(false)),
              (QSet<QString>{QStringLiteral("湖南省"), QStringLiteral("北京市"), QStringLiteral("上海市"),
                             QStringLiteral("广东省"), QStringLiteral("四川省")}));

    QVSetView page(QVSetView::Actions{[](const QString &) {}, [] {}, [] {}}, &clock);
    page.show();
    QVSettingOtherView *panel = page.SettingOtherView();
    EXPECT_EQ(panel->allDots().size(), 5);
    EXPECT_EQ(panel->mIdcStateCout(), 4);
    panel->autoSelectAction();
    panel->TestSpeedAction();
    ASSERT_TRUE(pump([&] { return !panel->run()->active(); }));
    EXPECT_FALSE(flag.load());

    // The slow room ranks last; the choice is the fastest open room.
    const QString slow = QString::number(cloud.rooms().back().mid);
    QString fastest;
    int best = std::numeric_limits<int>::max();
    for (QVCodinateBtn *dot : panel->BtnArray()) {
        const int ping = RoomRules::intValue(dot->SettingMapModel.mPing);
        EXPECT_GT(ping, 0) << dot->SettingMapModel.mName.toStdString();
        if (dot->SettingMapModel.mMid != slow) {
            EXPECT_LT(ping, RoomRules::intValue(panel->dotFor(slow)->SettingMapModel.mPing));
        }
        if (ping < best) {
            best = ping;
            fastest = dot->SettingMapModel.mMid;
        }
    }
    EXPECT_GE(RoomRules::intValue(panel->dotFor(slow)->SettingMapModel.mPing), 100);
    EXPECT_EQ(QVSelectionModel::share()->roomId(), fastest);
    EXPECT_NE(fastest, slow);
    EXPECT_EQ(panel->dotFor(QString::number(cloud.rooms()[2].mid))->SettingMapModel.state, QStringLiteral("维护"));
}

// The automatic choice after a map test judges each room by the latency stored for it, as the bridge's
// measurements left it: a room whose dot failed in this test (its tester went silent, the dot shows "不通")
// keeps its stored latency, and is chosen when that is the best.
TEST_F(RoomsAgainstTheEngine, AfterATestTheAutomaticChoiceJudgesEachRoomByItsStoredLatency)
{
    auto at = [](QVariantMap r, int port, int storedPing) {
        r.insert(QStringLiteral("mPort"), qint16(port));
        r.insert(QStringLiteral("mPing"), storedPing);
        return r;
    };
    SpeedTestPeer::Options silent;
    silent.mode = SpeedTestPeer::Mode::Silent;
    const QStringList std{QStringLiteral("标准")};
    // 北京 answers slowly; 沈阳, measured at 6 ms before, is silent now.
    storeRooms({at(room(201, QStringLiteral("北京一区"), 0, 1, QStringLiteral("北京市"), QStringLiteral("北京市"), std),
                   peer(delayed(60)).port(), 0),
                at(room(202, QStringLiteral("沈阳一区"), 0, 1, QStringLiteral("辽宁省"), QStringLiteral("沈阳市"), std),
                   peer(silent).port(), 6)});
    NotificationSpy chosen(RoomNames::kSettingMapModel);

    QVSetView page(QVSetView::Actions{[](const QString &) {}, [] {}, [] {}}, &clock);
    page.show();
    QVSettingOtherView *panel = page.SettingOtherView();
    panel->autoSelectAction();
    panel->TestSpeedAction();
    ASSERT_TRUE(pump([&] { return panel->run()->roomUnderTest() == 202; }));
    clock.advance(MapLatencyRun::kRoomTimeoutSeconds);
    ASSERT_FALSE(panel->run()->active());

    EXPECT_GT(RoomRules::intValue(panel->dotFor(QStringLiteral("201"))->SettingMapModel.mPing), 6);
    EXPECT_EQ(panel->dotFor(QStringLiteral("202"))->SettingMapModel.state, QStringLiteral("不通"));
    EXPECT_EQ(QVSelectionModel::share()->roomId(), QStringLiteral("202"));
    ASSERT_FALSE(chosen.posts.isEmpty());
    const QVariantMap notice = chosen.posts.last();
    EXPECT_EQ(notice.value(QStringLiteral("SettingMapModel")).toMap().value(QStringLiteral("mMid")).toString(),
              QStringLiteral("202"));
    EXPECT_EQ(notice.value(QStringLiteral("SettingMapModel")).toMap().value(QStringLiteral("mPing")).toString(),
              QStringLiteral("6"));
    EXPECT_EQ(notice.value(QStringLiteral("hwConfig")).toString(), QStringLiteral("标准"));
}
