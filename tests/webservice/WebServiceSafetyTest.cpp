// What the client refuses and what it never writes down: plain http beyond this machine, redirects away
// from the allowed addresses, secrets in log lines.
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QNetworkReply>
#include <QSslSocket>

#include <algorithm>

#include "TlsTestServer.h"
#include "WebServiceTestSupport.h"

using Fault = peers::WebServicePeer::Fault;
using Call = QVWebService::Call;

TEST(WebServiceAddresses, OnlyHttpsOrLoopbackHttp)
{
    struct Case
    {
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://account.example.com", true},
        {"https://203.0.113.5:8443", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.45.6.7", true},
        {"http://[::1]:9000", true},
        {"http://localhost:9000", true},
        {"http://LOCALHOST", true},
        {"http://192.168.1.10", false},
        {"http://10.0.0.1", false},
        {"http://203.0.113.5", false},
        {"http://account.example.com", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1:8080", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QVWebService::isAllowedUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST_F(WebServiceFixture, PlainHttpToAnotherHostIsRefusedWithoutAConnection)
{
    ConnectionCounter proxy;
    // Every connection the client opens to another host would go through this proxy.
    client.network()->setProxyFactory(new CountingProxyFactory(proxy.port()));
    LogCapture log;
    for (const char *base : {"http://203.0.113.5:80", "http://account.example.com"}) {
        client.setBaseUrl(QUrl(QString::fromLatin1(base)));
        const Outcome outcome = run(Call{QStringLiteral("userAgreement"), {{QStringLiteral("type"), QStringLiteral("1")}}});
        EXPECT_EQ(outcome.failure, QStringLiteral("网络异常")) << base;
    }
    Outcome image;
    client.fetch(QUrl(QStringLiteral("http://203.0.113.5/img/a.png")), true, 1024, &page,
                 [&](const QByteArray &, const QString &failure) {
                     ++image.calls;
                     image.failure = failure;
                 });
    ASSERT_TRUE(spinUntil([&] { return image.calls > 0; }));
    EXPECT_EQ(image.failure, QStringLiteral("网络异常"));
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("refused"))) << log.messages().join(QLatin1Char('\n')).toStdString();

    // The counter does see an attempt that is not refused.
    QNetworkReply *direct = client.network()->get(QNetworkRequest(QUrl(QStringLiteral("http://203.0.113.5/"))));
    EXPECT_TRUE(spinUntil([&] { return proxy.connections() > 0; }));
    direct->abort();
    direct->deleteLater();
}

TEST_F(WebServiceFixture, RedirectAwayFromAllowedAddressesIsNotFollowed)
{
    ConnectionCounter proxy;
    CannedHttpServer server("HTTP/1.1 302 Found\r\nLocation: http://203.0.113.5/ucenter/app_api/userAgreement.php"
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The loopback server is reached directly; following the redirect would connect through the counter.
    client.network()->setProxyFactory(new CountingProxyFactory(proxy.port()));
    client.setBaseUrl(server.baseUrl());
    const Outcome outcome = run(Call{QStringLiteral("userAgreement"), {{QStringLiteral("type"), QStringLiteral("1")}}});
    EXPECT_EQ(outcome.failure, QStringLiteral("网络异常"));
    EXPECT_EQ(server.requests(), 1);
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(WebServiceFixture, NoSecretInAnyLogLine)
{
    const QString password = QStringLiteral("secret-Passw0rd");
    const QString unionid = QStringLiteral("oTester-unionid-0001");
    LogCapture log;
    const QVWebService::Credentials required = QVWebService::Credentials::Required;
    const QVWebParams region{{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}};

    // Account and third-party credentials, GET and form POST, success, refusals and transport failures.
    run(Call{QStringLiteral("region"), region, QVWebService::Method::Get, required});
    run(Call{QStringLiteral("region"), region, QVWebService::Method::PostForm, required});
    peer.setFault(QStringLiteral("region"), Fault::ConnectionReset, 1);
    run(Call{QStringLiteral("region"), region, QVWebService::Method::Get, required});
    run(Call{QStringLiteral("noSuchEndpoint"), region, QVWebService::Method::Get, required});
    // Parameters the caller names as secrets: a key and a password of its own.
    run(Call{QStringLiteral("noSuchEndpoint"),
             {{QStringLiteral("key"), QStringLiteral("K3y-Value")}, {QStringLiteral("pwd"), password}},
             QVWebService::Method::Get});
    user = QVWebCredentials{QStringLiteral("tester"), QStringLiteral("1"), {}, unionid};
    run(Call{QStringLiteral("region"), region, QVWebService::Method::Get, required});
    client.setBaseUrl(QUrl(QStringLiteral("http://203.0.113.5")));
    run(Call{QStringLiteral("region"), region, QVWebService::Method::Get, required});

    ASSERT_GE(peer.requestLog().size(), 5);
    const QStringList lines = log.messages();
    ASSERT_FALSE(lines.isEmpty());
    bool masked = false;
    for (const QString &line : lines) {
        for (const QString &secret : {password, unionid, QStringLiteral("K3y-Value")}) {
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
            EXPECT_FALSE(line.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret)))) << line.toStdString();
        }
        masked = masked || line.contains(QStringLiteral("uword=***"));
    }
    EXPECT_TRUE(masked) << "the requests are logged, with their secrets masked";
}

// A web call carries the password in its query (GET) or its form (POST). Once the call is done and its reply
// has gone, the address the client handed the network stack keeps no password: every copy of it (the
// request's, the reply's, one taken from the reply while it ran) reads zeros where the parameters were. The
// service got the password, whatever characters it has (the address's own form of them, as the test shows).
TEST_F(WebServiceFixture, TheAddressOfADoneCallKeepsNoPassword)
{
    const QString passwords[] = {
        QStringLiteral("secret-Passw0rd"),
        QStringLiteral("p a\"s#s<>\\^{|}`"), // characters the address keeps unencoded in a query
        QStringLiteral("a+b&c=d%25!'()*,/:;?@[]$"), // characters it keeps encoded
        QStringLiteral("密码Pw€😀"),                  // beyond ASCII, one beyond the first plane
    };
    const QVWebParams region{{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}};
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.toStdString());
        peer.addAccount(QStringLiteral("tester"), password);
        user = QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), password, {}};
        for (const QVWebService::Method method : {QVWebService::Method::Get, QVWebService::Method::PostForm}) {
            QList<QUrl> seen;
            QList<QPointer<QNetworkReply>> replies;
            const QMetaObject::Connection watch =
                QObject::connect(client.network(), &QNetworkAccessManager::finished, &page, [&](QNetworkReply *reply) {
                    seen.append(reply->url());
                    replies.append(reply);
                });
            const Outcome outcome = run(Call{QStringLiteral("region"), region, method, QVWebService::Credentials::Required});
            QObject::disconnect(watch);
            EXPECT_TRUE(outcome.failure.isNull()) << outcome.failure.toStdString() << ": the service refused the password";
            ASSERT_EQ(seen.size(), 1);
            EXPECT_TRUE(spinUntil([&] { return std::all_of(replies.cbegin(), replies.cend(), [](const auto &r) { return r.isNull(); }); },
                                  10000)) << "the reply stayed";
            const QString query = seen.first().query(QUrl::FullyEncoded);
            EXPECT_FALSE(query.contains(QString::fromLatin1(QUrl::toPercentEncoding(password)))) << query.toStdString();
            EXPECT_FALSE(query.contains(QStringLiteral("uword=")) && method == QVWebService::Method::Get)
                << "the parameters were not wiped: " << query.toStdString();
        }
    }
}

