#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "Manager/QVUser.h"

class EngineEvents;
class ICredentialStore;
class IPlatformRequests;
class ISessionCommands;
class QVUserManager;
class dispatchAfter;

namespace UI {
class IClock;
}

// The working half of the session: the three logins through the engine (account and password, WeChat,
// QQ), the user record that turns a login into the signed-in session, the relogin cycle after the
// platform link drops, and log-out. Everything runs on the main thread: the engine's answers arrive as
// EngineEvents signals there, and every delay is a main-thread timer of the clock it was given.
//
// A login is pending while its completion is held; each completion is called at most once, on the main
// thread, and dropped right after the call. The platform link carries one login at a time, so starting a
// login abandons any pending login of another kind: its completion is dropped uncalled and the answers
// that follow (a user record, a failure) belong to the new one alone. Every attempt kind has a time-out; a new login of a kind
// cancels the previous attempt's time-out, so it can never fail the new one early.
class QVLoginService : public QObject
{
    Q_OBJECT
public:
    // How the user signed in (QVUser::loginType and "kUserDefaultsKey_LoginType").
    enum LoginType { Account = 0, Wechat = 1, QQ = 2 };

    // (user record or none, failure text). A failure always carries a text.
    using AccountCompletion = std::function<void(const std::optional<QVUser> &user, const QString &failure)>;
    // (user record or none, need-bind, failure text): need-bind comes with no record and no text.
    using ThirdPartyCompletion =
        std::function<void(const std::optional<QVUser> &user, bool needBind, const QString &failure)>;
    // The operator ("line") and location of an address, through the account web service. Each calls back
    // once on the main thread: the operator text or none; province and city or none.
    using OperatorLookup = std::function<void(const QString &ip, QObject *context,
                                              std::function<void(const std::optional<QString> &line)>)>;
    using LocationLookup = std::function<void(const QString &ip, QObject *context,
                                              std::function<void(const std::optional<QStringList> &place)>)>;

    static constexpr int kAccountTimeoutMs = 10000;
    // A WeChat or QQ login the user started waits, without a time-out, for the platform's answer or for the
    // user to leave its page. A relogin attempt of any kind gives up after this (the cycle then counts it as
    // failed).
    static constexpr int kReloginAttemptTimeoutMs = 15000;
    static constexpr int kSpeedTestDelayMs = 500;
    static constexpr int kFreeTimeMessageDelayMs = 1500;
    static constexpr int kReloginRetryDelayMs = 5000;
    static constexpr int kReloginRetries = 3;
    static constexpr int kGiveUpMessageDelayMs = 800;

    static constexpr const char *kLoginFailedText = "登录失败";
    static constexpr const char *kReloginStartedText = "与服务器的连接断开，请重新连接";
    static constexpr const char *kReloginGaveUpText = "服务器断开连接";
    static constexpr const char *kFreeTimeUsedUpText =
        "您的免费体验时间已经用完，关注公众号可以领取更多的免费体验时长哦";

    struct Deps
    {
        QVUserManager *user = nullptr;        // default: QVUserManager::share()
        EngineEvents *events = nullptr;       // default: EngineEvents::share()
        ISessionCommands *commands = nullptr; // open the platform link, the login command, log-out
        IPlatformRequests *requests = nullptr; // WeChat/QQ first steps, hardware list, IP, operator line
        UI::IClock *clock = nullptr;          // default: UI::mainClock()
        // The device identity sent with the WeChat and QQ first steps.
        std::function<QString()> deviceIdentity;
        // The bridge's speed-test flag (off at log-out) and the speed-test start after a login.
        std::function<void(bool on)> setSpeedTestFlag;
        std::function<void(const QString &ip, const QString &line)> startSpeedTest;
        // The account signs out, or a login begins on a fresh link: what the platform packets started for the
        // account before stops (the composition root: the reserved machine's countdown).
        std::function<void()> accountEnded;
        OperatorLookup lookupOperator;
        LocationLookup lookupLocation;
    };

