// The lucky-draw web client: the reply rule, the steps after it, the picture decoder, and the exact
// requests against the live test web service.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include "LuckyDrawTestSupport.h"

using luckytest::LiveService;
using Params = QList<QPair<QString, QString>>;

namespace {

// Text that is not a JSON object, including text that does not parse, comes back as an array
// value. A typo in a test's reply therefore shows up as an empty array and is judged as one, not
// reported as a parse error.
QJsonValue json(const char *text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// Puts a literal reply through the envelope rule, so the readers below can be tested on the Judged
// value they take, without a service or an event loop.
QVLuckDrawDataTool::Judged judge(const char *reply)
{
    return QVLuckDrawDataTool::handleResult(json(reply));
}

// Writes a plain red picture to memory in the named format. The default sides differ (8 by 6), so
// a decoder that swapped width and height would fail the size check further down. The result of
// save is not checked: a format Qt cannot write leaves the bytes empty.
QByteArray encodeImage(const char *format, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The CRC-32 that PNG chunks carry, worked bit by bit: it starts from all ones, shifts to the
// right with the reflected polynomial and inverts the result at the end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // The cast keeps a byte such as 0x89 from being sign-extended where char is signed, which
        // would flip the upper 24 bits of the sum as well.
        crc ^= quint8(byte);
        // The low bit decides whether the polynomial is mixed in: 0 minus 1 gives a mask of all
        // ones, 0 minus 0 a mask of zeros, so no branch is needed.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A well-formed PNG start whose header declares a picture far beyond the limit.
QByteArray hugePngHeader()
{
    // The chunk's CRC covers its type and its data but not its length, so these two are joined
    // first and the length is put in front afterwards.
    QByteArray ihdr("IHDR");
    QByteArray fields(13, '\0');
    // Width and height are big-endian, 4 bytes each. 40000 by 40000 is 1.6 billion pixels, about
    // 6.4 GB at 4 bytes a pixel, so a decoder has to refuse on the header alone, before it
    // allocates.
    qToBigEndian<quint32>(40000, fields.data());
    qToBigEndian<quint32>(40000, fields.data() + 4);
    // Bit depth 8 and colour type 6 (RGB with alpha) are a valid pair. The three bytes left at
    // zero select the standard compression and filter methods and no interlacing.
    fields[8] = 8;
    fields[9] = 6;
    ihdr += fields;
    QByteArray chunk(4, '\0');
    // The length field counts the 13 data bytes only, not the type or the CRC.
    qToBigEndian<quint32>(13, chunk.data());
    chunk += ihdr;
    QByteArray crc(4, '\0');
    // The CRC has to match, or a decoder could turn the chunk down as damaged and the declared
    // size would never be put to the test.
    qToBigEndian<quint32>(crc32(ihdr), crc.data());
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk + crc;
}

} // namespace

// Success needs a numeric retcode of 0 and a result key that is present; its value may be null.
// Every other object fails with its own message, or with "暂无活动" when it has none, and a reply that
// is no object fails with "数据异常".
TEST(LuckDrawReplyRule, JudgesTheEnvelopeStrictly)
{
    struct Case
    {
        const char *reply;
        bool ok;
        const char *failure;
    };
    // The text "0" is not the number 0, so such a reply fails even when its message reads "成功",
    // and that message is then passed on as the failure text. The last case wraps a good envelope
    // in an array, which is still refused.
    const Case cases[] = {
        {R"({"retcode":0,"result":5})", true, nullptr},
        {R"({"retcode":0,"result":null})", true, nullptr},
        {R"({"retcode":0,"result":[]})", true, nullptr},
        {R"({"retcode":"0","result":5})", false, "暂无活动"},
        {R"({"retcode":"0","result":5,"message":"成功"})", false, "成功"},
        {R"({"retcode":0})", false, "暂无活动"},
        {R"({"retcode":0,"message":"没有结果"})", false, "没有结果"},
        {R"({"retcode":3,"message":"活动已结束"})", false, "活动已结束"},
        {R"({"result":1})", false, "暂无活动"},
        {R"([{"retcode":0,"result":1}])", false, "数据异常"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        const auto judged = judge(c.reply);
        EXPECT_EQ(judged.result.has_value(), c.ok);
        if (c.ok) {
            // Null, not merely empty, is the mark of success: callers tell the two outcomes apart
            // by isNull.
            EXPECT_TRUE(judged.failureText.isNull());
        } else {
            EXPECT_EQ(judged.failureText, QString::fromUtf8(c.failure));
        }
    }
}

// The envelope is judged first and its failure text passes through the readers unchanged. A result
// that passed the envelope but cannot be read as a number, such as null or "many", gives 0 with
// "数据异常".
TEST(LuckDrawReplyRule, CountsAndPrizeIdsReadNumbersAndNumericTexts)
{
    struct Case
    {
        const char *reply;
        quint64 count;
        const char *failure; // null: success
    };
    const Case counts[] = {
        {R"({"retcode":0,"result":5})", 5, nullptr},
        {R"({"retcode":0,"result":"7"})", 7, nullptr},
        {R"({"retcode":0,"result":0})", 0, nullptr},
        // A count below zero is none left, never a huge unsigned number.
        {R"({"retcode":0,"result":-3})", 0, nullptr},
        {R"({"retcode":0,"result":{}})", 0, "数据异常"},
        {R"({"retcode":0,"result":null})", 0, "数据异常"},
        {R"({"retcode":0,"result":"many"})", 0, "数据异常"},
        {R"({"retcode":1,"message":"未登录"})", 0, "未登录"},
    };
    for (const Case &c : counts) {
        SCOPED_TRACE(c.reply);
        const auto [count, failure] = QVLuckDrawDataTool::readDrawCount(judge(c.reply));
        EXPECT_EQ(count, c.count);
        // Qt compares a null and an empty string as equal, so this line alone would accept an
        // empty failure text on success; the isNull check after it closes that gap.
        EXPECT_EQ(failure, c.failure ? QString::fromUtf8(c.failure) : QString());
        EXPECT_EQ(failure.isNull(), c.failure == nullptr);
    }

    // The same struct serves the draw results, with the count field holding the expected prize id.
    // A failed draw gives id 0.
    const Case draws[] = {
        {R"({"retcode":0,"result":2001})", 2001, nullptr},
        {R"({"retcode":0,"result":"2005"})", 2005, nullptr},
        {R"({"retcode":0,"result":[1]})", 0, "数据异常"},
        {R"({"retcode":1,"message":"抽奖次数已用完"})", 0, "抽奖次数已用完"},
    };
    for (const Case &c : draws) {
        SCOPED_TRACE(c.reply);
        const auto [id, failure] = QVLuckDrawDataTool::readDrawResult(judge(c.reply));
        EXPECT_EQ(id, c.count);
        EXPECT_EQ(failure.isNull(), c.failure == nullptr);
        if (c.failure) {
            EXPECT_EQ(failure, QString::fromUtf8(c.failure));
        }
    }
}

// Amounts arrive as numbers or as texts and are sorted by value: as texts, "10.5" and "100" would
// come before "6". An activity without a draw object is left out and does not fail the list.
TEST(LuckDrawReplyRule, TiersAreSortedByAmountAndKeepTheirTexts)
{
    // Five activities in mixed order, one of them without a tier: 30, 10.5, 6 and 100 remain and
    // must come out as 6, 10.5, 30, 100.
    const auto [tiers, failure] = QVLuckDrawDataTool::readTiers(judge(
        R"({"retcode":0,"result":{"activities":[
            {"draw":{"money":"30","send":300,"draw":1}},
            {"title":"no tier here"},
            {"draw":{"money":10.5,"draw":2}},
            {"draw":{"money":"6","send":"60","draw":"0"}},
            {"draw":{"money":100,"send":1200,"draw":5}}]}})"));
    ASSERT_TRUE(tiers.has_value());
    EXPECT_TRUE(failure.isNull());
    QStringList amounts;
    for (const auto &tier : *tiers)
        amounts << tier.payNumber;
    EXPECT_EQ(amounts, (QStringList{"6", "10.5", "30", "100"}));
    // A tier without "send" gives 0 points; the texts are built from the numbers as written.
    EXPECT_EQ(tiers->at(1).coinNumber, "0");
    EXPECT_EQ(tiers->at(1).payText(), "充值10.5元");
    EXPECT_EQ(tiers->at(1).coinText(), "得0Tarvik点");
    EXPECT_EQ(tiers->at(0).luckyText(), "抽奖0次");
    EXPECT_FALSE(tiers->at(0).isSelect);

    // A list in which nothing is a usable tier is a success with an empty list. The optional
    // therefore separates "no tiers" from "could not be read".
    const auto [none, noneFailure] =
        QVLuckDrawDataTool::readTiers(judge(R"({"retcode":0,"result":{"activities":[{"title":"a"},{"draw":"x"}]}})"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(noneFailure.isNull());

    // Here the container itself has the wrong type, an object in place of the list and then an
    // array in place of the result, and that is bad data, not an empty list.
    EXPECT_EQ(QVLuckDrawDataTool::readTiers(judge(R"({"retcode":0,"result":{"activities":{}}})")).second, "数据异常");
    EXPECT_EQ(QVLuckDrawDataTool::readTiers(judge(R"({"retcode":0,"result":[]})")).second, "数据异常");
}

// Ids are read from numbers or numeric texts, while fields kept as text also take numbers:
// rewardId "2001" becomes 2001 and rewardType 3 becomes "3".
TEST(LuckDrawReplyRule, RecordsPrizesAndPictureTextsNeedTheirParts)
{
    const auto [prizes, prizeFailure] = QVLuckDrawDataTool::readPrizes(judge(
        R"({"retcode":0,"result":{"reward":[{"rewardId":"2001","rewardGroupId":11,"rewardName":"50点","rewardType":3,
            "rewardNum":50,"rewardProbability":"0.1","rewardPicVersion":"2"}]}})"));
    ASSERT_TRUE(prizes.has_value());
    ASSERT_EQ(prizes->size(), 1);
    EXPECT_EQ(prizes->at(0).rewardId, 2001u);
    EXPECT_EQ(prizes->at(0).rewardGroupId, 11u);
    EXPECT_EQ(prizes->at(0).rewardType, "3");
    EXPECT_EQ(prizes->at(0).rewardPicVersion, "2");
    // An empty array passes the envelope rule as a result but holds no reward list, so it is this
    // reader that has to refuse it.
    EXPECT_EQ(QVLuckDrawDataTool::readPrizes(judge(R"({"retcode":0,"result":[]})")).second, "数据异常");

