// UC::Connection alone, fed bytes as if they came from the socket: framing at every split,
// relaying, the handlers' texts and bounds checks, and the bodies of the engine's messages.

#include "fakes.h"

#include "platform/Net/frontenddata.h"

#include <gtest/gtest.h>

namespace {

using namespace testutil;
using UC::AppMsg::ErrorMessage;
using UC::AppMsg::RecvPlatformPacket;

// Joins the parts in the order given, for packet bodies of several fields or streams of several
// packets.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A wire string: the bytes followed by one NUL, so an empty string is a single 0 byte.
std::vector<uint8_t> text(const std::string &s)
{
    std::vector<uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// Four bytes, lowest first: 7000 (0x1B58) becomes 58 1B 00 00.
std::vector<uint8_t> u32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

class ConnectionTest : public ::testing::Test
{
protected:
    // The members below are already built when this body runs, so the sink can be attached here.
    ConnectionTest() { conn.setMessageSink(&sink); }

    void feed(const std::vector<uint8_t> &bytes) { conn.feedReceived(bytes.data(), bytes.size()); }
    void feedPacket(uint16_t op, const std::vector<uint8_t> &body) { feed(serverPacket(op, body)); }

    // hooks and sink stand before conn on purpose: members are destroyed in reverse order, so both
    // outlive the connection that was given them.
    FakeHooks hooks;
    RecordingSink sink;
    UC::Connection conn{hooks};
};

// ---- framing ------------------------------------------------------------------------------------

TEST(ConnectionFraming, EverySplitOfTwoPacketsGivesTheSameMessages)
{
    const std::vector<uint8_t> relayed = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xAA, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Three packets back to back: one with a body that is relayed, one with a handler of its own
    // (1061, the queue position) and one with an empty body, so that splits fall in headers, in
    // bodies and exactly between packets.
    const std::vector<uint8_t> stream = concat({serverPacket(766, relayed), serverPacket(1061, u32(10)), serverPacket(2000, {})});
    std::vector<AppMessage> expected;
    // Both ends are included: at split 0 the first call carries no bytes, and at stream.size() the
    // second one carries none.
    for (size_t split = 0; split <= stream.size(); ++split) {
        // A new connection for each split, because the queue estimate is kept between packets: on
        // a shared one the second round would say 297 seconds instead of 300 and the bodies would
        // differ.
        FakeHooks hooks;
        RecordingSink sink;
        UC::Connection conn(hooks);
        conn.setMessageSink(&sink);
        conn.feedReceived(stream.data(), split);
        conn.feedReceived(stream.data() + split, stream.size() - split);
        ASSERT_EQ(sink.messages.size(), 3u) << "split at " << split;
        // The unsplit stream supplies the reference, which is itself checked here before the later
        // splits are compared with it.
        if (split == 0) {
            expected = sink.messages;
            EXPECT_EQ(expected[0].body, relayBody(766, relayed));
            EXPECT_EQ(expected[1].id, UC::AppMsg::LineUpMessage);
            EXPECT_EQ(expected[2].body, relayBody(2000, {}));
        }
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sink.messages[i].id, expected[i].id) << "split at " << split;
            EXPECT_EQ(sink.messages[i].body, expected[i].body) << "split at " << split;
        }
    }
}

TEST_F(ConnectionTest, OneByteAtATimeParses)
{
    // A length of 300 does not fit in one byte, so the parser also has to wait for a complete
    // length field. The short second packet shows that it finds the next start.
    const std::vector<uint8_t> body(300, 0x5C);
    const auto stream = concat({serverPacket(1500, body), serverPacket(1500, {1})});
    for (uint8_t b : stream)
        conn.feedReceived(&b, 1);
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].body, relayBody(1500, body));
    EXPECT_EQ(sink.messages[1].body, relayBody(1500, {1}));
}

