#include "UpdateTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

namespace updatetest {

void FakeUpdateInstaller::install(const QString &packagePath, QObject *context, Done done)
{
    installedPaths.append(packagePath);
    QFile file(packagePath);
    installedBytes.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    if (onInstall)
        onInstall();
    const QPointer<QObject> guard(context);
    const Outcome answer = outcome;
    QTimer::singleShot(0, QCoreApplication::instance(), [guard, done, answer] {
        if (guard && done)
            done(answer);
    });
}

PackageServer::PackageServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n") || socket->property("served").toBool())
                    return;
                socket->setProperty("served", true);
                socket->setProperty("request", *buffer);
                serve(socket);
            });
        }
    });
}

bool PackageServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl PackageServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void PackageServer::setRoute(const QString &path, const Route &route)
{
    m_routes.insert(path, route);
}

void PackageServer::setLinkTo(const QString &packagePath)
{
    const QJsonObject reply{{QStringLiteral("retcode"), 0},
                            {QStringLiteral("message"), QStringLiteral("ok")},
                            {QStringLiteral("result"),
                             QJsonObject{{QStringLiteral("downloadLink"), baseUrl().toString() + packagePath}}}};
    Route route;
    route.body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    route.headers = {{"Content-Type", "application/json"}};
    setRoute(QStringLiteral("/ucenter/app_api/renew_version.php"), route);
}

void PackageServer::serve(QTcpSocket *socket)
{
    const QByteArray request = socket->property("request").toByteArray();
    const QList<QByteArray> firstLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = firstLine.size() >= 2 ? QUrl(QString::fromLatin1(firstLine.at(1))).path() : QString();
    m_paths.append(path);
    const auto it = m_routes.constFind(path);
    Route route;
    if (it == m_routes.constEnd()) {
        route.status = 404;
        route.body = "<html><body>not found</body></html>";
    } else {
        route = *it;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + (route.status == 200 ? " OK" : " Not Found")
                      + "\r\nContent-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n";
    for (const auto &header : route.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (route.mode == Mode::Full) {
        socket->write(route.body);
        socket->disconnectFromHost();
        return;
    }
    if (route.mode == Mode::Trickle) {
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(socket, &QTcpSocket::disconnected, this, [this, timer] {
            timer->stop();
            ++m_tricklesDropped;
        });
        connect(timer, &QTimer::timeout, socket, [socket, body = route.body, sent] {
            socket->write(body.mid(*sent, kTrickleBytes));
            *sent += kTrickleBytes;
        });
        timer->start(kTrickleMs);
        return;
    }
    const QByteArray half = route.body.left(route.body.size() / 2);
    if (route.mode == Mode::Truncate) {
        socket->write(half);
        socket->disconnectFromHost();
        return;
    }
    // Stall: most of the half now, its last bytes a moment later (the client reports progress at most every
    // 100 ms, so a single early burst would show none), then the connection stays open and nothing more comes.
    const qsizetype early = std::max<qsizetype>(0, half.size() - 1024);
    socket->write(half.left(early));
    socket->flush();
    const QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(300, this, [guard, rest = half.mid(early)] {
        if (guard)
            guard->write(rest);
    });
}

} // namespace updatetest
