// The logins, relogin and log-out against the bridge's events and commands (FakeEngineEvents and a
// recorder of the commands) with a clock moved by hand: the time-outs, the answers of every kind, the
// relogin cycle and what log-out clears.
#include <gtest/gtest.h>

#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "account/AccountTestSupport.h"
#include "support/FakeEngineEvents.h"
#include "support/qtloop.h"
#include "support/ui/ManualClock.h"

namespace {

// What one account login handed to its completion. The count matters as much as the contents: 0
// shows a login still waiting or dropped, and 2 would show a time-out firing after the real
// answer.
struct AccountAnswer
{
    int calls = 0;
    std::optional<QVUser> user;
    // Null after a success, otherwise the text meant for the user.
    QString failure;
};

// The same record for WeChat and QQ logins, which have a third outcome: needBind is true while
// user is empty and failure is empty too.
struct ThirdAnswer
{
    int calls = 0;
    std::optional<QVUser> user;
    bool needBind = false;
    QString failure;
};

// Runs a real login service and user manager against a fake platform. A test starts a login, plays
// the platform's answer through fake or moves clock, then checks the recorded answer, the session
// in user, the stored defaults and the commands sent.
class LoginServiceTest : public accounttest::DefaultsFixture
{
protected:
    void SetUp() override
    {
        DefaultsFixture::SetUp();
        QVLoginService::Deps deps;
        deps.user = &user;
        deps.events = &events;
        // One recorder takes both the commands and the requests, so the tests can compare a single
        // list that shows the order across the two interfaces.
        deps.commands = &commands;
        deps.requests = &commands;
        deps.clock = &clock;
        // A fixed identity, so that the WeChat and QQ tests can compare the argument sent with the
        // login.
        deps.deviceIdentity = [] { return QStringLiteral("02:00:00:00:00:01"); };
        deps.setSpeedTestFlag = [this](bool on) { speedFlag = on; };
        // Address and line are joined into one string, so a start with no line shows up as the
        // address followed by a bare bar.
        deps.startSpeedTest = [this](const QString &ip, const QString &line) { speedTests << ip + "|" + line; };
        // Both lookups answer before they return. The line code and the position are therefore
        // already in place when the test's address notification comes back, with no event loop to
        // run.
        deps.lookupOperator = [this](const QString &ip, QObject *, std::function<void(const std::optional<QString> &)> done) {
            lookups << ip;
            done(operatorAnswer);
        };
        deps.lookupLocation = [this](const QString &, QObject *, std::function<void(const std::optional<QStringList> &)> done) {
            done(placeAnswer);
        };
        // The service receives plain pointers to the fixture's members and lambdas that capture
        // the fixture, so it must be gone before any of them.
        service = std::make_unique<QVLoginService>(std::move(deps));
        QObject::connect(service.get(), &QVLoginService::loggedOut, [this](const QString &m) { loggedOut << m; });
        QObject::connect(service.get(), &QVLoginService::reloginConnected, [this] { ++reloginConnected; });
    }
    void TearDown() override
    {
        // Destroys the service while every member its callbacks write to is still alive. Some of
        // them, such as speedTests and loggedOut, are declared after it and would otherwise be
        // destroyed first.
        service.reset();
        DefaultsFixture::TearDown();
    }

    // The completion keeps a reference to the answer, so the answer must live until the login has
    // ended or been replaced. Tests that leave a login waiting have to keep it in scope.
    QVLoginService::AccountCompletion record(AccountAnswer &a)
    {
        return [&a](const std::optional<QVUser> &u, const QString &f) {
            ++a.calls;
            a.user = u;
            a.failure = f;
        };
    }
    QVLoginService::ThirdPartyCompletion record(ThirdAnswer &a)
    {
        return [&a](const std::optional<QVUser> &u, bool bind, const QString &f) {
            ++a.calls;
            a.user = u;
            a.needBind = bind;
            a.failure = f;
        };
    }
    // Brings the session to the signed-in state that many tests start from. The local answer is
    // enough because the record is delivered before the helper returns. An ASSERT that fails here
    // leaves the helper, not the calling test.
    void signInWithAccount(const QString &account, const QString &pwd)
    {
        AccountAnswer a;
        service->loginWithAccount(account, pwd, record(a));
        fake.userInfo({{QStringLiteral("userName"), QString()}, {QStringLiteral("level"), 1}});
        ASSERT_EQ(a.calls, 1);
        ASSERT_TRUE(user.login());
    }

