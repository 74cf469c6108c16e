// The web-service client against the live test service: the reply envelope, the exact parameters of a
// call with and without credentials, the address setting, completions and their context, uploads and
// downloads.
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

#include "CommonTool/HelpMethod.h"
#include "WebServiceTestSupport.h"

using Fault = peers::WebServicePeer::Fault;
using Call = QVWebService::Call;
using Params = QVWebParams;

namespace {

const Call kAgreement{QStringLiteral("userAgreement"), {{QStringLiteral("type"), QStringLiteral("1")}}};

} // namespace

TEST_F(WebServiceFixture, ReplyEnvelopeFromTheLiveService)
{
    struct Case
    {
        const char *what;
        Fault fault;
        QString failure; // null: success with the agreement text
    };
    const Case cases[] = {
        {"plain reply", Fault::None, QString()},
        {"retcode as the text \"0\" is no success: the message stands", Fault::RetcodeAsText, QStringLiteral("成功")},
        {"retcode 3 with a message", Fault::RetcodeNonZero, QStringLiteral("服务器繁忙，请稍后再试")},
        {"retcode 0 without result: the message stands", Fault::MissingResult, QStringLiteral("成功")},
        {"array body", Fault::ArrayReply, QStringLiteral("数据异常")},
        {"text around the object", Fault::NoiseAroundBraces, QStringLiteral("数据异常")},
        {"HTML body", Fault::NotJson, QStringLiteral("数据异常")},
        {"connection reset", Fault::ConnectionReset, QStringLiteral("网络异常")},
    };
    for (const Case &c : cases) {
        peer.clearFaults();
        peer.setFault(QStringLiteral("userAgreement"), c.fault);
        const Outcome outcome = run(kAgreement);
        EXPECT_EQ(outcome.calls, 1) << c.what;
        EXPECT_EQ(outcome.failure, c.failure) << c.what;
        EXPECT_EQ(outcome.failure.isNull(), c.failure.isNull()) << c.what;
        if (c.failure.isNull()) {
            EXPECT_FALSE(outcome.result.toString().isEmpty()) << c.what;
        } else {
            EXPECT_TRUE(outcome.result.isUndefined() || outcome.result.isNull()) << c.what;
        }
    }
}

TEST_F(WebServiceFixture, RepliesTheServiceHasNoFaultFor)
{
    struct Case
    {
        const char *what;
        QByteArray response;
        QString failure;
    };
    const Case cases[] = {
        {"retcode 3 without a message", CannedHttpServer::json(R"({"retcode":3})"), QStringLiteral("暂无活动")},
        {"retcode 3 with an empty message", CannedHttpServer::json(R"({"retcode":3,"message":""})"),
         QStringLiteral("暂无活动")},
        {"retcode true is not zero", CannedHttpServer::json(R"({"retcode":true,"result":1})"), QStringLiteral("暂无活动")},
        {"empty body", CannedHttpServer::json(""), QStringLiteral("数据异常")},
        {"server error with a JSON body",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
         R"({"retcode":0,"result":"x"})",
         QStringLiteral("网络异常")},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"retcode\":0",
         QStringLiteral("网络异常")},
    };
    for (const Case &c : cases) {
        CannedHttpServer server(c.response);
        client.setBaseUrl(server.baseUrl());
        const Outcome outcome = run(kAgreement);
        EXPECT_EQ(outcome.failure, c.failure) << c.what;
        EXPECT_EQ(server.requests(), 1) << c.what;
    }
}

TEST_F(WebServiceFixture, CookiesAreKeptBetweenCalls)
{
    CannedHttpServer server("HTTP/1.1 200 OK\r\nSet-Cookie: PHPSESSID=s3ss10n; Path=/\r\nContent-Type: application/json\r\n"
                            "Content-Length: 26\r\nConnection: close\r\n\r\n{\"retcode\":0,\"result\":\"x\"}");
    client.setBaseUrl(server.baseUrl());
    EXPECT_TRUE(run(kAgreement).failure.isNull());
    EXPECT_TRUE(run(kAgreement).failure.isNull());
    ASSERT_EQ(server.heads().size(), 2);
    EXPECT_FALSE(server.heads().at(0).contains("Cookie:"));
    EXPECT_TRUE(server.heads().at(1).contains("Cookie: PHPSESSID=s3ss10n")) << server.heads().at(1).toStdString();
}

TEST_F(WebServiceFixture, TimeOutGivesNetworkFailure)
{
    client.setTimeoutMs(300);
    peer.setSlowDelayMs(5000);
    peer.setFault(QStringLiteral("userAgreement"), Fault::Slow);
    const Outcome outcome = run(kAgreement);
    EXPECT_EQ(outcome.failure, QStringLiteral("网络异常"));
    EXPECT_EQ(requestsTo(QStringLiteral("userAgreement")).size(), 1);
}

