// Every packet id of the catalogue: one byte vector each, and what it must leave behind: the
// notifications in order, what it sent to the engine, and the model it updated.
#include "PacketTestSupport.h"

namespace {

using namespace EngineNames;
using V = QVariantMap;

// One packet and its complete expected effect. The Catalogue test runs prepare on a fresh fixture,
// dispatches the packet, compares notes and sent in full, then runs check for state that neither
// of them shows.
struct InboundCase
{
    const char *name;
    QByteArray packet;
    // Compared by position and count, so an extra, missing or reordered notification fails the
    // row. Empty means that none may be posted.
    std::vector<Note> notes;
    // Entries marked true hold a whole platform packet with its header, so their bytes start with
    // the id: 1093 is 45 04. Entries marked false hold only the payload, such as 61 63 63 00 for
    // "acc".
    std::vector<SentItem> sent;
    // Sets up state before the dispatch. May be empty, as may check; the test tests both before
    // calling them.
    std::function<void(PacketFixture &)> prepare;
    std::function<void(PacketFixture &)> check;
};

// Keeps failure output to the row's name; the default would dump the bytes of the struct.
void PrintTo(const InboundCase &c, std::ostream *os)
{
    *os << c.name;
}

// The decoded form of what package() writes for code "A", so the two must be changed together. The
// type byte 0xFF is read as signed and becomes -1, whereas the counts and hours stay unsigned.
const QVariantMap kPackageA{{"code", "A"}, {"code2", "A2"}, {"packageName", "月卡"}, {"packageStartDate", "2026-01-01"},
                            {"packageMonths", 1u}, {"packageMinutesPM", 2u}, {"packageHourStart", 8u}, {"packageHourEnd", 22u},
                            {"packageMinutes", 3u}, {"packageConfig", 4u}, {"packageHourInUsing", 5u},
                            {"packageType", -1}, {"currentState", 1}, {"spare", "s"}};

// Appends one package record to the caller's builder and returns that same builder, so it can
// follow a count or come straight after the id. The strings and numbers must stay in the order in
// which the packet is read, because nothing in the bytes marks where a field starts.
Bytes &package(Bytes &b, const char *code, bool code2)
{
    b.str(code);
    // Only the list packet 394 carries this second string. Writing it into 400 or 402 would shift
    // all the fields behind it.
    if (code2)
        b.str(QByteArray(code) + "2");
    return b.str("月卡").str("2026-01-01").u32(1).u32(2).u32(8).u32(22).u32(3).u32(4).u32(5).u8(0xFF).u8(1).str("s");
}

// The list form: a 16-bit count of 1, then one record with its second code. The result is returned
// by value, so the local builder may go out of scope.
QByteArray packageList()
{
    Bytes b(394);
    b.u16(1);
    return package(b, "A", true);
}

// The single-record form used by 400 and 402: no count and no second code.
QByteArray packageWithout2(quint16 id, const char *code)
{
    Bytes b(id);
    return package(b, code, false);
}

// What 400 must add for code "B". The key code2 is removed rather than set to an empty text, since
// a map with an extra key would not compare equal.
QVariantMap packageB()
{
    QVariantMap p = kPackageA;
    p.remove("code2");
    p["code"] = "B";
    return p;
}

// Stores the package directly in the user model instead of dispatching 394, so the setup needs no
// packet of its own.
void seedPackages(PacketFixture &f)
{
    f.user.savePackageArray(QVariantList{kPackageA});
}

// Builds the whole table anew on each call. The parameterized suite, the coverage check and the
// prefix test all use it, so a new row is picked up by the three of them.
std::vector<InboundCase> catalogue()
{
    // The result of 402 on a seeded kPackageA: the stored record is replaced as a whole, so its
    // old code2 disappears instead of being merged into the new one.
    QVariantMap packageAWithout2 = kPackageA;
    packageAWithout2.remove("code2");
    // The room that 1092 must store. The port is read as a signed 16-bit number, so 40000 on the
    // wire is kept as 40000 - 65536 = -25536.
    const QVariantMap room{{"mMid", 9},  {"mName", "北京"},     {"mIP", "10.0.0.9"}, {"mPort", -25536}, {"mPing", 0},
                           {"mBidwidth", 0}, {"mIdcState", 1}, {"mIDC_details", "{}"}, {"mIDC_config", "[]"}};
    // The hardware entry that 1098 must store. Its one-byte flag is signed, so 0xFF is kept as -1,
    // while the fees are plain 32-bit numbers.
    const QVariantMap hw{{"typeId", 4},          {"typeName", "高配"},   {"vipFee", 100}, {"guestFee", 120}, {"isEnaled", -1},
                         {"configuration", "i7"}, {"activeVipFee", 90}, {"activeGuestFee", 110}};
    // A row gives name, packet, notes, sent, prepare and check, in that order. Expected values
    // keep the signedness of the field: in 570 the count 2 is followed by pairs of a signed byte
    // and an unsigned number, so 0xFE then 3 becomes ConfigId -2 and WaitNum 3. The 99 in front of
    // the count shows up nowhere in the notification. Rows with neither notes nor sent, such as
    // 572, require that the packet causes none.
    return {
        {"p582_cds_server",
         Bytes(582).u8(0).u32(11).str("盘").u32(12).str("机房"),
         {{kNotificationName_cdsInfo, V{{"packetID", "582"}, {"cdsID", 11u}, {"cdsName", "盘"}, {"cdsMID", 12u}, {"cdsMName", "机房"}}}},
         {}, {}, {}},
        {"p507_cds_sizes",
         Bytes(507).u64(5000000000ULL).u64(4294967296ULL).u32(1).u32(2).str("d"),
         {}, {}, {},
         [](PacketFixture &f) {
             // Both sizes exceed 32 bits on purpose: 4294967296 is 2^32 and would turn into 0 if
             // it were narrowed. The row has no notification, so the stored map is the only result
             // to look at.
             EXPECT_EQ(f.user.CDSDic(), (V{{"packetID", "507"}, {"cloudDiskSize", 5000000000ULL}, {"cloudDiskUsed", 4294967296ULL},
                                           {"masterCloudDiskID", 1u}, {"backupsCloudDiskID", 2u}, {"cloudDiskData", "d"}}));
         }},
        {"p576_reconnect_line",
         Bytes(576).u8(1).str("first").str("1.1.1.1"),
         {{kNotificationName_reconnectSetUserline, V{{"packetID", "576"}, {"CurIP", "1.1.1.1"}}}},
         {}, {}, {}},
        {"p575_link_pushed",
         Bytes(575).u32(7),
         {}, {}, {},
         [](PacketFixture &) { EXPECT_EQ(UserDefaults_getValue(kUserDefaultsKey_linkId), QVariant("7")); }},
        {"p574_link_answer_signed",
         Bytes(574).u8(1).u32(0x80000000u),
         {{kNotificationName_downLinkId, V{{"packetID", "574"}, {"result", 1u}, {"linkId", qint32(0x80000000u)}}}},
         {}, {},
         [](PacketFixture &) { EXPECT_EQ(UserDefaults_getValue(kUserDefaultsKey_linkId), QVariant("-2147483648")); }},
        {"p572_line_result", Bytes(572).u8(0), {}, {}, {}, {}},
        {"p570_lineup_num",
         Bytes(570).u8(0).u32(99).u32(2).u8(0xFE).u32(3).u8(5).u32(0),
         {{kNotificationName_lineupNum,
           V{{"packetID", "570"},
             {"lineupNumArray", QVariantList{V{{"WaitNum", 3u}, {"ConfigId", -2}}, V{{"WaitNum", 0u}, {"ConfigId", 5}}}}}}},
         {}, {}, {}},
        {"p568_cur_ip",
         Bytes(568).u8(0).str("2.2.2.2"),
         {{kNotificationName_CurIP, V{{"packetID", "568"}, {"result", 0u}, {"CurIP", "2.2.2.2"}}}},
         {}, {}, {}},
        {"p394_package_list",
         packageList(),
         {{kNotificationName_UpdatePackageData, V{{"packetID", "394"}, {"PackageData", QVariantList{kPackageA}}}}},
         {}, {},
         [](PacketFixture &f) { EXPECT_EQ(f.user.getCurrentPackageArray(), QVariantList{kPackageA}); }},
        {"p400_package_added",
         packageWithout2(400, "B"),
         {{kNotificationName_UpdatePackageData, V{{"packetID", "400"}, {"PackageData", QVariantList{kPackageA, packageB()}}}}},
         {}, seedPackages,
         [](PacketFixture &f) { EXPECT_EQ(f.user.getCurrentPackageArray(), (QVariantList{kPackageA, packageB()})); }},
        {"p401_package_removed",
         Bytes(401).str("A"),
         {{kNotificationName_UpdatePackageData, V{{"packetID", "401"}, {"PackageData", QVariantList{}}}}},
         {}, seedPackages,
         [](PacketFixture &f) { EXPECT_EQ(f.user.getCurrentPackageArray(), QVariantList{}); }},
        {"p402_package_updated",
         packageWithout2(402, "A"),
         {{kNotificationName_UpdatePackageData, V{{"packetID", "402"}, {"PackageData", QVariantList{packageAWithout2}}}}},
         {}, seedPackages,
         [packageAWithout2](PacketFixture &f) { EXPECT_EQ(f.user.getCurrentPackageArray(), QVariantList{packageAWithout2}); }},
        {"p566_package_change_ok",
         Bytes(566).u8(0).str("A"),
         {{kNotificationName_PackageChangeSuccess, V{{"packetID", "566"}, {"result", 0u}, {"code", "A"}}}},
         {},
         [](PacketFixture &f) {
             // The package must exist before 566 names it by code, and the flag must be set so
             // that its clearing can be seen.
             seedPackages(f);
             f.user.setIsChangePackageIng(true);
         },
         [](PacketFixture &f) {
             EXPECT_FALSE(f.user.isChangePackageIng());
             // The state is stored as the text "1", although the seeded package held the number 1.
             // Code that compares this value has to allow for both forms.
             EXPECT_EQ(f.user.getCurrentPackageArray()->at(0).toMap().value("currentState"), QVariant("1"));
         }},
        {"p1092_room_list",
         Bytes(1092).u32(123456).u32(2).u8(1).u32(1).u32(9).str("北京").str("10.0.0.9").u16(40000).u32(0).u32(0).u8(1).str("{}").str("[]"),
         {{kNotificationName_UserUid, V{{"userId", 123456}, {"pingListVerison", 2}, {"count", 1}}}},
         {}, {},
         [room](PacketFixture &) {
             // 1092 feeds both the notification and the stored defaults: the rooms go under one
             // key, the user id, list version and count under another. Comparing the whole array
             // also catches extra or missing keys in a room.
             EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData), QVariantList{room});
             EXPECT_EQ(UserDefaults_getDict(kUserDefaultsKey_TestSpeedBaseData),
                       (V{{"userId", 123456}, {"pingListVerison", 2}, {"count", 1}}));
             // Flags and ids are kept as text in the defaults, so the numbers 1 and 123456 are
             // compared as strings.
             EXPECT_EQ(UserDefaults_getValue(kUserDefaultsKey_IsPing), QVariant("1"));
             EXPECT_EQ(UserDefaults_getValue(kUserDefaultsKey_userId), QVariant("123456"));
         }},
        {"p1098_hw_configs",
         Bytes(1098).u32(1).u32(4).str("高配").u32(100).u32(120).u8(0xFF).str("i7").u32(90).u32(110),
         {{kNotificationName_HwConfig, V{{"data", QVariantList{hw}}}}},
         {}, {},
         [hw](PacketFixture &) { EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_HwConfigData), QVariantList{hw}); }},
        {"p1094_speed_accepted", Bytes(1094).u8(0), {{kNotificationName_TestSpeedDataSuccess, V{}}}, {}, {}, {}},
        {"p718_redirect",
         Bytes(718).u32(42).str("fe.host").u32(8080).u32(77).str("x"),
         {},
         {{false, 16, QByteArray()}},
         {},
         [](PacketFixture &f) {
             // 718 posts nothing; besides this flag and the stored redirect, its visible effect is
             // the engine message 16 with an empty payload.
             EXPECT_TRUE(UserDefaults_getBool(kUserDefaultsKey_IgnoreErrorMessage));
             // The redirect has to be kept until 305 arrives: the row below shows its user id and
             // rand going out again in packet 719. On the wire the order is user id, host, port,
             // rand.
             const auto r = f.requests->redirect();
             EXPECT_EQ(r.userID, 42);
             EXPECT_EQ(r.rand, 77);
             EXPECT_EQ(r.mipStr, "fe.host");
             EXPECT_EQ(r.mPort, 8080);
         }},
        {"p305_frontend_connected",
         Bytes(305),
         {{kNotificationName_SendPlatformPacket, V{}}},
         {{true, 1093, hex("45 04 1D 00 00000000 00000000 00 00000000 01000000 00 00 01 00 00000000 00000000")},
          {true, 719, hex("CF 02 09 00 2A 00 00 00 4D 00 00 00 00")}},
         [](PacketFixture &f) {
             // The members are user id, rand, host and port, in that order. 42 and 77 come back in
             // packet 719 as 2A 00 00 00 and 4D 00 00 00.
             f.requests->setRedirect({42, 77, "h", 1});
             // One room with empty texts and without mPing or mBidwidth. The 29-byte body of 1093
             // shows it as id 1, two lone zero bytes for the texts, port 01 00 and eight zero
             // bytes at the end. The order of sending matters too: 1093 goes out before 719.
             UserDefaults_save(QVariantList{V{{"mMid", 1}, {"mName", ""}, {"mIP", ""}, {"mPort", 1}}}, kUserDefaultsKey_TestSpeedData);
         },
         {}},
        {"p738_points_running_out",
         Bytes(738).u32(3).u8(0x80),
         {{kNotificationName_738ReceivePay, V{{"packetID", "738"}, {"coupon", 3u}, {"configID", -128}}}},
         {}, {}, {}},
        {"p739_free_time_running_out",
         Bytes(739).u32(4).u32(0xFFFFFFFF),
         {{kNotificationName_739ReceiveChangeStyle, V{{"packetID", "739"}, {"coupon", 4u}, {"configID", -1}}}},
         {}, {}, {}},
        {"p564_choose_room",
         Bytes(564).str("请换机房").u8(1).str(R"([{"mid":9,"state":"0"}])"),
         {{kNotificationName_ToSelectArea, V{{"packetID", "564"}, {"str", "请换机房"}, {"type", 1u}, {"jsonStr", R"([{"mid":9,"state":"0"}])"}}}},
         {},
         [](PacketFixture &f) {
             // Starts as true, so that the check can tell a reset from a value that was never set.
             f.user.setLineUp(true);
             // Two rooms, of which the packet's JSON names only mid 9, so the row shows both the
             // update and that the other room is left alone.
             UserDefaults_save(QVariantList{V{{"mMid", 8}, {"mIdcState", 1}}, V{{"mMid", 9}, {"mIdcState", 1}}},
                               kUserDefaultsKey_TestSpeedData);
         },
         [](PacketFixture &f) {
             EXPECT_FALSE(f.user.lineUp());
             // Room 9 takes over the state just as the JSON gives it, as the text "0", while room
             // 8 keeps its number 1. The order of the rooms must not change.
             EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData),
                       (QVariantList{V{{"mMid", 8}, {"mIdcState", 1}}, V{{"mMid", 9}, {"mIdcState", "0"}}}));
         }},
        {"p562_mid_lineup",
         Bytes(562).u8(0).u32(9).u32(0xFFFFFFFE),
         {{kNotificationName_MidLineupNumber, V{{"mid", 9u}, {"num", -2}}}},
         {}, {}, {}},
        {"p1078_wechat_first_ok",
         Bytes(1078).u8(0).u32(555),
         {}, {}, {},
         [](PacketFixture &f) { EXPECT_EQ(f.requests->randNum(), 555); }},
        {"p1087_wechat_scanned",
         Bytes(1087).str("union").str("ident"),
         {{kNotificationName_WechatUnionID, V{{"WechatUnionID", "union"}}}},
         {{true, 1084, hex("3C 04 10 00 69 64 65 6E 74 00 15 00 00 00 75 6E 69 6F 6E 00")}},
         [](PacketFixture &f) { f.requests->setRandNum(21); },
         {}},
        {"p1085_wechat_second_ok",
         Bytes(1085).u8(0).str("acc"),
         {{kNotificationName_WechatLoginUseAccount, V{{"account", "acc"}}}},
         {{true, 1088, hex("40 04 00 00")}, {false, 32, hex("61 63 63 00")}, {false, 30, hex("00 00 00 00")}},
         {}, {}},
        {"p690_qq_first_ok",
         Bytes(690).u8(0).u32(0xFFFFFFFF),
         {{kNotificationName_qqLoginFirstStep, V{{"message", "登录成功"}}}},
         {}, {},
         [](PacketFixture &f) { EXPECT_EQ(f.requests->randNum(), -1); }},
        {"p694_qq_scanned",
         Bytes(694).str("").str(""),
         {{kNotificationName_QQUnionID, V{{"QQUnionID", ""}}}},
         {{true, 691, hex("B3 02 06 00 00 00 00 00 00 00")}},
         {}, {}},
        {"p692_qq_second_bind",
         Bytes(692).u8(1).str("acc"),
         {{kNotificationName_WechatLoginNeedBind, V{}}},
         {}, {}, {}},
        {"p1089_state_none",
         Bytes(1089).u8(0).u8(0),
         {{kNotificationName_LoadingSucess, V{}}},
         {{true, 573, hex("3D 02 00 00")}},
         [](PacketFixture &f) {
             // The account is needed because the reload state checked below is stored in a
             // dictionary under the account name.
             QVUser signedIn;
             signedIn.account = QStringLiteral("acc");
             f.user.setUser(signedIn);
             // The values 7 and 3 must survive the packet, whereas the two flags set after them
             // must be cleared. Starting all four away from zero and false makes both outcomes
             // visible.
             f.user.setBlType(7);
             f.user.setHwConfig(3);
             f.user.setLineUp(true);
             f.user.setReconnect(true);
         },
         [](PacketFixture &f) {
             EXPECT_EQ(f.user.blType(), 7u);
             EXPECT_EQ(f.user.hwConfig(), 3u);
             EXPECT_FALSE(f.user.lineUp());
             EXPECT_FALSE(f.user.reconnect());
             // The entry sits under "acc", the account signed in during prepare; a different
             // account would have an entry of its own.
             EXPECT_EQ(UserDefaults_getDict(QVUserManager::kReloadStateKey).value("acc"), QVariant(1));
         }},
        {"p556_one_byte", Bytes(556).u8(1), {}, {}, {}, {}},
        {"p558_second_pwd_state",
         Bytes(558).u8(0).str("ok").u8(1),
         {{kNotificationName_QuickGameSecondPwdState, V{{"isSuccess", true}, {"message", "ok"}, {"state", true}}}},
         {}, {}, {}},
        {"p560_second_pwd_set",
         Bytes(560).u8(2).str("no"),
         {{kNotificationName_QuickGameSetSecondPwd, V{{"isSuccess", false}, {"message", "no"}}}},
         {}, {}, {}},
        {"p1488_platform_message",
         Bytes(1488).str("-").u32(31).str("标题").u8(0xFF).str("正文").str("系统").u8(2).u32(50).str("附加"),
         {}, {}, {},
         [](PacketFixture &f) {
             // Stops this check before the first element is read if the notice was not shown. It
             // leaves only the lambda, not the test around it.
             ASSERT_EQ(f.notices.calls.size(), 1u);
             const NoticeCall &c = f.notices.calls[0];
             EXPECT_EQ(c.id, 31);
             EXPECT_EQ(c.title, "标题");
             // The type is a signed byte, so 0xFF arrives as -1; the mode further down comes from
             // a byte as well.
             EXPECT_EQ(c.type, -1);
             EXPECT_EQ(c.text, "正文");
             EXPECT_EQ(c.sender, "系统");
             EXPECT_EQ(c.mode, 2);
             EXPECT_EQ(c.num, 50);
             EXPECT_EQ(c.extra, "附加");
             // The packet carries no time, so this value has to come from the local side. The
             // fixed text can match only while the fixture's clock stands at this moment.
             EXPECT_EQ(c.time, "2026-03-05 14:07:09");
         }},
        {"p746_use_time",
         Bytes(746).u8(0).u32(90),
         {{kNotificationName_UseComputerTime, V{{"time", "90"}}}},
         {}, {}, {}},
        {"p748_hang_up_any_result",
         Bytes(748).u8(3).str("失败"),
         {{kNotificationName_SetTimePlaneSuccess, V{{"result", 3u}, {"msg", "失败"}}}},
         {}, {}, {}},
        {"p758_progress_code1",
         Bytes(758).u32(1).str("登录中"),
         {{kNotificationName_QuickGameProgress, V{{"Schedule", ""}, {"ScheduleStr", "登录中"}, {"BreakSwitch", "1"}, {"error", "3"}}}},
         {}, {}, {}},
        {"p763_five_strings", Bytes(763).str("a").str("b").str("c").str("d").str("e"), {}, {}, {}, {}},
        {"p764_progress_code2",
         Bytes(764).u32(2).str("skip").str("third"),
         {{kNotificationName_QuickGameProgress, V{{"Schedule", ""}, {"ScheduleStr", "third"}, {"BreakSwitch", "2"}, {"error", "4"}}}},
         {}, {}, {}},
        {"p765_quick_login_state", Bytes(765).str("whatever"), {}, {{true, 761, hex("F9 02 00 00")}}, {}, {}},
        {"p766_lineup_time",
         Bytes(766).u32(3).u32(61),
         {{kNotificationName_LineUpTime, V{{"packetID", "766"}, {"pos", 3u}, {"waitTime", 2u}}}},
         {}, {}, {}},
        {"p767_lineup_close", Bytes(767).u8(0).str(""), {{kNotificationName_LineUpClose, V{}}}, {}, {}, {}},
        {"p768_lineup_success", Bytes(768).u32(2000), {{kNotificationName_LineUpSuccess, V{{"time", 1u}}}}, {}, {}, {}},
        {"p770_can_connect",
         Bytes(770).u8(1).str("错误"),
         {{kNotificationName_CanConnectionConputer, V{{"isError", true}, {"message", "错误"}}}},
         {}, {}, {}},
    };
}