    QVUserManager user;
    EngineEvents events;
    // Built from the address of events, so it has to be declared after it.
    FakeEngineEvents fake{&events};
    RecordingSessionCommands commands;
    // Time stands still until a test calls advance, which takes seconds. That is how a ten-second
    // time-out can be checked on both sides of its limit without waiting.
    qvtest::ManualClock clock;
    std::unique_ptr<QVLoginService> service;
    // Starts as true so that the log-out test can see the service switch it off.
    bool speedFlag = true;
    QStringList speedTests;
    QStringList loggedOut;
    int reloginConnected = 0;
    // The addresses passed to the operator lookup, one entry for each call.
    QStringList lookups;
    // What the next lookups return. An empty optional plays a lookup that found nothing.
    std::optional<QString> operatorAnswer;
    std::optional<QStringList> placeAnswer;
};

TEST_F(LoginServiceTest, AccountLoginSignsInWithTheTypedAccount)
{
    // Stored before the login because the speed test further down takes its address from this key.
    UserDefaults_save(QStringLiteral("203.0.113.7"), QStringLiteral("kUserDefaultsKey_curIp"));
    AccountAnswer a;
    service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(a));
    // All four go out before the platform has answered, and in this order. The check on calls[2]
    // below relies on the login being the third entry.
    EXPECT_EQ(commands.methods(), (QStringList{"openPlatformSocket", "vClienCmdClosePlatformSocket",
                                              "vClienSendLoginWithAccount", "getNewHwConfig"}));
    EXPECT_EQ(commands.calls[2].args, (QVariantList{"alice", "pw"}));
    fake.userInfo({{QStringLiteral("userName"), QString()}, {QStringLiteral("level"), 0}, {QStringLiteral("coupon"), 42}});

    ASSERT_EQ(a.calls, 1);
    ASSERT_TRUE(a.user);
    // Checks for null and not just for empty, so a success that carried an empty but non-null text
    // would fail here.
    EXPECT_TRUE(a.failure.isNull());
    EXPECT_EQ(a.user->account, QStringLiteral("alice"));
    EXPECT_EQ(a.user->userName, QStringLiteral("alice")); // an empty name becomes the account
    // Login types as these tests see them: 0 for an account, 1 for WeChat and 2 for QQ. The same
    // number is saved under kUserDefaultsKey_LoginType.
    EXPECT_EQ(a.user->loginType, 0);
    EXPECT_TRUE(user.login());
    EXPECT_TRUE(user.isNewUser());
    EXPECT_EQ(user.user()->pwd, QStringLiteral("pw"));
    EXPECT_EQ(user.userDic().value(QStringLiteral("uword")).toString(), QStringLiteral("pw"));
    EXPECT_TRUE(UserDefaults_getBool(QStringLiteral("kUserDefaultsKey_IsLogin")));
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("kUserDefaultsKey_LastAccount")), QStringLiteral("alice"));
    EXPECT_EQ(UserDefaults_getInteger(QStringLiteral("kUserDefaultsKey_LoginType")), 0);
    // The record carries the coupon as the number 42, and it is stored as text.
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("coupon")), QStringLiteral("42"));
    EXPECT_FALSE(UserDefaults_getValue(QStringLiteral("kUserDefaultsKey_PasswordDict")).isValid());
    ASSERT_TRUE(service->tmpUser());

    // The speed test starts half a second later with the stored address; the platform's acknowledgement
    // of the upload lets the held record go.
    clock.advance(0.4);
    // 0.4 seconds is still short of the half second; the next 0.1 reaches it exactly.
    EXPECT_TRUE(speedTests.isEmpty());
    clock.advance(0.1);
    EXPECT_EQ(speedTests, QStringList{QStringLiteral("203.0.113.7|")});
    fake.emitNotification(EngineNames::kNotificationName_TestSpeedDataSuccess);
    EXPECT_FALSE(service->tmpUser());
    // The time-out was cancelled by the answer.
    clock.advance(20);
    // Twenty seconds is well past the ten-second limit, so a time-out left running would have
    // raised the count to 2.
    EXPECT_EQ(a.calls, 1);
}

