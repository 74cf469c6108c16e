// The test cloud's catalogue through the real engine and the real bridge: the engine runs in this
// process against an in-process test cloud, relays the platform packets to the bridge, whose
// dispatcher fills the user defaults, the session manager and the notice store and posts the
// notifications the screens read. What arrives there must be what the cloud served.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "support/cloud_road.h"
#include "support/engine_notes.h"
#include "support/qtloop.h"
#include "testcloud.h"

using namespace std::chrono_literals;
using qvtest::pumpFor;
using qvtest::pumpUntil;
namespace N = EngineNames;

namespace {

// The notifications the catalogue's packets end in.
QStringList catalogueNotes()
{
    return {N::kNotificationName_HwConfig,
            N::kNotificationName_ReceiveUserInfoUpdate,
            N::kNotificationName_UserUid,
            N::kNotificationName_UpdatePackageData,
            N::kNotificationName_PackageChangeSuccess,
            N::kNotificationName_PackageChangeFailed,
            N::kNotificationName_ToSelectArea,
            N::kNotificationName_LineUpTime,
            N::kNotificationName_lineupNum,
            N::kNotificationName_UseComputerTime,
            N::kNotificationName_SetTimePlaneSuccess,
            N::kNotificationName_CurIP,
            N::kNotificationName_downLinkId,
            N::kNotificationName_LoadingSucess};
}

struct StoredNotice
{
    qint32 id;
    QString title;
    qint32 type;
    QString text;
    QString sender;
    qint32 mode;
    qint32 number;
    QString extra;
};

// The notice list as the bridge fills it (the real list is a screen of its own).
class NoticeRecorder final : public INoticeStore
{
public:
    void insetWithId(qint32 id, const QString &title, qint32 type, const QString &text, const QString &sender,
                     qint32 rewordMode, qint32 rewordNum, const QString &extraText, const QString &) override
    {
        std::lock_guard guard(m_lock);
        m_rows.push_back({id, title, type, text, sender, rewordMode, rewordNum, extraText});
    }
    std::vector<StoredNotice> rows() const
    {
        std::lock_guard guard(m_lock);
        return m_rows;
    }

private:
    mutable std::mutex m_lock;
    std::vector<StoredNotice> m_rows;
};

QString qs(const std::string &s) { return QString::fromStdString(s); }

QJsonObject jsonObject(const QVariant &text)
{
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

QList<int> typeIdsOf(const QVariantList &configs)
{
    QList<int> ids;
    for (const QVariant &c : configs)
        ids << c.toMap().value(QStringLiteral("typeId")).toInt();
    return ids;
}

class CatalogueRoadTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        road.stop();
        QCoreApplication::processEvents();
        UserDefaultsStore::setStandard(nullptr);
    }

    // Starts the cloud, then the engine and the bridge with the dispatcher installed, and waits for
    // the initial data the engine fetches at start-up.
    void start(cloudsim::TestCloudConfig cfg)
    {
        ASSERT_TRUE(dir.isValid());
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(dir.path() + QStringLiteral("/UserDefaults.plist")));
        ASSERT_TRUE(road.start(qvtest::quietCloud(320, 180, 5, cfg), scheduler, &notices));
        ASSERT_TRUE(road.load());
    }

    // Sign-in: the user record, then what the frontend sends after the hand-over.
    void signIn()
    {
        ASSERT_TRUE(road.logIn());
        ASSERT_TRUE(notes.wait(N::kNotificationName_UserUid));
        ASSERT_TRUE(notes.wait(N::kNotificationName_UpdatePackageData));
        const size_t expected = road.cloud->catalogue().notices().size();
        ASSERT_TRUE(pumpUntil([&] { return notices.rows().size() >= expected; }));
    }

    // The engine handles local messages in order: once this answer is in, every earlier request was
    // answered too.
    void roundTrip()
    {
        const int before = notes.count(N::kNotificationName_CurIP);
        road.requests->sendGetCurIP();
        ASSERT_TRUE(notes.wait(N::kNotificationName_CurIP, before + 1));
    }

    QVariantMap storedRoom(int mid) const
    {
        for (const QVariant &r : UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData))
            if (r.toMap().value(QStringLiteral("mMid")).toInt() == mid)
                return r.toMap();
        return {};
    }

    QTemporaryDir dir;
    QVUserManager user;
    MainQueueScheduler scheduler;
    NoticeRecorder notices;
    qvtest::EngineNotes notes{catalogueNotes()};
    qvtest::CloudRoad road{user};
};

