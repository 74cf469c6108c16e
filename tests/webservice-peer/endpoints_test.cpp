// Every endpoint the client calls, with the parameters it sends: the request log shows exactly
// those parameters in order, and the reply has the envelope and the result shape the client reads.

#include "httpclient.h"

#include <QRegularExpression>

using namespace wstest;
using peers::WebServicePeer;

namespace {

// Sends requests to a web-service peer and checks both ends of the exchange: what the peer logged
// and what came back. A table of endpoint rows drives the broad check, where Shape picks how the
// result value is examined; the tests after it look into nested results, the home page, version
// codes, refusals, logins and form decoding. GoogleTest builds a new fixture for each test, so
// accounts or a latest version set on the peer in one test do not reach the next. Within a test
// the peer keeps its state and its log, so the order of requests matters, and the log is cleared
// before a request whose entries are counted.
enum class Shape { Object, Array, Text, Integer, MessageOnly, Rest };

// One request and the reply it has to get. The keys are a lower bound: they are looked up one by
// one, so a reply with additional keys still passes.
struct EndpointRow
{
    const char *name;
    const char *method;
    Params own;       // the call's own parameters
    bool credentials; // followed by uname, type, uword
    Shape shape;
    // Read only for the Object and Array shapes; rows of the other shapes leave it empty.
    QStringList keys; // of the result object, or of the first array element
};

// Decodes as Latin-1, which is enough for the ASCII key names in the table; text outside Latin-1
// has to go through p() instead.
QStringList keys(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *k : list)
        out << QString::fromLatin1(k);
    return out;
}

// Keeps the pairs in the order written, because the log comparison depends on order. Decodes as
// UTF-8 so that the Chinese account names and passwords used further down survive.
Params p(std::initializer_list<std::pair<const char *, const char *>> list)
{
    Params out;
    for (const auto &[k, v] : list)
        out.append({QString::fromUtf8(k), QString::fromUtf8(v)});
    return out;
}