TEST_F(LoginServiceTest, FailuresReachTheCompletionAsText)
{
    // One way for the platform to turn a login down, with the text the completion must receive.
    // The name is printed when a check fails, to tell which row it was.
    struct Case
    {
        const char *name;
        std::function<void(FakeEngineEvents &)> drive;
        QString expected;
    };
    // A message from the platform is passed on unchanged, whatever its code. Where there is no
    // usable message, as with an empty text or a record that cannot be read, the general text 登录失败
    // stands in.
    const Case cases[] = {
        {"wrong password", [](FakeEngineEvents &f) { f.loginError(QStringLiteral("密码错误"), LoginErrorCode::kWrongPassword); },
         QStringLiteral("密码错误")},
        {"elsewhere",
         [](FakeEngineEvents &f) { f.loginError(QStringLiteral("此账号已经在别处登录！"), LoginErrorCode::kSignedInElsewhere); },
         QStringLiteral("此账号已经在别处登录！")},
        {"no message", [](FakeEngineEvents &f) { f.loginError(QString()); }, QStringLiteral("登录失败")},
        {"maintenance", [](FakeEngineEvents &f) { f.cannotConnectServer(QStringLiteral("服务器维护中，请稍后")); },
         QStringLiteral("服务器维护中，请稍后")},
        {"unreadable record",
         [](FakeEngineEvents &f) {
             // Delivered straight through the events object with a list in the coin field. The
             // login must still end with one failure rather than stay pending.
             f.events().deliver(EngineNames::kNotificationName_ReceiveUserInfoUpdate,
                                {{QStringLiteral("coin"), QVariantList{}}});
         },
         QStringLiteral("登录失败")},
    };
    for (const Case &c : cases) {
        AccountAnswer a;
        service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(a));
        c.drive(fake);
        EXPECT_EQ(a.calls, 1) << c.name;
        EXPECT_FALSE(a.user) << c.name;
        EXPECT_EQ(a.failure, c.expected) << c.name;
        EXPECT_FALSE(user.login()) << c.name;
        // One second more than the time-out. It also means that no timer of this case can reach
        // into the next one.
        clock.advance(11); // no time-out is left to answer again
        EXPECT_EQ(a.calls, 1) << c.name;
    }
    // A failure with no login pending changes nothing.
    fake.loginError(QStringLiteral("密码错误"));
    EXPECT_FALSE(user.login());
}

TEST_F(LoginServiceTest, TimeOutFailsTheLoginAndALateRecordIsDropped)
{
    AccountAnswer a;
    service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(a));
    // 9.9 seconds leaves the login waiting, and the further 0.1 completes the ten seconds that
    // fail it.
    clock.advance(9.9);
    EXPECT_EQ(a.calls, 0);
    clock.advance(0.1);
    ASSERT_EQ(a.calls, 1);
    EXPECT_EQ(a.failure, QStringLiteral("登录失败"));
    clock.advance(1);
    // The record comes one second after the failure was reported. With no login pending and no
    // session, it must neither create a user nor call the completion again.
    fake.userInfo();
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.user());
    EXPECT_EQ(a.calls, 1);
}

TEST_F(LoginServiceTest, ANewLoginCancelsThePreviousTimeOut)
{
    AccountAnswer first;
    AccountAnswer second;
    service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(first));
    clock.advance(6);
    // On the clock, the first login starts at 0 and would expire at 10, while the second starts at
    // 6 and expires at 16. The next step stops at 12, between the two limits, where only a
    // leftover first timer could fail the second login.
    service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(second));
    clock.advance(6); // the first login's ten seconds are over: nothing may fail the second
    EXPECT_EQ(second.calls, 0);
    fake.userInfo();
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.user);
    EXPECT_EQ(first.calls, 0); // replaced, never answered
}

