#include "Manager/QVLoginService.h"

#include <QtDebug>

#include <array>
#include <utility>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "CommonTool/ProcessInstance.h"
#include "CommonTool/SecretText.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/Events/SessionInterfaces.h"
#include "Manager/QVUserManager.h"
#include "UI/Clock.h"

namespace {

const QString kIsLoginKey = QStringLiteral("kUserDefaultsKey_IsLogin");
const QString kLastAccountKey = QStringLiteral("kUserDefaultsKey_LastAccount");
const QString kLoginTypeKey = QStringLiteral("kUserDefaultsKey_LoginType");
const QString kWechatUidKey = QStringLiteral("kUserDefaultsKey_WechatUid");
const QString kQQUidKey = QStringLiteral("kUserDefaultsKey_qqUid");
const QString kIsHWTestSpeedKey = QStringLiteral("kUserDefaultsKey_isHWTestSpeed");
const QString kCurIpKey = QStringLiteral("kUserDefaultsKey_curIp");
const QString kLineKey = QStringLiteral("kUserDefaultsKey_line");
const QString kPositionKey = QStringLiteral("position");

void endAccount(const QVLoginService::Deps &deps)
{
    if (deps.accountEnded)
        deps.accountEnded();
}

// The session keys that go at log-out, in this order.
const char *const kLogoutKeys[] = {"kUserDefaultsKey_ReconnectBLType", "kUserDefaultsKey_ReconnectHwConfig",
                                   "kUserDefaultsKey_IsReconnect",     "kUserDefaultsKey_TestSpeedData",
                                   "kUserDefaultsKey_IsPing",          "userTime",
                                   "kUserDefaultsKey_linkId"};

void cancelTask(std::shared_ptr<dispatchAfter> &task)
{
    if (task) {
        task->cancel();
        task.reset();
    }
}

// A password this service keeps: characters of its own, shared with no caller, so that wiping them reaches
// every copy the service handed on (the user record, the record held for the speed test) and nothing else.
QString ownCopy(const QString &secret)
{
    return secret.isEmpty() ? QString() : QString(secret.constData(), secret.size());
}

// Zeroes a kept password's characters in place, in every copy that shares them, then lets it go.
void wipeText(QString &text) { SecretText::wipe(text); }

// The password of the signed-in record, wiped before the record goes or is replaced by one with a
// password of its own.
void wipeRecordPassword(const std::optional<QVUser> &record, const QString &keep = QString())
{
    if (!record || record->pwd.isEmpty() || record->pwd.constData() == keep.constData())
        return;
    QString pwd = record->pwd;
    wipeText(pwd);
}

} // namespace

struct QVLoginService::Impl
{
    Deps deps;

    // The login in progress.
    QString account;
    QString pwd;
    QString uid;
    AccountCompletion loginCompletion;
    std::shared_ptr<dispatchAfter> accountTimeout;
    // Whether the pending account login belongs to a relogin attempt (dropped at log-out).
    bool accountFromRelogin = false;

    // A WeChat or QQ login: the union id the platform reported, the pending completion, its time-out and
    // whether it belongs to a relogin attempt.
    struct ThirdParty
    {
        LoginType type;
        QString unionUidKey;       // where the union id is kept between runs
        QString QVUser::*uidField; // the record's field for the union id
        int loginTypeNumber;       // the stored login type
        QString unionUid;
        ThirdPartyCompletion completion;
        std::shared_ptr<dispatchAfter> timeout;
        bool fromRelogin = false;
    };
    ThirdParty wechat{Wechat, kWechatUidKey, &QVUser::wechatUid, 1, {}, {}, {}, false};
    ThirdParty qq{QQ, kQQUidKey, &QVUser::qqUid, 2, {}, {}, {}, false};
    ThirdParty &thirdParty(LoginType type) { return type == QQ ? qq : wechat; }
    // In the order their completions run when one answer serves both.
    std::array<ThirdParty *, 2> thirdParties() { return {&wechat, &qq}; }
    std::optional<QVUser> tmpUser;

    // The relogin cycle: each attempt and each cycle has its own number, so an answer to an abandoned one
    // finds it stale.
    quint64 reloginGeneration = 0;
    std::shared_ptr<dispatchAfter> reloginRetry;
    bool awaitingStreams = false;
    // The engine's last word on the session's stream channels: connected, and nothing lost since.
    bool streamsConnected = false;