const std::vector<EndpointRow> &rows()
{
    // Built on the first call and shared afterwards. The rows run from top to bottom against one
    // peer, and some depend on earlier ones: a new peer has an empty changeQuery list, and the
    // exchange row above it puts in the record whose keys are then checked. Keep exchange before
    // changeQuery. activity_list_two has credentials off because its login fields are part of its
    // own parameters.
    static const std::vector<EndpointRow> table = {
        {"renew_version", "GET", p({{"package", "3"}, {"version", "1"}, {"channel", "qv-linux"}}), false, Shape::Object, keys({"downloadLink"})},
        {"userAgreement", "GET", p({{"type", "6"}}), false, Shape::Text, {}},
        {"userAgreement", "GET", p({{"type", "1"}}), false, Shape::Text, {}},
        {"platePc", "GET", p({{"type", "1"}}), false, Shape::Array, keys({"id", "plate", "typeId"})},
        {"cardChoice", "GET", {}, false, Shape::Array, keys({"fid", "url", "butPic", "choice", "butContent", "butText", "sort"})},
        {"dueToRemind", "GET", {}, false, Shape::Object, keys({"content", "choice"})},
        {"app_advertising", "GET", p({{"channel", "qv-linux"}, {"package", "4"}}), false, Shape::Array,
         keys({"id", "pic", "url", "type", "standby", "standby1", "switchKey", "key"})},
        {"draw_content", "GET", p({{"typeId", "1"}}), false, Shape::Object, keys({"drawId", "drawName", "drawContent", "ico", "fid"})},
        {"turntable", "GET", p({{"drawid", "7"}}), false, Shape::Object, keys({"reward"})},
        {"prize", "GET", p({{"presentor", "269358"}, {"vest", "3"}, {"type", "1"}}), false, Shape::Array,
         keys({"dsc", "pic", "title", "picName", "id", "integral", "type", "inventory"})},
        {"activity_list_two", "GET",
         p({{"uname", "tester"}, {"pwd", "secret-Passw0rd"}, {"stanum", "0"}, {"endnum", "1000"}, {"type", "0"}, {"unionid", ""}}),
         false, Shape::Object, keys({"activities"})},
        {"region", "GET", p({{"typeId", "1"}, {"ip", "203.0.113.7"}}), true, Shape::Object, keys({"province", "city", "district"})},
        {"ip", "GET", p({{"typeId", "1"}, {"ip", "203.0.113.7"}}), true, Shape::Object, keys({"operator"})},
        {"activityIcon", "GET", p({{"device", "PC"}}), true, Shape::Text, {}},
        {"cloud_qa", "POST", p({{"typeId", "1"}}), true, Shape::Object, keys({"content"})},
        {"cloud_reward", "POST", p({{"uid", "10086"}}), true, Shape::MessageOnly, {}},
        {"currency", "GET", {}, true, Shape::Object, keys({"sourceM", "introduceM"})},
        {"signA", "GET", p({{"typeId", "1"}}), true, Shape::Array,
         keys({"switchType", "id", "title", "toShowTime", "showEndTime", "startTime", "endTime", "ico", "fid"})},
        {"signPic", "GET", p({{"device", "PC"}}), true, Shape::Object, keys({"aRule", "awardPic", "butPic", "butPic2", "cpm", "rulePic", "title"})},
        {"signInNDays", "GET", {}, true, Shape::Object, keys({"isText", "lastSignTime", "signInFlags"})},
        {"signInToReward", "GET", p({{"activityId", "12"}}), true, Shape::Array, keys({"id", "orderId", "type", "count", "pic", "getRewardPic"})},
        {"signIn", "GET", {}, true, Shape::MessageOnly, {}},
        {"activityC", "GET", p({{"typeId", "1"}}), true, Shape::Array,
         keys({"id", "switchType", "title", "startTime", "endTime", "activeCname", "ico", "fid", "cmpUse"})},
        {"activityCoin", "GET", p({{"device", "PC"}}), true, Shape::Object,
         keys({"activityX", "activityY", "activityCoinX", "activityCoinY", "activityCoinPic", "activityCentent", "activeBackground", "btn"})},
        {"draw_num", "GET", {}, true, Shape::Integer, {}},
        {"draw_u", "GET", p({{"drawid", "7"}}), true, Shape::Integer, {}},
        {"draw_u_select", "GET", p({{"start", "0"}, {"end", "2000"}}), true, Shape::Object, keys({"details"})},
        {"draw_u_pic", "GET", p({{"rewardgroupid", "11"}, {"rewardid", "2001"}}), true, Shape::Object, keys({"rewardPic"})},
        {"exchange", "GET", p({{"prizeId", "101"}, {"mac", ""}, {"token", ""}}), true, Shape::MessageOnly, {}},
        {"integralDetails", "GET", p({{"startNum", "0"}, {"endNum", "1000"}}), true, Shape::Object, keys({"Record"})},
        {"changeQuery", "GET", {}, true, Shape::Array,
         keys({"id", "fill", "type", "consigneeAdd", "consigneeName", "consigneePhone", "creteTime", "message", "title", "courier", "courierNumber"})},
        {"linkR", "GET", p({{"lid", "-1204"}}), true, Shape::Object,
         keys({"id", "hwConfigId", "switchId", "createDate", "payCount", "couponFee", "exitDate", "exitReason", "machineID", "linkID"})},
        {"uFeed", "GET",
         p({{"lid", "-1204"}, {"fBack", "55S76Z2i5pyJ54K55Y2h"}, {"mhNum", "HN-CS-0217"}, {"ealtype", "1"}, {"fbtype", "2"}, {"delay", "35"}, {"score", "4"}}),
         true, Shape::MessageOnly, {}},
        {"cloud_sw", "POST", {}, true, Shape::Array, keys({"title1", "title2", "volume", "type", "sw", "partIn", "typeId"})},
    };
    return table;
}