TEST_F(LoginServiceTest, WechatAndQQAnswerSuccessNeedBindFailureAndTimeOut)
{
    // Both kinds share one set of expectations and differ in the command sent, the union id event
    // and the login type. The service and session carry over from one round to the next, hence the
    // clearing and the log-out inside the loop.
    for (const bool qq : {false, true}) {
        SCOPED_TRACE(qq ? "QQ" : "WeChat");
        const auto start = [&](ThirdAnswer &a) {
            if (qq)
                service->loginQQCompletion(record(a));
            else
                service->loginWechatCompletion(record(a));
        };
        // Empties the recorder so that calls[1] below is this round's login command and not one
        // from the round before.
        commands.clear();
        ThirdAnswer ok;
        start(ok);
        // Unlike an account login, no closing of the platform socket and no hardware configuration
        // request is expected here.
        EXPECT_EQ(commands.methods(),
                  (QStringList{"openPlatformSocket", qq ? "qqLoginWithIdentify" : "wechatLoginWithIdentify"}));
        EXPECT_EQ(commands.calls[1].args, QVariantList{"02:00:00:00:00:01"});
        // The union id arrives as an event of its own before the user record. The service has to
        // hold it until the record comes and then put it into the user as thirdUid.
        if (qq)
            fake.qqUnionId(QStringLiteral("union-q"));
        else
            fake.wechatUnionId(QStringLiteral("union-w"));
        // The account name also comes ahead of the record, and QQ logins use this same event.
        fake.wechatLoginUseAccount(QStringLiteral("qr-user"));
        fake.userInfo({{QStringLiteral("userName"), QString()}});
        ASSERT_EQ(ok.calls, 1);
        ASSERT_TRUE(ok.user);
        EXPECT_FALSE(ok.needBind);
        EXPECT_EQ(ok.user->account, QStringLiteral("qr-user"));
        EXPECT_EQ(ok.user->loginType, qq ? 2 : 1);
        EXPECT_TRUE(ok.user->pwd.isEmpty());
        EXPECT_TRUE(ok.user->userName.isEmpty()); // no account fallback for these two
        EXPECT_EQ(ok.user->thirdUid(), qq ? QStringLiteral("union-q") : QStringLiteral("union-w"));
        EXPECT_EQ(UserDefaults_getInteger(QStringLiteral("kUserDefaultsKey_LoginType")), qq ? 2 : 1);
        EXPECT_EQ(user.userDic().value(QStringLiteral("unionid")).toString(), ok.user->thirdUid());
        // Ends the session just made, so that the refusals below start from a signed-out user.
        service->loginOut();

        ThirdAnswer bind;
        start(bind);
        // The platform knows the third-party identity but wants an account bound to it. That
        // answers the login once, as neither a user nor a failure.
        fake.wechatLoginNeedBind();
        EXPECT_EQ(bind.calls, 1);
        EXPECT_TRUE(bind.needBind);
        EXPECT_FALSE(bind.user);
        EXPECT_TRUE(bind.failure.isEmpty());

        ThirdAnswer failed;
        start(failed);
        fake.loginError(QStringLiteral("登录失败"));
        EXPECT_EQ(failed.calls, 1);
        EXPECT_FALSE(failed.needBind);
        EXPECT_EQ(failed.failure, QStringLiteral("登录失败"));

        // Nobody scans: the login waits, with no time-out, until the platform answers or its page goes.
        ThirdAnswer waited;
        start(waited);
        clock.advance(accounttest::kLongWaitSeconds);
        EXPECT_EQ(waited.calls, 0);
        EXPECT_TRUE(user.loginPending());
        fake.loginError(QStringLiteral("登录失败"));
        EXPECT_EQ(waited.calls, 1);
        EXPECT_EQ(waited.failure, QStringLiteral("登录失败"));

        // Abandoned from the page: never answered, and no time-out fires later.
        ThirdAnswer abandoned;
        start(abandoned);
        // Drops the completion and the pending login together. The need-bind event that follows
        // finds nobody to answer.
        service->removeCompletion();
        fake.wechatLoginNeedBind();
        clock.advance(accounttest::kLongWaitSeconds);
        EXPECT_EQ(abandoned.calls, 0);
    }
}