    const auto [records, recordFailure] = QVLuckDrawDataTool::readRecords(judge(
        R"({"retcode":0,"result":{"details":[{"luckDate":"2026-01-02 03:04:05","luckRewardName":"鼠标垫",
            "luckRewardText":"","luckRewardNum":1,"luckRewardSend":"0"}]}})"));
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1);
    EXPECT_EQ(records->at(0).luckRewardName, "鼠标垫");
    EXPECT_EQ(records->at(0).luckRewardSend, "0");
    // A missing details list is bad data. An account without prizes is expected to get an empty
    // list instead, as the live test below shows.
    EXPECT_EQ(QVLuckDrawDataTool::readRecords(judge(R"({"retcode":0,"result":{}})")).second, "数据异常");

    // No picture text is no picture (the caller shows its placeholder); a picture that is no text is bad data.
    const auto [noText, noTextFailure] = QVLuckDrawDataTool::readPictureText(judge(R"({"retcode":0,"result":{}})"));
    EXPECT_TRUE(noText.isEmpty());
    EXPECT_TRUE(noTextFailure.isNull());
    EXPECT_EQ(QVLuckDrawDataTool::readPictureText(judge(R"({"retcode":0,"result":{"rewardPic":5}})")).second, "数据异常");

    const auto [data, dataFailure] = QVLuckDrawDataTool::readDrawData(
        judge(R"({"retcode":0,"result":{"drawId":7,"drawName":"转盘","drawContent":"规则","ico":"i","fid":3}})"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->drawId, 7u);
    EXPECT_EQ(data->fid, "3");
    EXPECT_FALSE(QVLuckDrawDataTool::readDrawData(judge(R"({"retcode":0,"result":"x"})")).first.has_value());
}