TEST_F(WebServiceFixture, ExactParametersInOrder)
{
    using M = QVWebService::Method;
    using C = QVWebService::Credentials;
    // Characters a form decoder would change ('+' as a space, '&' and '=' as separators) and non-ASCII text.
    const QString awkward = QStringLiteral("a+b &c=d%20/中文");
    const QVWebCredentials account{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("p+w&d=1 %"), {}};
    const QVWebCredentials wechat{QStringLiteral("wx_player"), QStringLiteral("1"), {}, QStringLiteral("oUnion-1")};
    const QVWebCredentials qq{QStringLiteral("qq_player"), QStringLiteral("2"), {}, QStringLiteral("qqUnion-2")};
    const std::pair<QString, QString> typeId{QStringLiteral("typeId"), QStringLiteral("1")};
    struct Case
    {
        const char *what;
        M method;
        C credentials;
        QVWebCredentials user;
        Params given;
        Params sent;
    };
    const Case cases[] = {
        {"GET without credentials", M::Get, C::None, account, {typeId, {QStringLiteral("note"), awkward}},
         {typeId, {QStringLiteral("note"), awkward}}},
        {"form POST without credentials", M::PostForm, C::None, account, {typeId, {QStringLiteral("note"), awkward}},
         {typeId, {QStringLiteral("note"), awkward}}},
        {"GET with account credentials", M::Get, C::Required, account, {typeId, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}},
         {typeId,
          {QStringLiteral("ip"), QStringLiteral("1.2.3.4")},
          {QStringLiteral("uname"), QStringLiteral("tester")},
          {QStringLiteral("type"), QStringLiteral("0")},
          {QStringLiteral("uword"), QStringLiteral("p+w&d=1 %")}}},
        {"form POST with WeChat credentials", M::PostForm, C::Attach, wechat, {typeId},
         {typeId,
          {QStringLiteral("uname"), QStringLiteral("wx_player")},
          {QStringLiteral("unionid"), QStringLiteral("oUnion-1")},
          {QStringLiteral("type"), QStringLiteral("1")}}},
        {"the caller's own type is replaced by the account's", M::Get, C::Required, qq,
         {{QStringLiteral("type"), QStringLiteral("9")}, typeId},
         {typeId,
          {QStringLiteral("uname"), QStringLiteral("qq_player")},
          {QStringLiteral("unionid"), QStringLiteral("qqUnion-2")},
          {QStringLiteral("type"), QStringLiteral("2")}}},
    };
    for (const Case &c : cases) {
        peer.clearRequestLog();
        user = c.user;
        run(Call{QStringLiteral("region"), c.given, c.method, c.credentials});
        const auto seen = requestsTo(QStringLiteral("region"));
        ASSERT_EQ(seen.size(), 1) << c.what;
        EXPECT_EQ(seen.first().method, c.method == M::Get ? QStringLiteral("GET") : QStringLiteral("POST")) << c.what;
        EXPECT_EQ(seen.first().path, QStringLiteral("/ucenter/app_api/region.php")) << c.what;
        EXPECT_EQ(seen.first().params, c.sent) << c.what;
        if (c.method == M::PostForm) {
            EXPECT_FALSE(seen.first().body.isEmpty()) << c.what << ": parameters travel in the body";
        }
    }
}

TEST_F(WebServiceFixture, HomeContentLiesBelowTheUcenterFolder)
{
    const Call home{QStringLiteral("pcVersion/index"), {{QStringLiteral("version"), QString()}}, QVWebService::Method::Get,
                    QVWebService::Credentials::None, QVWebService::Folder::Ucenter};
    QByteArray body;
    QString failure = QStringLiteral("<not called>");
    client.callRaw(home, &page, [&](const QByteArray &b, const QString &f) {
        body = b;
        failure = f;
    });
    ASSERT_TRUE(spinUntil([&] { return failure.isNull() || !failure.startsWith(QLatin1Char('<')); }));
    EXPECT_TRUE(failure.isNull()) << failure.toStdString();
    const auto seen = requestsTo(QStringLiteral("pcVersion/index"));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().path, QStringLiteral("/ucenter/pcVersion/index.php"));
    EXPECT_EQ(seen.first().params, (Params{{QStringLiteral("version"), QString()}}));
    EXPECT_FALSE(body.isEmpty());
}