TEST(WebServiceRedaction, SecretValuesAreMasked)
{
    using namespace QVWebCredentialParams;
    EXPECT_EQ(redacted(QVWebParams{{QStringLiteral("uname"), QStringLiteral("u")},
                                   {QStringLiteral("uword"), QStringLiteral("p")},
                                   {QStringLiteral("PWD"), QStringLiteral("p")},
                                   {QStringLiteral("unionid"), QStringLiteral("x")},
                                   {QStringLiteral("key"), QStringLiteral("k")},
                                   {QStringLiteral("token"), QStringLiteral("t")},
                                   {QStringLiteral("password"), QStringLiteral("q")}}),
              QStringLiteral("uname=***&uword=***&PWD=***&unionid=***&key=***&token=***&password=***"));
    EXPECT_EQ(redacted(QUrl(QStringLiteral("https://user:pass@h.example/ucenter/userLogin.php?key=abc%2B&a=1#frag"))),
              QStringLiteral("https://h.example/ucenter/userLogin.php?key=***&a=1"));
}

TEST_F(WebServiceFixture, ReplyLongerThanTheLimitIsRefused)
{
    const QUrl picture(peer.baseUrl().toString() + QStringLiteral("/img/limit_check.png"));
    struct Case
    {
        qint64 maxBytes;
        bool accepted;
    };
    for (const Case c : {Case{64, false}, Case{QVWebService::kMaxReplyBytes, true}}) {
        Outcome outcome;
        QByteArray body;
        client.fetch(picture, false, c.maxBytes, &page, [&](const QByteArray &bytes, const QString &failure) {
            ++outcome.calls;
            outcome.failure = failure;
            body = bytes;
        });
        ASSERT_TRUE(spinUntil([&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.failure.isNull(), c.accepted) << c.maxBytes;
        EXPECT_EQ(body.startsWith("\x89PNG"), c.accepted) << c.maxBytes;
    }
}

TEST_F(WebServiceFixture, HttpsCertificateIsChecked)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS back end";
    TlsTestServer server;
    ASSERT_TRUE(server.listening());
    client.setBaseUrl(server.baseUrl());
    const Outcome outcome = run(Call{QStringLiteral("userAgreement"), {{QStringLiteral("type"), QStringLiteral("1")}}});
    EXPECT_EQ(outcome.failure, QStringLiteral("网络异常"));
    // The handshake fails before any request is sent.
    EXPECT_EQ(server.requests(), 0);

    // The same server answers a client that accepts its certificate.
    QNetworkAccessManager trusting;
    QNetworkReply *reply = trusting.get(QNetworkRequest(client.endpointUrl(QStringLiteral("userAgreement"))));
    reply->ignoreSslErrors();
    EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(server.requests(), 1);
    delete reply;
}