    std::shared_ptr<dispatchAfter> speedTestTask;
    std::shared_ptr<dispatchAfter> freeTimeTask;
};

QVLoginService::QVLoginService(Deps deps, QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->deps = std::move(deps);
    if (!d->deps.user)
        d->deps.user = QVUserManager::share();
    if (!d->deps.events)
        d->deps.events = EngineEvents::share();
    if (!d->deps.clock)
        d->deps.clock = &UI::mainClock();
    if (!d->deps.deviceIdentity)
        d->deps.deviceIdentity = [] { return CommonTool::getMacStr(); };

    EngineEvents *events = d->deps.events;
    connect(events, &EngineEvents::userInfoUpdated, this, &QVLoginService::receiveUserInfo);
    connect(events, &EngineEvents::loginError, this, [this](const QString &message, const QString &code) {
        loginFailure(message.isEmpty() ? QString::fromUtf8(kLoginFailedText) : message, code);
    });
    connect(events, &EngineEvents::cannotConnectServer, this, [this](const QString &message) {
        loginFailure(message.isEmpty() ? QString::fromUtf8(kLoginFailedText) : message);
    });
    connect(events, &EngineEvents::wechatLoginNeedBind, this, &QVLoginService::receiveNeedBind);
    connect(events, &EngineEvents::userUid, this, [this](qint64 userId, qint64, qint64) { receiveUserUid(userId); });
    connect(events, &EngineEvents::testSpeedDataSuccess, this, [this] { d->tmpUser.reset(); });
    connect(events, &EngineEvents::loadingSuccess, this, [this] {
        if (d->deps.requests)
            d->deps.requests->sendGetCurIP();
    });
    connect(events, &EngineEvents::curIp, this, [this](const QString &ip) {
        UserDefaults_save(ip, kCurIpKey);
        setUseline(ip);
    });
    connect(events, &EngineEvents::reconnectSetUserline, this, [this](const QString &ip) { setUseline(ip); });
    connect(events, &EngineEvents::wechatLoginUseAccount, this, [this](const QString &account) {
        d->account = account;
        d->deps.user->setAccount(account);
    });
    connect(events, &EngineEvents::wechatUnionId, this, [this](const QString &id) { d->wechat.unionUid = id; });
    connect(events, &EngineEvents::qqUnionId, this, [this](const QString &id) { d->qq.unionUid = id; });

    // The session's stream channels, as the engine reports them.
    connect(events, &EngineEvents::connectSuccess, this, [this](bool connected) {
        d->streamsConnected = connected;
        if (connected && d->awaitingStreams) {
            d->awaitingStreams = false;
            emit reloginConnected();
        }
    });
    auto streamsLost = [this] { d->streamsConnected = false; };
    connect(events, &EngineEvents::disconnectError, this, streamsLost);
    connect(events, &EngineEvents::exitComputer, this, streamsLost);
    connect(events, &EngineEvents::leaveComputer, this, streamsLost);
    connect(events, &EngineEvents::decodeFailed, this, streamsLost);

    Notification_register(EngineNames::kNotificationName_ConfigFreeDown, this, [this](const QVariantMap &) {
        cancelTask(d->freeTimeTask);
        d->freeTimeTask = d->deps.clock->callLater(kFreeTimeMessageDelayMs / 1000.0, [this] {
            d->freeTimeTask.reset();
            emit freeTimeUsedUp();
        });
    });

    // The bridge starts a relogin through the session state; the cycle itself runs here.
    d->deps.user->setReloginHandler([this] { startReloginCycle(); });
}

QVLoginService::~QVLoginService()
{
    ProcessInstance<QVLoginService>::uninstall(this);
    Notification_removeAll(this);
    // The signed-in pages' source reads this service's session state.
    CommonTool::setSignedInUserSource({});
    d->deps.user->setReloginHandler(nullptr);
    d->deps.user->setLoginPending(false);
    cancelTimeouts();
    cancelTask(d->reloginRetry);
    cancelTask(d->speedTestTask);
    cancelTask(d->freeTimeTask);
}

QVLoginService *QVLoginService::share() { return ProcessInstance<QVLoginService>::installed(); }

void QVLoginService::install(QVLoginService *service) { ProcessInstance<QVLoginService>::install(service); }

std::optional<QVUser> QVLoginService::tmpUser() const { return d->tmpUser; }

bool QVLoginService::reloginRunning() const { return d->deps.user->reloginRunning(); }

