// Room records and their rules: the latency-class tables at their boundaries, the best-room rule, the
// automatic entry, the chosen room, the queue and games lines, and the selection check on a new list.
#include "Main/MainPages.h"
#include "Moudule/Setting/MachineRoomPages.h"
#include "RoomsTestSupport.h"

using namespace roomstest;

namespace {

// One row feeds the same state, ping and testing flag to both RoomRules::listClass and
// RoomRules::mapClass. The wording is held separately for each, while the single tint has to match
// both results; showsLatency is checked on the list result only.
struct ClassCase
{
    int state;
    int ping;
    // Decides the wording when there is no latency yet: state 1 with ping 0 reads "不通" when false
    // and "测速" when true, with the same red tint and no latency shown.
    bool testing;
    const char *list;
    const char *map;
    QColor tint;
    bool showsLatency;
};

} // namespace

// The rows sit on both sides of each limit: 1 to 20 is green, 21 to 70 orange, 71 and up red, and
// zero or negative counts as unreachable. Moving a limit means changing both of its neighbouring
// rows.
TEST(RoomClasses, ListAndMapTablesAtTheirBoundaries)
{
    const QColor green = RoomRules::green(), orange = RoomRules::orange(), red = RoomRules::red();
    // The two wordings cannot be derived from each other: "不推荐" marks the orange class in the
    // list, but appears in the red class's text on the map.
    const ClassCase cases[] = {
        {1, 1, false, "流畅", "连接畅通(体验极佳)", green, true},
        {1, 20, false, "流畅", "连接畅通(体验极佳)", green, true},
        {1, 21, false, "不推荐", "连接延迟(偶尔卡顿)", orange, true},
        {1, 70, false, "不推荐", "连接延迟(偶尔卡顿)", orange, true},
        {1, 71, false, "延迟", "连接卡顿(不推荐)", red, true},
        {1, 0, false, "不通", "不通", red, false},
        {1, -1, false, "不通", "不通", red, false},
        {1, 0, true, "测速", "测速", red, false},
        {2, 15, false, "流畅", "连接畅通(体验极佳)", green, true}, // "not listed" classifies like an open room
    };
    for (const ClassCase &c : cases) {
        // The expectations below look the same for every row, so the trace adds the row's inputs
        // to a failure message.
        SCOPED_TRACE(testing::Message() << "state " << c.state << " ping " << c.ping << " testing " << c.testing);
        const auto list = RoomRules::listClass(c.state, c.ping, c.testing);
        const auto map = RoomRules::mapClass(c.state, c.ping, c.testing);
        EXPECT_EQ(list.state, QString::fromUtf8(c.list));
        EXPECT_EQ(map.state, QString::fromUtf8(c.map));
        EXPECT_EQ(list.tint, c.tint);
        EXPECT_EQ(map.tint, c.tint);
        EXPECT_EQ(list.showsLatency, c.showsLatency);
    }
    // Maintenance wins over any latency: "-" in the list's grey, the map's red.
    const auto maintenance = RoomRules::listClass(0, 5, false);
    // A ping of 5 would be green in an open room, so this result can only come from state 0 being
    // judged before the latency.
    EXPECT_EQ(maintenance.state, QStringLiteral("维护"));
    EXPECT_FALSE(maintenance.showsLatency);
    EXPECT_EQ(maintenance.tint, RoomRules::gray());
    // The measured "5" is passed in but replaced by a dash, in line with showsLatency being false
    // for this class.
    EXPECT_EQ(RoomRules::latencyText(QStringLiteral("5"), maintenance), QStringLiteral("-(维护)"));
    EXPECT_EQ(RoomRules::mapClass(0, 5, false).tint, RoomRules::red());
}