class WebServiceEndpoints : public ::testing::Test
{
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so no test goes on with a peer
    // that did not start or a client without a base URL.
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBase(peer.baseUrl());
    }

    // Declared before the client so that it outlives it: members are destroyed in reverse order.
    WebServicePeer peer;
    HttpClient client;
};

// A failed EXPECT lets the loop go on to the next endpoint, but a failed ASSERT leaves the whole
// test, so the rows after it are not tried.
TEST_F(WebServiceEndpoints, EachEndpointLogsItsParametersInOrderAndAnswersTheShapeTheClientReads)
{
    for (const EndpointRow &row : rows()) {
        const QString name = QString::fromLatin1(row.name);
        // Puts the endpoint's name into failure messages. The two userAgreement rows share a name,
        // so only their type parameter tells them apart.
        SCOPED_TRACE(row.name);
        // Credentials go after the call's own parameters; region, for instance, is sent as typeId,
        // ip, uname, type, uword, and the log has to show the same sequence.
        const Params sent = row.credentials ? row.own + credentials() : row.own;
        // Without this the log would still hold the previous row's request and the size check
        // below would fail from the second row on.
        peer.clearRequestLog();
        const HttpResult reply = client.api(name, sent, QString::fromLatin1(row.method));

        const auto log = peer.requestLog();
        // Has to stop the test on failure, since log[0] is read next. It also catches a request
        // that reached the peer twice.
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0].method, QString::fromLatin1(row.method));
        // The log holds the full path and the bare name side by side: for "ip" they are
        // "/ucenter/app_api/ip.php" and "ip".
        EXPECT_EQ(log[0].path, QStringLiteral("/ucenter/app_api/%1.php").arg(name));
        EXPECT_EQ(log[0].endpoint, name);
        EXPECT_EQ(log[0].params, sent);

        ASSERT_EQ(reply.status, 200);
        ASSERT_TRUE(reply.isJsonObject()) << reply.body.constData();
        const QJsonObject object = reply.object();
        // Checked apart from the value because toInt() returns 0 for anything that is not a
        // number, so a retcode sent as the text "0" would pass the next line by itself.
        ASSERT_TRUE(object.value(QStringLiteral("retcode")).isDouble()) << reply.body.constData();
        EXPECT_EQ(object.value(QStringLiteral("retcode")).toInt(), 0) << reply.body.constData();
        // Undefined when the key is absent, which fails the type check of each shape that reads
        // it. MessageOnly does not look at it.
        const QJsonValue result = object.value(QStringLiteral("result"));
        switch (row.shape) {
        case Shape::MessageOnly:
            EXPECT_FALSE(object.value(QStringLiteral("message")).toString().isEmpty());
            break;
        case Shape::Text:
            ASSERT_TRUE(result.isString());
            EXPECT_FALSE(result.toString().isEmpty());
            break;
        case Shape::Integer:
            ASSERT_TRUE(result.isDouble());
            // toInteger() returns 0 for a number with a fraction, so 2.5 fails here just as 0 or a
            // negative count does.
            EXPECT_GT(result.toInteger(), 0);
            break;
        case Shape::Object:
        // Both shapes end in the same key check. For an array the first element stands for the
        // rest; if that element is not an object, toObject() gives an empty one and each key is
        // reported as absent.
        case Shape::Array: {
            QJsonObject first;
            if (row.shape == Shape::Array) {
                ASSERT_TRUE(result.isArray());
                // first() must not be called on an empty array, so this has to end the test rather
                // than carry on.
                ASSERT_FALSE(result.toArray().isEmpty());
                first = result.toArray().first().toObject();
            } else {
                ASSERT_TRUE(result.isObject());
                first = result.toObject();
            }
            for (const QString &key : row.keys)
                EXPECT_TRUE(first.contains(key)) << key.toStdString();
            break;
        }
        case Shape::Rest:
            break;
        }
    }
}

