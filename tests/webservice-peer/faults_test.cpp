// Scripted faults: each kind gives what it says, counts run out, a named endpoint wins over "img/*" and
// "*", a slow reply holds back only its own request, a held one goes when released with what it said when asked,
// and an endless body runs as long as its client reads.

#include "httpclient.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <functional>

using namespace wstest;
using peers::WebServicePeer;
using Fault = WebServicePeer::Fault;

namespace {

class WebServiceFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBase(peer.baseUrl());
    }

    HttpResult signA() { return client.api(QStringLiteral("signA"), Params{{QStringLiteral("typeId"), QStringLiteral("1")}} + credentials()); }

    WebServicePeer peer;
    HttpClient client;
};

TEST_F(WebServiceFaults, EachKindReshapesTheReplyAsNamed)
{
    const QJsonObject normal = signA().object();
    ASSERT_EQ(normal[QStringLiteral("retcode")].toInt(-1), 0);
    const QByteArray normalCompact = QJsonDocument(normal).toJson(QJsonDocument::Compact);

    struct Row
    {
        Fault fault;
        std::function<void(const HttpResult &)> check;
    };
    const std::vector<Row> table = {
        {Fault::RetcodeNonZero,
         [](const HttpResult &r) {
             const QJsonObject o = r.object();
             EXPECT_EQ(o[QStringLiteral("retcode")].toInt(), 3);
             EXPECT_FALSE(o[QStringLiteral("message")].toString().isEmpty());
             EXPECT_FALSE(o.contains(QStringLiteral("result")));
         }},
        {Fault::RetcodeAsText,
         [&normal](const HttpResult &r) {
             const QJsonObject o = r.object();
             ASSERT_TRUE(o[QStringLiteral("retcode")].isString());
             EXPECT_EQ(o[QStringLiteral("retcode")].toString(), QStringLiteral("0"));
             EXPECT_EQ(o[QStringLiteral("result")], normal[QStringLiteral("result")]);
         }},
        {Fault::NotJson,
         [](const HttpResult &r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_TRUE(r.contentType.startsWith("text/html"));
             EXPECT_TRUE(QJsonDocument::fromJson(r.body).isNull());
             EXPECT_FALSE(r.body.contains('{'));
         }},
        {Fault::NoiseAroundBraces,
         [&normalCompact](const HttpResult &r) {
             EXPECT_TRUE(QJsonDocument::fromJson(r.body).isNull());
             const qsizetype open = r.body.indexOf('{');
             const qsizetype close = r.body.lastIndexOf('}');
             ASSERT_GT(open, 0);           // text before the object
             ASSERT_LT(close, r.body.size() - 1); // and after it
             EXPECT_EQ(r.body.mid(open, close - open + 1), normalCompact);
         }},
        {Fault::MissingResult,
         [](const HttpResult &r) {
             const QJsonObject o = r.object();
             EXPECT_TRUE(o[QStringLiteral("retcode")].isDouble());
             EXPECT_EQ(o[QStringLiteral("retcode")].toInt(-1), 0);
             EXPECT_FALSE(o.contains(QStringLiteral("result")));
         }},
        {Fault::ArrayReply,
         [&normal](const HttpResult &r) {
             const QJsonDocument doc = QJsonDocument::fromJson(r.body);
             ASSERT_TRUE(doc.isArray());
             EXPECT_EQ(doc.array().first().toObject(), normal);
         }},
        {Fault::ConnectionReset,
         [](const HttpResult &r) {
             EXPECT_NE(r.error, QNetworkReply::NoError);
             EXPECT_EQ(r.status, 0);
             EXPECT_TRUE(r.body.isEmpty());
         }},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(WebServicePeer::faultName(row.fault).toStdString());
        peer.setFault(QStringLiteral("signA"), row.fault);
        row.check(signA());
        row.check(signA()); // until cleared
        peer.clearFaults();
        EXPECT_EQ(signA().object(), normal);
    }
}

