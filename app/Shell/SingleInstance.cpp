#include "Shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AppPaths.h"
#include "Platform/UnsavedSettings.h"

namespace {
const QByteArray kRaiseRequest = "raise\n";
constexpr int kRetryMs = 50;

// Opens (or creates) the lock file without following a link. Anything at the path that is not a plain
// file (a planted link, a folder, a pipe, a socket), or a file this user cannot open, is removed once and the
// file made afresh; a link's target is never opened. Where nothing can be written (a read-only home), an
// existing file is opened for reading: the lock does not need more. -1 with the reason in *error otherwise.
int openLockFile(const QString &path, int *error)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        int failure = errno;
        if (fd < 0 && (failure == EROFS || failure == EACCES || failure == EPERM || failure == ENOSPC
                       || failure == EDQUOT)) {
            fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 && errno != ENOENT)
                failure = errno;
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        if (fd >= 0) {
            failure = EINVAL;
            ::close(fd);
        }
        if (attempt == 0
            && (failure == ELOOP || failure == EINVAL || failure == EISDIR || failure == ENXIO || failure == EACCES)) {
            qWarning("single instance: %s is not a plain file of this user; replacing it", qPrintable(path));
            if (::unlink(native.constData()) != 0)
                ::rmdir(native.constData());
            continue;
        }
        qDebug("single instance: cannot open %s: %s", qPrintable(path), std::strerror(failure));
        *error = failure;
        return -1;
    }
    return -1;
}
} // namespace

namespace {
QString lockFileIn(const QString &folder) { return QDir(folder).filePath(QStringLiteral("qvclient.lock")); }
} // namespace

SingleInstance::SingleInstance(const QString &lockDir, const QString &serverName, QObject *parent)
    : SingleInstance(QStringList{lockDir}, serverName, false, parent)
{
}

SingleInstance::SingleInstance(const QStringList &lockDirs, const QString &serverName, bool abstractName,
                               QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
    , m_abstractName(abstractName)
    , m_lockDirs(lockDirs)
    , m_lockPath(lockDirs.isEmpty() ? QString() : lockFileIn(lockDirs.first()))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    // The file stays: removing it while another launch may have it open would let two clients hold
    // locks on two different files. Closing releases the lock.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

std::unique_ptr<SingleInstance> SingleInstance::forProfile(QObject *parent)
{
    // One client per user and configuration folder: a test profile (QV_HOME_OVERRIDE) has its own. The
    // socket lives in the user's private runtime folder, where no other user can take its name first or
    // reach it.
    const QString configDir = AppPaths::configDir();
    AppPaths::ensureDir(configDir);
    const QByteArray profile =
        QCryptographicHash::hash(configDir.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString name =
        QStringLiteral("qvclient-%1-%2").arg(::getuid()).arg(QString::fromLatin1(profile));
    // Without a private runtime folder the name lives in the kernel's abstract namespace, which needs no folder.
    const QString runtime = AppPaths::runtimeDir();
    // The profile's other folders take the lock where the configuration folder cannot (read-only beside them).
    const QStringList lockDirs{configDir, AppPaths::stateDir(), AppPaths::cacheDir()};
    return std::make_unique<SingleInstance>(lockDirs, runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name,
                                            runtime.isEmpty(), parent);
}

bool SingleInstance::isSameUser(qintptr socketDescriptor)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (socketDescriptor < 0 || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || length != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

bool SingleInstance::claim()
{
    if (m_primary)
        return true;
    for (const QString &folder : std::as_const(m_lockDirs)) {
        // A folder made for the lock's sake only where it can be written: the folder itself is the profile's.
        if (folder != m_lockDirs.first())
            AppPaths::ensureDir(folder);
        if (claimIn(folder))
            return true;
        // Held by a live client (no error), or an error that another folder would not mend: the answer stands.
        if (m_lockError == 0 || UnsavedSettings::whyUnwritable(folder) == 0)
            return false;
    }
    return false;
}

bool SingleInstance::claimIn(const QString &lockDir)
{
    m_lockError = 0;
    const QString path = lockFileIn(lockDir);
    const int fd = openLockFile(path, &m_lockError);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK: a live client holds it. Anything else: no lock to be had here either.
        if (errno != EWOULDBLOCK) {
            m_lockError = errno;
            qDebug("single instance: cannot lock %s: %s", qPrintable(path), std::strerror(errno));
        }
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    m_lockPath = path;
    // The content is for people only (which process holds it); the lock does not depend on it, and a file
    // that cannot be written (a full or read-only home) locks as well.
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + "\nqvclient\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.constData(), size_t(holder.size()), 0) != holder.size())
        qDebug("single instance: cannot record the holder in %s", qPrintable(m_lockPath));
    m_primary = true;
    listen();
    return true;
}

bool SingleInstance::canRunWithoutLock() const
{
    // Two clients of one profile could each overwrite what the other wrote; where nothing of the profile can be
    // written, they cannot, and the second engine serves its tunnel without the local ports the first holds.
    return m_lockError != 0 && std::all_of(m_lockDirs.cbegin(), m_lockDirs.cend(), [](const QString &folder) {
        return UnsavedSettings::whyUnwritable(folder) != 0;
    });
}

bool SingleInstance::listenWithoutLock()
{
    qDebug("single instance: no lock in %s (%s); running without it", qPrintable(m_lockPath),
           std::strerror(m_lockError));
    return listen();
}

bool SingleInstance::listen()
{
    if (m_serverName.isEmpty())
        return true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(m_abstractName ? QLocalServer::AbstractNamespaceOption : QLocalServer::UserAccessOption);
    // We hold the lock (or none can be had, and no client answered there), so a socket left under this
    // name belongs to a client that died. (An abstract name goes with its process: nothing is left.)
    if (!m_abstractName)
        QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        qWarning("single instance: cannot listen on %s: %s", qPrintable(m_serverName),
                 qPrintable(m_server->errorString()));
        // Without the lock, a name taken means another process holds it: a client of this profile launched at
        // the same moment, which is to be asked instead.
        return m_primary || m_server->serverError() != QAbstractSocket::AddressInUseError;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::notifyPrimary(int timeoutMs)
{
    // The first client may hold the lock a moment before it listens: retry until the deadline.
    if (m_serverName.isEmpty())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        if (m_abstractName)
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(qMax(1, int(qMin<qint64>(deadline.remainingTime(), 500))))) {
            // Only a client of this user is asked; a socket another user put there hears nothing.
            if (!isSameUser(socket.socketDescriptor())) {
                qWarning("single instance: %s belongs to another user; not asking it", qPrintable(m_serverName));
                socket.abort();
                return false;
            }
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
        if (!isSameUser(socket->socketDescriptor())) {
            qWarning("single instance: a process of another user knocked; ignored");
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
