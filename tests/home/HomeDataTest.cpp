// The home records and their rules: configurations and plates, a room's rows, billing ways, packages
// (daily windows, expiry, card texts), the carousel's pages, the offers and web addresses.
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Main/HomeData.h"
#include "Main/QVSelectionModel.h"
#include "support/scoped_env.h"

using namespace Home;

namespace {

// Feeds small hand-made records to the home panel's data rules and checks the values that come
// back, without building any widget. The helpers imitate the stored forms: a configuration as a
// map, and a room's offer as JSON text. Most rules are plain functions of their arguments, but the
// stored configurations, the activity flags and the chosen room go through saved settings. Tests
// that depend on such a setting therefore save or clear it themselves before reading it.
QVariantMap config(quint64 typeId, const QString &name, quint64 guestFee, quint64 vipFee = 0)
{
    return {{"typeId", typeId}, {"typeName", name}, {"guestFee", guestFee}, {"vipFee", vipFee}, {"isEnaled", 1},
            {"configuration", "i5 GTX1060"}};
}

// Config ids are handed out from 1 in the order of the names and have nothing to do with type ids:
// {"免费", "标准"} gives 免费 config id 1 and 标准 config id 2. No names still gives an "idc_config" key,
// holding an empty list.
QString roomConfig(const QStringList &names)
{
    QVariantList entries;
    int id = 1;
    for (const QString &n : names)
        entries.append(QVariantMap{{"hw_config_typename", n}, {"config_id", id++}});
    return QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"idc_config", entries}}).toJson());
}

// Keeps the order of the rows, so one comparison checks both which rows came back and how they are
// sorted.
QVector<quint64> typeIds(const QVector<HwConfig> &rows)
{
    QVector<quint64> ids;
    for (const HwConfig &r : rows)
        ids.append(r.typeId);
    return ids;
}

} // namespace

TEST(HwConfigs, StoredListIsReadCheapestFirstAndPricedPerHour)
{
    // Saved in the order 2, 5, 6 with guest fees 30, 0, 60, so reading them back as 5, 2, 6 shows
    // the sort.
    QVHwConfigModel::saveHwConfigData({config(2, "标准", 30, 20), config(5, "免费", 0), config(6, "高级", 60, 45)});
    const QVector<HwConfig> configs = storedHwConfigs();
    EXPECT_EQ(typeIds(configs), (QVector<quint64>{5, 2, 6}));
    const auto standard = configWithType(configs, 2);
    ASSERT_TRUE(standard);
    // The hourly price is four times the stored fee: 30 * 4 = 120 for a guest. The argument true
    // picks the VIP fee instead, 20 * 4 = 80.
    EXPECT_EQ(standard->pointsPerHour(false), 120u);
    EXPECT_EQ(standard->pointsPerHour(true), 80u);
    EXPECT_FALSE(configWithType(configs, 4));

    QVHwConfigModel::saveHwConfigData({});
    EXPECT_TRUE(storedHwConfigs().isEmpty());
}

TEST(HwConfigs, EqualFeesKeepTheirOrder)
{
    // The sort has to be stable: types 4 and 6 both cost 10 and stay in the order given, behind
    // type 2 at 5.
    const auto sorted = sortedByFee({HwConfig::fromMap(config(4, "a", 10)), HwConfig::fromMap(config(6, "b", 10)),
                                     HwConfig::fromMap(config(2, "c", 5))});
    EXPECT_EQ(typeIds(sorted), (QVector<quint64>{2, 4, 6}));
}

TEST(Plates, WebListWinsAndAnEmptyOneFallsBackToTheBuiltInFour)
{
    const auto builtIn = platesOrBuiltIn({});
    ASSERT_EQ(builtIn.size(), 4);
    EXPECT_EQ(builtIn[0].plate, "免费");
    EXPECT_EQ(builtIn[0].typeId, 5u);
    EXPECT_EQ(builtIn[2].plate, "标准");
    EXPECT_EQ(builtIn[3].typeId, 4u);

    // A single web entry replaces the whole built-in list; the two are not merged. Its typeId
    // arrives as text and is read as a number.
    const auto web = platesOrBuiltIn({QVariantMap{{"id", 9}, {"plate", "经典"}, {"typeId", "2"}}});
    ASSERT_EQ(web.size(), 1);
    EXPECT_EQ(web[0].plate, "经典");
    EXPECT_EQ(web[0].typeId, 2u);
}