// Results arriving from a running test have a wider green class than stored latencies: 40 is still
// green here, while the table above is already orange at 21. The upper limit of 70 is shared, so
// only the green limit differs between the two.
TEST(RoomClasses, LiveResultsUseFortyAndSeventy)
{
    const struct
    {
        int delay;
        const char *state;
        QColor tint;
    } cases[] = {{40, "连接畅通(体验极佳)", RoomRules::green()}, {41, "连接延迟(偶尔卡顿)", RoomRules::orange()},
                 {70, "连接延迟(偶尔卡顿)", RoomRules::orange()}, {71, "连接卡顿(不推荐)", RoomRules::red()},
                 {0, "不通", RoomRules::red()}, {-1, "不通", RoomRules::red()}};
    for (const auto &c : cases) {
        const auto live = RoomRules::liveClass(c.delay);
        EXPECT_EQ(live.state, QString::fromUtf8(c.state)) << c.delay;
        EXPECT_EQ(live.tint, c.tint) << c.delay;
    }
}

// Leading digits are read and the rest ignored, so "23ms" gives 23. Text without a number gives 0,
// which the class tables treat as unreachable, and a number too large for int stops at the maximum
// instead of wrapping.
TEST(RoomClasses, IntegerValueOfTexts)
{
    EXPECT_EQ(RoomRules::intValue(QStringLiteral("23ms")), 23);
    EXPECT_EQ(RoomRules::intValue(QStringLiteral("-1")), -1);
    EXPECT_EQ(RoomRules::intValue(QStringLiteral("")), 0);
    EXPECT_EQ(RoomRules::intValue(QStringLiteral("abc")), 0);
    EXPECT_EQ(RoomRules::intValue(QStringLiteral("99999999999")), std::numeric_limits<int>::max());
}

TEST(BestRoom, OpenRoomsOnlyFirstOfEqualLatenciesWins)
{
    // Sets just the three fields these cases vary. Latency and state are stored as text in the
    // record, so the number is converted here.
    auto rec = [](const char *mid, int ping, const char *state) {
        QVSettingModel m;
        m.mMid = QString::fromLatin1(mid);
        m.mPing = QString::number(ping);
        m.mIdcState = QString::fromLatin1(state);
        return m;
    };
    const struct
    {
        QList<QVSettingModel> rooms;
        const char *best; // "" for none
    } cases[] = {
        {{}, ""},
        {{rec("1", 15, "1"), rec("2", 15, "1")}, "1"},                    // tie: the earlier
        {{rec("1", 30, "1"), rec("2", 12, "1")}, "2"},
        {{rec("1", 5, "0"), rec("2", 40, "1")}, "2"},                     // maintenance never
        {{rec("1", 5, "2"), rec("2", 40, "1")}, "2"},                     // not listed never
        {{rec("-9999", 1, "1"), rec("2", 40, "1")}, "2"},                 // the automatic entry never
        {{rec("1", 0, "1"), rec("2", -1, "1")}, ""},                      // unmeasured never
        {{rec("1", 10000, "1"), rec("2", 9999, "1")}, "2"},               // 10000 ms and more never
        {{rec("1", 10000, "1")}, ""},
        {{rec("1", 20, "3"), rec("2", 25, "1")}, "1"},                    // any other state is open
        {{rec("1", 12, "0"), rec("2", 12, "1"), rec("3", 12, "1")}, "2"}, // first open of equals
    };
    for (const auto &c : cases) {
        const auto best = QVSettingModel::getBestSettingWithArray(c.rooms);
        // The result is an optional, so the case without a winner is checked by has_value. The
        // other branch falls back to an empty id, which makes a missing winner fail as a mismatch
        // rather than dereference an empty optional.
        if (*c.best == '\0')
            EXPECT_FALSE(best.has_value());
        else
            EXPECT_EQ(best ? best->mMid : QString(), QString::fromLatin1(c.best));
    }
}