// Goes one level below the table test, which sees only the top keys of a result, and looks at the
// entries inside the nested lists.
TEST_F(WebServiceEndpoints, NestedResultsHoldWhatTheirPagesRead)
{
    const QJsonObject turntable = client.api(QStringLiteral("turntable"), p({{"drawid", "7"}})).object();
    // A subscript on an absent key gives an undefined value and toArray() then gives an empty
    // array, so a break anywhere along this path shows up as a wrong size on the next line.
    const QJsonArray rewards = turntable[QStringLiteral("result")][QStringLiteral("reward")].toArray();
    ASSERT_EQ(rewards.size(), 8); // one per cell of the wheel
    for (const auto &reward : rewards)
        for (const char *key : {"rewardId", "rewardGroupId", "rewardName", "rewardType", "rewardNum", "rewardProbability", "rewardPicVersion"})
            EXPECT_TRUE(reward.toObject().contains(QLatin1String(key))) << key;

    const QJsonObject tiers = client.api(QStringLiteral("activity_list_two"),
                                         p({{"uname", "tester"}, {"pwd", "secret-Passw0rd"}, {"stanum", "0"}, {"endnum", "1000"}, {"type", "0"}, {"unionid", ""}}))
                                  .object();
    int withDraw = 0;
    for (const auto &activity : tiers[QStringLiteral("result")][QStringLiteral("activities")].toArray()) {
        // An activity without a draw object comes out as an empty object here and is skipped
        // below.
        const QJsonObject draw = activity.toObject().value(QStringLiteral("draw")).toObject();
        if (draw.isEmpty())
            continue;
        ++withDraw;
        for (const char *key : {"money", "send", "draw"})
            EXPECT_TRUE(draw.contains(QLatin1String(key))) << key;
    }
    // Keeps the loop from passing without having checked anything, as it would if no activity had
    // a draw object.
    EXPECT_GE(withDraw, 2);

    const QJsonObject currency = client.api(QStringLiteral("currency"), credentials()).object()[QStringLiteral("result")].toObject();
    const QJsonArray source = currency[QStringLiteral("sourceM")].toArray();
    ASSERT_EQ(source.size(), 7);
    // The fids are text and count from 1 in list order: index 0 holds "1" and index 6 holds "7". A
    // fid sent as a number would read as an empty string and fail.
    for (int i = 0; i < source.size(); ++i)
        EXPECT_EQ(source[i][QStringLiteral("fid")].toString(), QString::number(i + 1));
    EXPECT_TRUE(currency[QStringLiteral("introduceM")].toArray().first().toObject().contains(QStringLiteral("ico")));

    const QJsonObject qa = client.api(QStringLiteral("cloud_qa"), p({{"typeId", "1"}}) + credentials(), QStringLiteral("POST")).object();
    for (const auto &item : qa[QStringLiteral("result")][QStringLiteral("content")].toArray())
        for (const char *key : {"ask", "c_answer", "w_answer1", "w_answer2", "type"})
            EXPECT_TRUE(item.toObject().contains(QLatin1String(key))) << key;

    const QJsonObject coin = client.api(QStringLiteral("activityCoin"), p({{"device", "PC"}}) + credentials()).object();
    for (const auto &button : coin[QStringLiteral("result")][QStringLiteral("btn")].toArray())
        for (const char *key : {"fid", "choice", "butPic", "butX", "butY"})
            EXPECT_TRUE(button.toObject().contains(QLatin1String(key))) << key;

    // The app advert is shown only when the first picture is a png.
    const QJsonObject advert = client.api(QStringLiteral("app_advertising"), p({{"channel", "qv-linux"}, {"package", "4"}})).object();
    EXPECT_TRUE(advert[QStringLiteral("result")][0][QStringLiteral("pic")].toString().contains(QLatin1String("png")));

    // Session-record dates are "yyyy-MM-dd HH:mm:ss".
    const QJsonObject link = client.api(QStringLiteral("linkR"), p({{"lid", "77"}}) + credentials()).object()[QStringLiteral("result")].toObject();
    // The anchors rule out text before or after the date. Only the layout is checked, not whether
    // month or hour is in range.
    static const QRegularExpression dateTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    EXPECT_TRUE(dateTime.match(link[QStringLiteral("createDate")].toString()).hasMatch());
    EXPECT_TRUE(dateTime.match(link[QStringLiteral("exitDate")].toString()).hasMatch());
    // The lid sent above comes back as linkID, as text. Using 77 rather than the table's -1204
    // shows that the reply follows the request.
    EXPECT_EQ(link[QStringLiteral("linkID")].toString(), QStringLiteral("77"));
}