TEST_F(CatalogueRoadTest, TheDefaultCatalogueFillsEveryModel)
{
    cloudsim::TestCloudConfig cfg;
    cfg.rooms = 3;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());

    // Initial data: the four plates, stored cheapest first for guests, with the bridge's own texts.
    {
        const QVariantList hw = UserDefaults_getArray(N::kUserDefaultsKey_HwConfigData);
        ASSERT_EQ(typeIdsOf(hw), (QList<int>{5, 2, 6, 4}));
        const struct
        {
            const char *name;
            int vipFee;
            int guestFee;
            const char *configuration;
        } want[] = {{"免费", 0, 0, "i5 GTX1060"}, {"标准", 100, 125, "i5 GTX1060"}, {"高级", 175, 200, "i5 GTX1060"},
                    {"尊享", 250, 300, "i7 GTX2070"}};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const QVariantMap c = hw[i].toMap();
            EXPECT_EQ(c.value(QStringLiteral("typeName")).toString(), QString::fromUtf8(want[i].name));
            EXPECT_EQ(c.value(QStringLiteral("vipFee")).toInt(), want[i].vipFee);
            EXPECT_EQ(c.value(QStringLiteral("guestFee")).toInt(), want[i].guestFee);
            EXPECT_EQ(c.value(QStringLiteral("isEnaled")).toInt(), 1);
            EXPECT_EQ(c.value(QStringLiteral("configuration")).toString(), QString::fromUtf8(want[i].configuration));
        }
    }

    signIn();
    ASSERT_FALSE(HasFatalFailure());

    // The user record: points, free minutes, activity coins, member level and the package in use.
    {
        const QVariantMap u = notes.wait(N::kNotificationName_ReceiveUserInfoUpdate)->info;
        EXPECT_EQ(u.value(QStringLiteral("userName")).toString(), QStringLiteral("测试用户"));
        EXPECT_EQ(u.value(QStringLiteral("coupon")).toUInt(), 600u);
        EXPECT_EQ(u.value(QStringLiteral("coin")).toUInt(), 20u);
        EXPECT_EQ(u.value(QStringLiteral("chestTimes")).toUInt(), 40u);
        EXPECT_EQ(u.value(QStringLiteral("vipLevel")).toUInt(), 1u);
        EXPECT_EQ(u.value(QStringLiteral("hardWareConfigTypeId")).toUInt(), 2u);
        EXPECT_EQ(u.value(QStringLiteral("packageMinute")).toInt(), 4320);
        EXPECT_EQ(u.value(QStringLiteral("packageStartDate")).toString(), QStringLiteral("2026-12-01 10:00:00"));
    }

    // Rooms: every one stored with its place, games, plates and lines, reachable at its speed-test port.
    {
        const QVariantMap base = notes.wait(N::kNotificationName_UserUid)->info;
        EXPECT_EQ(base.value(QStringLiteral("userId")).toInt(), 4242);
        EXPECT_EQ(base.value(QStringLiteral("count")).toInt(), 3);
        EXPECT_EQ(UserDefaults_getString(N::kUserDefaultsKey_IsPing), QStringLiteral("0")) << "the client measures";
        ASSERT_EQ(UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData).size(), 3);
        const struct
        {
            int mid;
            const char *name;
            const char *province;
            const char *city;
            QStringList plates;
        } want[] = {{101, "长沙一区", "湖南省", "长沙市", {"标准", "尊享", "免费", "高级"}},
                    {102, "北京一区", "北京市", "北京市", {"标准", "免费", "高级"}},
                    {103, "上海一区", "上海市", "上海市", {"标准", "尊享", "免费"}}};
        for (const auto &w : want) {
            SCOPED_TRACE(w.mid);
            const QVariantMap room = storedRoom(w.mid);
            ASSERT_FALSE(room.isEmpty());
            EXPECT_EQ(room.value(QStringLiteral("mName")).toString(), QString::fromUtf8(w.name));
            EXPECT_EQ(room.value(QStringLiteral("mIdcState")).toInt(), 1);
            EXPECT_EQ(int(PlatformRoomList::connectPort(room)), road.cloud->catalogue().room(w.mid)->port);
            const QJsonObject details = jsonObject(room.value(QStringLiteral("mIDC_details")));
            EXPECT_EQ(details.value(QStringLiteral("province")).toString(), QString::fromUtf8(w.province));
            EXPECT_EQ(details.value(QStringLiteral("city")).toString(), QString::fromUtf8(w.city));
            EXPECT_FALSE(details.value(QStringLiteral("game_example")).toString().isEmpty());
            const QJsonObject config = jsonObject(room.value(QStringLiteral("mIDC_config")));
            QStringList plates;
            for (const QJsonValue &c : config.value(QStringLiteral("idc_config")).toArray()) {
                const QString plate = c.toObject().value(QStringLiteral("hw_config_typename")).toString();
                plates << plate;
                const int id = c.toObject().value(QStringLiteral("config_id")).toInt();
                EXPECT_EQ(qs(cloudsim::Catalogue::plateName(id)), plate) << "config_id names the plate";
            }
            EXPECT_EQ(plates, w.plates);
            const QJsonArray lines = config.value(QStringLiteral("idc_line")).toArray();
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines[0].toObject().value(QStringLiteral("line_name")).toString(), QStringLiteral("电信"));
            EXPECT_EQ(lines[0].toObject().value(QStringLiteral("is_main")).toString(), QStringLiteral("1"));
            EXPECT_EQ(lines[0].toObject().value(QStringLiteral("line_ip")).toString(), QStringLiteral("127.0.0.1"));
        }
    }

    // Packages: in the order served, the first one in use.
    {
        const QVariantList packages = user.getCurrentPackageArray().value_or(QVariantList());
        ASSERT_EQ(packages.size(), 3);
        const QVariantMap first = packages[0].toMap();
        EXPECT_EQ(first.value(QStringLiteral("code")).toString(), QStringLiteral("PKG2026120001"));
        EXPECT_EQ(first.value(QStringLiteral("packageName")).toString(), QStringLiteral("标准月卡"));
        EXPECT_EQ(first.value(QStringLiteral("packageConfig")).toUInt(), 2u);
        EXPECT_EQ(first.value(QStringLiteral("packageType")).toInt(), 1);
        EXPECT_EQ(first.value(QStringLiteral("currentState")).toInt(), 1);
        const QVariantMap night = packages[1].toMap();
        EXPECT_EQ(night.value(QStringLiteral("packageName")).toString(), QStringLiteral("尊享夜猫卡"));
        EXPECT_EQ(night.value(QStringLiteral("packageHourStart")).toUInt(), 20u);
        EXPECT_EQ(night.value(QStringLiteral("packageHourEnd")).toUInt(), 23u);
        EXPECT_EQ(night.value(QStringLiteral("currentState")).toInt(), 0);
    }

    // Notices: the maintenance notice and the gift with its code.
    {
        const auto rows = notices.rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].title, QStringLiteral("系统维护公告"));
        EXPECT_EQ(rows[0].mode, 0);
        EXPECT_EQ(rows[1].title, QStringLiteral("新用户专享福利"));
        EXPECT_EQ(rows[1].mode, 1);
        EXPECT_EQ(rows[1].number, 300);
        EXPECT_EQ(rows[1].extra, QStringLiteral("QVNEW2026"));
        EXPECT_EQ(rows[1].sender, QStringLiteral("活动中心"));
    }

    // The full configuration list on request: hardware texts and activity-coin prices.
    road.requests->getNewHwConfig();
    {
        auto full = notes.wait(N::kNotificationName_HwConfig, 2);
        ASSERT_TRUE(full);
        const QVariantList hw = UserDefaults_getArray(N::kUserDefaultsKey_HwConfigData);
        ASSERT_EQ(typeIdsOf(hw), (QList<int>{5, 2, 6, 4}));
        const QVariantMap top = hw[3].toMap();
        EXPECT_TRUE(top.value(QStringLiteral("configuration")).toString().contains(QStringLiteral("RTX 2070")));
        EXPECT_TRUE(top.value(QStringLiteral("configuration")).toString().contains(QStringLiteral("内存: 32GB")));
        EXPECT_EQ(top.value(QStringLiteral("activeVipFee")).toInt(), 15);
        EXPECT_EQ(top.value(QStringLiteral("activeGuestFee")).toInt(), 20);
    }

    // Session services: queue lengths per plate of a room, used time, the hang-up plan.
    road.requests->sendGetlineupNumWithCode(102);
    {
        auto lengths = notes.wait(N::kNotificationName_lineupNum);
        ASSERT_TRUE(lengths);
        QList<int> plates;
        for (const QVariant &e : lengths->info.value(QStringLiteral("lineupNumArray")).toList()) {
            const QVariantMap entry = e.toMap();
            plates << entry.value(QStringLiteral("ConfigId")).toInt();
            EXPECT_EQ(entry.value(QStringLiteral("WaitNum")).toUInt(),
                      uint((entry.value(QStringLiteral("ConfigId")).toInt() * 7 + 102) % 13));
        }
        EXPECT_EQ(plates, (QList<int>{2, 5, 6}));
    }
    road.requests->vClienRequestUseTime();
    auto used = notes.wait(N::kNotificationName_UseComputerTime);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->info.value(QStringLiteral("time")).toString(), QStringLiteral("0")) << "no session yet";
    road.requests->vClienSettingHangUpTime(1800000);
    auto plan = notes.wait(N::kNotificationName_SetTimePlaneSuccess);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->info.value(QStringLiteral("result")).toUInt(), 0u);
    EXPECT_EQ(plan->info.value(QStringLiteral("msg")).toString(), QStringLiteral("挂机时间设置成功"));
}