// The content decides, and only PNG and JPEG pass: a correct BMP is refused too. Each refusal
// leaves a reason, and a decoded picture leaves the reason empty.
TEST(LuckDrawPicture, DecodesPngAndJpegOnlyWithinLimits)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"png", encodeImage("PNG"), true},
        {"jpeg", encodeImage("JPEG"), true},
        {"bmp", encodeImage("BMP"), false},
        {"html", QByteArray("<html><body>not a picture</body></html>"), false},
        {"huge png header", hugePngHeader(), false},
        {"empty", QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        // The service delivers pictures as Base64 text, so each case is encoded the same way
        // before it is decoded.
        const QImage image = QVLuckDrawDataTool::decodePicture(QString::fromLatin1(c.bytes.toBase64()), &reason);
        EXPECT_EQ(!image.isNull(), c.decodes) << reason.toStdString();
        EXPECT_EQ(reason.isEmpty(), c.decodes);
    }

    // Line breaks and other characters outside the Base64 alphabet are skipped.
    QString wrapped = QString::fromLatin1(encodeImage("PNG").toBase64());
    // The step of 17 is 16 characters plus the line break just inserted: breaks land at 16, 33, 50
    // and so on, which gives lines of 16 characters.
    for (qsizetype at = 16; at < wrapped.size(); at += 17)
        wrapped.insert(at, QLatin1Char('\n'));
    EXPECT_EQ(QVLuckDrawDataTool::decodePicture(wrapped).size(), QSize(8, 6));

    // A text beyond the limit is refused before it is decoded.
    EXPECT_TRUE(QVLuckDrawDataTool::decodePicture(QString(QVLuckDrawDataTool::kMaxPictureBase64 + 4, QLatin1Char('A'))).isNull());
}