TEST(RoomRows, OfferedConfigurationsMatchedByTypeIdCheapestFirst)
{
    QVector<HwConfig> source = {HwConfig::fromMap(config(5, "免费", 0)), HwConfig::fromMap(config(2, "标准", 30)),
                                HwConfig::fromMap(config(6, "高级", 60))};
    // The room names 标准 before 免费, yet the free type comes first: the result follows the fees, not
    // the room's own order.
    EXPECT_EQ(typeIds(rowsByTypeId(roomConfig({"标准", "免费"}), source, builtInPlates())), (QVector<quint64>{5, 2}));
    // A web plate for type 2 under another name still matches by type id.
    const auto renamed = platesOrBuiltIn({QVariantMap{{"id", 3}, {"plate", "经典"}, {"typeId", "2"}}});
    EXPECT_EQ(typeIds(rowsByTypeId(roomConfig({"标准"}), source, renamed)), (QVector<quint64>{2}));
    // Broken or list-less texts offer nothing.
    EXPECT_TRUE(rowsByTypeId(QStringLiteral("{not json"), source, builtInPlates()).isEmpty());
    EXPECT_TRUE(rowsByTypeId(QStringLiteral("{\"idc_config\": 3}"), source, builtInPlates()).isEmpty());
    EXPECT_TRUE(rowsByTypeId(QVariant(), source, builtInPlates()).isEmpty());
    // An already decoded object works too.
    const QVariantMap decoded = QJsonDocument::fromJson(roomConfig({"高级"}).toUtf8()).toVariant().toMap();
    EXPECT_EQ(typeIds(rowsByTypeId(decoded, source, builtInPlates())), (QVector<quint64>{6}));
}

TEST(RoomRows, PackageConfigurationAcceptedByConfigId)
{
    const QString room = roomConfig({"免费", "标准"}); // config ids 1 and 2
    // The answer has three values. The 2 here is the config id of the room's second entry, not
    // type 2. A room with an empty list gives no answer at all, which a caller must tell apart
    // from a refusal.
    EXPECT_EQ(roomAcceptsConfig(room, 2), std::optional<bool>(true));
    EXPECT_EQ(roomAcceptsConfig(room, 6), std::optional<bool>(false));
    EXPECT_EQ(roomAcceptsConfig(roomConfig({}), 2), std::nullopt);
}

TEST(BillingWays, SessionWayMarksOneWayAndAPressRemarks)
{
    struct Case
    {
        quint64 session;
        unsigned marked;
    };
    // Ways 7, 1 and 2 are kept as they are. Any other session value tried here, including 0 and
    // the largest quint64, falls back to way 2, so exactly one way is marked.
    for (const Case &c : {Case{7, 7}, Case{1, 1}, Case{2, 2}, Case{0, 2}, Case{~quint64(0), 2}, Case{9, 2}}) {
        const auto ways = billingWaysFor(c.session);
        ASSERT_EQ(ways.size(), 3);
        EXPECT_EQ(ways[0].name, "优惠套餐");
        EXPECT_EQ(ways[1].name, "按时计费");
        EXPECT_EQ(ways[2].name, "活动币");
        int marks = 0;
        for (const auto &w : ways) {
            marks += w.select;
            EXPECT_TRUE(w.use);
        }
        EXPECT_EQ(marks, 1) << c.session;
        EXPECT_EQ(chosenBillingWay(ways), c.marked) << c.session;
    }
    auto ways = billingWaysFor(7);
    // Marking way 1 must also clear the earlier mark on way 7, the third entry.
    markBillingWay(ways, 1);
    EXPECT_EQ(chosenBillingWay(ways), 1u);
    EXPECT_FALSE(ways[2].select);
    // A marked way that may not be used counts as no choice, so the result is 0 although its mark
    // is still set.
    ways[0].use = false;
    EXPECT_EQ(chosenBillingWay(ways), 0u);
}

