// Per-account state: sign-in days, draws, the points shop and its records, the feedback limit,
// the quiz reward; one account's actions leave another's data alone.

#include "httpclient.h"

#include <QDateTime>
#include <QImage>
#include <QSet>

using namespace wstest;
using peers::WebServicePeer;

namespace {

// Each test has its own peer, so days, draws, points and limits start fresh and the tests may run
// in any order.
class WebServiceState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBase(peer.baseUrl());
    }

    // The call's own parameters go first and the account's follow. Passing other credentials as
    // the last argument makes the same call for another account.
    QJsonObject call(const QString &name, const Params &own = {}, const Params &who = credentials())
    {
        return client.api(name, own + who).object();
    }
    // Gives an empty object when the result is a number or an array; for those the tests read the
    // field from the reply directly.
    static QJsonObject result(const QJsonObject &reply) { return reply[QStringLiteral("result")].toObject(); }
    static Params drawId() { return {{QStringLiteral("drawid"), QStringLiteral("7")}}; }

    WebServicePeer peer;
    HttpClient client;
};

TEST_F(WebServiceState, SignInAdvancesTheDaysOnceADay)
{
    const QJsonObject before = result(call(QStringLiteral("signInNDays")));
    EXPECT_EQ(before[QStringLiteral("isText")].toString(), QStringLiteral("0"));
    // One character per day of the seven, all unset for an account that has not signed in.
    EXPECT_EQ(before[QStringLiteral("signInFlags")].toString(), QStringLiteral("0000000"));
    EXPECT_TRUE(before[QStringLiteral("lastSignTime")].toString().isEmpty());
    // One flag per reward day.
    EXPECT_EQ(client.api(QStringLiteral("signInToReward"), Params{{QStringLiteral("activityId"), QStringLiteral("12")}} + credentials())
                  .object()[QStringLiteral("result")].toArray().size(),
              7);

    const QJsonObject first = call(QStringLiteral("signIn"));
    EXPECT_EQ(first[QStringLiteral("retcode")].toInt(-1), 0);
    EXPECT_FALSE(first[QStringLiteral("message")].toString().isEmpty());

    const QJsonObject after = result(call(QStringLiteral("signInNDays")));
    EXPECT_EQ(after[QStringLiteral("isText")].toString(), QStringLiteral("1"));
    // The first sign-in sets the leftmost flag and leaves the other six alone.
    EXPECT_EQ(after[QStringLiteral("signInFlags")].toString(), QStringLiteral("1000000"));
    const QString last = after[QStringLiteral("lastSignTime")].toString();
    // 19 is the length of a time written as "yyyy-MM-dd HH:mm:ss", the format parsed on the next
    // line.
    ASSERT_EQ(last.size(), 19);
    EXPECT_EQ(QDateTime::fromString(last, QStringLiteral("yyyy-MM-dd HH:mm:ss")).date(), QDate::currentDate());

    const QJsonObject second = call(QStringLiteral("signIn"));
    // The default is 0 here and not -1, because a refusal is expected: a missing return code then
    // reads as success and fails the check.
    EXPECT_NE(second[QStringLiteral("retcode")].toInt(0), 0);
    EXPECT_FALSE(second[QStringLiteral("message")].toString().isEmpty());
    // The refused second attempt must not undo the first.
    EXPECT_EQ(result(call(QStringLiteral("signInNDays")))[QStringLiteral("isText")].toString(), QStringLiteral("1"));

    // Setting the account's password again keeps its days.
    peer.addAccount(QStringLiteral("tester"), QStringLiteral("new-Passw0rd"));
    // The shared credentials hold the old password, so the renewed ones are spelled out.
    const Params renewed = {{QStringLiteral("uname"), QStringLiteral("tester")}, {QStringLiteral("type"), QStringLiteral("0")},
                            {QStringLiteral("uword"), QStringLiteral("new-Passw0rd")}};
    EXPECT_EQ(result(call(QStringLiteral("signInNDays"), {}, renewed))[QStringLiteral("isText")].toString(), QStringLiteral("1"));
    EXPECT_NE(call(QStringLiteral("signInNDays"))[QStringLiteral("retcode")].toInt(0), 0); // the old password no longer

    // Another account has its own days.
    peer.addAccount(QStringLiteral("second"), QStringLiteral("pw-2"));
    const Params other = {{QStringLiteral("uname"), QStringLiteral("second")}, {QStringLiteral("type"), QStringLiteral("0")},
                          {QStringLiteral("uword"), QStringLiteral("pw-2")}};
    // The first account has already signed in today, yet this one starts with an open day and can
    // sign in itself.
    EXPECT_EQ(result(call(QStringLiteral("signInNDays"), {}, other))[QStringLiteral("isText")].toString(), QStringLiteral("0"));
    EXPECT_EQ(call(QStringLiteral("signIn"), {}, other)[QStringLiteral("retcode")].toInt(-1), 0);
}