bool QVLoginService::loginPending() const
{
    return d->loginCompletion || d->wechat.completion || d->qq.completion;
}

void QVLoginService::notePending()
{
    d->deps.user->setLoginPending(loginPending());
}

void QVLoginService::cancelTimeouts()
{
    cancelTask(d->accountTimeout);
    for (Impl::ThirdParty *login : d->thirdParties())
        cancelTask(login->timeout);
}

// ------------------------------------------------------------------------------------------------------
// Starting the logins

void QVLoginService::loginWithAccount(const QString &account, const QString &password, AccountCompletion completion)
{
    startAccountLogin(account, password, std::move(completion), Origin::Caller);
}

void QVLoginService::loginWechatCompletion(ThirdPartyCompletion completion)
{
    startThirdPartyLogin(Wechat, std::move(completion), Origin::Caller);
}

void QVLoginService::loginQQCompletion(ThirdPartyCompletion completion)
{
    startThirdPartyLogin(QQ, std::move(completion), Origin::Caller);
}

void QVLoginService::startAccountLogin(const QString &account, const QString &password, AccountCompletion completion,
                                       Origin origin)
{
    // A login the user starts replaces a relogin attempt: that cycle can no longer be answered.
    if (origin == Origin::Caller && reloginRunning())
        endReloginCycle();
    // The platform link serves one login: a WeChat or QQ login still waiting was left by the user.
    dropPendingLogins(Account);
    d->account = account;
    // The password lasts as long as this attempt: handed to the record at a success, wiped at its end otherwise.
    wipeText(d->pwd);
    d->pwd = ownCopy(password);
    d->loginCompletion = std::move(completion);
    d->accountFromRelogin = origin == Origin::Relogin;
    // Pending before the login goes out: its refusal may come back at once.
    notePending();
    // What the platform said on the link before this login counts for no one after it.
    endAccount(d->deps);
    if (d->deps.commands)
        d->deps.commands->openPlatformSocket();
    // A fresh link for the login: the one just opened is closed first, then the login goes out.
    if (d->deps.requests)
        d->deps.requests->vClienCmdClosePlatformSocket();
    if (d->deps.commands)
        d->deps.commands->vClienSendLoginWithAccount(account, password);
    if (d->deps.requests)
        d->deps.requests->getNewHwConfig();
    // The previous attempt's time-out must not fail this one early.
    cancelTask(d->accountTimeout);
    d->accountTimeout = d->deps.clock->callLater(kAccountTimeoutMs / 1000.0, [this] {
        d->accountTimeout.reset();
        qInfo("login: no answer from the platform in time");
        // The attempt ends with the failure the user is told of: its link goes with it, so that a platform
        // still challenging on it gets no more proofs (the engine lets go of the password with the link).
        if (d->deps.requests)
            d->deps.requests->vClienCmdClosePlatformSocket();
        loginFailure(QString::fromUtf8(kLoginFailedText));
    });
}

void QVLoginService::startThirdPartyLogin(LoginType type, ThirdPartyCompletion completion, Origin origin)
{
    if (origin == Origin::Caller && reloginRunning())
        endReloginCycle();
    dropPendingLogins(type);
    Impl::ThirdParty &login = d->thirdParty(type);
    login.completion = std::move(completion);
    login.fromRelogin = origin == Origin::Relogin;
    notePending();
    endAccount(d->deps);
    if (d->deps.commands)
        d->deps.commands->openPlatformSocket();
    if (d->deps.requests) {
        const QString identity = d->deps.deviceIdentity();
        if (type == QQ)
            d->deps.requests->qqLoginWithIdentify(identity);
        else
            d->deps.requests->wechatLoginWithIdentify(identity);
    }
    cancelTask(login.timeout);
    // The user's own WeChat or QQ login waits for a scan as long as its page is shown.
    if (origin != Origin::Relogin)
        return;
    login.timeout = d->deps.clock->callLater(kReloginAttemptTimeoutMs / 1000.0, [this, type] {
        Impl::ThirdParty &timedOut = d->thirdParty(type);
        timedOut.timeout.reset();
        ThirdPartyCompletion callback = std::exchange(timedOut.completion, nullptr);
        if (!callback)
            return;
        notePending();
        const QString text = QString::fromUtf8(kLoginFailedText);
        emit loginFailed(type, text);
        callback(std::nullopt, false, text);
    });
}

