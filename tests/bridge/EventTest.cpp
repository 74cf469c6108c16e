// Engine messages as byte vectors, and the notifications they give on the main thread, in order.
#include "BridgeTestSupport.h"

#include <QElapsedTimer>
#include <QImage>

#include <atomic>
#include <thread>

#include "Engine/Events/EngineEvents.h"
#include "Manager/QVUserManager.h"

using namespace bridgetest;
using namespace EngineNames;

namespace {

struct Expected
{
    QString name;
    QVariantMap info;
};

struct EventCase
{
    const char *what;
    quint32 id;
    QByteArray body;
    std::vector<Expected> notes;
};

QVariantMap msg(const QString &text) { return {{QStringLiteral("message"), text}}; }
QVariantMap obj(const QString &text) { return {{QStringLiteral("object"), text}}; }

void expectNotes(const std::vector<Note> &got, const std::vector<Expected> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << what << " #" << i;
        EXPECT_TRUE(got[i].onMainThread) << what;
        EXPECT_EQ(got[i].info.keys(), want[i].info.keys()) << what << " #" << i;
        for (auto it = want[i].info.begin(); it != want[i].info.end(); ++it)
            EXPECT_EQ(got[i].info.value(it.key()), it.value()) << what << " key " << qPrintable(it.key());
    }
}

class EventTest : public BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        QVUserManager::share()->setLogin(false);
        QVUserManager::share()->setLoginPending(false);
        openChannel();
    }
};