    explicit QVLoginService(Deps deps, QObject *parent = nullptr);
    ~QVLoginService() override;

    // The one the composition root installed, else null (there is no useful default without a bridge).
    static QVLoginService *share();
    static void install(QVLoginService *service);

    // --- Logins (main thread) --------------------------------------------------------------------------
    void loginWithAccount(const QString &account, const QString &password, AccountCompletion completion);
    void loginWechatCompletion(ThirdPartyCompletion completion);
    void loginQQCompletion(ThirdPartyCompletion completion);
    // Abandons every pending login without calling its completion; their time-outs are stopped too.
    void removeCompletion();
    bool loginPending() const;

    // --- Relogin and log-out -----------------------------------------------------------------------------
    // After the platform link dropped: while signed in and no cycle runs, starts one (up to 4 attempts,
    // 5 s apart); a cycle that gives up logs out and reports loggedOut(kReloginGaveUpText). The bridge
    // starts it through QVUserManager::reconnectionServer(), which comes here.
    void reconnectionServer();
    bool reloginRunning() const;
    // Failed attempts of the current (or last) relogin cycle.
    int reconnectionNum() const { return m_reconnectionNum; }
    // Ends the session: forgets the user, clears the saved session keys and the relogin state (a relogin
    // attempt still pending is dropped), and has the engine log out. Reports loggedOut with no message.
    // Windows are its callers' business.
    void loginOut();

    // The record of the last login, held until the platform acknowledges the speed-test upload.
    std::optional<QVUser> tmpUser() const;

signals:
    // A login (of any kind, relogin included) signed the user in.
    void loginSucceeded(const QVUser &user);
    // A pending login failed with this text (shown as plain text).
    void loginFailed(int loginType, const QString &message);
    // The WeChat or QQ identity has no bound phone account.
    void needBind(int loginType);
    // The signed-in user's record was replaced by a later one ("kNotificationName_UserInfoUpdate").
    void userInfoUpdated();
    // A relogin cycle gave up (`message` is kReloginGaveUpText), just before the log-out that follows it:
    // LoginServiceWindows takes the user back to the login window first, which shows the message 0.8 s
    // later.
    void reloginGaveUp(const QString &message);
    // Log-out happened; `message` is empty for an ordinary log-out, kReloginGaveUpText when a relogin
    // cycle gave up.
    void loggedOut(const QString &message);
    // The relogin cycle started (the main window shows kReloginStartedText), moved to another attempt, or
    // ended. `attempt` counts failed attempts of the cycle.
    void reloginStateChanged(bool running, int attempt);
    // The relogin signed the user in again and the engine reports the session's stream channels connected
    // (already, or once it says so again); only then is the session reported connected.
    void reloginConnected();
    // The free configuration was ended by the platform (1.5 s after): show kFreeTimeUsedUpText.
    void freeTimeUsedUp();

private:
    enum class Origin { Caller, Relogin };
    void startAccountLogin(const QString &account, const QString &password, AccountCompletion completion,
                           Origin origin);
    void startThirdPartyLogin(LoginType type, ThirdPartyCompletion completion, Origin origin);
    // Drops every pending login of another kind than the one starting, without calling it.
    void dropPendingLogins(LoginType starting);
    void loginSuccess(QVUser record);
    // `code`: why the platform refused (LoginErrorCode), empty for the client's own failures.
    void loginFailure(const QString &text, const QString &code = QString());
    void receiveUserInfo(const QVariantMap &dictionary);
    void receiveNeedBind();
    void receiveUserUid(qint64 userId);
    void setUseline(const QString &ip);
    void startReloginCycle();
    void reloginAttempt();
    void handleReconnectionResult(const std::optional<QVUser> &record, quint64 generation);
    void endReloginCycle();
    void logOutWith(const QString &message);
    void cancelTimeouts();
    // Tells the session state whether a login is pending now (after every change of the completions).
    void notePending();

    struct Impl;
    std::unique_ptr<Impl> d;
    int m_reconnectionNum = 0;
};