void QVLoginService::dropPendingLogins(LoginType starting)
{
    // Whatever the platform answers from now on belongs to the login that is starting; the others are
    // abandoned, so they are dropped unanswered with their time-outs. The same kind is replaced by its
    // caller.
    if (starting != Account && d->loginCompletion) {
        qInfo("login: an account login still waiting is abandoned");
        d->loginCompletion = nullptr;
        d->accountFromRelogin = false;
        cancelTask(d->accountTimeout);
        wipeText(d->pwd);
    }
    for (Impl::ThirdParty *login : d->thirdParties()) {
        if (login->type == starting || !login->completion)
            continue;
        qInfo("login: a %s login still waiting is abandoned", login->type == QQ ? "QQ" : "WeChat");
        login->completion = nullptr;
        login->fromRelogin = false;
        cancelTask(login->timeout);
    }
}

void QVLoginService::removeCompletion()
{
    d->qq.completion = nullptr;
    d->wechat.completion = nullptr;
    d->loginCompletion = nullptr;
    wipeText(d->pwd);
    notePending();
    // Nothing is left for the time-outs to answer.
    cancelTimeouts();
}

// ------------------------------------------------------------------------------------------------------
// Answers

void QVLoginService::receiveUserInfo(const QVariantMap &dictionary)
{
    const std::optional<QVUser> record = QVUser::fromDictionary(dictionary);
    if (record) {
        writeFile(record->userName, QStringLiteral("userName"));
        writeFile(record->freeTriaFlag, QStringLiteral("freeTriaFlag"));
        writeFile(record->coupon, QStringLiteral("coupon"));
    }

    if (loginPending()) {
        if (!record) {
            loginFailure(QString::fromUtf8(kLoginFailedText));
            return;
        }
        d->tmpUser = record;
        loginSuccess(*record);
        UserDefaults_save(QStringLiteral("0"), kIsHWTestSpeedKey);
        cancelTask(d->speedTestTask);
        d->speedTestTask = d->deps.clock->callLater(kSpeedTestDelayMs / 1000.0, [this] {
            d->speedTestTask.reset();
            const QString ip = UserDefaults_getString(kCurIpKey);
            if (ip.isEmpty() || !d->deps.startSpeedTest)
                return;
            if (!d->deps.lookupOperator) {
                d->deps.startSpeedTest(ip, QString());
                return;
            }
            d->deps.lookupOperator(ip, this, [this, ip](const std::optional<QString> &line) {
                if (d->deps.startSpeedTest)
                    d->deps.startSpeedTest(ip, line.value_or(QString()));
            });
        });
        return;
    }

    QVUserManager *user = d->deps.user;
    const std::optional<QVUser> current = user->user();
    if (user->login() && record && current) {
        QVUser next = *record;
        next.loginType = current->loginType;
        next.uid = current->uid;
        next.account = current->account;
        next.pwd = current->pwd;
        next.wechatUid = current->wechatUid;
        next.qqUid = current->qqUid;
        user->setUser(next);
        emit userInfoUpdated();
        Notification_send(EngineNames::kNotificationName_UserInfoUpdate);
    }
    // Otherwise (a late record after a time-out, or nobody signed in) the record is dropped.
}

void QVLoginService::loginSuccess(QVUser record)
{
    cancelTimeouts();
    QVUserManager *user = d->deps.user;

    if (AccountCompletion callback = std::move(d->loginCompletion)) {
        d->loginCompletion = nullptr;
        notePending();
        record.loginType = Account;
        record.account = d->account;
        // The signed-in record keeps the password: the relogin signs in with it and the account web
        // service's requests carry it. It is wiped when the record goes (log-out) or is replaced.
        record.pwd = std::exchange(d->pwd, QString());
        record.uid = d->uid;
        if (record.userName.isEmpty())
            record.userName = record.account;
        wipeRecordPassword(user->user(), record.pwd);
        user->setUser(record);
        user->setLogin(true);
        UserDefaults_save(true, kIsLoginKey);
        UserDefaults_save(d->account, kLastAccountKey);
        UserDefaults_save(0, kLoginTypeKey);
        callback(record, QString());
    }
    for (Impl::ThirdParty *login : d->thirdParties()) {
        ThirdPartyCompletion callback = std::exchange(login->completion, nullptr);
        if (!callback)
            continue;
        notePending();
        record.loginType = login->type;
        record.*(login->uidField) = login->unionUid;
        record.account = d->account;
        record.pwd.clear();
        record.uid = d->uid;
        wipeRecordPassword(user->user());
        user->setUser(record);
        user->setLogin(true);
        UserDefaults_save(true, kIsLoginKey);
        UserDefaults_save(d->account, kLastAccountKey);
        UserDefaults_save(login->unionUid, login->unionUidKey);
        UserDefaults_save(login->loginTypeNumber, kLoginTypeKey);
        callback(record, false, QString());
    }
    d->accountFromRelogin = d->wechat.fromRelogin = d->qq.fromRelogin = false;
    const std::optional<QVUser> signedIn = user->user();
    user->setIsNewUser(signedIn && signedIn->level == QLatin1String("0"));
    if (signedIn && user->login()) {
        // The signed-in web pages (recharge, personal centre) read the session's identities at each opening,
        // so a later record of the same session is what they send.
        CommonTool::setSignedInUserSource([user] {
            const std::optional<QVUser> current = user->user();
            if (!current)
                return CommonTool::SignedInUser{};
            return CommonTool::SignedInUser{current->wechatUid, current->qqUid, current->pwd};
        });
        emit loginSucceeded(*signedIn);
    }
}