TEST_F(WebServiceFixture, SignedInCallReachesTheAccountData)
{
    const Outcome outcome = run(Call{QStringLiteral("region"),
                                     {{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}},
                                     QVWebService::Method::Get, QVWebService::Credentials::Required});
    EXPECT_TRUE(outcome.failure.isNull()) << outcome.failure.toStdString();
    EXPECT_FALSE(outcome.result.toObject().value(QStringLiteral("city")).toString().isEmpty());

    user.uword = QStringLiteral("wrong");
    const Outcome refused = run(Call{QStringLiteral("region"),
                                     {{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}},
                                     QVWebService::Method::Get, QVWebService::Credentials::Required});
    EXPECT_EQ(refused.failure, QStringLiteral("账号或密码错误"));
}

TEST_F(WebServiceFixture, NoAccountFailsAtOnceOnlyWhereTheCallChecks)
{
    user = QVWebCredentials{};
    const Params params{{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}};
    const Outcome checked = run(Call{QStringLiteral("region"), params, QVWebService::Method::Get, QVWebService::Credentials::Required});
    EXPECT_EQ(checked.failure, QStringLiteral("账号异常"));
    EXPECT_EQ(checked.calls, 1);
    EXPECT_TRUE(peer.requestLog().isEmpty());

    // A call without the check sends the empty credentials as they are.
    run(Call{QStringLiteral("region"), params, QVWebService::Method::Get, QVWebService::Credentials::Attach});
    const auto seen = requestsTo(QStringLiteral("region"));
    ASSERT_EQ(seen.size(), 1);
    const Params sent = params + Params{{QStringLiteral("uname"), QString()},
                                        {QStringLiteral("type"), QStringLiteral("0")},
                                        {QStringLiteral("uword"), QString()}};
    EXPECT_EQ(seen.first().params, sent);
}

TEST_F(WebServiceFixture, ServiceAddressComesFromTheSetting)
{
    client.setBaseUrl(QUrl());
    // No address configured: nothing is sent.
    EXPECT_EQ(run(kAgreement).failure, QStringLiteral("网络异常"));
    EXPECT_TRUE(peer.requestLog().isEmpty());

    UserDefaults_save(peer.baseUrl().toString() + QLatin1Char('/'), QVWebService::kBaseUrlKey);
    EXPECT_EQ(client.endpointUrl(QStringLiteral("signA")).toString(),
              peer.baseUrl().toString() + QStringLiteral("/ucenter/app_api/signA.php"));
    const Outcome outcome = run(kAgreement);
    EXPECT_TRUE(outcome.failure.isNull()) << outcome.failure.toStdString();
    ASSERT_EQ(peer.requestLog().size(), 1);
    EXPECT_EQ(peer.requestLog().first().path, QStringLiteral("/ucenter/app_api/userAgreement.php"));

    // An unknown endpoint is a transport failure, not data.
    EXPECT_EQ(run(Call{QStringLiteral("noSuchEndpoint"), {}}).failure, QStringLiteral("网络异常"));
    // A name that would leave the endpoint folder is never sent.
    peer.clearRequestLog();
    EXPECT_EQ(run(Call{QStringLiteral("../secret"), {}}).failure, QStringLiteral("网络异常"));
    EXPECT_TRUE(peer.requestLog().isEmpty());
}

TEST_F(WebServiceFixture, CompletionDroppedWhenThePageHasGone)
{
    peer.setSlowDelayMs(400);
    peer.setFault(QStringLiteral("userAgreement"), Fault::Slow);
    int calls = 0;
    auto *gone = new QObject;
    client.call(kAgreement, gone, [&calls](const QJsonValue &, const QString &) { ++calls; });
    ASSERT_TRUE(spinUntil([&] { return !requestsTo(QStringLiteral("userAgreement")).isEmpty(); }));
    delete gone;

    // A refusal answered without a request is dropped the same way.
    user = QVWebCredentials{};
    auto *alsoGone = new QObject;
    client.call(Call{QStringLiteral("region"), {}, QVWebService::Method::Get, QVWebService::Credentials::Required}, alsoGone,
                [&calls](const QJsonValue &, const QString &) { ++calls; });
    delete alsoGone;

    // A later call on a living page is answered after both would have been.
    peer.clearFaults();
    const Outcome later = run(kAgreement);
    spinUntil([] { return false; }, 700);
    EXPECT_TRUE(later.failure.isNull());
    EXPECT_EQ(calls, 0);
}

namespace {

// Announces its end from its own destructor, before QObject's, as a widget does: weak pointers to it still
// read non-null while the announcement runs.
class EarlyAnnouncer : public QObject
{
public:
    ~EarlyAnnouncer() override { emit destroyed(this); }
};

} // namespace