TEST_F(WebServiceFaults, CountsRunOutAndNamedEndpointsWinOverTheWildcard)
{
    peer.setFault(QStringLiteral("signA"), Fault::RetcodeNonZero, 2);
    EXPECT_EQ(signA().object()[QStringLiteral("retcode")].toInt(), 3);
    EXPECT_EQ(signA().object()[QStringLiteral("retcode")].toInt(), 3);
    EXPECT_EQ(signA().object()[QStringLiteral("retcode")].toInt(-1), 0);

    peer.setFault(QStringLiteral("*"), Fault::MissingResult);
    peer.setFault(QStringLiteral("signA"), Fault::RetcodeAsText, 1);
    EXPECT_TRUE(signA().object()[QStringLiteral("retcode")].isString());
    EXPECT_FALSE(signA().object().contains(QStringLiteral("result"))); // the wildcard again
    EXPECT_FALSE(client.api(QStringLiteral("draw_num"), credentials()).object().contains(QStringLiteral("result")));

    // Clearing one endpoint's fault (None) leaves the others.
    peer.setFault(QStringLiteral("draw_num"), Fault::ArrayReply);
    peer.setFault(QStringLiteral("draw_num"), Fault::None);
    EXPECT_FALSE(client.api(QStringLiteral("draw_num"), credentials()).object().contains(QStringLiteral("result")));
    peer.clearFaults();
    EXPECT_TRUE(client.api(QStringLiteral("draw_num"), credentials()).object().contains(QStringLiteral("result")));
}

TEST_F(WebServiceFaults, PicturesHaveAWildcardOfTheirOwn)
{
    peer.setFault(QStringLiteral("*"), Fault::ConnectionReset);
    peer.setFault(QStringLiteral("img/*"), Fault::MissingResult); // a shape fault: a picture stays as it is
    peer.setFault(QStringLiteral("img/banner2.png"), Fault::ConnectionReset);
    EXPECT_NE(signA().error, QNetworkReply::NoError);
    const HttpResult picture = client.run(QStringLiteral("GET"), QStringLiteral("/img/banner1.png"));
    EXPECT_EQ(picture.status, 200);
    EXPECT_TRUE(picture.body.startsWith("\x89PNG"));
    EXPECT_NE(client.run(QStringLiteral("GET"), QStringLiteral("/img/banner2.png")).error, QNetworkReply::NoError);
}

// An endless body: no length in the head, the picture's bytes and then more, for as long as the client
// reads; the peer counts what it handed to the network.
TEST_F(WebServiceFaults, AnEndlessBodyRunsAsLongAsItsClientReads)
{
    peer.setFault(QStringLiteral("img/*"), Fault::Endless);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, peer.port());
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write("GET /img/banner1.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    constexpr qsizetype kRead = 8 * 1024 * 1024;
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    while (received.size() < kRead && socket.state() == QAbstractSocket::ConnectedState && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        socket.waitForReadyRead(5);
        received += socket.readAll();
    }
    ASSERT_GE(received.size(), kRead);
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    const QByteArray head = received.left(headEnd).toLower();
    EXPECT_TRUE(head.startsWith("http/1.1 200"));
    EXPECT_FALSE(head.contains("content-length"));
    EXPECT_TRUE(received.mid(headEnd + 4).startsWith("\x89PNG"));
    socket.abort();
    const QList<qint64> sent = peer.endlessBodiesSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_GE(sent.first(), received.size() - headEnd - 4);
    // Other requests are answered as usual meanwhile.
    EXPECT_EQ(signA().object()[QStringLiteral("retcode")].toInt(-1), 0);
}

TEST_F(WebServiceFaults, ResetAndDelayReachPagesAndPicturesToo)
{
    // Qt's client quietly resends a request whose fresh connection closed before any reply, so
    // a reset meant to reach the caller must outlast those attempts: every attempt is logged.
    peer.setFault(QStringLiteral("img/banner1.png"), Fault::ConnectionReset);
    peer.clearRequestLog();
    const HttpResult reset = client.run(QStringLiteral("GET"), QStringLiteral("/img/banner1.png"));
    EXPECT_NE(reset.error, QNetworkReply::NoError);
    EXPECT_TRUE(reset.body.isEmpty());
    EXPECT_GE(peer.requestLog().size(), 1);
    peer.clearFaults();
    const HttpResult again = client.run(QStringLiteral("GET"), QStringLiteral("/img/banner1.png"));
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.body.startsWith("\x89PNG"));

    // Shape faults leave non-JSON answers alone.
    peer.setFault(QStringLiteral("*"), Fault::NotJson);
    const HttpResult page = client.run(QStringLiteral("GET"), QStringLiteral("/ucenter/userPwdfind.php"));
    EXPECT_TRUE(page.body.contains("找回密码"));
    const HttpResult picture = client.run(QStringLiteral("GET"), QStringLiteral("/img/icon_sign.png"));
    EXPECT_TRUE(picture.body.startsWith("\x89PNG"));
}