TEST_F(RoomsFixture, TheListStartsWithTheAutomaticEntryOfTheBestRoom)
{
    // One entry is present even before a room is stored, and the first() call below relies on
    // that, since it needs a non-empty list.
    EXPECT_EQ(QVSettingModel::dataSource2(false).size(), 1);
    const auto empty = QVSettingModel::dataSource2(false).first();
    EXPECT_EQ(empty.mName, QStringLiteral("自动选区"));
    EXPECT_EQ(empty.attStr.detail, QStringLiteral("-(不通)"));
    EXPECT_EQ(empty.tintColor, RoomRules::red());

    storeRooms({room(101, QStringLiteral("长沙一区"), 30, 1), room(102, QStringLiteral("北京一区"), 12, 1),
                room(103, QStringLiteral("上海一区"), 5, 0)});
    const auto list = QVSettingModel::dataSource2(false);
    // Three rooms plus the automatic entry. This is an assertion that stops the test because the
    // lines below index up to list[3].
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].mMid, QStringLiteral("-9999"));
    // Room 103 has the lowest latency, 5, but is under maintenance, so the entry takes the 12 of
    // room 102.
    EXPECT_EQ(list[0].mPing, QStringLiteral("12"));
    EXPECT_EQ(list[0].mIdcState, QStringLiteral("1"));
    EXPECT_EQ(list[0].attStr.title, QStringLiteral("\n自动选区\n\n"));
    EXPECT_EQ(list[0].attStr.detail, QStringLiteral("12ms(流畅)"));
    EXPECT_EQ(list[3].attStr.detail, QStringLiteral("-(维护)"));

    const auto testing = QVSettingModel::dataSource2(true);
    for (const auto &r : testing) {
        // While testing, every row gets this text in green, including the automatic entry and room
        // 103 under maintenance. It is not the wording or tint of listClass, which gives "测速" in
        // red.
        EXPECT_EQ(r.attStr.detail, QStringLiteral("测速中"));
        EXPECT_EQ(r.tintColor, RoomRules::green());
        EXPECT_TRUE(r.attStr.white);
    }
}

TEST_F(RoomsFixture, ReadingTheMapListNeverChangesTheChoice)
{
    // No stored list contains 777, so a read that tidied up the choice would show in the checks
    // that follow.
    QVSettingModel::selectWithMid(QStringLiteral("777"));
    EXPECT_TRUE(QVSettingMapModel::dataSource2(false).isEmpty());
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("777"));
    EXPECT_FALSE(QVSettingMapModel::getSettingMapDataSource().has_value());

    // Only a non-empty list that lacks the room resets it.
    EXPECT_FALSE(RoomRules::validateSelection({}));
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("777"));
    EXPECT_FALSE(RoomRules::validateSelection({room(777, QStringLiteral("A"), 1, 1)}));
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("777"));
    // The return value tells whether the choice was reset: false while 777 is listed, true once
    // the list holds only 101. The choice then falls back to -9999, the id of the automatic entry.
    EXPECT_TRUE(RoomRules::validateSelection({room(101, QStringLiteral("A"), 1, 1)}));
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));

    QVSettingModel::selectWithMid(QString());
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
    // Writes the key directly, past selectWithMid, so the fallback has to come from getSelectMid
    // itself.
    UserDefaults_save(QString(), RoomKeys::kSelectMid);
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
}

