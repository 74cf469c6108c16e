// Downloads against servers that answer as a package server may: a length, chunks, a body until the close,
// bodies cut short, redirects within and beyond the address rules, a server that stops sending, and https
// with a certificate the machine does or does not trust. The file appears only whole.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "TlsTestServer.h"
#include "WebServiceTestSupport.h"
#include "support/log_capture.h"

namespace {

QByteArray answer(const QByteArray &head, const QByteArray &body)
{
    return head + "\r\n\r\n" + body;
}

// A loopback HTTP server answering each path with its raw response (404 for a path it has none for), then
// closing; a route that stalls keeps the connection open with nothing more sent.
class RouteServer
{
public:
    RouteServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end);
                    buffer->clear();
                    m_heads.append(head);
                    const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
                    m_paths.append(QString::fromLatin1(path));
                    const Route route = m_routes.value(QString::fromLatin1(path.split('?').first()),
                                                       Route{answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0", {})});
                    socket->write(route.response);
                    if (!route.stall)
                        socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }
    void setRoute(const QString &path, const QByteArray &response, bool stall = false)
    {
        m_routes.insert(path, Route{response, stall});
    }
    QStringList paths() const { return m_paths; }
    QList<QByteArray> heads() const { return m_heads; }

private:
    struct Route
    {
        QByteArray response;
        bool stall = false;
    };
    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QStringList m_paths;
    QList<QByteArray> m_heads;
};

// The machine trusts a certificate: it is among the CA certificates of the default TLS configuration while
// this lives.
class TrustedCertificate
{
public:
    explicit TrustedCertificate(const QSslCertificate &certificate)
        : m_previous(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_previous;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_previous); }

private:
    const QSslConfiguration m_previous;
};

struct Downloaded
{
    int calls = 0;
    bool ok = false;
    QString failure;
    QList<QPair<qint64, qint64>> progress;
};

class DownloadFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Downloaded download(const QUrl &url, qint64 maxBytes = 1024)
    {
        Downloaded d;
        client.download(
            url, target(), maxBytes, &page, [&d](qint64 received, qint64 total) { d.progress.append({received, total}); },
            [&d](bool ok, const QString &failure) {
                ++d.calls;
                d.ok = ok;
                d.failure = failure;
            });
        EXPECT_TRUE(spinUntil([&] { return d.calls > 0; }, 20000)) << qPrintable(url.toString());
        return d;
    }
    QString target() const { return dir.filePath(QStringLiteral("update.pkg")); }
    // The file's bytes; null when there is none.
    QByteArray written() const
    {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    ScopedUserDefaults defaults;
    QTemporaryDir dir;
    QVWebService client;
    QObject page;
};

} // namespace

