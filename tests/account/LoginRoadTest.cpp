// The three logins, the relogin and log-out through the real engine (in this process) and the real bridge
// against the test platform server on loopback: nothing between the login service and the server is faked.
// The login service's delays run on a clock moved by hand, so a time-out can be made to fall before the
// platform's answer.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "AccountTestSupport.h"
#include "LoginRoadFixture.h"
#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "peers/platform/platformopcodes.h"
#include "peers/platform/platformpeer.h"
#include "support/engine_road.h"
#include "support/qtloop.h"
#include "support/signed_in_key.h"
#include "support/ui/ManualClock.h"
#include "ucengine.h"

using namespace std::chrono_literals;
using peer::Link;
using qvtest::pumpFor;
using qvtest::pumpUntil;

namespace {

using accounttest::LoginRoadTest;
using accounttest::Outcome;

TEST_F(LoginRoadTest, AccountLoginSignsInAndLogOutEndsTheSession)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), accountInto(o));
    ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
    ASSERT_TRUE(o.user) << o.failure.toStdString();
    EXPECT_TRUE(server->proofAccepted().value_or(false));
    EXPECT_EQ(o.user->account, QStringLiteral("tester"));
    EXPECT_EQ(o.user->userName, QStringLiteral("road-user"));
    EXPECT_TRUE(user.login());
    EXPECT_EQ(user.webCredentials().uword, QStringLiteral("secret-Passw0rd"));
    // The hardware list was asked for with the login.
    EXPECT_TRUE(server->waitFor(Link::Login, 1097, kPeerWait) || server->count(Link::Frontend, 1097) > 0);

    service->loginOut();
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.user());
    EXPECT_EQ(loggedOut, QStringList{QString()});
    // The engine leaves the platform: the frontend link closes and no relogin starts (watched for a
    // while; a relogin ends the watch at once).
    EXPECT_TRUE(server->waitClosed(Link::Frontend, kPeerWait));
    EXPECT_FALSE(pumpUntil([&] { return service->reloginRunning(); }, 1000));
}

// The signed-in web pages (recharge, personal centre) carry whom the login signed in, and nobody after the
// log-out. The key travels in the address, so it is never written to the log.
TEST_F(LoginRoadTest, TheSignedInPageCarriesTheAccountsPasswordUntilLogOut)
{
    QList<QUrl> opened;
    CommonTool::setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    struct Restore
    {
        ~Restore() { CommonTool::setUrlOpener({}); }
    } restore;
    start();
    ASSERT_FALSE(HasFatalFailure());
    const QString password = QStringLiteral("secret-Passw0rd");
    accountLogin(password);
    ASSERT_FALSE(HasFatalFailure());

    CommonTool::recharge(0, 0, QString());
    ASSERT_EQ(opened.size(), 1);
    auto key = qvtest::signedInKey(opened.last());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->param(1), QStringLiteral("0"));
    EXPECT_EQ(key->param4Text().mid(8), password);
    EXPECT_EQ(key->value(5), QStringLiteral("0"));

    service->loginOut();
    CommonTool::recharge(0, 0, QString());
    ASSERT_EQ(opened.size(), 2);
    key = qvtest::signedInKey(opened.last());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->param4Text().size(), 8) << "a password after the log-out";
}

TEST_F(LoginRoadTest, WrongPasswordComesBackAsThePlatformsText)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("not-the-password"), accountInto(o));
    ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
    EXPECT_FALSE(o.user);
    EXPECT_EQ(o.failure, QStringLiteral("密码错误"));
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(UserDefaults_getValue(QStringLiteral("kUserDefaultsKey_PasswordDict")).isValid());
    // A later, right password still signs in.
    accountLogin();
}

// The platform may challenge a login again on the same link after a proof it verified: with its group and a
// new salt (300, then 303 on the login request), or with a new salt alone (303). The right password answers
// every round, and the login window hears of the signed-in user, not of a wrong password.
class RechallengeRoadTest : public LoginRoadTest, public ::testing::WithParamInterface<uint16_t>
{
};

TEST_P(RechallengeRoadTest, TheRightPasswordSignsInThroughEveryChallenge)
{
    peer::PlatformPeerConfig cfg;
    cfg.rechallenges = {GetParam(), GetParam()};
    start(std::move(cfg));
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), accountInto(o));
    ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
    EXPECT_TRUE(o.user) << o.failure.toStdString();
    EXPECT_TRUE(user.login());
    // Three proofs on the one login link, the last one verified (each before it was, or no new round came).
    EXPECT_EQ(server->count(Link::Login, 2), 3);
    EXPECT_EQ(server->count(Link::Login, 4), GetParam() == 300 ? 3 : 1);
    EXPECT_TRUE(server->proofAccepted().value_or(false));
}