// The session state tells the bridge's receive thread whether a login waits for the platform: from the
// moment the login goes out until its answer, its time-out or its abandonment, and at no other time.
TEST_F(LoginServiceTest, TheSessionStateSaysWhileALoginIsPending)
{
    // Shared by all cases and declared ahead of them, because the completions keep references to
    // them. Their counts are not checked here.
    AccountAnswer a;
    ThirdAnswer t;
    // Each row pairs one way to start a login with one way for it to end, and together the rows
    // cover a record, a refusal, an unreachable server, a time-out, need-bind and abandonment. The
    // time-out row divides by 1000 because the clock counts in seconds.
    const struct
    {
        const char *what;
        std::function<void()> start;
        std::function<void()> end;
    } cases[] = {
        {"account, record", [&] { service->loginWithAccount("alice", "pw", record(a)); },
         [&] { fake.userInfo({{QStringLiteral("userName"), QString()}}); }},
        {"account, refused", [&] { service->loginWithAccount("alice", "pw", record(a)); },
         [&] { fake.loginError(QStringLiteral("密码错误"), LoginErrorCode::kWrongPassword); }},
        {"account, no server", [&] { service->loginWithAccount("alice", "pw", record(a)); },
         [&] { fake.cannotConnectServer(QStringLiteral("无法连接到服务器!")); }},
        {"account, time-out", [&] { service->loginWithAccount("alice", "pw", record(a)); },
         [&] { clock.advance(QVLoginService::kAccountTimeoutMs / 1000.0); }},
        {"WeChat, record", [&] { service->loginWechatCompletion(record(t)); },
         [&] { fake.userInfo({{QStringLiteral("userName"), QString()}}); }},
        {"WeChat, need-bind", [&] { service->loginWechatCompletion(record(t)); }, [&] { fake.wechatLoginNeedBind(); }},
        {"QQ, refused", [&] { service->loginQQCompletion(record(t)); },
         [&] { fake.loginError(QStringLiteral("登录失败")); }},
        {"QQ, abandoned", [&] { service->loginQQCompletion(record(t)); }, [&] { service->removeCompletion(); }},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(user.loginPending()) << c.what << ": before";
        c.start();
        EXPECT_TRUE(user.loginPending()) << c.what << ": started";
        c.end();
        EXPECT_FALSE(user.loginPending()) << c.what << ": ended";
        // Rows that end with a record leave a signed-in user behind; logging out gives the next
        // row the same start.
        service->loginOut();
    }
    // A login the user starts over a waiting one of another kind keeps the state pending.
    service->loginWechatCompletion(record(t));
    service->loginWithAccount("alice", "pw", record(a));
    EXPECT_TRUE(user.loginPending());
    // The pending state lives in the user manager, which outlives the service, so the service has
    // to reset it when destroyed. TearDown's own reset then finds the pointer already empty.
    service.reset();
    EXPECT_FALSE(user.loginPending()) << "a service that went left a login pending";
}