TEST_F(ConnectionTest, UnhandledOpcodesAreRelayedByteForByte)
{
    // 65535 is the largest length a 16-bit field can hold. The bytes follow a pattern, so lost or
    // moved data would show.
    std::vector<uint8_t> big(65535);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    // The opcodes include both ends of the 16-bit range (0 and 0xFFFF) and neighbours of handled
    // ones: 299 lies just below 300, and 1090 and 1092 on either side of 1091.
    const struct
    {
        uint16_t op;
        std::vector<uint8_t> body;
    } cases[] = {{0, {}}, {299, {1, 2, 3}}, {766, {0, 0, 0}}, {1092, {0xFF}}, {0xFFFF, {4, 5}}, {1090, big}};
    for (const auto &c : cases)
        feedPacket(c.op, c.body);
    ASSERT_EQ(sink.messages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sink.messages[i].id, RecvPlatformPacket);
        EXPECT_EQ(sink.messages[i].body, relayBody(cases[i].op, cases[i].body)) << cases[i].op;
    }
}

TEST_F(ConnectionTest, ReceiveBufferStaysBoundedUnderPartialTraffic)
{
    // Traffic that always leaves part of a packet behind must not grow the buffer for ever.
    const auto packet = serverPacket(1500, std::vector<uint8_t>(1000, 1));
    // Each round leaves 600 bytes waiting and then completes the packet. Over 500 rounds more than
    // 500,000 bytes pass through, so a buffer that did not reuse its consumed space would far
    // exceed the limit checked below.
    for (int i = 0; i < 500; ++i) {
        conn.feedReceived(packet.data(), 600);
        conn.feedReceived(packet.data() + 600, packet.size() - 600);
    }
    EXPECT_EQ(sink.messages.size(), 500u);
    EXPECT_LT(conn.capacity(), 8192u);
}

TEST_F(ConnectionTest, NoSinkDropsMessagesSilently)
{
    // One packet that is relayed and one that a handler turns into a text: both ways of sending
    // have to cope with a null sink.
    conn.setMessageSink(nullptr);
    feedPacket(766, {1});
    feedPacket(476, text("x"));
    conn.setMessageSink(&sink);
    feedPacket(766, {2});
    // Only the packet fed after the sink came back is there, so messages are dropped in between,
    // not held for later.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].body, relayBody(766, {2}));
}

// ---- texts --------------------------------------------------------------------------------------

TEST_F(ConnectionTest, LoginRefusalTexts)
{
    const std::string site = UC::kProductSiteAddress;
    const std::vector<std::string> expected = {
        "无效用户", "密码错误", "版本错误，请到官网" + site + "下载最新版本！", "没有合适的前端服务器", "用户未成年",
        "帐号未激活，请到官网(" + site + ")查看公告了解详情。", "不是GM帐号", "当前帐户禁止登入", "登录失败(8)", "登录失败(255)"};
    // Indexes 0 to 7 have texts of their own. 8 and 255 have none and fall back to the general
    // text with the number in it.
    for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 8, 255})
        feedPacket(302, {static_cast<uint8_t>(index)});
    EXPECT_EQ(sink.texts(ErrorMessage), expected);
}

TEST_F(ConnectionTest, RoleAndOperationResultTexts)
{
    // 4 and 200 lie beyond the four known results, and both give the "unknown error" text.
    for (int index : {0, 1, 2, 3, 4, 200})
        feedPacket(307, {static_cast<uint8_t>(index)});
    // The code is 16 bits wide, low byte first. 68, 42 and 51 have their own texts, while 43 falls
    // back to the unknown one.
    for (uint16_t code : {68, 42, 51, 43})
        feedPacket(341, {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)});
    feedPacket(306, {0});
    feedPacket(306, {1});
    feedPacket(306, {}); // the kind it does not carry reads as 0
    feedPacket(476, text("维护通知"));
    const std::vector<std::string> expected = {"没有角色信息", "角色名已经被用", "创建角色失败", "创建角色成功", "未知错误", "未知错误",
                                               "名字长度不符合要求，长度应该大于等于2，并且小于等于16", "名字不符合要求", "未知图标ID",
                                               "未知错误", "此账号已经在别处登录！", "世界服已满！", "此账号已经在别处登录！",
                                               "[[s]]维护通知"};
    EXPECT_EQ(sink.texts(ErrorMessage), expected);
    // One for each of the three 306 packets, the empty one included.
    EXPECT_EQ(hooks.disconnectSvc, 3);
}