// Takes the parameter through WithParamInterface because PacketFixture already supplies the test
// base class. This also lets *this be passed to prepare and check as a PacketFixture.
class Catalogue : public PacketFixture, public ::testing::WithParamInterface<InboundCase>
{
};

TEST_P(Catalogue, PacketLeavesItsUpdatesSendsAndNotifications)
{
    const InboundCase &c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    // Drops what prepare may have sent, so that only the packet's own sends are compared. The
    // recorder is not cleared, so a notification posted during prepare would count against the
    // row.
    sink.sent.clear();
    dispatch(c.packet);
    // The counts must match before the loop indexes both lists. On failure the names that did
    // arrive are printed, which usually shows the wrong one at once.
    ASSERT_EQ(recorder.names().size(), qsizetype(c.notes.size())) << recorder.names().join(", ").toStdString();
    for (size_t i = 0; i < c.notes.size(); ++i) {
        // The name is compared apart from the content, so a swapped order is reported as such and
        // not just as two differing maps.
        EXPECT_EQ(recorder.notes[i].name, c.notes[i].name);
        EXPECT_EQ(recorder.notes[i].info, c.notes[i].info) << c.notes[i].name.toStdString();
    }
    // The same guard for the sends. Their order is part of the expectation: after 1085, packet
    // 1088 must go out before the engine messages 32 and 30.
    ASSERT_EQ(sink.sent.size(), c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
        EXPECT_EQ(sink.sent[i].isPacket, c.sent[i].isPacket) << i;
        EXPECT_EQ(sink.sent[i].id, c.sent[i].id) << i;
        // Compared as hex text, so that a failure shows readable bytes.
        EXPECT_EQ(toHex(sink.sent[i].bytes), toHex(c.sent[i].bytes)) << i;
    }
    // Runs last, and only when both counts matched, because the ASSERT lines above return from the
    // test.
    if (c.check)
        c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Ids, Catalogue, ::testing::ValuesIn(catalogue()),
                         [](const ::testing::TestParamInfo<InboundCase> &info) { return std::string(info.param.name); });