TEST_F(WebServiceState, DrawsCountDownAndWinsReachTheRecord)
{
    // The result is a bare number. Anything missing reads as -1, and the check for more than zero
    // also makes sure that the loop below runs at least once.
    const int start = call(QStringLiteral("draw_num"))[QStringLiteral("result")].toInt(-1);
    ASSERT_GT(start, 0);
    // The prizes shown on the wheel, fetched without credentials. Each draw must land on one of
    // these ids.
    QSet<qint64> prizeIds;
    for (const auto &reward : result(client.api(QStringLiteral("turntable"), drawId()).object())[QStringLiteral("reward")].toArray())
        prizeIds.insert(reward[QStringLiteral("rewardId")].toInteger());

    QList<qint64> won;
    for (int i = 0; i < start; ++i) {
        const QJsonObject reply = call(QStringLiteral("draw_u"), drawId());
        ASSERT_EQ(reply[QStringLiteral("retcode")].toInt(-1), 0);
        const qint64 id = reply[QStringLiteral("result")].toInteger();
        EXPECT_TRUE(prizeIds.contains(id)) << id;
        won << id;
        // The count is asked again after each draw and must fall by exactly one: from 3 it would
        // go to 2, 1 and 0.
        EXPECT_EQ(call(QStringLiteral("draw_num"))[QStringLiteral("result")].toInt(-1), start - i - 1);
    }
    // One draw more than the account had. It is refused with a message, and the count stays at 0
    // instead of going below.
    const QJsonObject exhausted = call(QStringLiteral("draw_u"), drawId());
    EXPECT_NE(exhausted[QStringLiteral("retcode")].toInt(0), 0);
    EXPECT_FALSE(exhausted[QStringLiteral("message")].toString().isEmpty());
    EXPECT_EQ(call(QStringLiteral("draw_num"))[QStringLiteral("result")].toInt(-1), 0);

    // Every win except "谢谢参与" is in the record, newest first.
    const QJsonArray details = result(call(QStringLiteral("draw_u_select"),
                                           {{QStringLiteral("start"), QStringLiteral("0")}, {QStringLiteral("end"), QStringLiteral("2000")}}))
                                   [QStringLiteral("details")].toArray();
    // An empty list would let the loop below pass without checking anything. It also means that
    // the account's draws must include at least one real prize.
    ASSERT_FALSE(details.isEmpty());
    for (const auto &d : details) {
        for (const char *key : {"luckDate", "luckRewardName", "luckRewardText", "luckRewardNum", "luckRewardSend"})
            EXPECT_TRUE(d.toObject().contains(QLatin1String(key))) << key;
        EXPECT_NE(d[QStringLiteral("luckRewardName")].toString(), QStringLiteral("谢谢参与"));
    }

    // The prize picture is a base64 PNG.
    const QJsonObject pic = call(QStringLiteral("draw_u_pic"), {{QStringLiteral("rewardgroupid"), QStringLiteral("11")},
                                                                {QStringLiteral("rewardid"), QStringLiteral("2001")}});
    // The picture travels as base64 text inside the JSON, so it is turned back into bytes first,
    // and then has to decode as a PNG.
    const QImage image = QImage::fromData(QByteArray::fromBase64(result(pic)[QStringLiteral("rewardPic")].toString().toLatin1()), "PNG");
    EXPECT_FALSE(image.isNull());
    // A prize id in the wrong group is no prize.
    EXPECT_NE(call(QStringLiteral("draw_u_pic"), {{QStringLiteral("rewardgroupid"), QStringLiteral("12")},
                                                  {QStringLiteral("rewardid"), QStringLiteral("2001")}})[QStringLiteral("retcode")].toInt(0),
              0);
}

