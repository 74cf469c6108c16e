#include "Shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtDebug>

#include <unistd.h>

#include "Platform/AppPaths.h"

namespace {
const QByteArray kRaiseRequest = "raise\n";
constexpr int kRetryMs = 50;
} // namespace

SingleInstance::SingleInstance(const QString &lockDir, const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
    , m_lock(QDir(lockDir).filePath(QStringLiteral("qvclient.lock")))
{
    // A running client holds its lock for hours: only a dead owner makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_primary)
        m_lock.unlock();
}

std::unique_ptr<SingleInstance> SingleInstance::forProfile(QObject *parent)
{
    // One client per user and configuration folder: a test profile (QV_HOME_OVERRIDE) has its own.
    const QString configDir = AppPaths::configDir();
    AppPaths::ensureDir(configDir);
    const QByteArray profile =
        QCryptographicHash::hash(configDir.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString name =
        QStringLiteral("qvclient-%1-%2").arg(::getuid()).arg(QString::fromLatin1(profile));
    return std::make_unique<SingleInstance>(configDir, name, parent);
}

bool SingleInstance::claim()
{
    if (m_primary)
        return true;
    if (!m_lock.tryLock(0))
        return false;
    m_primary = true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket left under this name belongs to a client that died.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName))
        qWarning("single instance: cannot listen on %s: %s", qPrintable(m_serverName),
                 qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::notifyPrimary(int timeoutMs)
{
    // The first client may hold the lock a moment before it listens: retry until the deadline.
    QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(qMax(1, int(qMin<qint64>(deadline.remainingTime(), 500))))) {
            socket.write(kRaiseRequest);
            const bool sent = socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(kRetryMs);
    } while (!deadline.hasExpired());
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one short request is understood; anything else is dropped.
            while (socket->canReadLine()) {
                if (socket->readLine(64) == kRaiseRequest)
                    emit raiseRequested();
            }
            if (socket->bytesAvailable() > 64)
                socket->abort();
        });
    }
}