TEST_F(WebServiceEndpoints, HomeContentAndVersionCheck)
{
    // The empty version is still a parameter and has to appear in the log in its place.
    const Params query = p({{"version", ""}, {"presentor", "269358"}, {"vest", "3"}, {"type", "1"}});
    peer.clearRequestLog();
    // This page lies outside app_api, so the full path is given to run() instead of a name to
    // api().
    const HttpResult home = client.run(QStringLiteral("GET"), QStringLiteral("/ucenter/pcVersion/index.php"), query);
    ASSERT_EQ(peer.requestLog().size(), 1);
    // Here the folder is part of the logged endpoint name, unlike the app_api calls, which are
    // logged by bare name.
    EXPECT_EQ(peer.requestLog()[0].endpoint, QStringLiteral("pcVersion/index"));
    EXPECT_EQ(peer.requestLog()[0].params, query);
    // The home page puts its payload under "rest", not under "result" as the app_api endpoints do.
    const QJsonObject content = home.object()[QStringLiteral("rest")][QStringLiteral("content")].toObject();
    ASSERT_FALSE(content[QStringLiteral("banner")].toArray().isEmpty());
    for (const char *list : {"video", "news"})
        for (const auto &item : content[QLatin1String(list)].toArray())
            for (const char *key : {"pic", "describe", "url", "picName"})
                EXPECT_TRUE(item.toObject().contains(QLatin1String(key))) << list << key;
    const QString bannerPic = content[QStringLiteral("banner")][0][QStringLiteral("pic")].toString();
    // Picture addresses are absolute and begin with this peer's own base URL, so a client that
    // follows them stays on the same peer.
    EXPECT_TRUE(bannerPic.startsWith(peer.baseUrl().toString() + QStringLiteral("/img/")));

    // retcode 3: this version is current; 0: a newer one exists. Read as numbers.
    peer.setLatestVersion(QStringLiteral("2.4.0"));
    struct Row
    {
        const char *version;
        int retcode;
    };
    // Versions compare part by part as numbers. Against 2.4.0, 2.10.1 counts as newer because 10 >
    // 4 and gets 3; compared as text it would sort before 2.4.0 and get 0. 1.0 has only two parts,
    // but 1 < 2 already settles it.
    for (const Row &row : {Row{"2.3.9", 0}, Row{"2.4.0", 3}, Row{"2.10.1", 3}, Row{"1.0", 0}}) {
        SCOPED_TRACE(row.version);
        const QJsonObject reply = client.api(QStringLiteral("renew_update"),
                                             p({{"version", row.version}, {"package", "3"}, {"channel", "qv-linux"}}))
                                      .object();
        ASSERT_TRUE(reply[QStringLiteral("retcode")].isDouble());
        EXPECT_EQ(reply[QStringLiteral("retcode")].toInt(), row.retcode);
    }
}

// A refusal has three marks, all checked: a retcode other than 0, a message that is not empty, and
// no result key.
TEST_F(WebServiceEndpoints, WrongOrMissingParametersAreRefusedWithAMessage)
{
    struct Row
    {
        const char *name;
        Params params;
    };
    // The rows for endpoints that take credentials carry good ones, so the refusal has to come
    // from the other parameters.
    const std::vector<Row> table = {
        {"signA", p({{"typeId", "2"}}) + credentials()},
        {"activityIcon", p({{"device", "MAC"}}) + credentials()},
        {"prize", p({{"presentor", "1"}, {"vest", "3"}, {"type", "1"}})},
        {"platePc", {}},
        {"renew_update", p({{"version", ""}, {"package", "3"}, {"channel", "x"}})},
        {"turntable", p({{"drawid", "8"}})},
        {"exchange", p({{"prizeId", "999"}, {"mac", ""}, {"token", ""}}) + credentials()},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        const QJsonObject reply = client.api(QString::fromLatin1(row.name), row.params).object();
        // The default of 0 makes an absent or textual retcode fail as well, instead of passing for
        // a refusal.
        EXPECT_NE(reply[QStringLiteral("retcode")].toInt(0), 0);
        EXPECT_FALSE(reply[QStringLiteral("message")].toString().isEmpty());
        EXPECT_FALSE(reply.contains(QStringLiteral("result")));
    }
}