void QVLoginService::loginFailure(const QString &text, const QString &code)
{
    cancelTimeouts();
    if (AccountCompletion callback = std::move(d->loginCompletion)) {
        d->loginCompletion = nullptr;
        d->accountFromRelogin = false;
        notePending();
        if (code == LoginErrorCode::kWrongPassword) {
            // The password of that account is wrong now: the session's copy goes too.
            const QString account = d->account;
            d->deps.user->updateUser([&account](QVUser &u) {
                if (u.account == account)
                    wipeText(u.pwd);
            });
        }
        wipeText(d->pwd);
        emit loginFailed(Account, text);
        callback(std::nullopt, text);
    }
    for (Impl::ThirdParty *login : d->thirdParties()) {
        if (ThirdPartyCompletion callback = std::exchange(login->completion, nullptr)) {
            login->fromRelogin = false;
            notePending();
            emit loginFailed(login->type, text);
            callback(std::nullopt, false, text);
        }
    }
}

void QVLoginService::receiveNeedBind()
{
    for (Impl::ThirdParty *login : d->thirdParties()) {
        if (ThirdPartyCompletion callback = std::exchange(login->completion, nullptr)) {
            cancelTask(login->timeout);
            notePending();
            emit needBind(login->type);
            callback(std::nullopt, true, QString());
        }
    }
}

void QVLoginService::receiveUserUid(qint64 userId)
{
    d->uid = QString::number(userId);
    if (d->tmpUser)
        d->tmpUser->uid = d->uid;
    if (d->deps.user->login()) {
        const QString uid = d->uid;
        d->deps.user->updateUser([&uid](QVUser &u) { u.uid = uid; });
    }
}

void QVLoginService::setUseline(const QString &ip)
{
    if (d->deps.lookupLocation) {
        d->deps.lookupLocation(ip, this, [](const std::optional<QStringList> &place) {
            if (place) {
                const QString province = place->value(0);
                const QString city = place->value(1);
                UserDefaults_save(QStringLiteral("%1 - %2").arg(province, city), kPositionKey);
            } else {
                UserDefaults_save(QStringLiteral("定位失败"), kPositionKey);
            }
        });
    }
    if (d->deps.lookupOperator) {
        d->deps.lookupOperator(ip, this, [this](const std::optional<QString> &line) {
            if (line)
                UserDefaults_save(*line, kLineKey);
            else
                UserDefaults_save(QVariant(), kLineKey);
            const QString text = line.value_or(QString());
            qint32 code = 0;
            if (text.contains(QStringLiteral("电信")))
                code = 2;
            else if (text.contains(QStringLiteral("联通")))
                code = 3;
            else if (text.contains(QStringLiteral("移动")))
                code = 4;
            if (d->deps.requests)
                d->deps.requests->sendUserline(code);
        });
    }
}

// ------------------------------------------------------------------------------------------------------
// Relogin

void QVLoginService::reconnectionServer() { d->deps.user->reconnectionServer(); }

void QVLoginService::startReloginCycle()
{
    // QVUserManager has checked the guard (signed in, no cycle running) and marked the cycle running.
    m_reconnectionNum = 0;
    d->deps.user->setReloginAttempts(0);
    ++d->reloginGeneration;
    d->awaitingStreams = false;
    emit reloginStateChanged(true, 0);
    reloginAttempt();
}