// Each call against the live service: the exact parameters, in order, and what the completion got.
TEST_F(LiveService, EachCallSendsItsExactParameters)
{
    // The account's parameters as most of the calls append them after their own. The tier list is
    // the exception, with pwd in place of uword and a type of its own.
    const Params credentials{{"uname", "tester"}, {"type", "0"}, {"uword", "secret-Passw0rd"}};
    struct Case
    {
        const char *endpoint;
        // Starts one request and sets done from its completion. An ASSERT that fails inside a
        // completion leaves only that lambda, before done is set, so the wait in the loop then
        // times out and ends the test.
        std::function<void(bool &done)> call;
        Params expected;
    };
    // The context of all the completions. It lives outside the loop because a completion whose
    // context is gone is dropped, and the wait would then never end.
    QObject page;
    const Case cases[] = {
        {"draw_num",
         [&](bool &done) { QVLuckDrawDataTool::getDrawNumberCompletion(&page, [&](quint64 n, const QString &t) {
             EXPECT_EQ(n, 3u);
             EXPECT_TRUE(t.isNull());
             done = true;
         }); },
         credentials},
        {"draw_content",
         [&](bool &done) { QVLuckDrawDataTool::getDrawDataCompletion(&page, [&](const auto &data, const QString &) {
             ASSERT_TRUE(data.has_value());
             EXPECT_EQ(data->drawId, 7u);
             done = true;
         }); },
         {{"typeId", "1"}}},
        {"turntable",
         [&](bool &done) { QVLuckDrawDataTool::getDrawPrizeDataWithId(7, &page, [&](const auto &prizes, const QString &) {
             ASSERT_TRUE(prizes.has_value());
             EXPECT_EQ(prizes->size(), 8);
             done = true;
         }); },
         {{"drawid", "7"}}},
        {"activity_list_two",
         [&](bool &done) { QVLuckDrawDataTool::getDrawPayModelCompletion(&page, [&](const auto &tiers, const QString &) {
             ASSERT_TRUE(tiers.has_value());
             ASSERT_EQ(tiers->size(), 3);
             EXPECT_EQ(tiers->at(0).payNumber, "6");
             EXPECT_EQ(tiers->at(2).payNumber, "100");
             done = true;
         }); },
         {{"uname", "tester"}, {"pwd", "secret-Passw0rd"}, {"stanum", "0"}, {"endnum", "1000"}, {"type", "0"}, {"unionid", ""}}},
        {"draw_u_select",
         [&](bool &done) { QVLuckDrawDataTool::getDrawRecordBegin(0, 2000, &page, [&](const auto &records, const QString &) {
             // This case has to stay ahead of the draw_u case: a draw adds a record to the
             // account, and the list would no longer be empty.
             ASSERT_TRUE(records.has_value());
             EXPECT_TRUE(records->isEmpty());
             done = true;
         }); },
         Params{{"start", "0"}, {"end", "2000"}} + credentials},
        {"draw_u_pic",
         [&](bool &done) { QVLuckDrawDataTool::getDrawPrizeImageWithGroupId(11, 2001, "9", &page, [&](const QImage &picture, const QString &t) {
             // The picture version, "9" here, is not among the expected parameters: the request
             // names the prize by group and id only.
             EXPECT_FALSE(picture.isNull());
             EXPECT_TRUE(t.isNull());
             done = true;
         }); },
         Params{{"rewardgroupid", "11"}, {"rewardid", "2001"}} + credentials},
        {"draw_u",
         [&](bool &done) { QVLuckDrawDataTool::getDrawResultWithId(7, &page, [&](quint64 id, const QString &t) {
             EXPECT_EQ(id, 2001u);
             EXPECT_TRUE(t.isNull());
             done = true;
         }); },
         Params{{"drawid", "7"}} + credentials},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endpoint);
        // Emptied before each call, so the single request expected below can only come from this
        // case.
        peer.clearRequestLog();
        bool done = false;
        c.call(done);
        ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
        const auto requests = requestsTo(QString::fromLatin1(c.endpoint));
        // Checked with ASSERT because first() on an empty list is not allowed. It also shows that
        // the call was not sent twice.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().method, "GET");
        // Params is a list of pairs, not a map, so a changed order or a repeated name fails the
        // comparison as well.
        EXPECT_EQ(requests.first().params, c.expected);
    }
}