TEST_F(EventTest, EngineMessagesGiveTheirNotificationsInOrder)
{
    const QString r2 = QStringLiteral("您的服务断开时间太久了，系统已经为您自动注销!");
    const QString r6 = QStringLiteral("您的免费体验时间已用完，无法使用服务！");
    const std::vector<EventCase> cases = {
        {"queue text", 6, Body().str("排队中"), {{kNotificationName_LineUpMessage, msg(QStringLiteral("排队中"))}}},
        {"queue text empty: ready", 6, Body().str(""), {{kNotificationName_LineUpMessage, msg("")}}},
        {"queue text invalid UTF-8", 6, hex("c32800"), {{kNotificationName_LineUpMessage, msg("")}}},
        {"queue text, no body", 6, {}, {{kNotificationName_LineUpMessage, msg("")}}},
        {"update: same version", 19, Body().i32(36), {}},
        {"update: newer version", 19, Body().i32(37), {{kNotificationName_ForceAppUpdate, {}}}},
        {"update: -1 is not newer", 19, hex("ffffffff"), {}},
        {"disconnect 0", 8, hex("00"),
         {{kNotificationName_DisconnectError, obj("DR_WAIT_TIMEOUT")}, {kNotificationName_WaitTimeout, {}}}},
        {"disconnect 2", 8, hex("02"), {{kNotificationName_DisconnectError, obj(r2)}, {kNotificationName_BreakTimeOut, {}}}},
        {"disconnect 6", 8, hex("06"), {{kNotificationName_DisconnectError, obj(r6)}, {kNotificationName_LineUpClose, {}}}},
        {"disconnect 8: no text", 8, hex("08"), {{kNotificationName_DisconnectError, {}}}},
        {"disconnect 9: empty text", 8, hex("09"), {{kNotificationName_DisconnectError, obj("")}}},
        {"disconnect 200", 8, hex("c8"), {{kNotificationName_DisconnectError, {}}}},
        {"connection lost", 27, Body().i32(1), {{kNotificationName_ConnectSuccess, {{"isSuccess", 1}}}}},
        {"connection up", 27, Body().i32(0), {{kNotificationName_ConnectSuccess, {{"isSuccess", 0}}}}},
        {"cursor hidden", 12, hex("00"), {{kNotificationName_CursorShow, {{"isShow", 0u}}}}},
        {"cursor shown", 12, hex("01"), {{kNotificationName_CursorShow, {{"isShow", 1u}}}}},
        {"cursor position unclamped", 14, Body().i32(-3).i32(5000),
         {{kNotificationName_CursorPos, {{"cursorX", -3}, {"cursorY", 5000}}}}},
        {"cursor image of another kind", 13, Body().i32(1).i32(1).i32(0).i32(0).u8(1).u32(0xffffffff), {}},
        {"cursor image shorter than its pixels", 13, Body().i32(2).i32(2).i32(0).i32(0).u8(0).u32(0xffffffff), {}},
        {"cursor image with overflowing size", 13,
         Body().i32(0x7fffffff).i32(0x7fffffff).i32(0).i32(0).u8(0).u32(0xffffffff), {}},
        {"cursor image with negative size", 13, Body().i32(-1).i32(-4).i32(0).i32(0).u8(0).u32(0xffffffff), {}},
        {"cursor image header only", 13, Body().i32(1).i32(1), {}},
        {"resolution, kind 2", 37, Body().u32(9).u16(2).u16(0).u32(1920).u32(1080),
         {{kNotificationName_CurrentResolution, {{"width", 1920}, {"height", 1080}}}}},
        {"resolution, kind 3", 37, Body().u32(9).u16(3).u16(0).u32(77).u32(2560).u32(1440),
         {{kNotificationName_CurrentResolution, {{"width", 2560}, {"height", 1440}}}}},
        {"data kind 1", 37, Body().u32(0).u16(1).u16(0).u32(5), {}},
        {"data shorter than its kind", 37, hex("0102030405"), {}},
        {"hardware list: count 0", 5, Body().i32(0), {{kNotificationName_HwConfig, {{"data", QVariantList()}}}}},
        {"hardware list: negative count", 5, Body().i32(-1).i32(4).str("x").i32(1).i32(2).u8(1),
         {{kNotificationName_HwConfig, {{"data", QVariantList()}}}}},
        {"hardware list: last entry cut short", 5, Body().i32(2).i32(2).str("a").i32(1).i32(2).u8(1).i32(4).str("b").i32(1),
         {{kNotificationName_HwConfig,
           {{"data", QVariantList{QVariantMap{{"typeId", 2}, {"typeName", "a"}, {"vipFee", 1}, {"guestFee", 2},
                                              {"isEnaled", 1}, {"configuration", "i5 GTX1060"}}}}}}}},
        {"tunnel link up", UC::MsgTunnelState, Body().i32(UC::TunnelLinkUp),
         {{kNotificationName_TunnelState, {{"state", int(UC::TunnelLinkUp)}}}}},
        {"tunnel link retrying slowly", UC::MsgTunnelState, Body().i32(UC::TunnelLinkRetrying),
         {{kNotificationName_TunnelState, {{"state", int(UC::TunnelLinkRetrying)}}}}},
        {"tunnel state out of range", UC::MsgTunnelState, Body().i32(UC::TunnelLinkRetrying + 1), {}},
        {"tunnel state of the wrong size", UC::MsgTunnelState, Body().i32(UC::TunnelLinkUp).u8(0), {}},
        {"tunnel state cut short", UC::MsgTunnelState, hex("02"), {}},
        {"proxy port taken", UC::MsgTunnelServiceFailed, Body().i32(UC::TunnelServiceProxy).i32(6710).i32(98),
         {{kNotificationName_TunnelServiceFailed, {{"service", 1}, {"port", 6710}, {"error", 98}}}}},
        {"gateway port taken", UC::MsgTunnelServiceFailed, Body().i32(UC::TunnelServiceGateway).i32(6711).i32(98),
         {{kNotificationName_TunnelServiceFailed, {{"service", 2}, {"port", 6711}, {"error", 98}}}}},
        {"tunnel service unknown", UC::MsgTunnelServiceFailed, Body().i32(3).i32(6710).i32(98), {}},
        {"tunnel service without an error", UC::MsgTunnelServiceFailed, Body().i32(1).i32(6710).i32(0), {}},
        {"tunnel service cut short", UC::MsgTunnelServiceFailed, Body().i32(1).i32(6710), {}},
        {"message 17", 17, Body().i32(17), {}},
        {"id 3", 3, hex("00"), {}},
        {"id 35", 35, {}, {}},
        {"id 40", 40, hex("0102"), {}},
    };
    for (const EventCase &c : cases)
        expectNotes(exchange({{c.id, c.body}}), c.notes, c.what);
}