TEST_F(WebServiceFixture, CompletionDroppedWhenAWidgetLikeContextAnnouncesItsEnd)
{
    peer.setSlowDelayMs(400);
    peer.setFault(QStringLiteral("userAgreement"), Fault::Slow);
    int calls = 0;
    auto *page = new EarlyAnnouncer;
    client.call(kAgreement, page, [&calls](const QJsonValue &, const QString &) { ++calls; });
    ASSERT_TRUE(spinUntil([&] { return !requestsTo(QStringLiteral("userAgreement")).isEmpty(); }));
    delete page;
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(calls, 0);
}

TEST_F(WebServiceFixture, CompletionRunsOnTheGuiThreadWhateverThreadAsked)
{
    std::atomic<bool> onGuiThread{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        client.call(kAgreement, &page, [&](const QJsonValue &, const QString &failure) {
            onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread() && failure.isNull();
            ++calls;
        });
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }, 10000));
    EXPECT_TRUE(onGuiThread);
}

TEST_F(WebServiceFixture, RawModeHandsTheBodyOn)
{
    peer.setFault(QStringLiteral("userAgreement"), Fault::ArrayReply, 1);
    QByteArray body;
    QString failure = QStringLiteral("<not called>");
    client.callRaw(kAgreement, &page, [&](const QByteArray &b, const QString &f) {
        body = b;
        failure = f;
    });
    ASSERT_TRUE(spinUntil([&] { return !failure.startsWith(QLatin1Char('<')) || failure.isNull(); }));
    EXPECT_TRUE(failure.isNull());
    EXPECT_TRUE(body.startsWith('[')) << body.toStdString();
}

TEST_F(WebServiceFixture, MultipartUploadCarriesFieldsAndFiles)
{
    const QByteArray picture("\x89PNG\r\n\x1a\n-bytes-of-a-screenshot", 30);
    Outcome outcome;
    client.upload(QStringLiteral("uFeed"), {{QStringLiteral("lid"), QStringLiteral("88231")}},
                  {QVWebService::UploadPart{QStringLiteral("pic"), QStringLiteral("shot \"1\".png"), "image/png", picture}},
                  &page,
                  [&](const QJsonValue &result, const QString &failure) {
                      ++outcome.calls;
                      outcome.result = result;
                      outcome.failure = failure;
                  },
                  QVWebService::Credentials::Required);
    ASSERT_TRUE(spinUntil([&] { return outcome.calls > 0; }));
    const auto seen = requestsTo(QStringLiteral("uFeed"));
    ASSERT_EQ(seen.size(), 1);
    const QByteArray body = seen.first().body;
    EXPECT_EQ(seen.first().method, QStringLiteral("POST"));
    EXPECT_TRUE(body.contains("name=\"lid\"\r\n\r\n88231\r\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("name=\"uname\"\r\n\r\ntester\r\n"));
    EXPECT_TRUE(body.contains("name=\"pic\"; filename=\"shot 1.png\""));
    EXPECT_TRUE(body.contains(picture));
}

TEST_F(WebServiceFixture, DownloadWritesTheNamedFileWithProgress)
{
    const Outcome version = run(Call{QStringLiteral("renew_version"), {{QStringLiteral("package"), QStringLiteral("3")}}});
    ASSERT_TRUE(version.failure.isNull()) << version.failure.toStdString();
    const QUrl link(version.result.toObject().value(QStringLiteral("downloadLink")).toString());
    ASSERT_TRUE(link.isValid());

    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/update.pkg");
    QList<QPair<qint64, qint64>> progress;
    int done = 0;
    bool ok = false;
    client.download(link, target, qint64(1) << 30, &page, [&](qint64 received, qint64 total) { progress.append({received, total}); },
                    [&](bool success, const QString &) {
                        ++done;
                        ok = success;
                    });
    ASSERT_TRUE(spinUntil([&] { return done > 0; }, 20000));
    EXPECT_TRUE(ok);
    ASSERT_FALSE(progress.isEmpty());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(progress.last().first, file.size());
    EXPECT_EQ(progress.last().second, file.size());
    EXPECT_GT(file.size(), 0);
    // Only the file the caller named: never the name the server suggests.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("update.pkg")});

    // A failed download leaves no file behind.
    done = 0;
    const QString missing = dir.path() + QStringLiteral("/missing.pkg");
    QUrl absent = link;
    absent.setPath(QStringLiteral("/download/absent.tar"));
    client.download(absent, missing, qint64(1) << 30, &page, {}, [&](bool success, const QString &failure) {
        ++done;
        ok = success;
        EXPECT_EQ(failure, QStringLiteral("网络异常"));
    });
    ASSERT_TRUE(spinUntil([&] { return done > 0; }, 20000));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(QFile::exists(missing));
}
