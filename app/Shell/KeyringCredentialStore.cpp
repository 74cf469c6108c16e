#include "Shell/KeyringCredentialStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QLibrary>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <atomic>
#include <memory>

#include <qt6keychain/keychain.h>

namespace {

std::atomic<bool> g_saidUnavailable{false};

// What a finished job left behind; shared with the job's handler, which may outlive the wait.
struct Outcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
    QString message;
};

// Starts the job (which deletes itself when done) and runs the main loop until it finishes or the time
// is up. The job's answer after a time-out is dropped.
std::shared_ptr<Outcome> runJob(QKeychain::Job *job, bool readsText)
{
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome, waiting, readsText](QKeychain::Job *done) {
        outcome->finished = true;
        outcome->error = done->error();
        outcome->message = done->errorString();
        if (readsText && done->error() == QKeychain::NoError)
            outcome->text = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
        if (waiting)
            waiting->quit();
    });
    QTimer::singleShot(KeyringCredentialStore::kTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->finished)
        loop.exec();
    if (!outcome->finished)
        qWarning("keyring: no answer from the keyring in time");
    return outcome;
}

// The keyring library keeps one connection to the keyring daemon for the whole process; when the daemon was
// restarted, that connection's session is gone and every call fails until it is dropped. Dropping it makes
// the next call connect afresh.
bool forgetStaleConnection()
{
    using Disconnect = void (*)();
    static const auto disconnect = reinterpret_cast<Disconnect>(QLibrary::resolve(QStringLiteral("secret-1"), 0,
                                                                                 "secret_service_disconnect"));
    if (!disconnect)
        return false;
    disconnect();
    return true;
}

// Runs the job made by `make`; once more on a fresh connection when the daemon's session was gone.
template <typename Make>
std::shared_ptr<Outcome> runWithRetry(Make make, bool readsText)
{
    std::shared_ptr<Outcome> outcome = runJob(make(), readsText);
    if (outcome->finished && outcome->error == QKeychain::OtherError && forgetStaleConnection())
        outcome = runJob(make(), readsText);
    return outcome;
}

} // namespace

KeyringCredentialStore::KeyringCredentialStore(const QString &service) : m_service(service) {}

bool KeyringCredentialStore::available() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool reachable = false;
    if (bus.isConnected()) {
        QDBusConnectionInterface *iface = bus.interface();
        const QString name = QString::fromLatin1(kSecretServiceName);
        reachable = iface
                    && (iface->isServiceRegistered(name).value()
                        || iface->activatableServiceNames().value().contains(name));
    }
    if (!reachable && !g_saidUnavailable.exchange(true))
        qWarning("keyring: no Secret Service on the session bus; passwords are not remembered and there is no "
                 "automatic login");
    return reachable;
}

std::optional<QString> KeyringCredentialStore::password(const QString &account)
{
    if (account.isEmpty() || !available())
        return std::nullopt;
    const auto outcome = runWithRetry(
        [&] {
            auto *job = new QKeychain::ReadPasswordJob(m_service);
            job->setKey(account);
            return job;
        },
        true);
    if (!outcome->finished || outcome->error != QKeychain::NoError) {
        if (outcome->finished && outcome->error != QKeychain::EntryNotFound)
            qWarning("keyring: a stored password could not be read (error %d: %s)", int(outcome->error),
                     qPrintable(outcome->message));
        return std::nullopt;
    }
    return outcome->text;
}

bool KeyringCredentialStore::setPassword(const QString &account, const QString &password)
{
    if (account.isEmpty() || !available())
        return false;
    const auto outcome = runWithRetry(
        [&] {
            auto *job = new QKeychain::WritePasswordJob(m_service);
            job->setKey(account);
            job->setTextData(password);
            return job;
        },
        false);
    if (outcome->finished && outcome->error != QKeychain::NoError)
        qWarning("keyring: a password could not be stored (error %d: %s)", int(outcome->error),
                 qPrintable(outcome->message));
    return outcome->finished && outcome->error == QKeychain::NoError;
}

bool KeyringCredentialStore::removePassword(const QString &account)
{
    if (account.isEmpty() || !available())
        return false;
    const auto outcome = runWithRetry(
        [&] {
            auto *job = new QKeychain::DeletePasswordJob(m_service);
            job->setKey(account);
            return job;
        },
        false);
    return outcome->finished && outcome->error == QKeychain::NoError;
}