TEST_F(EventTest, DisconnectReasonsAreRecordedAsStatistics)
{
    exchange({{8, hex("05")}, {8, hex("c8")}});
    std::lock_guard guard(noticeLock);
    EXPECT_EQ(stats, (std::vector<std::pair<quint64, quint64>>{{19, 5}, {19, 200}}));
}

TEST_F(EventTest, CursorImageIsACopyWithTheRightColours)
{
    // 2 x 1, bytes B, G, R, A: a red pixel and a blue one, both opaque.
    const std::vector<Note> got =
        exchange({{13, Body().i32(2).i32(1).i32(1).i32(0).u8(0).bytes(hex("0000ffff" "ff0000ff"))}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, kNotificationName_CursorImage);
    const QImage image = got[0].info.value(QStringLiteral("imageData")).value<QImage>();
    ASSERT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgba(0, 0, 255, 255));
    EXPECT_EQ(got[0].info.value(QStringLiteral("cursorWith")).toInt(), 2);
    EXPECT_EQ(got[0].info.value(QStringLiteral("cursorHeight")).toInt(), 1);
    EXPECT_EQ(got[0].info.value(QStringLiteral("hotSpotX")).toInt(), 1);
    EXPECT_EQ(got[0].info.value(QStringLiteral("hotSpotY")).toInt(), 0);
}

TEST_F(EventTest, UserRecordReadsTwentyNineFieldsAndDefaultsTheMissingOnes)
{
    Body full;
    full.str("张三").i32(-7).u32(4000000000u).u32(2).u8(3).i32(600).i32(500).u8(4).str("2019-01-01").i32(8).i32(22)
        .i32(1).u8(5).str("free").u8(1).u8(9).u32(10).u32(11).i16(-12).u32(13).u32(14).u32(15).u32(16).u16(17)
        .u16(18).u32(19).u32(20).u16(65535).i16(-21).bytes(hex("deadbeef")); // the engine's tail is not read
    std::vector<Note> got = exchange({{4, full}, {4, Body().str("li")}});
    ASSERT_EQ(got.size(), 2u);
    const QVariantMap a = got[0].info;
    EXPECT_EQ(a.size(), 29);
    EXPECT_EQ(a.value("userName").toString(), QStringLiteral("张三"));
    EXPECT_EQ(a.value("iconId").toInt(), -7);
    EXPECT_EQ(a.value("coupon").toUInt(), 4000000000u);
    EXPECT_EQ(a.value("hardWareConfigTypeId").toInt(), 4);
    EXPECT_EQ(a.value("packageStartDate").toString(), QStringLiteral("2019-01-01"));
    EXPECT_EQ(a.value("freeTrialData").toString(), QStringLiteral("free"));
    EXPECT_EQ(a.value("curTitleID").toInt(), -12);
    EXPECT_EQ(a.value("totalWinTimes").toInt(), 65535);
    EXPECT_EQ(a.value("equipPageIndex").toInt(), -21);
    const QVariantMap b = got[1].info;
    EXPECT_EQ(b.size(), 29);
    EXPECT_EQ(b.value("userName").toString(), QStringLiteral("li"));
    EXPECT_EQ(b.value("packageStartDate").toString(), QString());
    EXPECT_EQ(b.value("equipPageIndex").toInt(), 0);
    EXPECT_EQ(b.value("coupon").toInt(), 0);
}

