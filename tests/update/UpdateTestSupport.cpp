#include "UpdateTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace updatetest {

// The path and bytes are recorded before onInstall runs, so the hook already sees them. Done is
// not called from inside install: the reply waits for the event loop or for answer().
void FakeUpdateInstaller::install(const QString &packagePath, QObject *context, Done done)
{
    installedPaths.append(packagePath);
    QFile file(packagePath);
    // A file that can't be opened adds an empty entry, which keeps installedBytes in step with
    // installedPaths.
    installedBytes.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    if (onInstall)
        onInstall();
    const QPointer<QObject> guard(context);
    // Copied now, so changing outcome while an answer is held does not alter that answer.
    const Outcome answer = outcome;
    const auto reply = [guard, done, answer] {
        if (guard && done)
            done(answer);
    };
    if (holdAnswer)
        m_held = reply;
    else
        QTimer::singleShot(0, QCoreApplication::instance(), reply);
}

void FakeUpdateInstaller::answer()
{
    // m_held is emptied before the call, so the callback may start another held install without it
    // being wiped, and a second answer() does nothing.
    if (const std::function<void()> held = std::exchange(m_held, {}))
        held();
}

PackageServer::PackageServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            // A request may arrive in several pieces, so each connection keeps its own buffer
            // across readyRead calls.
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
    // A route set again for the same path replaces the earlier one.
    m_routes.insert(path, route);
}

void PackageServer::setLinkTo(const QString &packagePath)
{
    setLink(QUrl(baseUrl().toString() + packagePath));
}

void PackageServer::setLink(const QUrl &link)
{
    const QJsonObject reply{{QStringLiteral("retcode"), 0},
                            {QStringLiteral("message"), QStringLiteral("ok")},
                            {QStringLiteral("result"),
                             QJsonObject{{QStringLiteral("downloadLink"), link.toString()}}}};
    Route route;
    route.body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    route.headers = {{"Content-Type", "application/json"}};
    setRoute(QStringLiteral("/ucenter/app_api/renew_version.php"), route);
}

void PackageServer::serve(QTcpSocket *socket)
{
    const QByteArray request = socket->property("request").toByteArray();
    const QList<QByteArray> firstLine = request.left(request.indexOf("\r\n")).split(' ');
    // "GET /files/update.bin?x=1 HTTP/1.1" gives "/files/update.bin": the query is dropped before
    // the lookup. A malformed first line gives an empty path, which is recorded too.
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
    // Content-Length is the full body size in every mode; that is how a client can tell that
    // Truncate fell short.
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
        // 64 bytes every 50 ms, so a 1024-byte body takes 16 ticks, about 800 ms. Past the end
        // mid() returns nothing and the connection just stays open.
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
    // For a body of 65540 bytes, half is 32770: 31746 go now and 1024 after 300 ms. A half of 1024
    // bytes or less is sent wholly in the second write.
    socket->write(half.left(early));
    socket->flush();
    const QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(300, this, [guard, rest = half.mid(early)] {
        if (guard)
            guard->write(rest);
    });
}

EndlessPackageServer::EndlessPackageServer() = default;

EndlessPackageServer::~EndlessPackageServer()
{
    // The stop flag must come before join(), or the thread could go on serving. The listener is
    // closed last because run() may still be polling it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

bool EndlessPackageServer::start()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zeroed address asks for port 0, and getsockname reads back the port chosen.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 4) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    // Started last, so m_listener and m_port are set before the thread exists and need no lock.
    m_thread = std::thread([this] { run(); });
    return true;
}

QUrl EndlessPackageServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/files/endless.bin").arg(m_port));
}

void EndlessPackageServer::run()
{
    // Every wait is short, so the destructor's stop is seen at once.
    const auto ready = [this](int fd, short events) {
        while (!m_stop) {
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, 50);
            // A hang-up still counts as ready if the wanted event is set too, leaving recv or send
            // to report the result.
            if (n > 0)
                return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 || (p.revents & events) != 0;
            if (n < 0)
                return false;
        }
        return false;
    };
    if (!ready(m_listener, POLLIN))
        return;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n") && ready(fd, POLLIN)) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        request.append(buffer, got);
    }
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end the
    // test process.
    bool open = ::send(fd, head.constData(), head.size(), MSG_NOSIGNAL) == head.size();
    const QByteArray chunk(256 * 1024, 'e');
    while (open && ready(fd, POLLOUT)) {
        // MSG_DONTWAIT takes what fits and returns. A blocking send of 256 KiB to a client that
        // stopped reading would keep the destructor waiting in join().
        const ssize_t put = ::send(fd, chunk.constData(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0)
            m_sent += put;
        else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            open = false;
    }
    // Set only after a failed send; a loop ended by m_stop leaves it false.
    if (!open)
        m_dropped = true;
    ::close(fd);
}

} // namespace updatetest