// The account's own type is "2", yet the tier request carries type "1" with the union id and an
// empty pwd. The password account above sends type "0" and an empty unionid.
TEST_F(LiveService, ThirdPartyTiersSendTheUnionIdWithTypeOne)
{
    peer.addAccount(QStringLiteral("qq-user"), QString(), QStringLiteral("qq-union-1"));
    // Must be set before the call, since the request takes its name and union id from this user.
    user = QVWebCredentials{QStringLiteral("qq-user"), QStringLiteral("2"), QString(), QStringLiteral("qq-union-1")};
    bool done = false;
    QObject page;
    QVLuckDrawDataTool::getDrawPayModelCompletion(&page, [&](const auto &tiers, const QString &) {
        EXPECT_TRUE(tiers.has_value());
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
    const auto requests = requestsTo(QStringLiteral("activity_list_two"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().params, (Params{{"uname", "qq-user"}, {"pwd", ""}, {"stanum", "0"}, {"endnum", "1000"},
                                               {"type", "1"}, {"unionid", "qq-union-1"}}));
}

// Five calls check for an account first and run their completion with "账号异常" before they return,
// so callers must be ready for a completion that comes within the call itself.
TEST_F(LiveService, WithoutAccountTheCheckedCallsAnswerAtOnceAndSendNothing)
{
    signOut();
    QObject page;
    QStringList answered;
    // Builds a completion that notes its call's name and failure text. The generic first parameter
    // lets one lambda stand in for counts, ids and lists alike.
    auto text = [&answered](const char *name) {
        return [&answered, name](const auto &, const QString &t) { answered << QString::fromLatin1(name) + ":" + t; };
    };
    QVLuckDrawDataTool::getDrawNumberCompletion(&page, text("draw_num"));
    QVLuckDrawDataTool::getDrawPrizeDataWithId(7, &page, text("turntable"));
    QVLuckDrawDataTool::getDrawPayModelCompletion(&page, text("activity_list_two"));
    QVLuckDrawDataTool::getDrawResultWithId(7, &page, text("draw_u"));
    QVLuckDrawDataTool::getDrawRecordBegin(0, 2000, &page, text("draw_u_select"));
    // Answered before the calls returned.
    EXPECT_EQ(answered, (QStringList{"draw_num:账号异常", "turntable:账号异常", "activity_list_two:账号异常",
                                     "draw_u:账号异常", "draw_u_select:账号异常"}));

    // The running draw needs no account; a prize picture goes out with empty credentials.
    bool drawDone = false;
    bool pictureDone = false;
    QVLuckDrawDataTool::getDrawDataCompletion(&page, [&](const auto &data, const QString &) {
        EXPECT_TRUE(data.has_value());
        drawDone = true;
    });
    // The service gets no account to go by, so the completion receives a null picture together
    // with a failure text.
    QVLuckDrawDataTool::getDrawPrizeImageWithGroupId(11, 2001, "1", &page, [&](const QImage &picture, const QString &t) {
        EXPECT_TRUE(picture.isNull());
        EXPECT_FALSE(t.isNull());
        pictureDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return drawDone && pictureDone; }, 20000));
    // The log has not been cleared since the start of the test, so finding just these two
    // endpoints also proves that the five refused calls sent nothing.
    QStringList endpoints;
    for (const auto &request : peer.requestLog())
        endpoints << request.endpoint;
    // Both requests are under way at once and may reach the service in either order.
    endpoints.sort();
    EXPECT_EQ(endpoints, (QStringList{"draw_content", "draw_u_pic"}));
    EXPECT_EQ(requestsTo("draw_u_pic").first().params,
              (Params{{"rewardgroupid", "11"}, {"rewardid", "2001"}, {"uname", ""}, {"type", "0"}, {"uword", ""}}));
}

// A prize picture reply that never ends: the client reads no further than the largest prize picture can
// be in its reply (the service counts what it handed to the network; beyond what the client took, only what
// the connection holds between its ends), and the picture fails with "数据异常".
TEST_F(LiveService, APrizePictureReplyIsReadNoFurtherThanAPrizePictureCanBe)
{
    // The fault has to be in place before the request goes out.
    peer.setFault(QStringLiteral("draw_u_pic"), peers::WebServicePeer::Fault::Endless);
    QObject page;
    bool done = false;
    QString failure;
    QVLuckDrawDataTool::getDrawPrizeImageWithGroupId(11, 2001, "1", &page, [&](const QImage &picture, const QString &t) {
        EXPECT_TRUE(picture.isNull());
        failure = t;
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }, 60000));
    EXPECT_EQ(failure, QStringLiteral("数据异常"));
    // What the loopback connection holds between its ends: the sender's and the receiver's buffers, which a
    // service on this thread (it sends only while the test waits) keeps to a few megabytes.
    constexpr qint64 kInTransit = 16 * 1024 * 1024;
    // One entry means one endless reply: the client gave up after the limit and did not ask again.
    const QList<qint64> sent = peer.endlessBodiesSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_LE(sent.first(), QVLuckDrawDataTool::kMaxPictureReplyBytes + kInTransit);
}

// Damage is sorted by kind: a reply that is not clean JSON, or no reply at all, is "网络异常", valid
// JSON of the wrong shape is "数据异常", and a non-zero retcode shows the service's message.
TEST_F(LiveService, BrokenRepliesGiveTheirFailureTexts)
{
    using F = peers::WebServicePeer::Fault;
    struct Case
    {
        F fault;
        const char *failure; // null: any non-null text
    };
    // JSON with noise around its braces counts as not JSON; the client does not cut the object out
    // of it. Where the text is null, only the fact of a failure is checked.
    const Case cases[] = {
        {F::RetcodeNonZero, "服务器繁忙，请稍后再试"},
        {F::RetcodeAsText, nullptr},
        {F::MissingResult, nullptr},
        {F::ArrayReply, "数据异常"},
        {F::NotJson, "网络异常"},
        {F::NoiseAroundBraces, "网络异常"},
        {F::ConnectionReset, "网络异常"},
    };
    QObject page;
    for (const Case &c : cases) {
        SCOPED_TRACE(peers::WebServicePeer::faultName(c.fault).toStdString());
        // Removes the previous case's fault, so that only the one set next acts on draw_u.
        peer.clearFaults();
        peer.setFault(QStringLiteral("draw_u"), c.fault);
        bool done = false;
        // Starts at a value no case expects, so the 0 checked below must have come from the
        // completion.
        quint64 id = 99;
        QString failure;
        QVLuckDrawDataTool::getDrawResultWithId(7, &page, [&](quint64 answer, const QString &text) {
            id = answer;
            failure = text;
            done = true;
        });
        ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
        EXPECT_EQ(id, 0u);
        EXPECT_FALSE(failure.isNull());
        if (c.failure) {
            EXPECT_EQ(failure, QString::fromUtf8(c.failure));
        }
    }
}

// The context object decides whether a completion may still run. Here both completions would write
// to a local of the test, as a screen's would write to the closed screen.
TEST_F(LiveService, ACompletionOfAGoneContextIsDropped)
{
    auto page = std::make_unique<QObject>();
    bool called = false;
    // Attached before the requests start so that neither end is missed. The signal is also emitted
    // for a cancelled request, which makes it usable for the wait below.
    QSignalSpy finished(client.network(), &QNetworkAccessManager::finished);
    QVLuckDrawDataTool::getDrawPrizeImageWithGroupId(11, 2001, "1", page.get(),
                                                     [&](const QImage &, const QString &) { called = true; });
    QVLuckDrawDataTool::getDrawNumberCompletion(page.get(), [&](quint64, const QString &) { called = true; });
    // No event loop has run since the two calls, so no reply can have been delivered yet and both
    // requests lose their context midway.
    page.reset();
    // Both requests end (cancelled with their page); anything they would still deliver is queued by now.
    ASSERT_TRUE(spinUntil([&] { return finished.count() >= 2; }, 5000)) << finished.count();
    // One more turn of the loop delivers whatever was queued; without it the check could pass
    // merely because a late call had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