// A package change: a package of the user's becomes current; an unknown code is refused and the answer
// names the package still in use.
TEST_F(CatalogueRoadTest, PackageChangesFollowThePackagesOwned)
{
    start({});
    ASSERT_FALSE(HasFatalFailure());
    signIn();
    ASSERT_FALSE(HasFatalFailure());

    road.requests->sendPackageChangeWithCode(QStringLiteral("PKG2026120003"));
    auto ok = notes.wait(N::kNotificationName_PackageChangeSuccess);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->info.value(QStringLiteral("code")).toString(), QStringLiteral("PKG2026120003"));

    road.requests->sendPackageChangeWithCode(QStringLiteral("NOT-MINE"));
    auto refused = notes.wait(N::kNotificationName_PackageChangeFailed);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->info.value(QStringLiteral("code")).toString(), QStringLiteral("PKG2026120003"));
    const QVariantList packages = user.getCurrentPackageArray().value_or(QVariantList());
    ASSERT_EQ(packages.size(), 3);
    EXPECT_EQ(packages[2].toMap().value(QStringLiteral("currentState")).toString(), QStringLiteral("1"));
    EXPECT_EQ(packages[0].toMap().value(QStringLiteral("currentState")).toString(), QStringLiteral("0"));
}

// The options change what the screens get: fewer plates, no packages, a room in maintenance (a
// connect request for it is turned away with a request to choose another room, and the queue still
// works for an open room afterwards), a hidden room, only the operator's own notice, other balances.
TEST_F(CatalogueRoadTest, VariedCatalogueShowsThrough)
{
    cloudsim::TestCloudConfig cfg;
    cfg.rooms = 3;
    cfg.catalogue.hardware = {2, 5};
    cfg.catalogue.packages = false;
    cfg.catalogue.maintenanceRooms = {2};
    cfg.catalogue.hiddenRooms = {3};
    cfg.catalogue.noNotices = true;
    cfg.catalogue.notices = {"今晚20:00新机房开放，欢迎体验！"};
    cfg.catalogue.balances.points = 5;
    cfg.catalogue.balances.activityCoins = 0;
    cfg.catalogue.balances.vipLevel = 0;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(typeIdsOf(UserDefaults_getArray(N::kUserDefaultsKey_HwConfigData)), (QList<int>{5, 2}));

    signIn();
    ASSERT_FALSE(HasFatalFailure());
    const QVariantMap u = notes.wait(N::kNotificationName_ReceiveUserInfoUpdate)->info;
    EXPECT_EQ(u.value(QStringLiteral("coupon")).toUInt(), 5u);
    EXPECT_EQ(u.value(QStringLiteral("chestTimes")).toUInt(), 0u);
    EXPECT_EQ(u.value(QStringLiteral("vipLevel")).toUInt(), 0u);
    EXPECT_EQ(u.value(QStringLiteral("packageMinute")).toInt(), 0);

    auto packages = notes.wait(N::kNotificationName_UpdatePackageData);
    EXPECT_TRUE(packages->info.value(QStringLiteral("PackageData")).toList().isEmpty());
    EXPECT_TRUE(user.getCurrentPackageArray().value_or(QVariantList()).isEmpty());

    const struct
    {
        int mid;
        int state;
    } rooms[] = {{101, 1}, {102, 0}, {103, 2}};
    for (const auto &r : rooms) {
        SCOPED_TRACE(r.mid);
        const QVariantMap room = storedRoom(r.mid);
        EXPECT_EQ(room.value(QStringLiteral("mIdcState")).toInt(), r.state);
        QStringList plates;
        for (const QJsonValue &c : jsonObject(room.value(QStringLiteral("mIDC_config"))).value(QStringLiteral("idc_config")).toArray())
            plates << c.toObject().value(QStringLiteral("hw_config_typename")).toString();
        EXPECT_EQ(plates, (QStringList{QStringLiteral("标准"), QStringLiteral("免费")}));
    }

    const auto rows = notices.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, QStringLiteral("今晚20:00新机房开放，欢迎体验！"));
    EXPECT_EQ(rows[0].title, QStringLiteral("平台通知"));

    // Connecting to the room in maintenance: asked to choose another room, no queue.
    road.requests->vClienSendManualTestSpeedResultToConnectServeWithBillingWay(2, 2, 102);
    auto choose = notes.wait(N::kNotificationName_ToSelectArea);
    ASSERT_TRUE(choose);
    EXPECT_EQ(choose->info.value(QStringLiteral("str")).toString(), QStringLiteral("该机房正在维护，请选择其他机房"));
    EXPECT_EQ(choose->info.value(QStringLiteral("type")).toUInt(), 1u);
    EXPECT_EQ(storedRoom(102).value(QStringLiteral("mIdcState")).toInt(), 0);
    roundTrip();
    pumpFor(300); // longer than a queue step
    EXPECT_EQ(notes.count(N::kNotificationName_LineUpTime), 0);

    // An open room queues as usual.
    road.requests->vClienSendManualTestSpeedResultToConnectServeWithBillingWay(2, 2, 101);
    auto queued = notes.wait(N::kNotificationName_LineUpTime);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->info.value(QStringLiteral("pos")).toUInt(), uint(road.cloud->config().queueLength));
}