// A short body is dropped with a log line; a login packet's ends the login (its link closes) with one.
TEST_F(ConnectionTest, BodiesUnderTheirMinimumAreRefusedWithALogLine)
{
    const struct
    {
        uint16_t op;
        std::vector<uint8_t> body;
    } cases[] = {
        {302, {}},
        {307, {}},
        {341, {42}},
        {476, {'a', 'b'}},                        // text without its NUL
        {1059, {}},
        {1061, {1, 0, 0}},
        {1057, text("127.0.0.1")},                // no ports
        {304, concat({text("127.0.0.1"), u32(1)})}, // no user id or key
        {392, {6, 0, 0, 0, 0, 0, 0}},             // mask of 6 bytes
        {392, {5, 0, 0x20, 0, 0, 0, 1, 2}},       // coupon cut off
        {392, {5, 1, 0, 0, 0, 0, 'a'}},           // user name without its NUL
        {300, text("EEAF")},                      // g and k missing
        {303, text("AB")},                        // B missing
    };
    for (const auto &c : cases) {
        // Counted before the packet is fed, so that a line left by an earlier case cannot pass for
        // this one's.
        const size_t logs = hooks.logs.size();
        feedPacket(c.op, c.body);
        EXPECT_TRUE(sink.messages.empty()) << c.op;
        ASSERT_GT(hooks.logs.size(), logs) << c.op;
        // These four opcodes belong to the login, where a short body costs the link. For the
        // others only the packet is lost, and the log line says so.
        const bool login = c.op == 300 || c.op == 302 || c.op == 303 || c.op == 304;
        EXPECT_NE(hooks.logs.back().find(login ? "the login link is closed" : "dropped"), std::string::npos) << c.op;
    }
    // Refused means without side effects: the cut-off 1057 and 1059 packets must not have touched
    // the service or the relay.
    EXPECT_EQ(hooks.disconnectSvc, 0);
    EXPECT_EQ(hooks.connectSvc, 0);
    EXPECT_TRUE(hooks.tunTargets.empty());
    // The stream is still in step: the next packet is read normally.
    feedPacket(766, {7});
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].body, relayBody(766, {7}));
}

TEST_F(ConnectionTest, UserRecordTextsThatWouldOverflowTheMessageAreRefusedAndTheRestApplies)
{
    // A name of 2,000 bytes fits the 4,096-byte message: it is kept whole with the coupon beside it.
    UC::FCSelfMercenaryAttr attr;
    // Bit 0 announces the user name and bit 13 the coupon. Write() and the reader both go by these
    // bits, so a value set without its bit would not travel.
    attr.setBit(0);
    attr.setBit(13);
    attr.values.userName = std::string(2000, 'n');
    attr.values.coupon = 77;
    UC::WireWriter w;
    attr.Write(w);
    feedPacket(392, w.bytes());
    ASSERT_EQ(sink.withId(UC::AppMsg::UserInfo).size(), 1u);
    EXPECT_EQ(conn.userRecord().userName.size(), 2000u);
    EXPECT_EQ(conn.userRecord().coupon, 77u);

    // A free-trial text that would pass the area: refused alone; the name, the package date and the coupon
    // of the same update still apply, and the message goes out.
    UC::FCSelfMercenaryAttr big;
    for (int bit : {0, 13, 25, 30})
        big.setBit(bit);
    big.values.userName = "测试用户";
    big.values.coupon = 88;
    big.values.packageStartDate = "2026-12-01 10:00:00";
    // This text alone is as long as the whole message body may be, so with the other fields beside
    // it it cannot fit.
    big.values.freeTrialData = std::string(UC::kMaxUserInfoBody, 't');
    UC::WireWriter wb;
    big.Write(wb);
    feedPacket(392, wb.bytes());
    const auto infos = sink.withId(UC::AppMsg::UserInfo);
    // The sink was not cleared, so the count covers the first update as well, and back() is the
    // message of the second.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_LE(infos.back().body.size(), UC::kMaxUserInfoBody);
    EXPECT_EQ(conn.userRecord().userName, "测试用户");
    EXPECT_EQ(conn.userRecord().coupon, 88u);
    EXPECT_EQ(conn.userRecord().packageStartDate, "2026-12-01 10:00:00");
    EXPECT_TRUE(conn.userRecord().freeTrialData.empty()) << "the record keeps the text it had";
}