TEST_F(EventTest, HardwareListIsStoredSortedAndPostedInTheOrderRead)
{
    Body body;
    body.i32(0x7fffffff) // far more than the body holds: only the entries present are taken
        .i32(4).str("尊享").i32(30).i32(40).u8(1)
        .i32(5).str("免费").i32(0).i32(0).u8(1)
        .i32(2).str("标准").i32(10).i32(20).u8(0);
    const std::vector<Note> got = exchange({{5, body}});
    ASSERT_EQ(got.size(), 1u);
    const QVariantList data = got[0].info.value("data").toList();
    ASSERT_EQ(data.size(), 3);
    EXPECT_EQ(data[0].toMap().value("typeId").toInt(), 4);
    EXPECT_EQ(data[0].toMap().value("configuration").toString(), QStringLiteral("i7 GTX2070"));
    EXPECT_EQ(data[1].toMap().value("configuration").toString(), QStringLiteral("i5 GTX1060"));
    EXPECT_EQ(data[2].toMap().value("typeName").toString(), QStringLiteral("标准"));
    EXPECT_EQ(data[2].toMap().value("isEnaled").toInt(), 0);

    const QVariantList stored = UserDefaults_getArray(kUserDefaultsKey_HwConfigData);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].toMap().value("guestFee").toInt(), 0);
    EXPECT_EQ(stored[1].toMap().value("guestFee").toInt(), 20);
    EXPECT_EQ(stored[2].toMap().value("guestFee").toInt(), 40);

    // A list that holds nothing replaces the stored one.
    exchange({{5, Body().i32(-1)}});
    EXPECT_TRUE(UserDefaults_getValue(kUserDefaultsKey_HwConfigData).isValid());
    EXPECT_TRUE(UserDefaults_getArray(kUserDefaultsKey_HwConfigData).isEmpty());
}

TEST_F(EventTest, ReloadingCloudComputerSetsTheAccountsFlagAndPostsNothing)
{
    QVUser reloader;
    reloader.account = QStringLiteral("reloader");
    QVUserManager::share()->setUser(reloader);
    const std::vector<Note> got = exchange({{37, Body().u32(0).u16(8).u16(0)}});
    EXPECT_TRUE(got.empty());
    const QVariantMap flags = UserDefaults_getDict(QString::fromLatin1(QVUserManager::kReloadStateKey));
    ASSERT_TRUE(flags.contains(QStringLiteral("reloader")));
    EXPECT_EQ(flags.value(QStringLiteral("reloader")).toInt(), 0); // 0 is the stored form of "reload"
    QVUserManager::share()->setUser(std::nullopt);
}

struct ErrorCase
{
    QString text;
    std::vector<Expected> notes;
    bool notice = false;
    bool ignoreNextLinkLoss = false; // the refusal marks the coming lost-link text as expected ...
    bool ignoreWhileSignedIn = false; // ... also with no login waiting (the account is used elsewhere)
    bool onlyWhilePending = false;   // a refusal only while a login waits for its answer; else only logged
    std::vector<Expected> otherwise = {}; // ... or, with no login waiting, these
};

bool ignoreFlagSet() { return UserDefaults_getBool(kUserDefaultsKey_IgnoreErrorMessage); }
void clearIgnoreFlag() { UserDefaults_save(QVariant(), kUserDefaultsKey_IgnoreErrorMessage); }