TEST_F(LoginServiceTest, LaterRecordsKeepTheIdentityAndWrongPasswordBlanksTheSessionCopy)
{
    signInWithAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    // The uid comes in its own notification after the sign-in, as a number, and is kept as text.
    fake.emitNotification(EngineNames::kNotificationName_UserUid,
                          {{QStringLiteral("userId"), 4242}, {QStringLiteral("pingListVerison"), 1}, {QStringLiteral("count"), 0}});
    EXPECT_EQ(user.user()->uid, QStringLiteral("4242"));
    int updates = 0;
    // The lambda refers to the local counter, so the registration is removed under the same key
    // right after the record is delivered.
    Notification_register(EngineNames::kNotificationName_UserInfoUpdate, this, [&](const QVariantMap &) { ++updates; });
    // No login is pending now, so the record only refreshes the session. It brings a new coupon
    // but no account, password or uid, and those must survive from the old user.
    fake.userInfo({{QStringLiteral("userName"), QString()}, {QStringLiteral("coupon"), 7}});
    Notification_removeAll(this);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(user.user()->coupon, QStringLiteral("7"));
    EXPECT_EQ(user.user()->account, QStringLiteral("alice"));
    EXPECT_EQ(user.user()->pwd, QStringLiteral("pw"));
    EXPECT_EQ(user.user()->uid, QStringLiteral("4242"));
    EXPECT_TRUE(user.user()->userName.isEmpty()); // the account fills in the name only at login

    // Only the wrong-password code blanks the password, whatever the words: another refusal, even in
    // those words, keeps it.
    AccountAnswer other;
    // Logging in again while signed in keeps the current user during the attempt, which is why its
    // password can be checked after the refusal.
    service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(other));
    fake.loginError(QStringLiteral("密码错误"), LoginErrorCode::kOther);
    EXPECT_EQ(other.failure, QStringLiteral("密码错误"));
    EXPECT_EQ(user.user()->pwd, QStringLiteral("pw"));

    // A relogin refused with the wrong password: the session's copy of the password is blanked.
    AccountAnswer again;
    service->loginWithAccount(QStringLiteral("alice"), QStringLiteral("pw"), record(again));
    fake.loginError(QStringLiteral("密码不对"), LoginErrorCode::kWrongPassword);
    EXPECT_EQ(again.failure, QStringLiteral("密码不对"));
    EXPECT_TRUE(user.user()->pwd.isEmpty());
}

TEST_F(LoginServiceTest, ReloginSucceedsOnTheSecondAttemptAndReportsConnectedOnTheEnginesWord)
{
    signInWithAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    fake.connectState(0); // the session's stream channels are up
    int connectedPosts = 0;
    // Adds the flag itself, so posts that carry false do not count.
    QObject::connect(&events, &EngineEvents::connectSuccess, [&](bool c) { connectedPosts += c; });
    commands.clear();

    user.reconnectionServer(); // what the bridge does when the platform link is lost
    EXPECT_TRUE(service->reloginRunning());
    // The first attempt goes out at once; the pause applies only between attempts.
    EXPECT_EQ(commands.methods().count(QStringLiteral("vClienSendLoginWithAccount")), 1);
    user.reconnectionServer(); // a cycle already runs
    EXPECT_EQ(commands.methods().count(QStringLiteral("vClienSendLoginWithAccount")), 1);

    fake.loginError(QStringLiteral("无法连接到服务器!"));
    // Counts failed attempts. The retry follows five seconds after the failure, checked here as
    // 4.9 and then 0.1.
    EXPECT_EQ(service->reconnectionNum(), 1);
    clock.advance(4.9);
    EXPECT_EQ(commands.methods().count(QStringLiteral("vClienSendLoginWithAccount")), 1);
    clock.advance(0.1);
    EXPECT_EQ(commands.methods().count(QStringLiteral("vClienSendLoginWithAccount")), 2);
    fake.userInfo();
    EXPECT_FALSE(service->reloginRunning());
    // Success ends the cycle but leaves the count of failed attempts as it was.
    EXPECT_EQ(service->reconnectionNum(), 1);
    EXPECT_TRUE(user.login());
    // The streams never went down: connected is reported (queued like every event).
    ASSERT_TRUE(qvtest::pumpUntil([&] { return connectedPosts == 1; }, 2000));
    EXPECT_EQ(reloginConnected, 1);
}

TEST_F(LoginServiceTest, ReloginWaitsForTheStreamChannelsBeforeReportingConnected)
{
    signInWithAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    fake.connectState(0);
    fake.disconnectReason(1); // the streams went down with the platform link
    user.reconnectionServer();
    fake.userInfo();
    EXPECT_FALSE(service->reloginRunning());
    EXPECT_EQ(reloginConnected, 0); // a platform login alone is not a connected session
    // The platform login was already done, so the return of the streams is the last condition, and
    // it triggers the report.
    fake.connectState(0);
    EXPECT_EQ(reloginConnected, 1);
}