// After the hand-over the cloud sends the cloud disk's sizes and the state of the user's cloud computer
// (none running: the loading is over and the link id is asked for); the cloud-disk page's request brings the
// sizes again. Each has a fault that turns it off.
TEST_F(CatalogueRoadTest, TheCloudDiskAndTheStateOfTheCloudComputerArriveAfterSignIn)
{
    cloudsim::TestCloudConfig cfg;
    cfg.cloudDiskSize = 42949672960ULL; // 40 GiB
    cfg.cloudDiskUsed = 1073741824ULL;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    signIn();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(notes.wait(N::kNotificationName_LoadingSucess));
    ASSERT_TRUE(notes.wait(N::kNotificationName_downLinkId)) << "the state packet asks for the link id";
    EXPECT_GE(road.cloud->platform().count(peer::Link::Frontend, 573), 1);
    ASSERT_TRUE(pumpUntil([&] { return !user.CDSDic().isEmpty(); }));
    EXPECT_EQ(user.CDSDic().value(QStringLiteral("cloudDiskSize")).toULongLong(), 42949672960ULL);
    EXPECT_EQ(user.CDSDic().value(QStringLiteral("cloudDiskUsed")).toULongLong(), 1073741824ULL);

    // The page's request: the sizes come again (the record is replaced by a new one).
    user.setCDSDic({});
    road.requests->sendCloudStorageWithOptState(1);
    ASSERT_TRUE(pumpUntil([&] { return !user.CDSDic().isEmpty(); }));
    EXPECT_EQ(road.cloud->platform().count(peer::Link::Frontend, 583), 1);
    EXPECT_EQ(user.CDSDic().value(QStringLiteral("cloudDiskSize")).toULongLong(), 42949672960ULL);
}