void QVLoginService::reloginAttempt()
{
    d->reloginRetry.reset();
    const std::optional<QVUser> current = d->deps.user->user();
    if (!current || current->loginType < Account || current->loginType > QQ) {
        // Nobody to sign in again (logged out meanwhile): the cycle ends here.
        endReloginCycle();
        return;
    }
    const quint64 generation = d->reloginGeneration;
    switch (current->loginType) {
    case Account:
        startAccountLogin(
            current->account, current->pwd,
            [this, generation](const std::optional<QVUser> &record, const QString &) {
                handleReconnectionResult(record, generation);
            },
            Origin::Relogin);
        break;
    default:
        startThirdPartyLogin(
            LoginType(current->loginType),
            [this, generation](const std::optional<QVUser> &record, bool, const QString &) {
                handleReconnectionResult(record, generation);
            },
            Origin::Relogin);
        break;
    }
}

void QVLoginService::handleReconnectionResult(const std::optional<QVUser> &record, quint64 generation)
{
    if (generation != d->reloginGeneration || !reloginRunning())
        return; // an attempt of a cycle that has ended
    if (record) {
        endReloginCycle();
        // The session counts as connected again only on the engine's word about its stream channels.
        if (d->streamsConnected) {
            d->deps.events->post(EngineNames::kNotificationName_ConnectSuccess, {{QStringLiteral("isSuccess"), 0}});
            emit reloginConnected();
        } else {
            d->awaitingStreams = true;
        }
        return;
    }
    if (m_reconnectionNum >= kReloginRetries) {
        endReloginCycle();
        qInfo("login: the platform could not be reached again; signing out");
        // The windows leave for the login window first, then the session ends.
        emit reloginGaveUp(QString::fromUtf8(kReloginGaveUpText));
        logOutWith(QString::fromUtf8(kReloginGaveUpText));
        return;
    }
    ++m_reconnectionNum;
    d->deps.user->setReloginAttempts(m_reconnectionNum);
    emit reloginStateChanged(true, m_reconnectionNum);
    d->reloginRetry = d->deps.clock->callLater(kReloginRetryDelayMs / 1000.0, [this, generation] {
        if (generation == d->reloginGeneration && reloginRunning())
            reloginAttempt();
    });
}

void QVLoginService::endReloginCycle()
{
    ++d->reloginGeneration;
    cancelTask(d->reloginRetry);
    const bool wasRunning = reloginRunning();
    d->deps.user->finishRelogin();
    if (wasRunning)
        emit reloginStateChanged(false, m_reconnectionNum);
}

// ------------------------------------------------------------------------------------------------------
// Log-out

void QVLoginService::loginOut() { logOutWith(QString()); }

void QVLoginService::logOutWith(const QString &message)
{
    QVUserManager *user = d->deps.user;
    // A relogin that is still trying must not sign the user in again afterwards.
    endReloginCycle();
    d->awaitingStreams = false;
    if (d->accountFromRelogin) {
        d->loginCompletion = nullptr;
        cancelTask(d->accountTimeout);
    }
    // An account login of the login window still waiting keeps its password until its answer.
    if (!d->loginCompletion)
        wipeText(d->pwd);
    for (Impl::ThirdParty *login : d->thirdParties()) {
        if (login->fromRelogin) {
            login->completion = nullptr;
            cancelTask(login->timeout);
        }
        login->fromRelogin = false;
    }
    d->accountFromRelogin = false;
    notePending();
    cancelTask(d->speedTestTask);

    CommonTool::setSignedInUserSource({});
    // The password goes with the session: the record's copy, shared by the record held for the speed test.
    wipeRecordPassword(user->user());
    user->setUser(std::nullopt);
    user->setLogin(false);
    if (d->deps.setSpeedTestFlag)
        d->deps.setSpeedTestFlag(false);
    user->setHwConfig(0);
    user->setLineUp(false);
    user->setServiceStopPending(false);
    // Nothing counted for the account goes on for the next one: the reserved machine's countdown.
    endAccount(d->deps);
    UserDefaults_save(false, kIsLoginKey);
    UserDefaults_save(QString(), kWechatUidKey);
    for (const char *key : kLogoutKeys)
        UserDefaults_save(QVariant(), QString::fromLatin1(key));
    if (d->deps.commands)
        d->deps.commands->vClienSendLogout();
    emit loggedOut(message);
}