// Ties three things together: the table, the list of ids below and the dispatcher's own catalogue.
TEST(CatalogueCoverage, TheTableAboveCoversEveryHandledId)
{
    QList<quint16> covered;
    // Reads each id back from the first two packet bytes, low byte first: 582 is 46 02. The cast
    // to quint8 matters for bytes from 0x80 up, as in 394, which is 8A 01; a signed char would be
    // sign-extended and spoil the high byte.
    for (const InboundCase &c : catalogue())
        covered << quint16(quint8(c.packet[0]) | quint8(c.packet[1]) << 8);
    // Kept by hand. A newly handled id must be added here as well as to the table, since an id
    // known only to the dispatcher is not noticed by the loop below.
    const QList<quint16> handled{582, 507, 576, 575, 574, 572, 570, 568, 394, 400, 401, 402, 566, 1092, 1098,
                                 1094, 718, 305, 738, 739, 564, 562, 1078, 1087, 1085, 690, 694, 692, 1089, 556,
                                 558, 560, 1488, 746, 748, 758, 763, 764, 765, 766, 767, 768, 770};
    for (quint16 id : handled) {
        // EXPECT rather than ASSERT, so one run names all the ids that lack a row.
        EXPECT_TRUE(covered.contains(id)) << id;
        EXPECT_TRUE(PlatformPacketDispatcher::isCatalogued(id)) << id;
    }
}