INSTANTIATE_TEST_SUITE_P(GroupAndSaltOrSaltAlone, RechallengeRoadTest, ::testing::Values(300, 303),
                         [](const auto &info) { return info.param == 300 ? "GroupAndSalt" : "SaltAlone"; });

// The platform's other refusals (here: no frontend server for the account) end the login that waits for
// them with their own text, as the four that also end a session do.
TEST_F(LoginRoadTest, AnotherRefusalEndsThePendingLoginWithThePlatformsText)
{
    peer::PlatformPeerConfig cfg;
    cfg.refusalIndex = 3;
    start(std::move(cfg));
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), accountInto(o));
    ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; })) << "the refusal never ended the login";
    EXPECT_FALSE(o.user);
    EXPECT_EQ(o.failure, QStringLiteral("没有合适的前端服务器"));
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.loginPending());
}

// The time-out ends the attempt the user is told of: its link closes with it, so whatever the platform still
// sends on it (its record, another challenge) reaches no one, and nobody is signed in afterwards. The
// platform holds the proof back until after the time-out, then answers it as if it were right.
TEST_F(LoginRoadTest, TimeOutFailsTheLoginAndClosesItsLink)
{
    struct Held
    {
        std::mutex lock;
        std::optional<peer::PeerPacket> proof;
    };
    auto held = std::make_shared<Held>();
    peer::PlatformPeerConfig cfg;
    cfg.intercept = [held](Link link, const peer::PeerPacket &p) {
        if (link != Link::Login || p.opcode != peer::op::kProof)
            return false;
        std::lock_guard guard(held->lock);
        held->proof = p;
        return true;
    };
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), accountInto(o));
    ASSERT_TRUE(server->waitFor(Link::Login, peer::op::kProof, kPeerWait)) << "no proof reached the platform";
    ASSERT_FALSE(server->waitClosed(Link::Login, 0ms)) << "the login link closed before the time-out";
    EXPECT_EQ(o.calls, 0);

    clock.advance(QVLoginService::kAccountTimeoutMs / 1000.0); // ten seconds pass before any answer
    ASSERT_EQ(o.calls, 1);
    EXPECT_EQ(o.failure, QStringLiteral("登录失败"));
    EXPECT_TRUE(server->waitClosed(Link::Login, kPeerWait)) << "the login link stayed open after the failure";

    // The platform's late answer names the frontend on a link that is gone: the engine is handed over to
    // nothing, and nobody is signed in (watched for a while; a frontend connection ends the watch at once).
    std::optional<peer::PeerPacket> proof;
    {
        std::lock_guard guard(held->lock);
        proof = held->proof;
    }
    ASSERT_TRUE(proof);
    server->replay(Link::Login, *proof);
    EXPECT_FALSE(pumpUntil([&] { return server->accepted(Link::Frontend) > 0; }, 1000))
        << "the late answer signed the engine in at the frontend";
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.user());
}

class QrRoadTest : public LoginRoadTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(QrRoadTest, ScanSignsInWithTheResolvedAccount)
{
    const bool qq = GetParam();
    start();
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    qrSteps(qq, o);
    ASSERT_FALSE(HasFatalFailure());
    scanAndHandOver(qq, "union-7", "identity-7");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
    ASSERT_TRUE(o.user) << o.failure.toStdString();
    EXPECT_FALSE(o.needBind);
    EXPECT_EQ(o.user->account, QStringLiteral("qr-user"));
    EXPECT_EQ(o.user->loginType, qq ? 2 : 1);
    EXPECT_EQ(o.user->thirdUid(), QStringLiteral("union-7"));
    EXPECT_TRUE(o.user->pwd.isEmpty());
    EXPECT_TRUE(user.login());
    EXPECT_EQ(user.webCredentials().unionid, QStringLiteral("union-7"));

