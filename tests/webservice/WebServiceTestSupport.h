#pragma once

#include <QHostAddress>
#include <QJsonValue>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "WebServicePeer.h"
#include "foundation/TestSupport.h"
#include "Network/QVWebService.h"

// What a completion received.
struct Outcome
{
    int calls = 0;
    QJsonValue result;
    QString failure = QStringLiteral("<not called>");
};

inline void PrintTo(const QJsonValue &value, std::ostream *os)
{
    *os << value.toVariant().toString().toStdString();
}

// The live test web service in this thread and a client pointed at it.
struct WebServiceFixture : ::testing::Test
{
    ScopedUserDefaults defaults;
    peers::WebServicePeer peer;
    QVWebService client;
    QVWebCredentials user{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
    QObject page; // the requesting page of most calls

    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
        client.setCredentialsProvider([this] { return user; });
    }

    // Sends the call and turns the loop until its completion ran.
    Outcome run(const QVWebService::Call &call, QObject *context = nullptr)
    {
        Outcome outcome;
        client.call(call, context ? context : &page, [&outcome](const QJsonValue &result, const QString &failure) {
            ++outcome.calls;
            outcome.result = result;
            outcome.failure = failure;
        });
        EXPECT_TRUE(spinUntil([&] { return outcome.calls > 0; }, 90000)) << call.endpoint.toStdString();
        return outcome;
    }

    // The requests the service saw for one endpoint.
    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }
};

// A loopback HTTP server answering every request with one fixed response (status line, headers and
// body as given): for replies the test web service has no fault for.
class CannedHttpServer
{
public:
    explicit CannedHttpServer(QByteArray response) : m_response(std::move(response))
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    ++m_requests;
                    m_heads.append(buffer->left(buffer->indexOf("\r\n\r\n")));
                    buffer->clear();
                    m_mostHeld = qMax(m_mostHeld, ++m_held);
                    QTimer::singleShot(m_answerDelayMs, socket, [this, socket] {
                        --m_held;
                        socket->write(m_response);
                        socket->disconnectFromHost();
                    });
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    int requests() const { return m_requests; }
    // Each answer goes this long after its request came (default: at once, on the next turn).
    void setAnswerDelayMs(int ms) { m_answerDelayMs = ms; }
    // The most requests held unanswered at one time.
    int mostHeld() const { return m_mostHeld; }
    // The request line and headers of each request, in order.
    QList<QByteArray> heads() const { return m_heads; }

    static QByteArray json(const QByteArray &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

private:
    QTcpServer m_server;
    QByteArray m_response;
    int m_requests = 0;
    int m_answerDelayMs = 0;
    int m_held = 0;
    int m_mostHeld = 0;
    QList<QByteArray> m_heads;
};

// Counts connection attempts: set as the client's proxy, it sees every connection the client tries to
// open, wherever it was headed.
class ConnectionCounter
{
public:
    ConnectionCounter()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// Sends every connection to a host outside this machine through the counter; loopback goes direct.
class CountingProxyFactory : public QNetworkProxyFactory
{
public:
    explicit CountingProxyFactory(quint16 port) : m_port(port) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QHostAddress address(query.peerHostName());
        if (query.peerHostName() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }

private:
    quint16 m_port;
};