TEST_F(DownloadFixture, BodiesLengthsAndRedirects)
{
    const QString failed = QStringLiteral("网络异常");
    struct Case
    {
        const char *what;
        QList<QPair<QString, QByteArray>> routes; // the download asks for /a
        QByteArray body;                          // what the file holds; null: no file
        QString failure;                          // null: success
        int requests;                             // how many requests the server answered
    };
    RouteServer server;
    // Every connection beyond this machine goes through the counter (the application's proxy, as the user's
    // settings would set it): a redirect there that were followed would show.
    ConnectionCounter proxy;
    QNetworkProxyFactory::setApplicationProxyFactory(new CountingProxyFactory(proxy.port()));
    const QByteArray elsewhere = QStringLiteral("http://localhost:%1/c").arg(server.port()).toLatin1();
    const Case cases[] = {
        {"a length", {{"/a", answer("HTTP/1.1 200 OK\r\nContent-Length: 11", "hello world")}}, "hello world", {}, 1},
        {"chunks, with an extension and a trailer",
         {{"/a", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
                        "5\r\nhello\r\n6;note=x\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n")}},
         "hello world", {}, 1},
        {"until the peer closes", {{"/a", answer("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream", "hello world")}},
         "hello world", {}, 1},
        {"shorter than its length", {{"/a", answer("HTTP/1.1 200 OK\r\nContent-Length: 100", "hello world")}}, {}, failed, 1},
        {"chunks without the last", {{"/a", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "5\r\nhello\r\n")}},
         {}, failed, 1},
        {"a malformed chunk size",
         {{"/a", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "5x\r\nhello\r\n0\r\n\r\n")}}, {}, failed, 1},
        {"a chunk size past any limit",
         {{"/a", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "10000000000000005\r\nhello\r\n0\r\n\r\n")}},
         {}, failed, 1},
        {"a chunk not ended by CRLF",
         {{"/a", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "5\r\nhelloXX0\r\n\r\n")}}, {}, failed, 1},
        {"a length past the caller's limit",
         {{"/a", answer("HTTP/1.1 200 OK\r\nContent-Length: 2048", QByteArray(2048, 'x'))}}, {},
         QStringLiteral("数据异常"), 1},
        {"more bytes than the limit, none announced",
         {{"/a", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "800\r\n" + QByteArray(2048, 'x') + "\r\n0\r\n\r\n")}},
         {}, QStringLiteral("数据异常"), 1},
        {"a failed status", {{"/a", answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9", "not found")}}, {}, failed, 1},
        {"a head past its bound",
         {{"/a", answer("HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(70 * 1024, 'p') + "\r\nContent-Length: 2", "ok")}},
         {}, failed, 1},
        {"a redirect chain within the rules (relative, then to localhost)",
         {{"/a", answer("HTTP/1.1 301 Moved Permanently\r\nLocation: b\r\nContent-Length: 0", {})},
          {"/b", answer("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere + "\r\nContent-Length: 0", {})},
          {"/c", answer("HTTP/1.1 200 OK\r\nContent-Length: 11", "hello world")}},
         "hello world", {}, 3},
        {"redirects past ten", {{"/a", answer("HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Length: 0", {})}}, {}, failed, 11},
        {"a redirect beyond this machine over plain http",
         {{"/a", answer("HTTP/1.1 302 Found\r\nLocation: http://203.0.113.5/c\r\nContent-Length: 0", {})}}, {}, failed, 1},
    };
    for (const Case &c : cases) {
        const int before = server.paths().size();
        for (const auto &route : c.routes)
            server.setRoute(route.first, route.second);
        const Downloaded d = download(server.url(QStringLiteral("/a")));
        EXPECT_EQ(d.calls, 1) << c.what;
        EXPECT_EQ(d.ok, c.failure.isNull()) << c.what;
        EXPECT_EQ(d.failure, c.failure) << c.what;
        EXPECT_EQ(written(), c.body) << c.what;
        EXPECT_EQ(server.paths().size() - before, c.requests) << c.what;
        if (c.body.isNull())
            EXPECT_TRUE(files().isEmpty()) << c.what << ": " << qPrintable(files().join(QLatin1Char(' ')));
        else
            EXPECT_EQ(d.progress.value(d.progress.size() - 1).first, c.body.size()) << c.what;
        QFile::remove(target());
        spinUntil([] { return false; }, 20); // the closed connections go
    }
    EXPECT_EQ(proxy.connections(), 0);
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

// The request asks for the body as it is (no compression), names the server with its port, and asks it to
// close the connection after the answer.
TEST_F(DownloadFixture, TheRequestAsksForTheBodyAsItIs)
{
    RouteServer server;
    server.setRoute(QStringLiteral("/files/update.bin"), answer("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok"));
    QUrl url = server.url(QStringLiteral("/files/update.bin"));
    url.setQuery(QStringLiteral("v=2 1"));
    ASSERT_TRUE(download(url).ok);
    ASSERT_EQ(server.heads().size(), 1);
    const QList<QByteArray> lines = server.heads().first().split('\n');
    EXPECT_EQ(lines.value(0), "GET /files/update.bin?v=2%201 HTTP/1.1\r");
    const QByteArray head = server.heads().first().toLower();
    EXPECT_TRUE(head.contains("\r\nhost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nuser-agent: mozilla/5.0")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nconnection: close")) << head.constData();
    EXPECT_FALSE(head.contains("accept-encoding")) << head.constData();
}

// A server that sends part of the body and then nothing: the download ends once nothing has come for the
// client's time-out, in words, and leaves no file.
TEST_F(DownloadFixture, AStalledServerEndsTheDownloadAtTheTimeOut)
{
    constexpr int kTimeoutMs = 400;
    client.setTimeoutMs(kTimeoutMs);
    RouteServer server;
    server.setRoute(QStringLiteral("/a"), answer("HTTP/1.1 200 OK\r\nContent-Length: 100", "hello"), true);
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    const Downloaded d = download(server.url(QStringLiteral("/a")));
    EXPECT_GE(clock.elapsed(), kTimeoutMs * 95 / 100); // a coarse timer may fire up to 5% early
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.failure, QStringLiteral("网络异常"));
    EXPECT_TRUE(log.messages().join(QLatin1Char('\n')).contains(QStringLiteral("(timed out)")))
        << qPrintable(log.messages().join(QLatin1Char('\n')));
    EXPECT_TRUE(files().isEmpty()) << qPrintable(files().join(QLatin1Char(' ')));
}

// Over https the machine's trust decides: a certificate it does not trust is refused before any request
// and leaves no file; trusted, the package comes intact; a redirect from there down to plain http is refused
// (even to this machine).
TEST_F(DownloadFixture, OverHttpsTheMachinesTrustDecides)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS back end";
    TlsTestServer server;
    ASSERT_TRUE(server.listening());
    const QByteArray package = QByteArray("\x7f" "ELF") + QByteArray(600, 'u');
    server.setResponse(answer("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(package.size()), package));
    const QUrl url(server.baseUrl().toString() + QStringLiteral("/files/update.bin"));

    Downloaded d = download(url);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.failure, QStringLiteral("网络异常"));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(files().isEmpty()) << qPrintable(files().join(QLatin1Char(' ')));

    const TrustedCertificate trusted(server.certificate());
    d = download(url);
    EXPECT_TRUE(d.ok) << qPrintable(d.failure);
    EXPECT_EQ(written(), package);
    EXPECT_EQ(server.requests(), 1);
    QFile::remove(target());

    RouteServer plain;
    plain.setRoute(QStringLiteral("/c"), answer("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok"));
    server.setResponse(answer("HTTP/1.1 302 Found\r\nLocation: " + plain.url(QStringLiteral("/c")).toEncoded()
                                  + "\r\nContent-Length: 0",
                              {}));
    d = download(url);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.failure, QStringLiteral("网络异常"));
    EXPECT_EQ(server.requests(), 2);
    EXPECT_TRUE(plain.paths().isEmpty());
    EXPECT_TRUE(files().isEmpty()) << qPrintable(files().join(QLatin1Char(' ')));
}
