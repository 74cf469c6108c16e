// Counts and lengths chosen by a hostile or broken platform: every loop ends with the data, nothing
// reads past it, and nothing is made of bytes that are not there.
#include "PacketTestSupport.h"

#include <random>

namespace {

using namespace EngineNames;

using Hostile = PacketFixture;

TEST_F(Hostile, HugeRoomCountEndsWithTheData)
{
    // One whole room follows a count of 0xFFFFFFFF read as -1: signed, so no room at all.
    dispatch(Bytes(1092).u32(1).u32(1).u8(0).u32(0xFFFFFFFF).u32(7).str("n").str("ip").u16(1).u32(1).u32(1).u8(1).str("").str(""));
    EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData).size(), 0);
    // 0x7FFFFFFF with one room present: exactly that room, no phantom records after it.
    dispatch(Bytes(1092).u32(1).u32(1).u8(0).u32(0x7FFFFFFF).u32(7).str("n").str("ip").u16(1).u32(1).u32(1).u8(1).str("").str(""));
    EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData).size(), 1);
}

TEST_F(Hostile, HugeHwConfigCountEndsWithTheData)
{
    dispatch(Bytes(1098).u32(0xFFFFFFFF).u32(1).str("a").u32(2).u32(3).u8(1).str("b").u32(4).u32(5).u8(9));
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].info.value("data").toList().size(), 1);
}

TEST_F(Hostile, HugeQueueCountEndsWithTheData)
{
    dispatch(Bytes(570).u8(0).u32(0).u32(0xFFFFFFFF).u8(1).u32(2).u8(3).u32(4).u8(5));
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].info.value("lineupNumArray").toList().size(), 2);
}

TEST_F(Hostile, HugePackageCountEndsWithTheData)
{
    dispatch(Bytes(394).u16(0x7FFF).str("A"));
    EXPECT_EQ(user.getCurrentPackageArray(), QVariantList{});
}

TEST_F(Hostile, StringWithoutNulRunsToTheEndOnly)
{
    QByteArray p = Bytes(748).u8(0);
    p.append("tail-without-nul");
    dispatch(p);
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].info.value("msg"), QVariant("tail-without-nul"));
}

TEST_F(Hostile, ShorterThanAHeaderIsDropped)
{
    for (const QByteArray &p : {QByteArray(), QByteArray("\xFE", 1), QByteArray("\xFE\x02\x00", 3)})
        dispatch(p);
    dispatcher->handleRecvPlatformPacket(nullptr, 10);
    dispatcher->handleRecvPlatformPacket("abcd", -1);
    recorder.flush();
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_TRUE(sink.sent.empty());
}

TEST_F(Hostile, OverlongTextsFromThePlatformAreNotSentOn)
{
    // An account name from the login answer and a frontend address from a redirect that would overflow
    // the engine's command buffer are refused; the notifications still tell the login window.
    const QByteArray longText(5000, 'a');
    dispatch(Bytes(1085).u8(0).str(longText));
    for (const SentItem &s : sink.sent)
        EXPECT_NE(s.id, 32u);
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_WechatLoginUseAccount});
    sink.sent.clear();
    dispatch(Bytes(718).u32(1).str(longText).u32(1).u32(1).str(""));
    scheduler.advance(1);
    for (const SentItem &s : sink.sent)
        EXPECT_NE(s.id, 18u);
    sink.sent.clear();
    dispatch(Bytes(1087).str(longText).str("i"));
    EXPECT_TRUE(sink.sent.empty());
}

// Random bodies behind every catalogued id, from a fixed seed: no crash, no over-read (the sanitizer
// and fuzz builds check that part), and the sends stay inside their limits.
TEST_F(Hostile, RandomBodiesBehindEveryId)
{
    const QList<quint16> ids{582, 507, 576, 575, 574, 572, 570, 568, 394, 400, 401, 402, 566, 1092, 1098, 1094, 718,
                             305, 738, 739, 564, 562, 1078, 1087, 1085, 690, 694, 692, 1089, 556, 558, 560, 1488,
                             746, 748, 758, 763, 764, 765, 766, 767, 768, 770};
    std::mt19937 rng(20261212);
    for (int round = 0; round < 40; ++round) {
        for (quint16 id : ids) {
            QByteArray body(int(rng() % 64), '\0');
            for (char &c : body)
                c = char(rng() % 4 == 0 ? 0 : rng() & 0xFF);
            dispatch(Bytes(id).raw(body));
        }
        scheduler.advance(3);
    }
    for (const SentItem &s : sink.sent)
        EXPECT_LE(s.bytes.size(), 65539);
}

} // namespace