// ---- user record --------------------------------------------------------------------------------

TEST(FrontendData, FreshRecordBodyIs347BytesWithItsStartValues)
{
    const UC::FrontendData d;
    const auto body = d.serialize();
    ASSERT_EQ(body.size(), 347u);
    // The reader takes the fields in order: the empty name is just its NUL, so the icon id is read
    // from bytes 1 to 4.
    UC::WireReader r(body.data(), body.size());
    std::string name;
    int32_t iconId = 0;
    ASSERT_TRUE(r.readString(name, 10));
    ASSERT_TRUE(r.read(iconId));
    EXPECT_EQ(iconId, -1);
    // level (field 16) sits after 37 bytes of fields 1..15 with empty texts; hardWareConfigTypeId
    // is field 8, packageHourEnd field 11, equipPageIndex field 29.
    EXPECT_EQ(body[22], 1);                                  // hardWareConfigTypeId
    // Two bytes, low one first.
    EXPECT_EQ(body[28] | body[29] << 8, 23);                  // packageHourEnd
    EXPECT_EQ(body[39], 1);                                  // level
    // The cast gives the sign back: the bytes FF FF combine to the int 65535, which is -1 only as
    // a 16-bit value.
    EXPECT_EQ(static_cast<int16_t>(body[80] | body[81] << 8), -1); // equipPageIndex
}

TEST_F(ConnectionTest, CouponBitChangesCouponAlone)
{
    // Mask 00 20 00 00 00: bit 13 (coupon) and a uint32.
    feedPacket(392, concat({{5, 0x00, 0x20, 0x00, 0x00, 0x00}, u32(8888)}));
    const auto infos = sink.withId(UC::AppMsg::UserInfo);
    ASSERT_EQ(infos.size(), 1u);
    // Starts from a fresh record with the coupon alone changed, so comparing the whole body also
    // proves that no other field moved.
    UC::FrontendData expected;
    expected.coupon = 8888;
    EXPECT_EQ(infos[0].body, expected.serialize());
    EXPECT_TRUE(hooks.logged("'s coupon is: 8888"));
}

TEST_F(ConnectionTest, UserRecordUpdateCarriesEveryBitsMember)
{
    // All 32 bits are set, so each value has to be read in its place: one field skipped or read
    // with the wrong width would shift all that follow.
    UC::FCSelfMercenaryAttr attr;
    for (int bit = 0; bit < 32; ++bit)
        attr.setBit(bit);
    // A reference into attr: the same values are written to the packet and later serialized as the
    // expected message.
    UC::FrontendData &v = attr.values;
    v.userName = "玩家一";
    v.iconId = 7;
    v.curTitleID = 3;
    v.totalWinTimes = 11;
    v.totalFailTimes = 12;
    v.totalFleeTimes = 13;
    v.totalKillHeroCount = 14;
    v.totalKillUnitCount = 15;
    v.totalAssistKillCount = 16;
    v.level = 17;
    v.exp = 18;
    v.integral = 19;
    v.coin = 20;
    v.coupon = 21;
    v.totalRMB = 22;
    // This value is held by the update, not by the user record. It has to be read to keep the
    // stream in step, but it does not appear in the expected body.
    attr.bit15Value = 99;
    v.chestTimes = 23;
    v.skillPatch = 24;
    v.equipPageIndex = 2;
    v.firstCard = {1, 2, 3, 4};
    v.secondCard = {5, 6, 7, 8};
    v.packageMonths = 3;
    v.packageMinuteperMonth = 6000;
    v.packageMinute = 1234;
    v.hardWareConfigTypeId = 4;
    v.packageStartDate = "2026-12-01";
    v.packageHourStart = 8;
    v.packageHourEnd = 22;
    v.packageInUsing = 1;
    v.vipLevel = 2;
    v.freeTrialData = "trial";
    v.freeTriaFlag = 1;
    UC::WireWriter w;
    attr.Write(w);
    // The size that is announced must agree with what Write() produced.
    EXPECT_EQ(w.size(), attr.GetPacketSize());
    feedPacket(392, w.bytes());

    const auto infos = sink.withId(UC::AppMsg::UserInfo);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].body, v.serialize());
    EXPECT_EQ(conn.userRecord().firstCard, v.firstCard);
    EXPECT_EQ(conn.userRecord().freeTrialData, "trial");
}