// Credentials: uname + type "0" + uword, or uname + type "1"/"2" + unionid.
TEST_F(WebServiceEndpoints, CredentialsAreCheckedAgainstTheAccounts)
{
    // A second account with a name and password outside ASCII, so the rows using it also test that
    // UTF-8 text survives the request. Its union id serves the rows of type "1" and "2".
    peer.addAccount(QStringLiteral("玩家一号"), QStringLiteral("另一个密码"), QStringLiteral("oQQ-union-77"));
    struct Row
    {
        const char *what;
        Params credentials;
        bool accepted;
    };
    // The wrong password differs from the right one only in the case of one letter, so the
    // comparison has to be case-sensitive. The type decides which secret counts: a union id sent
    // as uword with type "0" is refused, and so is a password sent as unionid with type "1".
    const std::vector<Row> table = {
        {"default account", credentials(), true},
        {"wrong password", p({{"uname", "tester"}, {"type", "0"}, {"uword", "secret-passw0rd"}}), false},
        {"no password", p({{"uname", "tester"}, {"type", "0"}}), false},
        {"unknown account", p({{"uname", "nobody"}, {"type", "0"}, {"uword", "secret-Passw0rd"}}), false},
        {"no account", {}, false},
        {"added account", p({{"uname", "玩家一号"}, {"type", "0"}, {"uword", "另一个密码"}}), true},
        {"password of another account", p({{"uname", "玩家一号"}, {"type", "0"}, {"uword", "secret-Passw0rd"}}), false},
        {"QQ union id", p({{"uname", "玩家一号"}, {"type", "2"}, {"unionid", "oQQ-union-77"}}), true},
        {"WeChat type, wrong union id", p({{"uname", "玩家一号"}, {"type", "1"}, {"unionid", "oQQ-union-78"}}), false},
        {"union id sent as password", p({{"uname", "玩家一号"}, {"type", "0"}, {"uword", "oQQ-union-77"}}), false},
        {"password sent as union id", p({{"uname", "tester"}, {"type", "1"}, {"unionid", "secret-Passw0rd"}}), false},
        {"unknown type", p({{"uname", "tester"}, {"type", "5"}, {"uword", "secret-Passw0rd"}}), false},
    };
    // Adding a name that exists changes its password and keeps its union id and data.
    peer.addAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"));
    // Runs after both addAccount calls, so the default account row also shows that tester can
    // still log in after being added again.
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        // These three take no parameters of their own, so the credentials are the whole request
        // and a refusal can have no other cause. Twelve rows make 36 requests.
        for (const char *endpoint : {"signInNDays", "draw_num", "changeQuery"}) {
            const QJsonObject reply = client.api(QString::fromLatin1(endpoint), row.credentials).object();
            if (row.accepted) {
                // The default of -1 makes an absent or textual retcode fail; the refusal branch
                // uses 0 for the same reason, since there 0 is the failing value.
                EXPECT_EQ(reply[QStringLiteral("retcode")].toInt(-1), 0) << endpoint;
                EXPECT_TRUE(reply.contains(QStringLiteral("result"))) << endpoint;
            } else {
                EXPECT_NE(reply[QStringLiteral("retcode")].toInt(0), 0) << endpoint;
                EXPECT_FALSE(reply[QStringLiteral("message")].toString().isEmpty()) << endpoint;
                // A refused login must not hand out any account data next to the error message.
                EXPECT_FALSE(reply.contains(QStringLiteral("result"))) << endpoint;
            }
        }
    }
}