// Unknown ids and the ids the client ignores change nothing, send nothing and post nothing, whatever
// their body.
class Inert : public PacketFixture, public ::testing::WithParamInterface<quint16>
{
};

TEST_P(Inert, ChangesNothing)
{
    // Set to true because several handled packets reset it; with the default value a wrong reset
    // might go unseen.
    user.setLineUp(true);
    // Taken after setLineUp, so whatever that call may store is part of both snapshots.
    const QVariantMap before = UserDefaultsStore::standard()->snapshot();
    // A body of 12 bytes that mixes zeros, all-ones, a text and single bytes, so that a handler
    // reading it by mistake would find data and not just an empty packet.
    dispatch(Bytes(GetParam()).u32(0).u32(0xFFFFFFFF).str("x").u8(1).u8(0));
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_TRUE(sink.sent.empty());
    // Work put off until later would escape the other checks, so nothing may be waiting in the
    // scheduler either.
    EXPECT_EQ(scheduler.pending(), 0u);
    EXPECT_TRUE(notices.calls.empty());
    EXPECT_TRUE(user.lineUp());
    // No package list was seeded, so it must still be absent, which is different from being an
    // empty list.
    EXPECT_FALSE(user.getCurrentPackageArray().has_value());
    EXPECT_EQ(UserDefaultsStore::standard()->snapshot(), before);
}