// ---- queue, service, settings -------------------------------------------------------------------

TEST_F(ConnectionTest, QueueEstimates)
{
    // Builds the expected text from the position and the wait in seconds.
    const auto queueText = [](int pos, int wait) {
        char buf[255];
        std::snprintf(buf, sizeof buf, "服务器已满，您目前位于队列第%d位，预计需要等待%d秒。", pos, wait);
        return std::string(buf);
    };
    // Set well away from 0, and left still for the first three packets, so that only the repeats
    // change the estimate.
    hooks.now = 100.0;
    feedPacket(1061, u32(10));
    feedPacket(1061, u32(10));
    feedPacket(1061, u32(10));
    hooks.now = 120.0;
    feedPacket(1061, u32(8));
    // The first position gives 300, and each repeat of it takes off 3. The 8 arrives 20 seconds
    // later and gives 160, which equals 20 times 8.
    std::vector<std::string> expected = {queueText(10, 300), queueText(10, 297), queueText(10, 294), queueText(8, 160)};
    EXPECT_EQ(sink.texts(UC::AppMsg::LineUpMessage), expected);

    // Leaving the queue sends an empty text and starts the estimate afresh.
    conn.SendExitWaitQueue();
    EXPECT_EQ(sink.withId(UC::AppMsg::LineUpMessage).back().body, std::vector<uint8_t>{0});
    // Position 4 starts at 300 again; had the earlier estimate survived the leave, it would have
    // been worked out from the old time and position.
    feedPacket(1061, u32(4));
    EXPECT_EQ(sink.texts(UC::AppMsg::LineUpMessage).back(), queueText(4, 300));
}

TEST_F(ConnectionTest, QueueEstimateShowsFiveZerosThenStartsAgain)
{
    feedPacket(1061, u32(3)); // 300
    // 99 repeats at 3 seconds each take the estimate from 300 down to 3, so the next packet is the
    // first to show 0.
    for (int i = 0; i < 99; ++i)
        feedPacket(1061, u32(3)); // 297 .. 3
    // Drops the hundred texts so far; only the turn around zero is of interest.
    sink.messages.clear();
    for (int i = 0; i < 7; ++i)
        feedPacket(1061, u32(3));
    std::vector<std::string> shown;
    // Cuts out the number between the two words. The 6 is the length in bytes of the first word,
    // two characters of three UTF-8 bytes each.
    for (const auto &t : sink.texts(UC::AppMsg::LineUpMessage))
        shown.push_back(t.substr(t.find("等待") + 6, t.find("秒") - t.find("等待") - 6));
    EXPECT_EQ(shown, (std::vector<std::string>{"0", "0", "0", "0", "0", "300", "297"}));
}

TEST_F(ConnectionTest, ServiceResultSetsTheEndpoint)
{
    conn.RequestGameSvc(); // the service asked for
    feedPacket(1057, concat({text("10.1.2.3"), u32(7000), u32(0xBEEF)}));
    EXPECT_EQ(hooks.svcHost, "10.1.2.3");
    EXPECT_EQ(hooks.svcBasePort, 7000);
    EXPECT_EQ(hooks.validKey, 0xBEEF);
    // The ports count up from the base, so index 4 is 7000 + 4.
    EXPECT_EQ(hooks.servicePorts[4], 7004);
    EXPECT_EQ(hooks.connectSvc, 1);
    EXPECT_TRUE(conn.serviceReady.load());
    // exchange() returns the flag and clears it in one step, so a ready service can be taken only
    // once.
    EXPECT_TRUE(conn.serviceReady.exchange(false));
    EXPECT_FALSE(conn.serviceReady.load());
    EXPECT_EQ(conn.serviceHost(), "10.1.2.3");
    EXPECT_TRUE(hooks.logged("get game svc info: 10.1.2.3 7000"));
}