TEST_F(LoginServiceTest, FourFailedAttemptsLogOutWithTheMessage)
{
    signInWithAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    commands.clear();
    user.reconnectionServer();
    // With ten seconds until each time-out and five seconds of pause, the attempts go out at 0,
    // 15, 30 and 45 seconds. The fourth fails at 55 and logs the user out.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(commands.methods().count(QStringLiteral("vClienSendLoginWithAccount")), attempt);
        clock.advance(10); // the platform never answers: each attempt ends by its time-out
        // After the fourth failure there is no further pause: the log-out has to follow from the
        // time-out itself.
        if (attempt < 4) {
            EXPECT_EQ(service->reconnectionNum(), attempt);
            EXPECT_TRUE(loggedOut.isEmpty());
            clock.advance(5);
        }
    }
    EXPECT_EQ(loggedOut, QStringList{QStringLiteral("服务器断开连接")});
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.user());
    EXPECT_FALSE(service->reloginRunning());
    EXPECT_EQ(commands.methods().last(), QStringLiteral("vClienSendLogout"));
    // Long enough for several more retries, had the cycle not been ended by the log-out.
    clock.advance(60);
    EXPECT_EQ(commands.methods().count(QStringLiteral("vClienSendLoginWithAccount")), 4);

    // A later loss of the link after a new login starts a new cycle.
    signInWithAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    user.reconnectionServer();
    EXPECT_TRUE(service->reloginRunning());
}

TEST_F(LoginServiceTest, AReloginThatNeverAnswersCannotBlockLaterOnes)
{
    // A WeChat user: the platform never answers the relogin's first step.
    ThirdAnswer a;
    service->loginWechatCompletion(record(a));
    fake.wechatLoginUseAccount(QStringLiteral("qr-user"));
    fake.userInfo();
    ASSERT_TRUE(user.login());
    user.reconnectionServer();
    ASSERT_TRUE(service->reloginRunning());
    // A WeChat login started by the user waits without limit, so a relogin of that kind needs a
    // limit of its own. Without it the cycle would stay running and refuse every later one.
    clock.advance(QVLoginService::kReloginAttemptTimeoutMs / 1000.0 - 0.1);
    EXPECT_EQ(service->reconnectionNum(), 0); // the attempt still waits for the platform
    clock.advance(0.1);
    EXPECT_EQ(service->reconnectionNum(), 1); // the silent attempt counted as failed

    // The user logs in again from the login window in the meantime: the cycle ends with it.
    AccountAnswer manual;
    // Sent during the pause before the next retry, and with another account, so that a surviving
    // retry could be told apart from the new login.
    service->loginWithAccount(QStringLiteral("bob"), QStringLiteral("pw"), record(manual));
    EXPECT_FALSE(service->reloginRunning());
    fake.userInfo();
    EXPECT_EQ(manual.calls, 1);
    clock.advance(60); // the old cycle's retry is gone
    EXPECT_EQ(user.user()->account, QStringLiteral("bob"));
    user.reconnectionServer();
    EXPECT_TRUE(service->reloginRunning());
}

TEST_F(LoginServiceTest, LogOutClearsTheSessionAndTheReloginState)
{
    signInWithAccount(QStringLiteral("alice"), QStringLiteral("pw"));
    // These four get values other than the ones a log-out resets to, so that what is cleared and
    // what is kept can both be seen.
    user.setHwConfig(6);
    user.setLineUp(true);
    user.setBlType(1);
    user.setReconnect(true);
    for (const char *key : {"kUserDefaultsKey_ReconnectBLType", "kUserDefaultsKey_IsReconnect", "userTime",
                            "kUserDefaultsKey_linkId"})
        UserDefaults_save(1, QString::fromLatin1(key));
    // Puts a relogin attempt in flight, so that the log-out has something to cancel.
    user.reconnectionServer();
    ASSERT_TRUE(service->reloginRunning());
    commands.clear();

    service->loginOut();
    EXPECT_EQ(commands.methods(), QStringList{QStringLiteral("vClienSendLogout")});
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.user());
    EXPECT_EQ(user.hwConfig(), 0u);
    EXPECT_FALSE(user.lineUp());
    EXPECT_EQ(user.blType(), 1u);    // kept into the next login
    EXPECT_TRUE(user.reconnect());   // likewise
    EXPECT_FALSE(speedFlag);
    EXPECT_FALSE(service->reloginRunning());
    // A log-out asked for by the user is announced with an empty message, whereas giving up on the
    // relogin sends a text to show.
    EXPECT_EQ(loggedOut, QStringList{QString()});
    EXPECT_FALSE(UserDefaults_getBool(QStringLiteral("kUserDefaultsKey_IsLogin")));
    for (const char *key : {"kUserDefaultsKey_ReconnectBLType", "kUserDefaultsKey_IsReconnect", "userTime",
                            "kUserDefaultsKey_linkId"})
        EXPECT_FALSE(UserDefaults_getValue(QString::fromLatin1(key)).isValid()) << key;
    // The relogin attempt that was under way cannot sign the user in again.
    fake.userInfo();
    EXPECT_FALSE(user.login());
    clock.advance(60);
    // Still just the one log-out command: no retry was sent in the sixty seconds.
    EXPECT_EQ(commands.methods(), QStringList{QStringLiteral("vClienSendLogout")});
}