TEST(RoomTexts, QueueLine)
{
    auto cfg = [](const char *name) { return QVariantMap{{QStringLiteral("hw_config_typename"), QString::fromUtf8(name)}}; };
    auto wait = [](int config, int n) { return QVariantMap{{QStringLiteral("ConfigId"), config}, {QStringLiteral("WaitNum"), n}}; };
    // Given in the reverse of the built-in order, so the expected texts show that the line does
    // not follow the order of the configurations.
    const QVariantList bothPlates{cfg("尊享"), cfg("标准")};
    // Without configurations the ending depends on the counts: "无" when there are none either, but
    // only the bare heading when a count was given. A configuration whose plate is unknown also
    // ends in "无".
    const struct
    {
        QVariantList configs;
        QVariantList waits;
        const char *text;
    } cases[] = {
        // The built-in plate order puts 标准 before 尊享.
        {bothPlates, {wait(2, 3)}, "当前配置和排队人数:\n标准(3人)，尊享(0人)，"},
        {bothPlates, {}, "当前配置和排队人数:\n标准(0人)，尊享(0人)，"},
        {{}, {}, "当前配置和排队人数:\n无"},
        {{}, {wait(2, 3)}, "当前配置和排队人数:\n"},
        {{cfg("超级")}, {}, "当前配置和排队人数:\n无"},
        // The first non-zero count of a plate decides it; unknown ids change nothing.
        {bothPlates, {wait(2, 3), wait(2, 9), wait(9, 1)}, "当前配置和排队人数:\n标准(3人)，尊享(0人)，"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoomRules::queueLine(c.configs, {}, c.waits), QString::fromUtf8(c.text));

    // The web's plates decide order and words when it gave some.
    const QVariantList web{QVariantMap{{QStringLiteral("plate"), QStringLiteral("尊享")}},
                           QVariantMap{{QStringLiteral("plate"), QStringLiteral("标准")}}};
    // Here the configurations come with 标准 first, yet 尊享 leads the line because the web's list has
    // it first.
    EXPECT_EQ(RoomRules::queueLine({cfg("标准"), cfg("尊享")}, web, {}), QStringLiteral("当前配置和排队人数:\n尊享(0人)，标准(0人)，"));
}

TEST(RoomTexts, GamesLineAndConfigurationList)
{
    EXPECT_EQ(RoomRules::gamesLine(QStringLiteral("{\"game_example\":\"星海远征\"}")), QStringLiteral("机房相关游戏:\n星海远征"));
    // Missing key, empty value, malformed JSON and an array in place of an object all end in the
    // same "无" line.
    for (const char *details : {"", "{}", "{\"game_example\":\"\"}", "not json", "[1,2]"})
        EXPECT_EQ(RoomRules::gamesLine(QString::fromUtf8(details)), QStringLiteral("机房相关游戏:\n无")) << details;
    EXPECT_EQ(RoomRules::handleData(QStringLiteral("{\"idc_config\":[{\"hw_config_typename\":\"标准\"}]}")).size(), 1);
    // The value of idc_config has to be an array; an object there gives an empty list, just as
    // unreadable text does.
    for (const char *config : {"", "{\"idc_config\":{}}", "[]", "garbage"})
        EXPECT_TRUE(RoomRules::handleData(QString::fromUtf8(config)).isEmpty()) << config;
    // These ids link the ConfigId of a queue count to a plate, which is why wait(2, 3) above
    // counts for 标准. They are not consecutive: 3 has no plate and gives an empty name.
    EXPECT_EQ(RoomRules::plateName(2), QStringLiteral("标准"));
    EXPECT_EQ(RoomRules::plateName(6), QStringLiteral("高级"));
    EXPECT_TRUE(RoomRules::plateName(3).isEmpty());
}

TEST_F(RoomsFixture, ANewRoomListValidatesTheChoiceOnce)
{
    registerMachineRoomPages();
    EXPECT_TRUE(MainPages::hasMaker(QString::fromLatin1(MainPages::kRoomList)));
    EXPECT_TRUE(MainPages::hasMaker(QString::fromLatin1(MainPages::kRoomMap)));
    QVSettingModel::selectWithMid(QStringLiteral("555"));
    // An empty list says nothing about whether room 555 still exists, so the notification leaves
    // the choice alone.
    storeRooms({});
    Notification_send(QStringLiteral("kNotificationName_UserUid"), {});
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("555"));
    // Now the list has a room but not 555, so the same notification resets the choice to the
    // automatic entry.
    storeRooms({room(101, QStringLiteral("A"), 10, 1)});
    Notification_send(QStringLiteral("kNotificationName_UserUid"), {});
    EXPECT_EQ(QVSettingModel::getSelectMid(), QStringLiteral("-9999"));
}
