#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

// Keeps one running client per user profile. The first launch holds a lock file and listens on a local
// socket; a later launch finds the lock taken, asks the first one to come to the front and should then end
// without starting anything (a second engine could not bind its fixed loopback ports anyway).
//
// The lock file lies in the first of the profile's folders (configuration, state, cache) where one can be had:
// a read-only configuration folder beside writable state and cache folders still keeps one client. Where none
// can be had (nothing of the profile can be written), the local socket alone keeps one: a launch that finds a
// client answering there brings it to the front and ends. Without a private runtime folder the socket has a
// name in the kernel's abstract namespace (no folder needed; it goes with the process that holds it).
//
// The lock is the kernel's advisory lock (flock) on the file, not the file's content: it is held exactly as
// long as the process that took it lives (the descriptor is close-on-exec, so programs the client starts do
// not keep it). Whatever a file left behind holds (nothing, garbage, the number of a process that has gone
// or of some other program) it is stale unless a live client holds the lock on it, and is taken over. A lock
// judged by its content cannot tell: an empty or unreadable file would keep every later launch out.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The lock file lives in lockDir; serverName names the local socket (a path; empty: no socket).
    // forProfile() derives both from the user and the configuration folder and puts the socket in the
    // user's private runtime folder. Either side talks only to a process of the same user (SO_PEERCRED).
    SingleInstance(const QString &lockDir, const QString &serverName, QObject *parent = nullptr);
    // The lock file in the first of lockDirs where one can be had (a later folder is tried only where none can be
    // had in those before it); serverName in the abstract namespace when abstractName.
    SingleInstance(const QStringList &lockDirs, const QString &serverName, bool abstractName, QObject *parent = nullptr);
    ~SingleInstance() override;

    static std::unique_ptr<SingleInstance> forProfile(QObject *parent = nullptr);

    // True when this process is the first one: it holds the lock and listens for later launches. False when
    // another client holds it, or when no lock can be had here (lockError()).
    bool claim();
    bool isPrimary() const { return m_primary; }
    // After a claim() that failed: 0 when another client holds the lock; else why none could be had (an
    // errno value).
    int lockError() const { return m_lockError; }
    // No lock could be had, and none of the lock's folders can be written (a read-only home): nothing of the
    // profile can be spoiled by a second client, and this one may run without the lock while no other client
    // answers on the local socket.
    bool canRunWithoutLock() const;
    // Listens for later launches without holding the lock (after canRunWithoutLock() and a notifyPrimary()
    // that nobody answered). False when another process took the socket's name meanwhile (a client launched at
    // the same moment): ask it (notifyPrimary) instead.
    bool listenWithoutLock();
    // The lock file: where it is held, else the first folder's.
    QString lockPath() const { return m_lockPath; }

    // From a later launch: asks the first one to come to the front. False when it cannot be reached within
    // the time-out (it may be starting up or ending).
    bool notifyPrimary(int timeoutMs = 3000);

    QString serverName() const { return m_serverName; }

signals:
    // A later launch asked for the client to be shown.
    void raiseRequested();

private:
    bool listen();
    bool claimIn(const QString &lockDir);
    void acceptConnections();
    // True when the process at the other end of the connected local socket runs as this user.
    static bool isSameUser(qintptr socketDescriptor);

    QString m_serverName;
    bool m_abstractName = false;
    QStringList m_lockDirs;
    QString m_lockPath;
    int m_lockFd = -1;
    int m_lockError = 0;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
};
