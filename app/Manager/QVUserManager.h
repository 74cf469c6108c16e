#pragma once

#include <QMutex>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

#include "Manager/QVUser.h"

// The process-wide session state: who is signed in and the state of their session. The bridge's receive
// thread writes it while the windows read it on the main thread, so the texts and records are guarded and
// the flags and numbers are atomic. The login flows fill it; this is the part every subsystem relies on.
class QVUserManager
{
public:
    static constexpr const char *kReloadStateKey = "kUserDefaultsKey_CloudComputerReloadState";

    // Made on first use, never released.
    static QVUserManager *share();

    bool login() const { return m_login.load(); }
    void setLogin(bool login) { m_login.store(login); }

    // The signed-in account: the user record's account when there is one, else the one set by the login.
    QString account() const;
    void setAccount(const QString &account);

    std::optional<QVUser> user() const;
    void setUser(const std::optional<QVUser> &user);

    std::atomic<bool> lineUp{false};
    std::atomic<bool> reconnect{false};
    std::atomic<quint64> blType{0};
    std::atomic<quint64> hwConfig{0};
    std::atomic<bool> isChangePackageIng{false};

    void savePackageArray(const QVariantList &packages);
    // The array last saved; none before the first package list.
    std::optional<QVariantList> getCurrentPackageArray() const;

    void setCDSDic(const QVariantMap &cds);
    QVariantMap CDSDic() const;

    // Stores 0 (resumable) or 1 (not) under the account's name in the dictionary kept under
    // kReloadStateKey; does nothing while no account name is known.
    void saveCloudComputerReloadState(bool reload);

    // After a lost platform connection: while signed in and no relogin cycle runs, starts one (attempt 0)
    // through the relogin handler the login flows install; otherwise nothing.
    void reconnectionServer();
    bool reloginRunning() const { return m_reloginRunning.load(); }
    void finishRelogin() { m_reloginRunning.store(false); }
    int reloginAttempts() const { return m_reloginAttempts.load(); }
    void setReloginHandler(std::function<void()> handler);

    // Sign-out: forgets the user and the session's state.
    void clear();

private:
    mutable QMutex m_mutex;
    std::atomic<bool> m_login{false};
    QString m_account;
    std::optional<QVUser> m_user;
    std::optional<QVariantList> m_packages;
    QVariantMap m_cds;
    std::atomic<bool> m_reloginRunning{false};
    std::atomic<int> m_reloginAttempts{0};
    std::function<void()> m_reloginHandler;
};