    // The signed-in web page carries the WeChat or QQ id of this login and no password.
    QList<QUrl> opened;
    CommonTool::setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    CommonTool::recharge(0, qq ? 2 : 1, QString());
    CommonTool::setUrlOpener({});
    ASSERT_EQ(opened.size(), 1);
    const auto key = qvtest::signedInKey(opened.first());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->param(1), QString::number(qq ? 2 : 1));
    EXPECT_EQ(key->value(2), QStringLiteral("union-7"));
    EXPECT_EQ(key->param4Text().size(), 8);

    // Per-account settings are kept under the resolved account while signed in, and under nobody's name
    // once the user logged out.
    user.saveLastSelectTypeId(4);
    service->loginOut();
    user.saveLastSelectTypeId(6);
    EXPECT_EQ(user.getLastSelectConfigType(), 0u);
    const QVariantMap stored = UserDefaults_getDict(QString::fromLatin1(QVUserManager::kLastSelectTypeKey));
    EXPECT_EQ(stored.keys(), QStringList{QStringLiteral("qr-user")});
    EXPECT_EQ(stored.value(QStringLiteral("qr-user")).toInt(), 4);
}

TEST_P(QrRoadTest, NeedBindComesFromThePlatformsAnswer)
{
    const bool qq = GetParam();
    peer::RequestAnswers answers;
    answers.qrSecondResult = 1; // the identity has no bound phone account
    peer::PlatformPeerConfig cfg;
    cfg.answers = answers;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    Outcome bind;
    qrSteps(qq, bind);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server->sendQrScan(Link::Login, qq, "union-8", "identity-8"));
    ASSERT_TRUE(pumpUntil([&] { return bind.calls == 1; }));
    EXPECT_TRUE(bind.needBind);
    EXPECT_FALSE(bind.user);
    EXPECT_FALSE(user.login());

    clock.advance(accounttest::kLongWaitSeconds); // answered: nothing is left to fire
    EXPECT_EQ(bind.calls, 1);
}

TEST_P(QrRoadTest, RefusedFirstStepFailsTheLogin)
{
    const bool qq = GetParam();
    peer::RequestAnswers answers;
    answers.qrFirstResult = 1;
    peer::PlatformPeerConfig cfg;
    cfg.answers = answers;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    qrSteps(qq, o);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
    EXPECT_FALSE(o.user);
    EXPECT_FALSE(o.needBind);
    EXPECT_EQ(o.failure, QStringLiteral("登录失败"));
}

INSTANTIATE_TEST_SUITE_P(WeChatAndQQ, QrRoadTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "QQ" : "WeChat"; });

// Two logins pending at once: the user pressed WeChat or QQ (its page never came, or was left open) and
// then signed in another way, or an account login (the automatic one at launch, which leaves the form up)
// had no answer yet when the user chose WeChat or QQ. The platform's answer belongs to the login started
// last; the one before was abandoned and is never answered, so the session is recorded as the login that
// really happened, and the abandoned login's time-out fails nothing.
struct TwoLogins
{
    const char *name;
    QVLoginService::LoginType first;
    QVLoginService::LoginType second;
    friend void PrintTo(const TwoLogins &c, std::ostream *os) { *os << c.name; }
};

class TwoLoginsRoadTest : public LoginRoadTest, public ::testing::WithParamInterface<TwoLogins>
{
};

