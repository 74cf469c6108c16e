#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

#include "CommonTool/Guarded.h"
#include "Manager/QVUser.h"
#include "Network/QVWebCredentials.h"

// The process-wide session state: who is signed in and the state of their session. The bridge's receive
// thread writes some of it (queue and session flags, billing way, configuration, packages, cloud disk)
// while the windows read it on the main thread, so every field is guarded (texts and records behind their
// own lock, flags and numbers atomic) and only reached through its accessors.
//
// Change signals always arrive on the main thread. A value set on the main thread signals at once; a value
// set on another thread is stored at once (a later read on that thread sees it) and its signal is queued to
// the main thread, in the order of the writes and ahead of any notification the writer posts after it.
// Setting a value equal to the current one signals nothing.
class QVUserManager : public QObject
{
    Q_OBJECT
public:
    // Per-account settings: one dictionary under each key, keyed by account name.
    static constexpr const char *kEverydayAnswerKey = "kUserDefaultsKey_EverydayAnswer";
    static constexpr const char *kReloadStateKey = "kUserDefaultsKey_CloudComputerReloadState";
    static constexpr const char *kLastSelectTypeKey = "kUserDefaultsKey_UserLastSelectType";
    static constexpr const char *kAutoSelectMidKey = "kUserDefaultsKey_UserAutoSelectMidState";
    // User-defaults key of the cloud-service agreement: "1" accepted, "0" not.
    static constexpr const char *kAgreeCloudProcalKey = "isAgreeCloudProcal";

    explicit QVUserManager(QObject *parent = nullptr);
    ~QVUserManager() override;

    // The one the composition root installed, else one made on first use and never released.
    static QVUserManager *share();
    static void install(QVUserManager *manager);

    bool login() const { return m_login.load(); }
    void setLogin(bool login);
    // A login (a relogin attempt included) waits for the platform's answer. The login service keeps it; the
    // bridge's receive thread reads it to tell a refused login from the same text arriving at another time.
    bool loginPending() const { return m_loginPending.load(); }
    void setLoginPending(bool pending) { m_loginPending.store(pending); }

    // The signed-in account: the user record's account (even an empty one) while a record is held, else the
    // one set by the login.
    QString account() const;
    void setAccount(const QString &account);

    std::optional<QVUser> user() const { return m_user.get(); }
    void setUser(const std::optional<QVUser> &user);
    // Changes the held record in place (nothing without one); true when there was one.
    bool updateUser(const std::function<void(QVUser &)> &change);

    // Queue and session flags the platform packets report.
    bool lineUp() const { return m_lineUp.load(); }
    void setLineUp(bool lineUp);
    // The account that left the platform's queue in this process, with no connect request since: a place or a
    // machine the platform announces afterwards crossed that leave and is not the user's to enter;
    // none otherwise (a place the platform holds from before, after a crash or a lost link, is the user's).
    std::optional<QString> queueLeftBy() const { return m_queueLeftBy.get(); }
    void setQueueLeftBy(const QString &account) { m_queueLeftBy.set(account); }
    // Connect requests (722, 732) sent so far in this process; each forgets a leave (queueLeftBy). A machine
    // announced for an earlier request or reservation is not this request's.
    quint64 connectRequests() const { return m_connectRequests.load(); }
    void noteConnectRequest();
    bool reconnect() const { return m_reconnect.load(); }
    void setReconnect(bool reconnect);
    // A stop of the cloud computer the user asked for in the session window, which the platform had not been
    // seen to take when that window returned: the engine sends it again after a relogin, and the main window
    // takes its confirmation as that of its own log-off. Forgotten at the sign-out and when the user asks for
    // the cloud computer again.
    bool serviceStopPending() const { return m_serviceStopPending.load(); }
    void setServiceStopPending(bool pending) { m_serviceStopPending.store(pending); }
    // A session left at once (the session window returned before the engine answered its leave) still has
    // that answer to come, which the next session's window must not take for its own. The engine answers its
    // commands in order, so that answer comes before the next session reports its connection, which ends the
    // wait (no answer comes when the session was not yet connected). take: whether one was owed, and no
    // longer.
    bool takeLeaveAnswerOwed() { return m_leaveAnswerOwed.exchange(false); }
    void setLeaveAnswerOwed(bool owed) { m_leaveAnswerOwed.store(owed); }
    // Billing way of the next connection: 1 discount package, 2 pay by time with points, 7 activity coin.
    quint64 blType() const { return m_blType.load(); }
    void setBlType(quint64 billingWay);
    // Hardware-configuration type id of the next connection (2, 4, 5 free, 6).
    quint64 hwConfig() const { return m_hwConfig.load(); }
    void setHwConfig(quint64 typeId);
    bool isChangePackageIng() const { return m_changingPackage.load(); }
    void setIsChangePackageIng(bool changing);
    // The cloud-service agreement was accepted (kept across log-outs).
    bool isAgreeCloudProcal() const { return m_agreeCloudProcal.load(); }
    void setIsAgreeCloudProcal(bool agreed);
    // The user's level was "0" at login; the first-use help guide clears it.
    bool isNewUser() const { return m_newUser.load(); }
    void setIsNewUser(bool newUser);