TEST(Packages, DailyWindowIncludingOneThatWrapsMidnight)
{
    struct Case
    {
        int start, end;
        QTime at;
        bool usable;
        bool closing;
    };
    // The end hour is included: 9 to 17 is usable up to 17:59 and over at 18:00. The last quarter
    // of an hour counts as closing, from 17:45 here. An end below the start wraps past midnight,
    // so 22 to 2 covers 00:30 and ends at 03:00. Outside the window closing is false as well.
    const Case cases[] = {
        {9, 17, QTime(8, 59), false, false},  {9, 17, QTime(9, 0), true, false},
        {9, 17, QTime(17, 44), true, false},  {9, 17, QTime(17, 45), true, true},
        {9, 17, QTime(17, 59), true, true},   {9, 17, QTime(18, 0), false, false},
        {22, 2, QTime(21, 59), false, false}, {22, 2, QTime(22, 0), true, false},
        {22, 2, QTime(0, 30), true, false},   {22, 2, QTime(2, 50), true, true},
        {22, 2, QTime(3, 0), false, false},   {0, 23, QTime(23, 59), true, true},
    };
    for (const Case &c : cases) {
        Package p;
        p.packageHourStart = c.start;
        p.packageHourEnd = c.end;
        EXPECT_EQ(p.hourState(c.at), c.usable) << c.start << "-" << c.end << " " << c.at.toString().toStdString();
        EXPECT_EQ(p.hourWillExpire(c.at), c.closing) << c.start << "-" << c.end << " " << c.at.toString().toStdString();
    }
}

// The start is read in the machine's time zone, in the calendar year; the end is written in UTC with its offset,
// whatever the machine's zone.
TEST(Packages, ExpiryIsInTheCalendarYearCountsTheMonthsAndIsWrittenInUtc)
{
    struct Case
    {
        const char *zone;
        const char *start;
        int months;
        const char *text;
    };
    // 10:00 in Shanghai is 02:00 UTC, hence the first text. The New York row shows that months are
    // added in local time before the conversion: 10:00 on 1 March is 15:00 UTC, but 10:00 on 1
    // April is 14:00 UTC. Adding the month in UTC would give 15:00.
    const Case cases[] = {
        {"Asia/Shanghai", "2026-12-30 10:00:00", 3, "2027-03-30 02:00:00 +0000 到期"},
        {"Asia/Shanghai", "2026-12-30 10:00:00", 0, "2027-01-29 02:00:00 +0000 到期"}, // no months: thirty days
        {"Asia/Shanghai", "2026-12-31 05:30:00", 1, "2027-01-30 21:30:00 +0000 到期"}, // the day before in UTC
        {"America/New_York", "2027-03-01 10:00:00", 1, "2027-04-01 14:00:00 +0000 到期"}, // summer time by then
        {"UTC", "2026-12-30 10:00:00", 3, "2027-03-30 10:00:00 +0000 到期"},
    };
    for (const Case &c : cases) {
        // The zone must be set before the package is read and must last until its texts are
        // checked.
        const qvtest::ScopedTimeZone zone(c.zone);
        const Package p = Package::fromMap({{"packageStartDate", c.start}, {"packageMonths", c.months}});
        // Late December is where a week-based year goes wrong: with weeks starting on Sunday,
        // 2026-12-30 falls in the first week of 2027.
        EXPECT_EQ(p.startDate().date().year(), QString::fromLatin1(c.start).left(4).toInt()) << c.zone << " " << c.start;
        EXPECT_EQ(p.expiryText(), QString::fromUtf8(c.text)) << c.zone << " " << c.start;
    }

    // A start that cannot be parsed gives an invalid expiry and a fixed text, even though a number
    // of months is present.
    Package p = Package::fromMap({{"packageStartDate", "yesterday"}, {"packageMonths", 3}});
    EXPECT_FALSE(p.expiry().isValid());
    EXPECT_EQ(p.expiryText(), "到期时间未知");
}