TEST_F(WebServiceState, ExchangeDeductsPointsAndIsRecorded)
{
    // Asks the service anew each time, so the points and records read through it are those at that
    // moment and not a saved copy.
    auto records = [this] {
        return result(call(QStringLiteral("integralDetails"),
                           {{QStringLiteral("startNum"), QStringLiteral("0")}, {QStringLiteral("endNum"), QStringLiteral("1000")}}));
    };
    // The points arrive as a string. Reading the JSON value as a number directly would give 0,
    // hence the two conversions.
    const int pointsBefore = records()[QStringLiteral("integral")].toString().toInt();
    // A new account already has records, so the test compares against this count and does not
    // expect an empty list.
    const int recordsBefore = records()[QStringLiteral("Record")].toArray().size();
    EXPECT_TRUE(call(QStringLiteral("changeQuery"))[QStringLiteral("result")].toArray().isEmpty());

    // Goods 101 costs 1000 points and ships nothing; 103 ships and needs an address.
    const QJsonObject ok = call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("101")},
                                                             {QStringLiteral("mac"), QString()},
                                                             {QStringLiteral("token"), QString()}});
    EXPECT_TRUE(ok[QStringLiteral("message")].toString().contains(QStringLiteral("兑换成功")));
    // The price is taken off exactly once.
    EXPECT_EQ(records()[QStringLiteral("integral")].toString().toInt(), pointsBefore - 1000);
    const QJsonArray afterRecords = records()[QStringLiteral("Record")].toArray();
    // The entries are read by index next, so a wrong count has to stop the test here.
    ASSERT_EQ(afterRecords.size(), recordsBefore + 1);
    // The newest record comes first, and a deduction is written as a signed string.
    EXPECT_EQ(afterRecords[0][QStringLiteral("integral")].toString(), QStringLiteral("-1000"));
    EXPECT_TRUE(afterRecords[0][QStringLiteral("title")].toString().contains(QStringLiteral("10元充值卡")));

    // The goods that need shipping are asked for without an address first. Success or refusal is
    // told by the message, and the same goods go through once phone, name and address are given.
    const QJsonObject noAddress = call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("103")},
                                                                    {QStringLiteral("mac"), QString()},
                                                                    {QStringLiteral("token"), QString()}});
    EXPECT_FALSE(noAddress[QStringLiteral("message")].toString().contains(QStringLiteral("兑换成功")));
    const QJsonObject shipped = call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("103")},
                                                                  {QStringLiteral("phone"), QStringLiteral("13800138000")},
                                                                  {QStringLiteral("name"), QStringLiteral("张三")},
                                                                  {QStringLiteral("add"), QStringLiteral("湖南省长沙市岳麓区麓山南路1号")},
                                                                  {QStringLiteral("mac"), QString()},
                                                                  {QStringLiteral("token"), QString()}});
    EXPECT_TRUE(shipped[QStringLiteral("message")].toString().contains(QStringLiteral("兑换成功")));

    const QJsonArray changes = call(QStringLiteral("changeQuery"))[QStringLiteral("result")].toArray();
    // Two exchanges succeeded. A third entry would mean that the attempt without an address had
    // been recorded.
    ASSERT_EQ(changes.size(), 2);
    // Newest first again: the shipped goods 103 stand before goods 101, and they carry the name
    // and address sent with the request.
    EXPECT_EQ(changes[0][QStringLiteral("title")].toString(), QStringLiteral("定制鼠标垫"));
    EXPECT_EQ(changes[0][QStringLiteral("consigneeName")].toString(), QStringLiteral("张三"));
    EXPECT_EQ(changes[0][QStringLiteral("consigneeAdd")].toString(), QStringLiteral("湖南省长沙市岳麓区麓山南路1号"));
    EXPECT_EQ(changes[1][QStringLiteral("title")].toString(), QStringLiteral("10元充值卡"));

    // Not enough points: refused, nothing deducted, nothing recorded.
    const int pointsNow = records()[QStringLiteral("integral")].toString().toInt();
    // The address is complete this time, so the price is the only thing left to refuse.
    const QJsonObject tooDear = call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("104")},
                                                                  {QStringLiteral("phone"), QStringLiteral("13800138000")},
                                                                  {QStringLiteral("name"), QStringLiteral("张三")},
                                                                  {QStringLiteral("add"), QStringLiteral("长沙")},
                                                                  {QStringLiteral("mac"), QString()},
                                                                  {QStringLiteral("token"), QString()}});
    EXPECT_FALSE(tooDear[QStringLiteral("message")].toString().contains(QStringLiteral("兑换成功")));
    EXPECT_FALSE(tooDear[QStringLiteral("message")].toString().isEmpty());
    // A refusal must leave both sides untouched: the points here and the list of exchanges below.
    EXPECT_EQ(records()[QStringLiteral("integral")].toString().toInt(), pointsNow);
    EXPECT_EQ(call(QStringLiteral("changeQuery"))[QStringLiteral("result")].toArray().size(), 2);
}