// activity_list_two has its own credential form: pwd, and type "1" + unionid for third-party logins.
TEST_F(WebServiceEndpoints, PaidTierListChecksItsOwnCredentialForm)
{
    struct Row
    {
        const char *what;
        Params params;
        bool accepted;
    };
    // With type "0" the pwd decides and unionid stays empty; with type "1" it is the other way
    // round. The last row sends the right password under the name the other endpoints use, which
    // does not count here.
    const std::vector<Row> table = {
        {"password", p({{"uname", "tester"}, {"pwd", "secret-Passw0rd"}, {"stanum", "0"}, {"endnum", "1000"}, {"type", "0"}, {"unionid", ""}}), true},
        {"union id", p({{"uname", "tester"}, {"pwd", ""}, {"stanum", "0"}, {"endnum", "1000"}, {"type", "1"}, {"unionid", "oTester-unionid-0001"}}), true},
        {"wrong password", p({{"uname", "tester"}, {"pwd", "x"}, {"stanum", "0"}, {"endnum", "1000"}, {"type", "0"}, {"unionid", ""}}), false},
        {"uword instead of pwd", p({{"uname", "tester"}, {"uword", "secret-Passw0rd"}, {"type", "0"}}), false},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        const QJsonObject reply = client.api(QStringLiteral("activity_list_two"), row.params).object();
        // One comparison covers both outcomes: only a numeric 0 counts as accepted, and an absent
        // retcode reads as -1, a refusal.
        EXPECT_EQ(reply[QStringLiteral("retcode")].toInt(-1) == 0, row.accepted);
    }
}

// Builds the request by hand instead of through the fixture's client, so that the exact bytes of
// the body are known and a POST can carry a query string too.
TEST_F(WebServiceEndpoints, FormAndQueryDecodingFollowsTheWeb)
{
    // In form encoding '+' is a space and %2B a plus sign; UTF-8 text and repeats keep their order.
    peer.clearRequestLog();
    // "a+b%2Bc" has to decode to "a b+c": the plus turns into a space before or apart from the
    // escape, never after it, or both would end up as spaces. The last two names have no value,
    // one with '=' and one without.
    const QByteArray body = "fBack=a+b%2Bc&name=%E5%BC%A0%E4%B8%89&x=1&x=2&empty=&bare";
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(peer.baseUrl().toString() + QStringLiteral("/ucenter/app_api/cloud_sw.php?q=1+1")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply *reply = nam.post(request, body);
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&done] { done = true; });
    QElapsedTimer t;
    t.start();
    // The peer answers on this same thread, so a blocking wait would keep it from ever replying.
    // Events are run in slices of up to 5 ms, and after 20 seconds the wait gives up.
    while (!done && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done);
    // If the check above ends the test early, the reply is still freed, since the access manager
    // is its parent.
    reply->deleteLater();
    const auto log = peer.requestLog();
    ASSERT_EQ(log.size(), 1);
    // The log keeps the body as it was sent, before decoding, next to the decoded parameters.
    EXPECT_EQ(log[0].body, body);
    // The query's parameter comes first and the body's follow in order. The repeated x stays as
    // two entries, 1 and then 2, rather than the later value replacing the earlier.
    const Params expected = {{QStringLiteral("q"), QStringLiteral("1 1")},    {QStringLiteral("fBack"), QStringLiteral("a b+c")},
                             {QStringLiteral("name"), QStringLiteral("张三")}, {QStringLiteral("x"), QStringLiteral("1")},
                             {QStringLiteral("x"), QStringLiteral("2")},      {QStringLiteral("empty"), QString()},
                             {QStringLiteral("bare"), QString()}};
    // A null QString equals an empty one, so it does not matter which of the two the peer logs for
    // "empty=" and "bare".
    EXPECT_EQ(log[0].params, expected);
}

} // namespace