// A result that comes after the service stop belongs to the session the stop ended; one asked for again counts.
TEST_F(ConnectionTest, AServiceResultAfterTheStopIsDroppedUntilAServiceIsAskedForAgain)
{
    const auto result = concat({text("10.1.2.3"), u32(7000), u32(0xBEEF)});
    conn.RequestGameSvc();
    // The stop comes after the request and cancels it, which is why the result fed next starts
    // nothing.
    conn.performServiceStop();
    feedPacket(1057, result);
    EXPECT_EQ(hooks.connectSvc, 0);
    EXPECT_FALSE(conn.serviceReady.load());
    EXPECT_TRUE(hooks.logged("service result dropped"));
    // Each of these three packets counts as asking for a service. The stop at the top of each
    // round cancels the request before it, so every round has to earn its own connect, three in
    // all.
    for (uint16_t request : {uint16_t(722), uint16_t(732), uint16_t(769)}) {
        conn.performServiceStop();
        conn.SendPlatformPacket(request, nullptr, 0);
        feedPacket(1057, result);
    }
    EXPECT_EQ(hooks.connectSvc, 3);
}

// Leaving the queue gives the request up: a result that crossed the leave starts nothing (the user is back on
// the home panel, where no session window would show it); a new request counts again.
TEST_F(ConnectionTest, AServiceResultAfterTheLeaveOfTheQueueIsDropped)
{
    const auto result = concat({text("10.1.2.3"), u32(7000), u32(0xBEEF)});
    // The same three requests as for the stop, each given up before its result arrives. A single
    // one that survived the leave would raise the connect count above 0.
    for (uint16_t request : {uint16_t(722), uint16_t(732), uint16_t(769)}) {
        conn.SendPlatformPacket(request, nullptr, 0);
        conn.SendExitWaitQueue();
        feedPacket(1057, result);
    }
    EXPECT_EQ(hooks.connectSvc, 0);
    EXPECT_FALSE(conn.serviceReady.load());
    EXPECT_TRUE(hooks.logged("service result dropped"));
    // Shows that the leave did not block the connection for good.
    conn.SendPlatformPacket(722, nullptr, 0);
    feedPacket(1057, result);
    EXPECT_EQ(hooks.connectSvc, 1);
}