TEST_F(EventTest, ErrorTextsAreClassifiedByTheFirstMatchingRule)
{
    const QString unreachable = QStringLiteral("无法连接到服务器!");
    const QString maintenance = QStringLiteral("通知：服务器维护中，请稍后");
    const QString version = QStringLiteral("版本错误，请到官网www.example.com下载最新版本！");
    const QString inactive = QStringLiteral("帐号未激活，请到官网(www.example.com)查看公告了解详情。");
    // A refusal carries its text and the code the screens decide by.
    auto refusal = [](const QString &text, const QString &code = LoginErrorCode::kOther, bool onlyWhilePending = false) {
        QVariantMap info = msg(text);
        info.insert(QStringLiteral("code"), code);
        return ErrorCase{text, {{kNotificationName_LoginError, info}}, false, true,
                         code == LoginErrorCode::kSignedInElsewhere, onlyWhilePending};
    };
    // The platform's other answers to a login.
    auto loginAnswer = [&refusal](const QString &text) { return refusal(text, LoginErrorCode::kOther, true); };
    // Its world server full: a refusal of a login; with none waiting, the end of the session's service.
    ErrorCase worldFull = loginAnswer(QStringLiteral("世界服已满！"));
    worldFull.otherwise = {{kNotificationName_ServiceEnded, msg("世界服已满！")}};
    const std::vector<ErrorCase> cases = {
        refusal(QStringLiteral("此账号已经在别处登录！"), LoginErrorCode::kSignedInElsewhere),
        refusal(QStringLiteral("密码错误"), LoginErrorCode::kWrongPassword),
        refusal(QStringLiteral("无效用户"), LoginErrorCode::kInvalidUser),
        refusal(QStringLiteral("当前帐户禁止登入"), LoginErrorCode::kLoginForbidden),
        // The platform's other login answers end a pending attempt the same way, so the user learns why.
        loginAnswer(QStringLiteral("没有合适的前端服务器")),
        loginAnswer(QStringLiteral("用户未成年")),
        loginAnswer(QStringLiteral("不是GM帐号")),
        loginAnswer(QStringLiteral("无法连接到前端服务器！")),
        worldFull,
        loginAnswer(version),
        loginAnswer(inactive),
        {QStringLiteral("版本错误，请到官网"), {}},
        {QStringLiteral("密码错误 "), {}},
        {unreachable, {{kNotificationName_CannotConnectServer, msg(unreachable)}}},
        {QStringLiteral("无法连接到服务器"), {}},
        {maintenance, {{kNotificationName_CannotConnectServer, msg(maintenance)}}},
        {QStringLiteral("[[s]]svc_stop"), {}, true},
        {QStringLiteral("[[s]]密码错误"), {}, true},
        {QStringLiteral("svc_stop"), {{kNotificationName_ExitComputer, msg("svc_stop")}}},
        {QStringLiteral("svc_manual_break"), {{kNotificationName_LeaveComputer, msg("svc_manual_break")}}},
        {QStringLiteral("decode_failed"), {{kNotificationName_RecvDecodefailed, msg("decode_failed")}}},
        {QStringLiteral("由于网络不稳定，无法正常使用，所以未连接到云电脑!"), {}},
        {QStringLiteral("与服务器的连接已断开!"), {}}, // nobody signed in
        {QString(), {}},
    };
    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "a login pending" : "no login pending");
        QVUserManager::share()->setLoginPending(pending);
        for (const ErrorCase &c : cases) {
            {
                std::lock_guard guard(noticeLock);
                notices.clear();
            }
            clearIgnoreFlag();
            const bool counts = pending || !c.onlyWhilePending;
            expectNotes(exchange({{2, Body().str(c.text.toUtf8())}}), counts ? c.notes : c.otherwise,
                        qPrintable(c.text));
            EXPECT_EQ(ignoreFlagSet(), counts && c.ignoreNextLinkLoss && (pending || c.ignoreWhileSignedIn))
                << qPrintable(c.text);
            std::lock_guard guard(noticeLock);
            EXPECT_EQ(notices, c.notice ? QStringList{c.text} : QStringList()) << qPrintable(c.text);
        }
    }
    QVUserManager::share()->setLoginPending(false);
    // Bytes that are not UTF-8 read as the empty text, which matches nothing.
    expectNotes(exchange({{2, hex("e5af86ff00")}}), {}, "invalid UTF-8");
}