    // The package list as the platform last sent it; none before the first list.
    void savePackageArray(const QVariantList &packages);
    std::optional<QVariantList> getCurrentPackageArray() const { return m_packages.get(); }
    // The first package whose "currentState" reads as the integer 1 (a text "1" too), or none.
    std::optional<QVariantMap> getCurrentPackageDic() const;

    // The hardware plates of the web service ({id, plate, typeId}), or the built-in four.
    void setWebHwConfigArr(const QVariantList &plates);
    QVariantList webHwConfigArr() const { return m_webHwConfig.get(); }

    void setCDSDic(const QVariantMap &cds);
    QVariantMap CDSDic() const { return m_cds.get(); }

    // The web-service credentials of the signed-in user: the caller's entries plus "uname" and "type"
    // and, by login type, "uword" (0) or "unionid" (1, 2); these replace the caller's entries of the same
    // names. Without a user: "uname" and "uword" empty, "type" "0".
    QVariantMap userDic(const QVariantMap &parameters = QVariantMap()) const;
    // The same credentials for the web-service client.
    QVWebCredentials webCredentials() const;

    // --- Per-account settings (user defaults, under the account of the user record; nothing is saved, and
    // reads give false or 0, while no user record with an account is held) ------------------------------
    // The daily quiz was answered today (the local calendar day).
    void saveEverydayAnswer();
    bool getEverydayAnswer() const;
    // The day as the daily-quiz entry stores it: "YYYY-MM-dd" with the week-numbering year (the year of the
    // week that holds the day, weeks starting on firstDayOfWeek and week 1 holding 1 January), so the last
    // days of December may carry the next year. Entries of earlier runs are read back by the same rule.
    static QString everydayAnswerText(const QDate &day, Qt::DayOfWeek firstDayOfWeek);
    // The cloud computer is being reloaded; stored inverted (0 for yes, 1 for no), so an account without an
    // entry in an existing dictionary reads yes.
    void saveCloudComputerReloadState(bool reload);
    bool getCloudComputerReloadState() const;
    void saveLastSelectTypeId(quint64 typeId);
    quint64 getLastSelectConfigType() const;
    // An account without an entry in an existing dictionary reads yes; without any dictionary, no.
    void saveUserAutoSelectMidState(bool automatic);
    bool getUserAutoSelectMidState() const;

    // After a lost platform connection: while signed in and no relogin cycle runs, starts one through the
    // relogin handler the login service installs; otherwise nothing.
    void reconnectionServer();
    bool reloginRunning() const { return m_reloginRunning.load(); }
    void finishRelogin();
    int reloginAttempts() const { return m_reloginAttempts.load(); }
    void setReloginAttempts(int attempts) { m_reloginAttempts.store(attempts); }
    void setReloginHandler(std::function<void()> handler) { m_reloginHandler.set(std::move(handler)); }

    // Forgets the user and every session value (each change signal fires for what changed).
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
    void agreeCloudProcalChanged(bool agreed);
    void newUserChanged(bool newUser);
    void packagesChanged();
    void webHwConfigChanged();
    void cdsChanged();
    void reloginRunningChanged(bool running);

private:
    template <typename T, typename Signal>
    void store(std::atomic<T> &field, T value, Signal signal);
    // Emits on the main thread: at once there, else queued in order.
    void emitOnMain(std::function<void()> emitter);
    // The account the per-account settings are kept under: the user record's; empty without one.
    QString settingsAccount() const;
    void savePerAccount(const char *key, const QVariant &value);

    std::atomic<bool> m_login{false};
    std::atomic<bool> m_loginPending{false};
    Guarded<QString> m_account;
    Guarded<std::optional<QVUser>> m_user;
    std::atomic<bool> m_lineUp{false};
    std::atomic<bool> m_reconnect{false};
    std::atomic<bool> m_serviceStopPending{false};
    std::atomic<bool> m_leaveAnswerOwed{false};
    Guarded<std::optional<QString>> m_queueLeftBy;
    std::atomic<quint64> m_connectRequests{0};
    std::atomic<quint64> m_blType{0};
    std::atomic<quint64> m_hwConfig{0};
    std::atomic<bool> m_changingPackage{false};
    std::atomic<bool> m_agreeCloudProcal{false};
    std::atomic<bool> m_newUser{false};
    Guarded<std::optional<QVariantList>> m_packages;
    Guarded<QVariantList> m_webHwConfig;
    Guarded<QVariantMap> m_cds;
    std::atomic<bool> m_reloginRunning{false};
    std::atomic<int> m_reloginAttempts{0};
    Guarded<std::function<void()>> m_reloginHandler;
};