// These ids are known but deliberately without effect. They must not appear in the handled list
// above, which demands a row with its own expectations.
INSTANTIATE_TEST_SUITE_P(Ignored, Inert,
                         ::testing::Values(773, 775, 777, 779, 781, 783, 785, 787, 790, 792, 794, 797, 555, 546, 799));
// Covers both ends of the 16-bit range and 1090, the direct neighbour of the handled 1089, where
// an off-by-one in a range check would show.
INSTANTIATE_TEST_SUITE_P(Unknown, Inert, ::testing::Values(0, 1, 1000, 1089 + 1, 300, 1057, 65535));

// Every catalogued packet cut short at every length still runs to its end without harm, and a packet
// whose header length lies is handled like one with the right length.
TEST_F(PacketFixture, EveryPrefixOfEveryPacketIsSafe)
{
    // All packets run on the same fixture and without their prepare step, so they also meet
    // missing data and whatever the packets before them left behind.
    for (const InboundCase &c : catalogue()) {
        // Runs from the empty packet through 1 to 3 bytes, less than a header, up to and including
        // the full length, hence the <=.
        for (qsizetype n = 0; n <= c.packet.size(); ++n)
            dispatch(c.packet.left(n));
    }
    // Results are not compared here; reaching this line without a crash or an exception is the
    // whole test.
    SUCCEED();
}

TEST_F(PacketFixture, HeaderLengthIsNotTrusted)
{
    // The true body length is 8, two 32-bit numbers. Bytes 2 and 3 hold it in the header and are
    // overwritten first with 65535 and then with 0, which claims too much and then nothing.
    QByteArray p = Bytes(766).u32(3).u32(60);
    p[2] = char(0xFF);
    p[3] = char(0xFF);
    dispatch(p);
    p[2] = 0;
    p[3] = 0;
    dispatch(p);
    // Both packets must have been handled; otherwise the two entries read below would not exist.
    ASSERT_EQ(recorder.notes.size(), 2u);
    EXPECT_EQ(recorder.notes[0].info, recorder.notes[1].info);
    // Pins the actual value too, since two equally wrong results would also compare equal. The
    // wait is divided by 60 and rounded up: 60 gives 1 here, and the 61 in the table gives 2.
    EXPECT_EQ(recorder.notes[0].info.value("waitTime"), QVariant(1u));
}

} // namespace