TEST(Packages, RecordFromTheStoredDictionaryAndCardTexts)
{
    const Package p = Package::fromMap({{"code", "P2"}, {"packageName", "周末卡"}, {"packageHourStart", 8},
                                        {"packageHourEnd", 22}, {"packageMinutes", 0}, {"packageType", 0},
                                        {"packageConfig", 6}, {"currentState", "1"}});
    EXPECT_EQ(p.currentState, 1);
    EXPECT_TRUE(p.code2.isNull());
    EXPECT_EQ(p.beginText(), "08:00:00");
    // The end text runs to the last second of the end hour, as the end hour belongs to the window:
    // 22 becomes 22:59:59.
    EXPECT_EQ(p.endText(), "22:59:59");
    EXPECT_EQ(p.remainingText(), std::optional<QString>("今日可使用"));
    EXPECT_EQ(p.badgeImage(), "senior");
    EXPECT_TRUE(p.isUsedUp());

    // Changes to q add up from here on, so each check sees all the earlier ones too.
    Package q = p;
    q.packageMinutes = 90;
    EXPECT_EQ(q.remainingText(), std::optional<QString>("剩余时间: 90分钟 (单次卡)"));
    q.packageType = 1;
    EXPECT_EQ(q.remainingText(), std::optional<QString>("剩余时间: 90分钟"));
    q.packageType = 3;
    // Type 3 has no remaining text at all, not an empty one, although 90 minutes are still set.
    EXPECT_EQ(q.remainingText(), std::nullopt);
    q.packageConfig = 5;
    EXPECT_TRUE(q.badgeImage().isEmpty());
    q.packageMinutes = 0;
    q.packageHourInUsing = 1;
    // No minutes left is not enough to be used up: p above is, but q with packageHourInUsing at 1
    // is not.
    EXPECT_FALSE(q.isUsedUp());
}

TEST(Carousel, CounterWrapsBothWays)
{
    struct Case
    {
        qint64 counter;
        int count;
        int page;
    };
    // The counter may run freely in both directions, while pages go from 1 to the count. For -5 of
    // 3, one less is -6, which leaves 0 when divided by 3 and so gives page 1; 0 gives the last
    // page, 3. An empty list gives page 0 instead of dividing by zero.
    for (const Case &c : {Case{1, 3, 1}, Case{3, 3, 3}, Case{4, 3, 1}, Case{0, 3, 3}, Case{-1, 3, 2}, Case{-5, 3, 1},
                          Case{7, 3, 1}, Case{1, 0, 0}, Case{5, 1, 1}}) {
        EXPECT_EQ(carouselPage(c.counter, c.count), c.page) << c.counter << " of " << c.count;
    }
    const auto packages = packagesFrom({QVariantMap{{"code", "A"}}, QVariantMap{{"code", "B"}, {"currentState", 1}},
                                        QVariantMap{{"code", "C"}}});
    // The counter is the one-based place of the package whose currentState is 1, here B at 2.
    // Without such a package the counter passed in, 5 below, is kept.
    EXPECT_EQ(carouselCounterFor(packages, 1), 2);
    EXPECT_EQ(carouselCounterFor(packagesFrom({QVariantMap{{"code", "A"}}}), 5), 5);
    EXPECT_EQ(packageInUse(packages)->code, "B");
    // With no package marked as current the first one stands in; only an empty list gives none.
    EXPECT_EQ(packageInUse(packagesFrom({QVariantMap{{"code", "A"}}}))->code, "A");
    EXPECT_FALSE(packageInUse({}));
}

TEST(Offers, ServiceOffersOrTheBuiltInTwo)
{
    const QUrl base("http://127.0.0.1:8080");
    const auto builtIn = offersOrBuiltIn({}, base);
    ASSERT_EQ(builtIn.size(), 2);
    EXPECT_EQ(builtIn[0].fid, 1);
    EXPECT_EQ(builtIn[0].butText, "前往购买");
    EXPECT_TRUE(builtIn[0].url.isEmpty());
    EXPECT_EQ(builtIn[1].fid, 0);
    // The built-in address is built on the service base passed in, so it follows the server in
    // use.
    EXPECT_EQ(builtIn[1].url, "http://127.0.0.1:8080/ucenter/getcode.php?act=getcode&type=4");
    EXPECT_EQ(builtIn[1].sort, 2);

    const auto served = offersOrBuiltIn({QVariantMap{{"fid", "5"}, {"butText", "回首页"}, {"sort", "3"}}}, base);
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served[0].fid, 5);
    EXPECT_EQ(served[0].sort, 3);
}