TEST_F(EventTest, LoginRefusalStoresTheIgnoreFlagBeforeTheNotificationIsDelivered)
{
    clearIgnoreFlag();
    QVUserManager::share()->setLoginPending(true);
    bool flagAtDelivery = false;
    notes.onNote = [&](const Note &n) {
        if (n.name == kNotificationName_LoginError)
            flagAtDelivery = ignoreFlagSet();
    };
    exchange({{2, Body().str(QStringLiteral("密码错误").toUtf8())}});
    notes.onNote = nullptr;
    QVUserManager::share()->setLoginPending(false);
    EXPECT_TRUE(flagAtDelivery);
}

// The lost-link text: a relogin while someone is signed in, unless the link was closed on purpose.
class LinkLossTest : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        user->finishRelogin();
        user->setReloginHandler([this] {
            reloginOnMain = dispatch_isMain();
            order.push_back(QStringLiteral("relogin"));
        });
        notes.onNote = [this](const Note &n) {
            if (n.name != kNotificationName_ConnectSuccess) // the end marker of exchange()
                order.push_back(n.name);
        };
        clearIgnoreFlag();
    }
    void TearDown() override
    {
        notes.onNote = nullptr;
        user->setLogin(false);
        user->finishRelogin();
        user->setReloginHandler({});
        clearIgnoreFlag();
        EventTest::TearDown();
    }
    // Sends the texts; what happened, in order (relogin starts and notification names).
    std::vector<QString> run(const QStringList &texts)
    {
        order.clear();
        std::vector<std::pair<quint32, QByteArray>> messages;
        for (const QString &t : texts)
            messages.push_back({2, Body().str(t.toUtf8())});
        for (const Note &n : exchange(messages)) {
            if (n.name == kNotificationName_DisconnectService) {
                EXPECT_TRUE(n.info.isEmpty());
            }
        }
        user->finishRelogin(); // the relogin cycle would end here; the next loss may start another
        return order;
    }

    const QString lost = QStringLiteral("与服务器的连接已断开!");
    QVUserManager *user = QVUserManager::share();
    std::vector<QString> order;
    bool reloginOnMain = false;
};

struct LinkLossCase
{
    const char *what;
    bool signedIn;
    bool flagBefore;
    std::vector<QString> want;
};

TEST_F(LinkLossTest, ReloginUnlessTheLossWasExpected)
{
    const QString relogin = QStringLiteral("relogin");
    const std::vector<LinkLossCase> cases = {
        {"signed in: relogin, then the notification", true, false, {relogin, kNotificationName_DisconnectService}},
        {"signed in, link closed on purpose: nothing", true, true, {}},
        {"nobody signed in", false, false, {}},
        {"nobody signed in, link closed on purpose", false, true, {}},
    };
    for (const LinkLossCase &c : cases) {
        user->setLogin(c.signedIn);
        if (c.flagBefore)
            UserDefaults_save(true, kUserDefaultsKey_IgnoreErrorMessage);
        else
            clearIgnoreFlag();
        EXPECT_EQ(run({lost}), c.want) << c.what;
        EXPECT_FALSE(ignoreFlagSet()) << c.what << ": the expectation is used up";
    }
    EXPECT_TRUE(reloginOnMain);
}

TEST_F(LinkLossTest, OnlyTheLossThatFollowsAnIntendedCloseIsSwallowed)
{
    user->setLogin(true);
    // Signed in elsewhere: the engine drops the link right after the refusal; that loss is no reason for a
    // relogin, but the next one is.
    EXPECT_EQ(run({QStringLiteral("此账号已经在别处登录！"), lost}), std::vector<QString>{kNotificationName_LoginError});
    EXPECT_EQ(run({lost}), (std::vector<QString>{QStringLiteral("relogin"), kNotificationName_DisconnectService}));
}

