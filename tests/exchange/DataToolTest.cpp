// The exchange's web calls: how replies are read, and the exact parameters each call sends.
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"

using exchangetest::LiveService;
using Tool = QVIntergralExchangeDataTool;

namespace {

// Turns a literal into the value the readers take. Whatever is not an object goes through array(),
// and Qt returns an empty array for a document that failed to parse, so a typo in a literal shows
// up as a malformed reply and not as a parse error.
QJsonValue json(const char *text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

TEST(ExchangeReplies, GoodsAreAListInReplyOrderOrAnEmptyListWithAFailure)
{
    // The first item has its points as the string "300", the second as the number 100, and the
    // string must still be read as 300. The second item also lacks pic and dsc and must be listed
    // all the same.
    const auto [goods, failure] = Tool::readGoods(json(
        R"({"retcode":0,"result":[{"id":7,"title":"B","integral":"300","type":1,"inventory":0,"pic":"p","dsc":"d"},)"
        R"({"id":3,"title":"A","integral":100,"type":2,"inventory":5}]})"));
    // A null failure text is the mark of success. The list alone cannot tell, because it is empty
    // both for a failure and for a shop without goods.
    EXPECT_TRUE(failure.isNull());
    ASSERT_EQ(goods.size(), 2);
    EXPECT_EQ(goods[0].id, 7u);
    EXPECT_EQ(goods[0].integral, 300u);
    EXPECT_TRUE(goods[0].isPhysical());
    EXPECT_TRUE(goods[0].soldOut());
    EXPECT_EQ(goods[1].title, QStringLiteral("A"));
    EXPECT_FALSE(goods[1].isPhysical());

    // Whatever the envelope says, only a list of goods is a list; anything else is an error state.
    for (const char *reply : {R"({"retcode":3,"message":"x"})", R"({"retcode":0,"result":"数据异常"})",
                              R"({"retcode":0,"result":{"id":1}})", R"([1,2])"}) {
        // The text is the same for all four replies: the message "x" that comes with retcode 3 is
        // not passed on.
        const auto [none, why] = Tool::readGoods(json(reply));
        EXPECT_TRUE(none.isEmpty()) << reply;
        EXPECT_EQ(why, QStringLiteral("数据异常")) << reply;
    }
    const auto [empty, ok] = Tool::readGoods(json(R"({"retcode":0,"result":[]})"));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(ok.isNull());
}

TEST(ExchangeReplies, ExchangeSuccessIsTheSuccessTextInTheMessage)
{
    struct Case
    {
        const char *reply;
        bool success;
        const char *shown;
    };
    // The message decides, not the retcode: retcode 5 with 兑换成功 is a success, retcode 0 with 已受理
    // is not. The text may stand inside a longer sentence, as in 恭喜，兑换成功！. Without a message in a
    // top-level object the shown text falls back to 数据异常, which is why the array in the last row
    // fails although its element holds the success text.
    const Case cases[] = {
        {R"({"retcode":0,"message":"兑换成功"})", true, "兑换成功"},
        {R"({"retcode":0,"message":"已受理"})", false, "已受理"},
        {R"({"retcode":0})", false, "数据异常"},
        {R"({"retcode":"0","message":"恭喜，兑换成功！"})", true, "恭喜，兑换成功！"},
        {R"({"retcode":5,"message":"兑换成功"})", true, "兑换成功"},
        {R"({"retcode":1,"message":"积分不足，兑换失败"})", false, "积分不足，兑换失败"},
        {R"({"retcode":"0","message":"稍后再试"})", false, "稍后再试"},
        {R"({"retcode":2})", false, "数据异常"},
        {R"([{"message":"兑换成功"}])", false, "数据异常"},
    };
    for (const Case &c : cases) {
        const Tool::ExchangeOutcome outcome = Tool::readExchange(json(c.reply));
        EXPECT_EQ(outcome.success, c.success) << c.reply;
        // Even a malformed answer counts as a reply. Only the lack of an answer clears this flag,
        // and the dialogs rely on the difference to decide whether to stay open.
        EXPECT_TRUE(outcome.replied) << c.reply;
        EXPECT_EQ(outcome.text, QString::fromUtf8(c.shown)) << c.reply;
    }
}

TEST(ExchangeReplies, RecordListsFollowTheEnvelopeRule)
{
    // The records sit under "Record" inside the result object. The change stays text, so the plus
    // sign of "+20" survives. On success the second value is not a failure but the line for the
    // end of the list.
    const auto [records, text] = Tool::readIntegralRecords(
        json(R"({"retcode":0,"result":{"Record":[{"title":"签到","integral":"+20","changeTime":"t"}],"integral":3}})"));
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1);
    EXPECT_EQ(records->at(0).integral, QStringLiteral("+20"));
    EXPECT_EQ(text, QStringLiteral("已无更多记录"));

    // A result object without "Record" is an empty list and not a failure, so the optional still
    // holds a value.
    const auto [noList, noListText] = Tool::readIntegralRecords(json(R"({"retcode":0,"result":{}})"));
    ASSERT_TRUE(noList.has_value());
    EXPECT_TRUE(noList->isEmpty());

    struct Case
    {
        const char *reply;
        const char *failure;
    };
    // An optional without a value marks a failure, and the text says why. The service's message is
    // used when there is one, as for retcode 5. The string "0" does not pass as a zero retcode
    // here: that reply fails with 暂无活动 although its result is an object.
    const Case failures[] = {{R"({"retcode":0,"result":[1]})", "数据异常"},
                             {R"({"retcode":5,"message":"请先登录"})", "请先登录"},
                             {R"({"retcode":"0","result":{}})", "暂无活动"},
                             {R"([1])", "数据异常"}};
    for (const Case &c : failures) {
        const auto [none, why] = Tool::readIntegralRecords(json(c.reply));
        EXPECT_FALSE(none.has_value()) << c.reply;
        EXPECT_EQ(why, QString::fromUtf8(c.failure)) << c.reply;
    }

    // Here the result is the list itself, not an object around it. The id comes as the string "9"
    // and is read as the number 9.
    const auto [exchanges, ok] = Tool::readExchangeRecords(
        json(R"({"retcode":0,"result":[{"id":"9","fill":1,"type":1,"consigneeName":"张三","courierNumber":"SF1"}]})"));
    ASSERT_TRUE(exchanges.has_value());
    ASSERT_EQ(exchanges->size(), 1);
    EXPECT_EQ(exchanges->at(0).id, 9);
    EXPECT_EQ(exchanges->at(0).fill, 1);
    EXPECT_EQ(exchanges->at(0).courierNumber, QStringLiteral("SF1"));
    const auto [notList, why] = Tool::readExchangeRecords(json(R"({"retcode":0,"result":{"a":1}})"));
    EXPECT_FALSE(notList.has_value());
    EXPECT_EQ(why, QStringLiteral("数据异常"));
}

TEST_F(LiveService, EachCallSendsExactlyItsParameters)
{
    QObject context;
    // The three calls run side by side. Each completion adds one, and the recorded requests are
    // looked at only after all three have reported.
    int done = 0;
    Tool::getPrizeWithSuccess(&context, [&](const auto &, const QString &) { ++done; });
    Tool::getIntegralRecordBegin(1000, 2000, &context, [&](const auto &, const QString &) { ++done; });
    Tool::getIntegralExchangeRecordCompletion(&context, [&](const auto &, const QString &) { ++done; });
    ASSERT_TRUE(spinUntil([&] { return done == 3; }, 20000));

    using Params = QList<QPair<QString, QString>>;
    ASSERT_EQ(requestsTo(QStringLiteral("prize")).size(), 1);
    // Comparing lists checks order and number as well as values, so an extra parameter fails the
    // test. This call carries no credentials, while the two record calls below end with them.
    EXPECT_EQ(requestsTo(QStringLiteral("prize")).first().params,
              (Params{{QStringLiteral("presentor"), QStringLiteral("269358")},
                      {QStringLiteral("vest"), QStringLiteral("3")},
                      {QStringLiteral("type"), QStringLiteral("1")}}));
    EXPECT_EQ(requestsTo(QStringLiteral("prize")).first().method, QStringLiteral("GET"));
    ASSERT_EQ(requestsTo(QStringLiteral("integralDetails")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("integralDetails")).first().params,
              Params({{QStringLiteral("startNum"), QStringLiteral("1000")},
                      {QStringLiteral("endNum"), QStringLiteral("2000")}}) +
                  credentialParams());
    ASSERT_EQ(requestsTo(QStringLiteral("changeQuery")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("changeQuery")).first().params, credentialParams());
}

TEST_F(LiveService, ANetworkFailureReachesEveryCompletion)
{
    peer.setFault(QStringLiteral("*"), peers::WebServicePeer::Fault::ConnectionReset);
    QObject context;
    QString goodsFailure, recordFailure, exchangeText;
    // Each flag starts as the opposite of what is expected, so a completion that leaves it unset
    // fails the test.
    bool goodsEmpty = false, recordNone = false, replied = true;
    int done = 0;
    Tool::getPrizeWithSuccess(&context, [&](const auto &goods, const QString &failure) {
        goodsEmpty = goods.isEmpty();
        goodsFailure = failure;
        ++done;
    });
    Tool::getIntegralRecordBegin(0, 1000, &context, [&](const auto &records, const QString &failure) {
        recordNone = !records.has_value();
        recordFailure = failure;
        ++done;
    });
    Tool::exchange({{QStringLiteral("prizeId"), QStringLiteral("101")}}, &context, [&](const auto &outcome) {
        replied = outcome.replied;
        exchangeText = outcome.text;
        ++done;
    });
    ASSERT_TRUE(spinUntil([&] { return done == 3; }, 20000));
    EXPECT_TRUE(goodsEmpty);
    EXPECT_EQ(goodsFailure, QStringLiteral("网络异常"));
    EXPECT_TRUE(recordNone);
    EXPECT_EQ(recordFailure, QStringLiteral("网络异常"));
    // This is the one outcome here with replied false. Its text 网络异常 also differs from the 数据异常 of
    // an unreadable answer.
    EXPECT_FALSE(replied);
    EXPECT_EQ(exchangeText, QStringLiteral("网络异常"));
}

TEST_F(LiveService, DeliveryDataIsKeptPerAccount)
{
    Tool::saveDeliveryAddress({QStringLiteral("13800000000"), QStringLiteral("张三"), QStringLiteral("北京市")});
    EXPECT_EQ(Tool::deliveryAddress().contact, QStringLiteral("张三"));

    // The stored data follows the current user name, so changing the name is enough to switch
    // records. An account that has saved nothing gets empty fields, not those of the account
    // before it.
    user.uname = QStringLiteral("other");
    const QVDeliveryAddress other = Tool::deliveryAddress();
    EXPECT_TRUE(other.phone.isEmpty());
    EXPECT_TRUE(other.contact.isEmpty());
    EXPECT_TRUE(other.address.isEmpty());
    // Saving for the second account must leave the first one's data alone, which the read after
    // switching back proves.
    Tool::saveDeliveryAddress({QStringLiteral("1"), QStringLiteral("李四"), QStringLiteral("上海市")});

    user.uname = QStringLiteral("tester");
    const QVDeliveryAddress mine = Tool::deliveryAddress();
    EXPECT_EQ(mine.phone, QStringLiteral("13800000000"));
    EXPECT_EQ(mine.contact, QStringLiteral("张三"));
    EXPECT_EQ(mine.address, QStringLiteral("北京市"));
}

} // namespace