TEST_F(WebServiceFaults, SlowReplyHoldsBackOnlyItsOwnRequest)
{
    peer.setSlowDelayMs(4000); // far beyond a loaded machine's fast reply
    peer.setFault(QStringLiteral("signA"), Fault::Slow);
    auto slow = client.start(QStringLiteral("GET"), QStringLiteral("/ucenter/app_api/signA.php"),
                             Params{{QStringLiteral("typeId"), QStringLiteral("1")}} + credentials());
    auto slowPicture = client.start(QStringLiteral("GET"), QStringLiteral("/img/slow.png"), {});
    auto fast = client.start(QStringLiteral("GET"), QStringLiteral("/ucenter/app_api/draw_num.php"), credentials());
    ASSERT_TRUE(HttpClient::waitFor(fast));
    EXPECT_FALSE(slow->finished);
    EXPECT_FALSE(slowPicture->finished);
    EXPECT_EQ(fast->object()[QStringLiteral("retcode")].toInt(-1), 0);

    ASSERT_TRUE(HttpClient::waitFor(slow));
    ASSERT_TRUE(HttpClient::waitFor(slowPicture));
    EXPECT_EQ(slow->object()[QStringLiteral("retcode")].toInt(-1), 0);
    EXPECT_TRUE(slowPicture->body.startsWith("\x89PNG"));
}

TEST_F(WebServiceFaults, SlowReplyRunsPastAClientTimeout)
{
    peer.setSlowDelayMs(10000);
    peer.setFault(QStringLiteral("signA"), Fault::Slow);
    const HttpResult r = client.run(QStringLiteral("GET"), QStringLiteral("/ucenter/app_api/signA.php"),
                                    Params{{QStringLiteral("typeId"), QStringLiteral("1")}} + credentials(), 300);
    EXPECT_EQ(r.error, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(r.body.isEmpty());
    // Stopping with a reply still pending is clean.
    peer.stop();
}

} // namespace

namespace {

// A held reply is the one its request would have had: made from the account as it was then, sent only when
// released, after a later request of the same endpoint has had its own answer; its sending is announced.
TEST_F(WebServiceFaults, AHeldReplyIsMadeWhenAskedAndSentWhenReleased)
{
    const QString endpoint = QStringLiteral("changeQuery");
    int announced = 0;
    QObject::connect(&peer, &WebServicePeer::heldReplySent, &peer, [&](const QString &which) {
        announced += which == endpoint ? 1 : 0;
    });
    peer.setFault(endpoint, Fault::Held, 1);
    auto first = client.start(QStringLiteral("GET"), QStringLiteral("/ucenter/app_api/changeQuery.php"), credentials());
    // The peer answers on this thread: its events run while the test waits.
    const auto until = [](const std::function<bool()> &holds) {
        QElapsedTimer t;
        t.start();
        while (!holds() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return holds();
    };
    ASSERT_TRUE(until([&] { return peer.heldReplies(endpoint) == 1; }));

    // An exchange meanwhile; the next request of the record lists it at once.
    const HttpResult exchanged = client.api(QStringLiteral("exchange"),
                                            Params{{QStringLiteral("prizeId"), QStringLiteral("102")},
                                                   {QStringLiteral("mac"), QString()},
                                                   {QStringLiteral("token"), QString()}} + credentials());
    ASSERT_TRUE(exchanged.object()[QStringLiteral("message")].toString().contains(QStringLiteral("兑换成功")))
        << exchanged.body.toStdString();
    const HttpResult second = client.api(endpoint, credentials());
    EXPECT_EQ(second.object()[QStringLiteral("result")].toArray().size(), 1);
    EXPECT_FALSE(first->finished);
    EXPECT_EQ(announced, 0);

    EXPECT_EQ(peer.releaseHeld(endpoint), 1);
    ASSERT_TRUE(HttpClient::waitFor(first));
    EXPECT_EQ(first->object()[QStringLiteral("retcode")].toInt(-1), 0);
    EXPECT_TRUE(first->object()[QStringLiteral("result")].toArray().isEmpty()) << first->body.toStdString();
    EXPECT_TRUE(until([&] { return announced == 1; }));
    EXPECT_EQ(peer.heldReplies(endpoint), 0);
    EXPECT_EQ(peer.releaseHeld(endpoint), 0);
}

} // namespace