TEST_F(CatalogueRoadTest, FaultsTurnTheCloudDiskTheStateAndTheCurrentAddressOff)
{
    cloudsim::TestCloudConfig cfg;
    cfg.noCloudDisk = true;
    cfg.cloudStateRefused = true;
    cfg.noCurrentIp = true;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    signIn();
    ASSERT_FALSE(HasFatalFailure());
    road.requests->sendCloudStorageWithOptState(1);
    road.requests->sendGetCurIP();
    // The link id answers after all of them (the engine keeps the order): by then nothing else came.
    const int before = notes.count(N::kNotificationName_downLinkId);
    road.requests->sendLinkID();
    ASSERT_TRUE(notes.wait(N::kNotificationName_downLinkId, before + 1));
    EXPECT_EQ(before, 0) << "a refused state asks for no link id";
    EXPECT_EQ(notes.count(N::kNotificationName_LoadingSucess), 0);
    EXPECT_EQ(notes.count(N::kNotificationName_CurIP), 0);
    EXPECT_TRUE(user.CDSDic().isEmpty());
}

// The largest catalogue the options allow still fits the packets and the client's readers: every room
// of a 50-room list and the whole of a notice of the longest text accepted arrive.
TEST_F(CatalogueRoadTest, TheLargestCatalogueFitsThePacketsAndTheReaders)
{
    cloudsim::TestCloudConfig cfg;
    cfg.rooms = cloudsim::kMaxRooms;
    std::string longest;
    while (longest.size() + 3 <= cloudsim::kMaxText)
        longest += "公";
    longest.resize(cloudsim::kMaxText, '!');
    cfg.catalogue.notices = {longest};
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    signIn();
    ASSERT_FALSE(HasFatalFailure());

    const QVariantList rooms = UserDefaults_getArray(N::kUserDefaultsKey_TestSpeedData);
    ASSERT_EQ(rooms.size(), cloudsim::kMaxRooms);
    const QVariantMap last = storedRoom(100 + cloudsim::kMaxRooms);
    EXPECT_EQ(last.value(QStringLiteral("mName")).toString(), QStringLiteral("北京五区"));
    EXPECT_EQ(jsonObject(last.value(QStringLiteral("mIDC_details"))).value(QStringLiteral("city")).toString(),
              QStringLiteral("北京市"));
    const auto rows = notices.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].text, qs(longest));
}

} // namespace