TEST(Offers, ButtonActionsByCodeAndActivityFlags)
{
    // The flags are stored as text, and an empty QVariant leaves the third one unset. All three
    // are set here so that values left by another test cannot decide the outcome.
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isLuckModel"));
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isSignActivityModel"));
    UserDefaults_save(QVariant(), QStringLiteral("isActivityCoinStatusModel"));
    struct Case
    {
        qint64 fid;
        bool recharge;
        const char *notification;
        const char *message;
    };
    // Each code leads to at most one result: the recharge page, a notification or a message. Codes
    // 7 and 0 give none of them.
    const Case cases[] = {
        {1, true, "", ""},
        {2, false, "", "抽奖活动未开"},
        {3, false, "kNotificationName_ActivitySign", ""},
        {4, false, "kNotificationName_ActivityExchangeView", ""},
        {5, false, "kNotificationName_backToMain", ""},
        {6, false, "", "活动币未开"},
        {7, false, "", ""},
        {0, false, "", ""},
    };
    for (const Case &c : cases) {
        const RowAction a = rowAction(c.fid);
        EXPECT_EQ(a.recharge, c.recharge) << c.fid;
        EXPECT_EQ(a.notification, QString::fromUtf8(c.notification)) << c.fid;
        EXPECT_EQ(a.message, QString::fromUtf8(c.message)) << c.fid;
    }
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isLuckModel"));
    // The same code gave a message while the flag was "0", so the flag is read on every call and
    // not remembered.
    EXPECT_EQ(rowAction(2).notification, "kNotificationName_luckyDraw");
}

TEST(Offers, OnlyWebAddressesOpen)
{
    struct Case
    {
        const char *given;
        const char *opened; // empty: ignored
    };
    const Case cases[] = {
        {"https://example.test/buy", "https://example.test/buy"},
        {"http://127.0.0.1:8080/ucenter/getcode.php?act=getcode&type=4",
         "http://127.0.0.1:8080/ucenter/getcode.php?act=getcode&type=4"},
        {"www.example.test/x", "https://www.example.test/x"},
        {"file:///etc/passwd?http", ""},
        {"smb://host/share/http", ""},
        {"javascript:alert('http')", ""},
        {"", ""},
        {"https://", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(safeWebAddress(QString::fromUtf8(c.given)).toString(), QString::fromUtf8(c.opened)) << c.given;
}

TEST(Selection, BestOpenRoomFirstBestWins)
{
    // Each candidate is an id, a state and a latency, and only state 1 is open. Rooms 2 and 5 tie
    // at 12 and the earlier one wins. Room 4 is skipped because latency 0 means no measurement,
    // and -9999 because it is the id of the automatic choice, despite its latency of 1. The home
    // panel's table breaks ties the other way, taking the last.
    const QVector<RoomCandidate> rooms = {{"1", 1, 30}, {"2", 1, 12}, {"3", 2, 12}, {"4", 1, 0},
                                          {"5", 1, 12}, {"-9999", 1, 1},  {"6", 0, 5}};
    EXPECT_EQ(bestOpenRoom(rooms), "2");
    EXPECT_TRUE(bestOpenRoom({{"3", 2, 12}, {"4", 1, 0}}).isEmpty());
    EXPECT_TRUE(bestOpenRoom({}).isEmpty());
}

TEST(Selection, ChangesAreSignalledAndTheRoomIsKept)
{
    QVSelectionModel model;
    QSignalSpy ways(&model, &QVSelectionModel::billingWayChanged);
    QSignalSpy rooms(&model, &QVSelectionModel::roomChanged);
    model.setBillingWay(2);
    model.setBillingWay(2);
    model.setBillingWay(5); // not a way: cleared
    EXPECT_EQ(model.billingWay(), QVSelectionModel::kNone);
    // Two signals for three calls: setting 2 again changes nothing, while the unknown way 5
    // changes the value back to none.
    EXPECT_EQ(ways.count(), 2);

    UserDefaults_save(QVariant(), QVSelectionModel::kRoomKey);
    EXPECT_TRUE(model.isAutomaticRoom());
    model.setRoomId("12");
    EXPECT_EQ(UserDefaults_getString(QVSelectionModel::kRoomKey), "12");
    QVSelectionModel other; // a new run reads the stored choice
    EXPECT_EQ(other.roomId(), "12");
    model.setRoomId(QString());
    // An empty id is turned into -9999, the value for the automatic room. That is the second
    // change signalled, after the one to 12.
    EXPECT_EQ(model.roomId(), "-9999");
    EXPECT_EQ(rooms.count(), 2);
}
