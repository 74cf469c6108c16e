#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

#include "CommonTool/Guarded.h"
#include "Manager/QVUser.h"

// The process-wide session state: who is signed in and the state of their session. The bridge's receive
// thread writes it while the windows read it on the main thread, so every field is guarded (texts and
// records behind their own lock, flags and numbers atomic) and only reached through its accessors.
//
// Every setter that changes a value emits its change signal on the writing thread, after the value is
// stored; a receiver on the GUI thread (an automatic connection) gets it queued there. Setting a value
// equal to the current one emits nothing.
class QVUserManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kReloadStateKey = "kUserDefaultsKey_CloudComputerReloadState";

    explicit QVUserManager(QObject *parent = nullptr);
    ~QVUserManager() override;

    // The one the composition root installed, else one made on first use and never released.
    static QVUserManager *share();
    static void install(QVUserManager *manager);

    bool login() const { return m_login.load(); }
    void setLogin(bool login);

    // The signed-in account: the user record's account when there is one, else the one set by the login.
    QString account() const;
    void setAccount(const QString &account);

    std::optional<QVUser> user() const { return m_user.get(); }
    void setUser(const std::optional<QVUser> &user);

    // Queue and session flags the platform packets report.
    bool lineUp() const { return m_lineUp.load(); }
    void setLineUp(bool lineUp);
    bool reconnect() const { return m_reconnect.load(); }
    void setReconnect(bool reconnect);
    quint64 blType() const { return m_blType.load(); }
    void setBlType(quint64 billingWay);
    quint64 hwConfig() const { return m_hwConfig.load(); }
    void setHwConfig(quint64 typeId);
    bool isChangePackageIng() const { return m_changingPackage.load(); }
    void setIsChangePackageIng(bool changing);

    void savePackageArray(const QVariantList &packages);
    // The array last saved; none before the first package list.
    std::optional<QVariantList> getCurrentPackageArray() const { return m_packages.get(); }

    void setCDSDic(const QVariantMap &cds);
    QVariantMap CDSDic() const { return m_cds.get(); }

    // Stores 0 (resumable) or 1 (not) under the account's name in the dictionary kept under
    // kReloadStateKey; does nothing while no account name is known.
    void saveCloudComputerReloadState(bool reload);

    // After a lost platform connection: while signed in and no relogin cycle runs, starts one (attempt 0)
    // through the relogin handler the login flows install; otherwise nothing.
    void reconnectionServer();
    bool reloginRunning() const { return m_reloginRunning.load(); }
    void finishRelogin() { m_reloginRunning.store(false); }
    int reloginAttempts() const { return m_reloginAttempts.load(); }
    void setReloginHandler(std::function<void()> handler) { m_reloginHandler.set(std::move(handler)); }

    // Sign-out: forgets the user and the session's state (each change signal fires for what changed).
    void clear();

signals:
    void loginChanged(bool login);
    void accountChanged();
    void userChanged();
    void lineUpChanged(bool lineUp);
    void reconnectChanged(bool reconnect);
    void blTypeChanged(quint64 billingWay);
    void hwConfigChanged(quint64 typeId);
    void changingPackageChanged(bool changing);
    void packagesChanged();
    void cdsChanged();

private:
    template <typename T, typename Signal>
    void store(std::atomic<T> &field, T value, Signal signal);

    std::atomic<bool> m_login{false};
    Guarded<QString> m_account;
    Guarded<std::optional<QVUser>> m_user;
    std::atomic<bool> m_lineUp{false};
    std::atomic<bool> m_reconnect{false};
    std::atomic<quint64> m_blType{0};
    std::atomic<quint64> m_hwConfig{0};
    std::atomic<bool> m_changingPackage{false};
    Guarded<std::optional<QVariantList>> m_packages;
    Guarded<QVariantMap> m_cds;
    std::atomic<bool> m_reloginRunning{false};
    std::atomic<int> m_reloginAttempts{0};
    Guarded<std::function<void()>> m_reloginHandler;
};