// The platform reports the client's address after a login without a resumable session: its operator becomes
// the line code sent back, and its place the position text.
TEST_F(LoginServiceTest, OperatorLineAndPositionFollowTheReportedAddress)
{
    // What the two lookups find for the address, followed by the line code and the position text
    // that must result.
    struct Case
    {
        std::optional<QString> line;
        std::optional<QStringList> place;
        qint32 code;
        const char *position;
    };
    // The operator is recognised by words inside the answer: 移动 gives 4 and 联通 gives 3. The second
    // row contains both 电信 and 联通 and must give 2, so 电信 takes precedence. An unknown operator or
    // no answer gives 0. Place parts are joined with " - " even when the city is empty, and a
    // missing place gives 定位失败.
    const Case cases[] = {
        {QStringLiteral("中国移动"), QStringList{"湖南省", "长沙市"}, 4, "湖南省 - 长沙市"},
        {QStringLiteral("电信联通双线"), QStringList{"湖南省", ""}, 2, "湖南省 - "},
        {QStringLiteral("联通"), std::nullopt, 3, "定位失败"},
        {QStringLiteral("教育网"), std::nullopt, 0, "定位失败"},
        {std::nullopt, std::nullopt, 0, "定位失败"},
    };
    for (const Case &c : cases) {
        operatorAnswer = c.line;
        placeAnswer = c.place;
        commands.clear();
        // Stands for the platform's report of a login with no session to resume; the service
        // replies by asking for the client's address.
        fake.loadingSuccess();
        EXPECT_EQ(commands.methods(), QStringList{QStringLiteral("sendGetCurIP")});
        fake.emitNotification(EngineNames::kNotificationName_CurIP,
                              {{QStringLiteral("packetID"), QStringLiteral("568")},
                               {QStringLiteral("result"), 0},
                               {QStringLiteral("CurIP"), QStringLiteral("198.51.100.4")}});
        EXPECT_EQ(UserDefaults_getString(QStringLiteral("kUserDefaultsKey_curIp")), QStringLiteral("198.51.100.4"));
        ASSERT_EQ(commands.methods().last(), QStringLiteral("sendUserline"));
        EXPECT_EQ(commands.calls.back().args, QVariantList{c.code});
        // The last row finds no operator after the row before it stored one, so the old line has
        // to be removed and not merely left alone.
        EXPECT_EQ(UserDefaults_getValue(QStringLiteral("kUserDefaultsKey_line")).isValid(), c.line.has_value());
        EXPECT_EQ(UserDefaults_getString(QStringLiteral("position")), QString::fromUtf8(c.position));
    }
    // One lookup for each of the five rows, including those that found nothing.
    EXPECT_EQ(lookups.size(), 5);
}

TEST_F(LoginServiceTest, FreeTimeMessageComesOneAndAHalfSecondsAfterTheFreeConfigurationEnded)
{
    int shown = 0;
    QObject::connect(service.get(), &QVLoginService::freeTimeUsedUp, [&] { ++shown; });
    Notification_send(EngineNames::kNotificationName_ConfigFreeDown);
    // 1.4 seconds must show nothing yet, and the next 0.1 completes the one and a half.
    clock.advance(1.4);
    EXPECT_EQ(shown, 0);
    clock.advance(0.1);
    EXPECT_EQ(shown, 1);
}

} // namespace
