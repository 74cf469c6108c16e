// The activity-coin and sign-in web tools: the exact requests, the reply rules and the transport failures.
#include <QJsonDocument>

#include <optional>

#include "ActivitiesTestSupport.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinTool.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"

using acttest::LiveService;
using Params = QList<QPair<QString, QString>>;

namespace {

// Wraps a JSON literal in the envelope type that the conversions take, so their rules can be
// checked without any request being sent.
ReplyEnvelope reply(const char *json)
{
    return ReplyEnvelope::parse(QByteArray(json));
}

// The order of the pairs is part of the expectation: QList compares element by element, so the
// same three pairs in another order would fail the tests that use this list.
Params credentials()
{
    return {{QStringLiteral("uname"), QStringLiteral("tester")},
            {QStringLiteral("type"), QStringLiteral("0")},
            {QStringLiteral("uword"), QStringLiteral("secret-Passw0rd")}};
}

} // namespace

// Each call sends exactly its own parameters followed by the credentials, as a GET, and delivers the record
// with "已无更多记录".
TEST_F(LiveService, EachEndpointSendsItsExactQuery)
{
    // One row per endpoint. The completions differ in their arguments, so each row carries an
    // adapter that reduces its own completion to one bool and the text, and a single loop can
    // check them all.
    struct Case
    {
        const char *endpoint;
        Params own;
        // The callback is handed over by value and captured by copy in the adapters, because the
        // completion may run after this call has returned.
        std::function<void(std::function<void(bool, QString)>)> call;
    };
    const QList<Case> cases{
        {"activityC", {{"typeId", "1"}}, [](auto done) {
             QVActivityCoinStatusModel::getIActivityCoinStatus(nullptr, [done](const auto &r, const QString &t) {
                 // A present record alone would not show that its fields were filled; comparing
                 // one field proves that the reply was really read.
                 done(r.has_value() && r->activeCname == QStringLiteral("福币"), t);
             });
         }},
        {"activityCoin", {{"device", "PC"}}, [](auto done) {
             QVActivityCoinTool::getActivityCoin(nullptr, [done](const auto &m, const auto &b, const QString &t) {
                 // This completion hands over two results from one reply. Both must be present and
                 // the button list must also hold something, since an empty list would still count
                 // as present.
                 done(m.has_value() && b.has_value() && !b->isEmpty(), t);
             });
         }},
        {"activityIcon", {{"device", "PC"}}, [](auto done) {
             QVActivityCoinTool::getActivityCoinIcon(nullptr, [done](const auto &a, const QString &t) {
                 // Only the end of the address is compared, so the host and path in front of the
                 // file name do not matter here.
                 done(a.has_value() && a->endsWith(QStringLiteral("coin_icon.png")), t);
             });
         }},
        {"signA", {{"typeId", "1"}}, [](auto done) {
             QVSignActivityTool::getSignStatusCompletion(nullptr, [done](const auto &r, const QString &t) {
                 done(r.has_value() && r->id == QStringLiteral("12"), t);
             });
         }},
        {"signPic", {{"device", "PC"}}, [](auto done) {
             QVSignActivityTool::getSignPicDataCompletion(nullptr, [done](const auto &r, const QString &t) {
                 done(r.has_value() && !r->cpm.isEmpty(), t);
             });
         }},
        {"signInNDays", {}, [](auto done) {
             QVSignActivityTool::getSignInNDaysCompletion(nullptr, [done](const auto &r, const QString &t) {
                 // Compared as text, because as a number seven zeros would equal a single 0 and a
                 // lost digit would go unnoticed.
                 done(r.has_value() && r->signInFlags == QStringLiteral("0000000"), t);
             });
         }},
        {"signInToReward", {{"activityId", "12"}}, [](auto done) {
             QVSignActivityTool::getSignToRewardWithActivityId(QStringLiteral("12"), nullptr,
                                                               [done](const auto &r, const QString &t) {
                                                                   done(r.has_value() && r->size() == 7, t);
                                                               });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endpoint);
        // Cleared before the call, so the count further down covers only what this row sent.
        peer.clearRequestLog();
        // Stays empty until the completion runs, which keeps "no answer yet" apart from an answer
        // that carries false.
        std::optional<std::pair<bool, QString>> result;
        c.call([&](bool ok, QString text) { result = {ok, text}; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        EXPECT_TRUE(result->first);
        EXPECT_EQ(result->second, QStringLiteral("已无更多记录"));
        const auto sent = requestsTo(QString::fromLatin1(c.endpoint));
        // An assertion that stops the test, because first() below must not be called on an empty
        // list.
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.first().method, QStringLiteral("GET"));
        // For activityCoin this becomes device=PC, uname, type, uword: four pairs. For
        // signInNDays, which has no parameters of its own, only the three credential pairs remain.
        Params expected;
        for (const auto &p : c.own)
            expected.append({p.first, p.second});
        expected += credentials();
        EXPECT_EQ(sent.first().params, expected);
    }
}

// Signs in twice against the same service. The second outcome depends on the first having
// succeeded, so the two calls cannot be swapped or run together.
TEST_F(LiveService, SignInIsSentWithCredentialsOnlyAndHandsOnTheReplyAsItIs)
{
    // This completion gives no record but three plain texts, which are kept together so that one
    // optional can tell whether the callback has run.
    struct Outcome
    {
        QString retcode, message, failure;
    };
    std::optional<Outcome> first;
    QVSignActivityTool::getSignInCompletion(nullptr, [&](const QString &r, const QString &m, const QString &f) {
        first = Outcome{r, m, f};
    });
    ASSERT_TRUE(waitFor([&] { return first.has_value(); }));
    EXPECT_EQ(first->retcode, QStringLiteral("0"));
    EXPECT_EQ(first->message, QStringLiteral("签到成功"));
    // Read before the second sign-in, which goes to the same endpoint and would raise the count to
    // two.
    const auto sent = requestsTo(QStringLiteral("signIn"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().params, credentials());

    // The same day again: the service refuses with retcode 1 and its message.
    std::optional<Outcome> second;
    QVSignActivityTool::getSignInCompletion(nullptr, [&](const QString &r, const QString &m, const QString &f) {
        second = Outcome{r, m, f};
    });
    ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
    EXPECT_EQ(second->retcode, QStringLiteral("1"));
    EXPECT_EQ(second->message, QStringLiteral("今日已签到，请明天再来"));
    // A refusal fills all three texts: the service's retcode and message are passed on, and the
    // general failure text stands beside them.
    EXPECT_EQ(second->failure, QStringLiteral("数据异常"));
}

// Without a reply the icon call hands an empty address (not none) with "网络异常"; the others none.
TEST_F(LiveService, TransportFailuresGiveNetworkFailure)
{
    // The fault has to be set before the calls below, so that all three of them meet the broken
    // connection.
    peer.setFault(QStringLiteral("*"), peers::WebServicePeer::Fault::ConnectionReset, -1);
    // The two optionals answer different questions. The outer one tells whether the callback has
    // run, the inner one whether it was given an address, and here the inner one must hold an
    // empty string.
    std::optional<std::pair<std::optional<QString>, QString>> icon;
    QVActivityCoinTool::getActivityCoinIcon(nullptr, [&](const auto &a, const QString &t) { icon = {a, t}; });
    std::optional<std::pair<bool, QString>> status;
    QVActivityCoinStatusModel::getIActivityCoinStatus(nullptr, [&](const auto &r, const QString &t) {
        status = {r.has_value(), t};
    });
    std::optional<QString> signFailure;
    QVSignActivityTool::getSignInCompletion(nullptr, [&](const QString &r, const QString &, const QString &f) {
        // A null retcode means that no reply was read. Any other value is turned into a text such
        // as "retcode 0", so the comparison below fails and shows what came instead.
        signFailure = r.isNull() ? f : QStringLiteral("retcode ") + r;
    });
    // The three calls are started without waiting in between; the order in which they fail does
    // not matter.
    ASSERT_TRUE(waitFor([&] { return icon && status && signFailure; }));
    ASSERT_TRUE(icon->first.has_value());
    EXPECT_TRUE(icon->first->isEmpty());
    EXPECT_EQ(icon->second, QStringLiteral("网络异常"));
    EXPECT_FALSE(status->first);
    EXPECT_EQ(status->second, QStringLiteral("网络异常"));
    EXPECT_EQ(*signFailure, QStringLiteral("网络异常"));
}

// The reply rules, fed straight to the conversions.
TEST(ActivityReplies, ConversionTable)
{
    struct Case
    {
        const char *name;
        const char *json;
        bool hasRecord;
        QString text;
    };
    using Read = std::function<std::pair<bool, QString>(const ReplyEnvelope &)>;
    // The conversions return different record types, so each of these wrappers keeps only whether
    // there was a record, plus the text. That gives them one signature and lets them share a
    // table.
    const Read status = [](const ReplyEnvelope &e) {
        auto [r, t] = QVActivityCoinTool::readStatus(e);
        return std::pair{r.has_value(), t};
    };
    const Read activity = [](const ReplyEnvelope &e) {
        auto [r, t] = QVSignActivityTool::readActivity(e);
        return std::pair{r.has_value(), t};
    };
    const Read pictures = [](const ReplyEnvelope &e) {
        auto [r, t] = QVSignActivityTool::readPictures(e);
        return std::pair{r.has_value(), t};
    };
    const Read icon = [](const ReplyEnvelope &e) {
        auto [r, t] = QVActivityCoinTool::readIcon(e);
        return std::pair{r.has_value(), t};
    };
    // Each row ties a conversion to a reply. A retcode counts as success only as the number 0: the
    // text "0" fails, with the reply's message or, lacking one, "暂无活动". An empty list is still a
    // success without a record, while a result of the wrong JSON kind gives "数据异常".
    const struct
    {
        Read read;
        Case c;
    } table[] = {
        {status, {"two campaigns: the first", R"({"retcode":0,"result":[{"id":"1"},{"id":"2"}]})", true, "已无更多记录"}},
        {status, {"retcode as text fails", R"({"retcode":"0","result":[{"id":"1"}],"message":"坏了"})", false, "坏了"}},
        {status, {"retcode as text, no message", R"({"retcode":"0","result":[{"id":"1"}]})", false, "暂无活动"}},
        {status, {"empty list: no record", R"({"retcode":0,"result":[]})", false, "已无更多记录"}},
        {status, {"result of the wrong kind", R"({"retcode":0,"result":{"id":"1"}})", false, "数据异常"}},
        {status, {"not an object", R"([1,2])", false, "数据异常"}},
        {activity, {"first of several", R"({"retcode":0,"result":[{"id":"12"},{"id":"13"}]})", true, "已无更多记录"}},
        {activity, {"no result, no message", R"({"retcode":0})", false, "暂无活动"}},
        {activity, {"empty list: no record", R"({"retcode":0,"result":[]})", false, "已无更多记录"}},
        {pictures, {"array instead of object", R"({"retcode":0,"result":[{"cpm":"x"}]})", false, "数据异常"}},
        {pictures, {"object", R"({"retcode":0,"result":{"cpm":"x"}})", true, "已无更多记录"}},
        {icon, {"dictionary instead of text", R"({"retcode":0,"result":{"a":1}})", false, "数据异常"}},
        {icon, {"text", R"({"retcode":0,"result":"http://127.0.0.1/img/i.png"})", true, "已无更多记录"}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.c.name);
        // The envelope is a temporary that ends with this statement; the checks below use only the
        // bool and the QString returned by value.
        const auto [has, text] = row.read(reply(row.c.json));
        EXPECT_EQ(has, row.c.hasRecord);
        EXPECT_EQ(text, row.c.text);
    }
}

TEST(ActivityReplies, LayoutWithoutButtonsAndSignInReplies)
{
    const auto layout = QVActivityCoinTool::readLayout(reply(R"({"retcode":0,"result":{"activityX":"10"}})"));
    ASSERT_TRUE(layout.model.has_value());
    EXPECT_EQ(layout.model->activityX, QStringLiteral("10"));
    // The missing button list must come back as no value, not as an empty list, and must not cost
    // the caller the model.
    EXPECT_FALSE(layout.buttons.has_value());

    // The body is passed by address, with a null pointer standing for no reply, so the bytes need
    // a named variable that lives through the call.
    const QByteArray refused(R"({"retcode":1,"message":"今日已签到"})");
    const auto r1 = QVSignActivityTool::readSignIn(&refused, QString());
    EXPECT_EQ(r1.retcode, QStringLiteral("1"));
    EXPECT_EQ(r1.message, QStringLiteral("今日已签到"));
    EXPECT_EQ(r1.failure, QStringLiteral("数据异常"));
    const QByteArray notObject("<html>");
    const auto r2 = QVSignActivityTool::readSignIn(&notObject, QString());
    // The body arrived but is no JSON object, so there is no retcode to pass on and the failure is
    // about the data, not the network.
    EXPECT_TRUE(r2.retcode.isNull());
    EXPECT_EQ(r2.failure, QStringLiteral("数据异常"));
    // With no body, the second argument is what comes back as the failure text.
    const auto r3 = QVSignActivityTool::readSignIn(nullptr, QStringLiteral("网络异常"));
    EXPECT_TRUE(r3.retcode.isNull());
    EXPECT_EQ(r3.failure, QStringLiteral("网络异常"));
}