TEST_F(LinkLossTest, ARefusalSentToASignedInUserLeavesALostLinkThatIsSignedInAgain)
{
    // No login waits: the platform refuses the signed-in account (its password, the account itself) and drops
    // the link. Only being used elsewhere takes the user out; after the others the relogin brings the link back.
    user->setLogin(true);
    for (const char *refusal : {"密码错误", "无效用户", "当前帐户禁止登入"}) {
        EXPECT_EQ(run({QString::fromUtf8(refusal), lost}),
                  (std::vector<QString>{kNotificationName_LoginError, QStringLiteral("relogin"),
                                        kNotificationName_DisconnectService}))
            << refusal;
    }
    // A refusal of a login under way: its loss is the answer, with no relogin.
    user->setLoginPending(true);
    EXPECT_EQ(run({QStringLiteral("密码错误"), lost}), std::vector<QString>{kNotificationName_LoginError});
    user->setLoginPending(false);
}

TEST_F(LinkLossTest, OpeningANewPlatformLinkForgetsAnExpectedLoss)
{
    user->setLogin(true);
    UserDefaults_save(true, kUserDefaultsKey_IgnoreErrorMessage); // a close whose loss never came
    bridge->openPlatformSocket();
    EXPECT_FALSE(ignoreFlagSet());
    EXPECT_EQ(run({lost}), (std::vector<QString>{QStringLiteral("relogin"), kNotificationName_DisconnectService}));
}

TEST(TextConversion, InvalidUtf8GivesTheEmptyTextWithoutSubstitution)
{
    EXPECT_EQ(QVEngineManager::handleResultString(QByteArray("abc\0def", 7)), QStringLiteral("abc"));
    EXPECT_EQ(QVEngineManager::handleResultString(hex("c328")), QString());
    EXPECT_EQ(QVEngineManager::handleResultString(hex("e4ba")), QString()); // cut in the middle of a character
    EXPECT_EQ(QVEngineManager::handleResultString(hex("e4ba91")), QStringLiteral("云"));
    EXPECT_EQ(QVEngineManager::handleResultString(hex("eda080")), QString()); // an encoded surrogate
}

TEST(DisconnectReasons, TableTexts)
{
    EXPECT_EQ(QVEngineManager::disconnectReasonWithType(1), QStringLiteral("DR_LOGOUT"));
    EXPECT_EQ(QVEngineManager::disconnectReasonWithType(3), QStringLiteral("您的账号内点券不足，无法使用服务！"));
    EXPECT_EQ(QVEngineManager::disconnectReasonWithType(4), QStringLiteral("您的账号内套餐时间已用完，无法使用服务！"));
    EXPECT_EQ(QVEngineManager::disconnectReasonWithType(5), QStringLiteral("当前时间不在套餐可用时段，无法使用服务！"));
    EXPECT_EQ(QVEngineManager::disconnectReasonWithType(7), QStringLiteral("游客身份免费体验时间已用完，无法使用服务"));
    EXPECT_EQ(QVEngineManager::disconnectReasonWithType(9), QString(""));
    EXPECT_FALSE(QVEngineManager::disconnectReasonWithType(8).has_value());
    EXPECT_FALSE(QVEngineManager::disconnectReasonWithType(10).has_value());
}

} // namespace

// A bridge whose hops to the main thread are counted as they are queued, with its own events object: a test can
// let the engine's messages pile up in the main thread's queue (this thread does not turn its loop meanwhile).
class CountedHopsFixture : public BridgeFixture
{
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        QVEngineManager::Services s;
        s.engine = &engine;
        s.runLater = scheduler.hook();
        s.events = events;
        // Counted before it is posted: the main thread may run a hop before the thread that posted it goes on.
        s.runOnMain = [this](std::function<void()> task) {
            ++queued;
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        };
        bridge = std::make_unique<QVEngineManager>(s);
        openChannel();
    }
    void TearDown() override
    {
        BridgeFixture::TearDown();
        delete events;
    }
    // Waits, without turning the main loop, until `count` hops have been queued.
    bool waitQueued(int count)
    {
        QElapsedTimer waited;
        waited.start();
        while (queued.load() < count && waited.elapsed() < 20000)
            std::this_thread::yield();
        return queued.load() >= count;
    }

    EngineEvents *events = new EngineEvents;
    std::atomic<int> queued{0};
};