// The platform refuses the confirmed machine (770 with its error byte): a service result that follows belongs
// to no entry. A 770 without the error is the platform's go-ahead; both reach the application unchanged.
TEST_F(ConnectionTest, AServiceResultAfterTheRefusalOfTheConfirmationIsDropped)
{
    const auto result = concat({text("10.1.2.3"), u32(7000), u32(0xBEEF)});
    // State 1 is the refusal and must lead to no connect; state 0 lets the following result
    // connect once.
    const struct
    {
        uint8_t state;
        int connects;
    } cases[] = {{1, 0}, {0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE("770 state " + std::to_string(c.state));
        // Both cases share one connection and its fakes, so the counter and the messages of the
        // first are cleared before the second.
        hooks.connectSvc = 0;
        sink.messages.clear();
        // The request has to come first, so that in the refused case it is the 770 that cancels
        // it, and in the other case there is a request for the result to answer.
        conn.SendPlatformPacket(769, nullptr, 0);
        const auto answer = concat({{c.state}, text("没有为您保留的云电脑，请重新排队")});
        feedPacket(770, answer);
        feedPacket(1057, result);
        EXPECT_EQ(hooks.connectSvc, c.connects);
        ASSERT_FALSE(sink.withId(RecvPlatformPacket).empty());
        EXPECT_EQ(sink.withId(RecvPlatformPacket).front().body, relayBody(770, answer));
    }
}

TEST_F(ConnectionTest, ServiceResultWithABadAddressIsDropped)
{
    // Four unusable hosts (empty, with a line feed, with DEL, 256 characters long), then three
    // unusable ports. 65532 fails although it is a port number itself: the port at index 4 would
    // be 65536, one past the last. 0xFFFFFFFF is -1 when read as signed.
    const std::vector<std::vector<uint8_t>> bodies = {
        concat({text(""), u32(7000), u32(1)}),
        concat({text("evil\nhost"), u32(7000), u32(1)}),
        concat({text("bad\x7fhost"), u32(7000), u32(1)}),
        concat({text(std::string(256, 'h')), u32(7000), u32(1)}),
        concat({text("10.0.0.1"), u32(0), u32(1)}),
        concat({text("10.0.0.1"), u32(65532), u32(1)}),
        concat({text("10.0.0.1"), u32(0xFFFFFFFF), u32(1)}),
    };
    for (const auto &b : bodies)
        feedPacket(1057, b);
    EXPECT_EQ(hooks.connectSvc, 0);
    EXPECT_TRUE(hooks.svcHost.empty());
    EXPECT_FALSE(conn.serviceReady.load());
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(ConnectionTest, ServiceDisconnectResetsTheRelayAndTellsTheReason)
{
    // Raises the flag first, so that its clearing by the 1059 packet can be seen.
    conn.performManualBreak();
    EXPECT_TRUE(conn.manualBreak.load());
    feedPacket(1059, {3});
    EXPECT_FALSE(conn.manualBreak.load());
    // The relay is turned away from the service to a null address.
    EXPECT_EQ(hooks.tunTargets, std::vector<std::string>{"0.0.0.0:6703"});
    const auto m = sink.withId(UC::AppMsg::DisconnectMessage);
    ASSERT_EQ(m.size(), 1u);
    // The reason byte is passed on as it came.
    EXPECT_EQ(m[0].body, std::vector<uint8_t>{3});
}

TEST_F(ConnectionTest, StoredSettings)
{
    // n is the number of bytes that should follow: three 32-bit values take 12, and anything above
    // that is the tail. With n at 0 no values are written. extra is given separately, so a body
    // can hold less than n promises.
    auto settings = [](uint16_t n, std::vector<uint8_t> extra) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        if (n != 0)
            b = concat({b, u32(1), u32(3), u32(2)});
        return concat({b, extra});
    };
    // 12 bytes of values and 4 of tail make 16.
    const auto withTail = settings(16, {9, 8, 7, 6});
    feedPacket(384, withTail);
    EXPECT_EQ(conn.keptSettingsTail(), (std::vector<uint8_t>{9, 8, 7, 6}));
    // Settings without a tail are applied but leave the kept tail as it was.
    feedPacket(384, settings(12, {}));
    EXPECT_EQ(conn.keptSettingsTail(), (std::vector<uint8_t>{9, 8, 7, 6}));
    feedPacket(384, settings(0, {}));
    feedPacket(384, settings(20, {1, 2})); // tail cut off: relayed, not applied
    // Only the bodies with n of 16 and 12 were applied; the empty one and the cut-off one, with 2
    // of its 8 tail bytes, left no entry.
    EXPECT_EQ(hooks.settings, (std::vector<std::vector<int32_t>>{{1, 3, 2}, {1, 3, 2}}));
    // Every 384 is relayed whole, also the ones that are not applied.
    EXPECT_EQ(sink.withId(RecvPlatformPacket).size(), 4u);
    EXPECT_EQ(sink.withId(RecvPlatformPacket)[0].body, relayBody(384, withTail));
}

TEST_F(ConnectionTest, InitialDataReachesTheApplicationUnchanged)
{
    // Set by hand, since no link is opened here. Once the data has arrived the kind goes back to
    // LinkNone, as checked at the end.
    conn.linkKind.store(UC::Connection::LinkInitialData);
    feedPacket(1091, {5, 4, 3, 2, 1, 0});
    const auto m = sink.withId(UC::AppMsg::InitHwConfigInfo);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body, (std::vector<uint8_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(conn.linkKind.load(), UC::Connection::LinkNone);
}

TEST_F(ConnectionTest, ManualBreakThenServiceRequestReconnects)
{
    conn.performManualBreak();
    // After a manual break the request connects again at once, without a new 1057 result, and
    // takes the flag down.
    conn.RequestGameSvc();
    EXPECT_EQ(hooks.connectSvc, 1);
    EXPECT_FALSE(conn.manualBreak.load());
    // The stop reaches no frontend (there is no link): the service is let go, but not reported stopped.
    conn.performServiceStop();
    EXPECT_EQ(sink.texts(ErrorMessage), (std::vector<std::string>{"svc_manual_break"}));
    EXPECT_EQ(hooks.disconnectSvc, 2);
    EXPECT_TRUE(hooks.logged("service stop not sent: no frontend link"));
}

// ---- engine-to-application bodies ---------------------------------------------------------------

TEST_F(ConnectionTest, MessageBodies)
{
    // The two measurements travel as text with six decimals: 12.5 becomes "12.500000".
    conn.sendTestNetQualityResult(7, 12.5f, 3.25f);
    // A null image of size 0 is allowed and sends only the four numbers, hence the 16 bytes
    // checked at the end.
    conn.SendCursorImage(nullptr, 0, 32, 32, 1, 2);
    conn.SendCursorPos(-5, 1080);
    conn.SendCursorShowing(1);
    conn.sendGameSvcConnectSuccess(1);
    conn.SendNeedUpdateClientMessageToUI(37);
    const uint8_t data[] = {1, 2, 3};
    conn.SendDataFromSVCToUI(data, 3);
    conn.SendLineUpMessageToUI("");

    UC::WireWriter m29;
    m29.put<int32_t>(7).putString("12.500000").putString("3.250000");
    UC::WireWriter m13;
    m13.put<int32_t>(32).put<int32_t>(32).put<int32_t>(1).put<int32_t>(2);
    UC::WireWriter m14;
    m14.put<int32_t>(-5).put<int32_t>(1080);
    // In the order of the calls above. The numbers are the message ids, and integers go out as
    // four bytes, low one first; the cursor's visibility is a single byte.
    const std::vector<AppMessage> expected = {
        {29, m29.bytes()}, {13, m13.bytes()}, {14, m14.bytes()}, {12, {1}}, {27, {1, 0, 0, 0}},
        {19, {37, 0, 0, 0}}, {37, {1, 2, 3}}, {6, {0}}};
    ASSERT_EQ(sink.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sink.messages[i].id, expected[i].id);
        EXPECT_EQ(sink.messages[i].body, expected[i].body) << "message " << expected[i].id;
    }
    EXPECT_EQ(sink.messages[1].body.size(), 16u);
}

TEST_F(ConnectionTest, OversizedCursorAndQueueTextsAreBounded)
{
    // One byte over the limit: nothing is sent, not even a shortened image. With 65528 bytes the
    // message goes out, 16 bytes of numbers in front making 65544.
    std::vector<uint8_t> cursor(65529, 0);
    conn.SendCursorImage(cursor.data(), 65529, 1, 1, 0, 0);
    EXPECT_TRUE(sink.messages.empty());
    conn.SendCursorImage(cursor.data(), 65528, 1, 1, 0, 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].body.size(), 65544u);

    // 254 ASCII bytes then a 3-byte character: cut before the character, never inside it.
    conn.SendLineUpMessageToUI(std::string(254, 'a') + "队");
    // 254 characters and the closing NUL. With the last character whole the body would have been
    // 258 bytes.
    EXPECT_EQ(sink.messages.back().body.size(), 255u);
    EXPECT_EQ(sink.messages.back().text(), std::string(254, 'a'));
}

// 255 characters is the longest host that passes. Control characters are refused wherever they
// stand, and DEL (0x7f) counts as one.
TEST(ConnectionHosts, AcceptableHosts)
{
    EXPECT_TRUE(UC::Connection::isAcceptableHost("127.0.0.1"));
    EXPECT_TRUE(UC::Connection::isAcceptableHost("fe.example.com"));
    EXPECT_TRUE(UC::Connection::isAcceptableHost(std::string(255, 'a')));
    EXPECT_FALSE(UC::Connection::isAcceptableHost(""));
    EXPECT_FALSE(UC::Connection::isAcceptableHost(std::string(256, 'a')));
    EXPECT_FALSE(UC::Connection::isAcceptableHost("a\tb"));
    EXPECT_FALSE(UC::Connection::isAcceptableHost("a\x7f"));
}

} // namespace