TEST_F(WebServiceState, IntegralDetailsPagesByStartAndEnd)
{
    // Each exchange adds one record, which gives the list enough entries to cut a page out of its
    // middle.
    for (int i = 0; i < 3; ++i)
        call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("102")}, {QStringLiteral("mac"), QString()},
                                          {QStringLiteral("token"), QString()}});
    // Takes the two bounds as numbers and sends them as text, like the service's other parameters.
    auto page = [this](int start, int end) {
        return result(call(QStringLiteral("integralDetails"), {{QStringLiteral("startNum"), QString::number(start)},
                                                               {QStringLiteral("endNum"), QString::number(end)}}))[QStringLiteral("Record")]
            .toArray();
    };
    // A range far wider than the list returns the whole of it, which serves as the reference for
    // the smaller page.
    const QJsonArray all = page(0, 1000);
    ASSERT_EQ(all.size(), 5); // two at account creation, three exchanges
    // The start is included and the end is not: 1 to 3 gives the second and third records, two in
    // all.
    EXPECT_EQ(page(1, 3), (QJsonArray{all[1], all[2]}));
    // A page beyond the last record is empty and not an error.
    EXPECT_TRUE(page(1000, 2000).isEmpty());
}

TEST_F(WebServiceState, FeedbackIsLimitedPerDay)
{
    // The same feedback is sent each time, so a repeated text counts towards the limit like a new
    // one.
    const Params feedback = {{QStringLiteral("lid"), QStringLiteral("-1204")}, {QStringLiteral("fBack"), QStringLiteral("55S76Z2i5Y2h")},
                             {QStringLiteral("score"), QStringLiteral("2")}};
    // Three submissions are accepted, and the loop's index in the failure text tells which of them
    // was not.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject reply = call(QStringLiteral("uFeed"), feedback);
        EXPECT_EQ(reply[QStringLiteral("message")].toString(), QStringLiteral("提交成功")) << i;
    }
    // The fourth is refused with an error code, and its message has to name the limit of three.
    const QJsonObject refused = call(QStringLiteral("uFeed"), feedback);
    EXPECT_NE(refused[QStringLiteral("retcode")].toInt(0), 0);
    EXPECT_TRUE(refused[QStringLiteral("message")].toString().contains(QStringLiteral("三次")));

    // The limit is per account.
    peer.addAccount(QStringLiteral("second"), QStringLiteral("pw-2"));
    const Params other = {{QStringLiteral("uname"), QStringLiteral("second")}, {QStringLiteral("type"), QStringLiteral("0")},
                          {QStringLiteral("uword"), QStringLiteral("pw-2")}};
    // The first account has used up its three, but the same text from another account is still
    // accepted.
    EXPECT_EQ(call(QStringLiteral("uFeed"), feedback, other)[QStringLiteral("message")].toString(), QStringLiteral("提交成功"));
}

TEST_F(WebServiceState, QuizRewardOnceADay)
{
    const Params uid = {{QStringLiteral("uid"), QStringLiteral("10086")}};
    // Sent as a POST, so the user id and the credentials travel in the form body and not in the
    // address.
    const QJsonObject first = client.api(QStringLiteral("cloud_reward"), uid + credentials(), QStringLiteral("POST")).object();
    EXPECT_EQ(first[QStringLiteral("retcode")].toInt(-1), 0);
    EXPECT_EQ(first[QStringLiteral("message")].toString(), QStringLiteral("领取成功"));
    // An identical request on the same day must be refused, with a message that says so.
    const QJsonObject second = client.api(QStringLiteral("cloud_reward"), uid + credentials(), QStringLiteral("POST")).object();
    EXPECT_NE(second[QStringLiteral("retcode")].toInt(0), 0);
    EXPECT_FALSE(second[QStringLiteral("message")].toString().isEmpty());
}

} // namespace