TEST_P(TwoLoginsRoadTest, TheAnswerBelongsToTheLoginStartedLast)
{
    const TwoLogins c = GetParam();
    peer::PlatformPeerConfig cfg;
    if (c.second != QVLoginService::Account)
        cfg.answers = peer::RequestAnswers(); // the QR steps are answered
    if (c.first == QVLoginService::Account) // the account's proof is never answered
        cfg.intercept = [](Link link, const peer::PeerPacket &p) {
            return link == Link::Login && p.opcode == peer::op::kProof;
        };
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());

    Outcome abandoned;
    if (c.first == QVLoginService::Account) {
        service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), accountInto(abandoned));
        ASSERT_TRUE(server->waitFor(Link::Login, peer::op::kProof, kPeerWait));
    } else if (c.first == QVLoginService::QQ) {
        service->loginQQCompletion(thirdInto(abandoned));
    } else {
        service->loginWechatCompletion(thirdInto(abandoned));
    }
    if (c.first != QVLoginService::Account) {
        ASSERT_TRUE(server->waitFor(Link::Login, c.first == QVLoginService::QQ ? 689 : 1077, kPeerWait));
    }

    Outcome last;
    if (c.second == QVLoginService::Account) {
        service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"), accountInto(last));
    } else {
        const bool qq = c.second == QVLoginService::QQ;
        qrSteps(qq, last);
        ASSERT_FALSE(HasFatalFailure());
        scanAndHandOver(qq, "union-9", "identity-9");
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(pumpUntil([&] { return last.calls == 1; }));
    ASSERT_TRUE(last.user) << last.failure.toStdString();
    EXPECT_EQ(abandoned.calls, 0) << "the abandoned login was answered too";

    const std::optional<QVUser> signedIn = user.user();
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->loginType, c.second);
    EXPECT_EQ(UserDefaults_getValue(QStringLiteral("kUserDefaultsKey_LoginType")).toInt(), int(c.second));
    const QVWebCredentials web = user.webCredentials();
    EXPECT_EQ(web.type, QString::number(c.second));
    if (c.second == QVLoginService::Account) {
        EXPECT_EQ(web.uword, QStringLiteral("secret-Passw0rd"));
        EXPECT_TRUE(signedIn->thirdUid().isEmpty());
    } else {
        EXPECT_EQ(web.unionid, QStringLiteral("union-9"));
    }

    // Nothing is left to answer the abandoned login either.
    clock.advance(accounttest::kLongWaitSeconds);
    EXPECT_EQ(abandoned.calls, 0);
    EXPECT_TRUE(user.login());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoLoginsRoadTest,
    ::testing::Values(TwoLogins{"QQThenAccount", QVLoginService::QQ, QVLoginService::Account},
                      TwoLogins{"WeChatThenAccount", QVLoginService::Wechat, QVLoginService::Account},
                      TwoLogins{"WeChatThenQQ", QVLoginService::Wechat, QVLoginService::QQ},
                      TwoLogins{"AccountThenWeChat", QVLoginService::Account, QVLoginService::Wechat},
                      TwoLogins{"AccountThenQQ", QVLoginService::Account, QVLoginService::QQ}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoginRoadTest, ReloginAfterThePlatformDropsTheLink)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    accountLogin();
    ASSERT_FALSE(HasFatalFailure());
    QList<bool> cycle;
    QObject::connect(service.get(), &QVLoginService::reloginStateChanged, [&](bool running, int) { cycle << running; });
    int disconnects = 0;
    QObject::connect(&events, &EngineEvents::disconnectService, [&] { ++disconnects; });

    server->drop(Link::Frontend);
    ASSERT_TRUE(pumpUntil([&] { return cycle.size() == 2; })) << cycle.size();
    EXPECT_EQ(cycle, (QList<bool>{true, false}));
    EXPECT_EQ(service->reconnectionNum(), 0);
    EXPECT_TRUE(user.login());
    EXPECT_EQ(user.user()->account, QStringLiteral("tester"));
    EXPECT_EQ(server->accepted(Link::Frontend), 2);
    EXPECT_TRUE(loggedOut.isEmpty());
    // The links the relogin opened and closed on its way start no further cycle (watched for a while; a
    // new cycle ends the watch at once).
    EXPECT_FALSE(pumpUntil([&] { return cycle.size() > 2; }, 1000));
    EXPECT_EQ(cycle.size(), 2);
    EXPECT_TRUE(user.login());
    // The drop is told once; the link the relogin closes itself before signing in again is no second loss.
    EXPECT_EQ(disconnects, 1);
}

TEST_F(LoginRoadTest, FourFailedReloginAttemptsLogOutWithTheMessage)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    accountLogin();
    ASSERT_FALSE(HasFatalFailure());
    QList<int> attempts;
    QObject::connect(service.get(), &QVLoginService::reloginStateChanged,
                     [&](bool running, int attempt) { attempts << (running ? attempt : -1); });

    // The platform goes away altogether: the link drops and every new connection is refused.
    server->stop();
    for (int failed = 1; failed <= 3; ++failed) {
        ASSERT_TRUE(pumpUntil([&] { return service->reconnectionNum() == failed; })) << failed;
        clock.advance(QVLoginService::kReloginRetryDelayMs / 1000.0);
    }
    ASSERT_TRUE(pumpUntil([&] { return !loggedOut.isEmpty(); }));
    EXPECT_EQ(loggedOut, QStringList{QStringLiteral("服务器断开连接")});
    EXPECT_EQ(attempts, (QList<int>{0, 1, 2, 3, -1}));
    EXPECT_FALSE(user.login());
    EXPECT_FALSE(user.user());
    EXPECT_FALSE(service->reloginRunning());
}

} // namespace