// A client torn down while the engine's messages are still on their way to the main thread (the road's cases
// start a new client in the same process): its events object has gone, and what they carried goes nowhere.
using GoneEventsTest = CountedHopsFixture;

TEST_F(GoneEventsTest, MessagesOnTheirWayDeliverNothingOnceTheEventsObjectHasGone)
{
    constexpr int kStates = 20;
    const int before = queued.load();
    for (int i = 0; i < kStates; ++i)
        peer.send(UC::MsgGameSvcConnectState, Body().i32(i));
    peer.send(UC::MsgCursorPos, Body().i32(5).i32(5));
    ASSERT_TRUE(waitQueued(before + kStates + 1)) << "the messages never reached the main thread's queue";
    // As a client goes: the bridge stops (its receive thread joined), then the events object goes.
    bridge.reset();
    delete events;
    events = nullptr;
    QCoreApplication::processEvents();
    for (const Note &n : notes.notes()) {
        EXPECT_NE(n.name, kNotificationName_ConnectSuccess) << "a state was delivered through the events object that went";
        EXPECT_NE(n.name, kNotificationName_CursorPos) << "a move was delivered through the events object that went";
    }
}

// The remote cursor's positions (one for about every picture) wake the main thread once for as many as come while
// the first still waits there; the newest is delivered, and nothing is delivered out of its order.
using CursorHopTest = CountedHopsFixture;

TEST_F(CursorHopTest, PositionsThatComeWhileOneWaitsForTheMainThreadRideInItsHop)
{
    const int before = queued.load();
    for (int i = 0; i < 50; ++i)
        peer.send(UC::MsgCursorPos, Body().i32(i).i32(-i));
    peer.send(UC::MsgGameSvcConnectState, Body().i32(7)); // handled after every position
    ASSERT_TRUE(waitQueued(before + 2));
    const std::vector<Note> got = exchange({});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, kNotificationName_CursorPos);
    EXPECT_EQ(got[0].info.value(QStringLiteral("cursorX")).toInt(), 49);
    EXPECT_EQ(got[0].info.value(QStringLiteral("cursorY")).toInt(), -49);
    EXPECT_EQ(got[1].name, kNotificationName_ConnectSuccess);
    EXPECT_EQ(queued.load(), before + 3); // the two hops, and the exchange's marker
}

TEST_F(CursorHopTest, APositionAfterAnotherNotificationGetsAHopOfItsOwn)
{
    const int before = queued.load();
    peer.send(UC::MsgCursorPos, Body().i32(10).i32(20));
    peer.send(UC::MsgCursorShowing, Body().u8(0));
    peer.send(UC::MsgCursorPos, Body().i32(30).i32(40));
    ASSERT_TRUE(waitQueued(before + 3));
    const std::vector<Note> got = exchange({});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, kNotificationName_CursorPos);
    EXPECT_EQ(got[0].info.value(QStringLiteral("cursorX")).toInt(), 10);
    EXPECT_EQ(got[1].name, kNotificationName_CursorShow);
    EXPECT_EQ(got[2].name, kNotificationName_CursorPos);
    EXPECT_EQ(got[2].info.value(QStringLiteral("cursorX")).toInt(), 30);
    EXPECT_EQ(got[2].info.value(QStringLiteral("cursorY")).toInt(), 40);
}

// A position that comes after the main thread took the one before (nothing else queued between them) is
// delivered in a hop of its own.
TEST_F(CursorHopTest, APositionAfterTheMainThreadTookTheLastOneIsDeliveredToo)
{
    for (int i = 0; i < 3; ++i) {
        peer.send(UC::MsgCursorPos, Body().i32(i).i32(i));
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<Note> got = notes.notes();
            return !got.empty() && got.back().info.value(QStringLiteral("cursorX")).toInt() == i;
        })) << "move " << i << " was never delivered";
    }
    EXPECT_EQ(notes.notes().size(), 3u);
}
