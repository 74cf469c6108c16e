// The platform road through the real engine and the real bridge: the engine runs in this process, talks
// to the test platform server over loopback TCP, relays platform packets to the bridge, whose receive
// thread hands them to the platform-packet dispatcher; the requests go back the same way. Nothing in
// between is faked.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "peers/platform/platformpeer.h"
#include "platform/Net/frontenddata.h"
#include "platform/Net/wire.h"
#include "support/engine_notes.h"
#include "support/engine_road.h"
#include "support/qtloop.h"
#include "misc.h"
#include "ucengine.h"

using namespace std::chrono_literals;
using peer::Link;

namespace {

constexpr int kWaitMs = 20000; // generous: a loaded 2-core machine runs several engines at once
constexpr auto kPeerWait = std::chrono::milliseconds(kWaitMs);
const QString kDeviceId = QStringLiteral("02:00:00:AA:BB:CC");

using qvtest::pumpFor;
using qvtest::pumpUntil;

using qvtest::Note;

// The notifications of the engine messages and of the platform packets the road records.
QStringList roadNotes()
{
    using namespace EngineNames;
    return QStringList() << kNotificationName_LineUpTime << kNotificationName_LineUpClose
            << kNotificationName_LineUpSuccess << kNotificationName_CanConnectionConputer
            << kNotificationName_ToSelectArea << kNotificationName_LoadingSucess << kNotificationName_LoginError
            << kNotificationName_qqLoginFirstStep << kNotificationName_WechatUnionID << kNotificationName_QQUnionID
            << kNotificationName_WechatLoginUseAccount << kNotificationName_WechatLoginNeedBind
            << kNotificationName_UpdatePackageData << kNotificationName_PackageChangeSuccess
            << kNotificationName_PackageChangeFailed << kNotificationName_UserUid << kNotificationName_HwConfig
            << kNotificationName_TestSpeedDataSuccess << kNotificationName_CurIP << kNotificationName_downLinkId
            << kNotificationName_UseComputerTime << kNotificationName_SetTimePlaneSuccess
            << kNotificationName_ReceiveUserInfoUpdate << kNotificationName_LineUpMessage
            << kNotificationName_CannotConnectServer << kNotificationName_DisconnectService
            << kNotificationName_ConnectSuccess;
}

// The body of a 1092 machine-room list with one room per entry.
struct Room
{
    int32_t mid;
    std::string name;
    uint16_t port;
    int32_t ping;
};

std::vector<uint8_t> roomListBody(int32_t userId, int32_t version, uint8_t pingFlag, const std::vector<Room> &rooms)
{
    UC::WireWriter w;
    w.put(userId).put(version).put(pingFlag).put(int32_t(rooms.size()));
    for (const Room &r : rooms)
        w.put(r.mid).putString(r.name).putString("127.0.0.1").put(r.port).put(r.ping).put<int32_t>(100).put<int8_t>(1)
            .putString("{}").putString("[]");
    return w.bytes();
}

std::vector<uint8_t> packageListBody(const std::vector<std::string> &codes)
{
    UC::WireWriter w;
    w.put(int16_t(codes.size()));
    for (const std::string &code : codes) {
        w.putString(code).putString(code + "-2").putString("package " + code).putString("2026-01-01");
        for (uint32_t v : {1u, 600u, 8u, 23u, 600u, 5u, 0u})
            w.put(v);
        w.put<int8_t>(1).put<int8_t>(0).putString("");
    }
    return w.bytes();
}

std::string textOf(const std::vector<uint8_t> &body, size_t offset = 0)
{
    std::string s;
    for (size_t i = offset; i < body.size() && body[i] != 0; ++i)
        s.push_back(char(body[i]));
    return s;
}

int32_t i32At(const std::vector<uint8_t> &b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

class PlatformRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        UserDefaultsStore::setStandard(
            std::make_shared<UserDefaultsStore>(m_dir.path() + QStringLiteral("/UserDefaults.plist")));
        user.setReloginHandler([this] { ++relogins; });
    }

    void TearDown() override
    {
        road.stop();
        server.reset();
        QCoreApplication::processEvents();
        UserDefaultsStore::setStandard(nullptr);
    }

    // Starts the platform server, then the engine and the bridge with the dispatcher installed, and waits
    // for the initial data the engine fetches at start-up on a link of its own.
    void start(peer::PlatformPeerConfig cfg = {})
    {
        server = std::make_unique<peer::PlatformPeer>(qvtest::roadPlatformConfig(cfg, refusedBasePort));
        ASSERT_TRUE(server->start());
        road.make(server->loginPort(), scheduler, nullptr, [] { return kDeviceId; });
        ASSERT_TRUE(road.load());

        // Initial data: 1090 on a link of its own, 1091 comes back as the configuration list.
        EXPECT_EQ(server->count(Link::Login, 1090), 1);
        EXPECT_TRUE(server->waitClosed(Link::Login, kPeerWait));
    }

    // Account login with SRP-6; the frontend sends the user record.
    void passwordLogin()
    {
        ASSERT_TRUE(road.logIn());
        ASSERT_TRUE(server->proofAccepted().value_or(false));
    }

    // The engine handles local messages in order: once a later request reached the server, every earlier
    // command has been applied.
    void roundTrip()
    {
        const int before = notes.count(EngineNames::kNotificationName_CurIP);
        road.requests->sendGetCurIP();
        ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_CurIP, before + 1));
    }

    QTemporaryDir m_dir;
    QVUserManager user;
    MainQueueScheduler scheduler;
    qvtest::EngineNotes notes{roadNotes()};
    int relogins = 0;
    int refusedBasePort = 9; // the discard port: nothing listens on loopback
    std::unique_ptr<peer::PlatformPeer> server;
    qvtest::EngineRoad road{user};
};

TEST_F(PlatformRoadTest, RoomListUploadQueueLineUpAndGameServiceForBothConnectVariants)
{
    start();
    passwordLogin();
    ASSERT_FALSE(HasFatalFailure());

    // Room list: stored sorted by delay (unmeasured last), the port kept signed as on the wire.
    ASSERT_TRUE(server->send(Link::Frontend, 1092,
                             roomListBody(123456, 7, 1, {{1001, "north", 40000, 0}, {1003, "south", 8080, 25}})));
    auto uid = notes.wait(EngineNames::kNotificationName_UserUid);
    ASSERT_TRUE(uid);
    EXPECT_EQ(uid->info.value(QStringLiteral("userId")).toInt(), 123456);
    EXPECT_EQ(uid->info.value(QStringLiteral("pingListVerison")).toInt(), 7);
    const QVariantList rooms = UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData);
    ASSERT_EQ(rooms.size(), 2);
    EXPECT_EQ(rooms[0].toMap().value(QStringLiteral("mMid")).toInt(), 1003);
    EXPECT_EQ(rooms[1].toMap().value(QStringLiteral("mPort")).toInt(), 40000 - 65536);
    EXPECT_EQ(PlatformRoomList::connectPort(rooms[1].toMap()), 40000);
    EXPECT_EQ(UserDefaults_getString(EngineNames::kUserDefaultsKey_userId), QStringLiteral("123456"));

    // Upload of the stored rooms, accepted.
    road.requests->senderTestSpeedPlatformPacket();
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_TestSpeedDataSuccess));
    auto upload = server->waitFor(Link::Frontend, 1093, kPeerWait);
    ASSERT_TRUE(upload);
    ASSERT_GE(upload->body.size(), 13u);
    EXPECT_EQ(i32At(upload->body, 0), 123456);
    EXPECT_EQ(i32At(upload->body, 13), 1003); // first room in stored order

    // Connect with the automatic room: queue position and wait, then the machine is free.
    road.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 5);
    auto autoReq = server->waitFor(Link::Frontend, 722, kPeerWait);
    ASSERT_TRUE(autoReq);
    EXPECT_EQ(autoReq->body, (std::vector<uint8_t>{2, 5}));
    auto queued = notes.wait(EngineNames::kNotificationName_LineUpTime);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->info.value(QStringLiteral("pos")).toUInt(), 3u);
    EXPECT_EQ(queued->info.value(QStringLiteral("waitTime")).toUInt(), 2u); // 61 s is 2 started minutes
    auto free1 = notes.wait(EngineNames::kNotificationName_LineUpSuccess);
    ASSERT_TRUE(free1);
    EXPECT_EQ(free1->info.value(QStringLiteral("time")).toUInt(), 4u);

    // Confirmation: the platform says the computer can be connected and sends the game-service result,
    // which the engine takes itself and answers with the empty line-up message.
    road.requests->vClienSettingConfirmConnection();
    auto can = notes.wait(EngineNames::kNotificationName_CanConnectionConputer);
    ASSERT_TRUE(can);
    EXPECT_FALSE(can->info.value(QStringLiteral("isError")).toBool());
    EXPECT_EQ(can->info.value(QStringLiteral("message")).toString(), QStringLiteral("ok"));
    ASSERT_TRUE(pumpUntil([&] {
        for (const Note &n : notes.all(EngineNames::kNotificationName_LineUpMessage))
            if (n.info.value(QStringLiteral("message")).toString().isEmpty())
                return true;
        return false;
    }));
    EXPECT_EQ(server->count(Link::Frontend, 769), 1);

    // Connect with a chosen room: the room id goes first, the type id only with billing ways 0, 2, 7.
    road.requests->vClienSendManualTestSpeedResultToConnectServeWithBillingWay(1, 6, 1003);
    auto chosen = server->waitFor(Link::Frontend, 732, kPeerWait);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->body, (std::vector<uint8_t>{0xEB, 0x03, 0, 0, 1}));
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_LineUpTime, 2));
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_LineUpSuccess, 2));

    // The platform link stayed up all along.
    EXPECT_EQ(server->accepted(Link::Frontend), 1);
    EXPECT_EQ(notes.count(EngineNames::kNotificationName_DisconnectService), 0);
}

// The engine's own service request (1056) carries the hardware type id for billing ways 0 and 2 only,
// unlike the connect requests 722 / 732, which carry it for 7 (activity coins) as well.
TEST_F(PlatformRoadTest, EngineServiceRequestAndItsGameServiceResult)
{
    peer::PlatformPeerConfig cfg;
    cfg.queuePositions = {4};
    start(cfg);
    passwordLogin();
    ASSERT_FALSE(HasFatalFailure());
    const struct
    {
        int billingWay;
        int typeId;
        std::vector<uint8_t> body;
    } cases[] = {{2, 5, {2, 5}}, {0, 6, {0, 6}}, {7, 6, {7}}, {1, 6, {1}}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.billingWay);
        ++n;
        road.bridge->vClienSendRequestServiceWithBillingWay(c.billingWay, c.typeId);
        auto req = server->waitFor(Link::Frontend, 1056, kPeerWait, n);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->body, c.body);
    }
    // The answers end with the service address, which the engine takes itself (a start already under
    // way absorbs the later ones): the application hears the empty line-up message.
    ASSERT_TRUE(pumpUntil([&] {
        for (const Note &note : notes.all(EngineNames::kNotificationName_LineUpMessage))
            if (note.info.value(QStringLiteral("message")).toString().isEmpty())
                return true;
        return false;
    }));
}

TEST_F(PlatformRoadTest, RedirectMovesToTheNewFrontendWithoutARelogin)
{
    start();
    passwordLogin();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server->send(Link::Frontend, 1092, roomListBody(4242, 1, 0, {{1002, "east", 7100, 12}})));
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_UserUid));

    // A second frontend server, the redirect's target.
    peer::PlatformPeerConfig otherCfg;
    otherCfg.answers = peer::RequestAnswers{};
    peer::PlatformPeer other(otherCfg);
    ASSERT_TRUE(other.start());

    ASSERT_TRUE(server->sendRedirect(Link::Frontend, 5151, 99, other.frontendPort()));
    // The engine leaves the old link, opens the new one in skip-login mode and relays its 305: the
    // application uploads the rooms, then presents the redirect's user id and key there.
    ASSERT_TRUE(pumpUntil([&] { return other.count(Link::Frontend, 719) == 1; }));
    EXPECT_TRUE(server->waitClosed(Link::Frontend, kPeerWait));
    EXPECT_EQ(server->accepted(Link::Frontend), 1);
    EXPECT_EQ(other.accepted(Link::Frontend), 1);
    std::vector<uint16_t> sent;
    for (const auto &p : other.received(Link::Frontend))
        sent.push_back(p.opcode);
    EXPECT_EQ(sent, (std::vector<uint16_t>{1093, 719})); // and no account login (100) on the new link
    auto reconnect = other.waitFor(Link::Frontend, 719, kPeerWait);
    ASSERT_TRUE(reconnect);
    EXPECT_EQ(reconnect->body, (std::vector<uint8_t>{0x1F, 0x14, 0, 0, 99, 0, 0, 0, 0}));
    auto upload = other.waitFor(Link::Frontend, 1093, kPeerWait);
    ASSERT_TRUE(upload);
    ASSERT_GE(upload->body.size(), 17u);
    EXPECT_EQ(i32At(upload->body, 13), 1002);

    // Anything the engine said about the closed link arrived before this answer on the new one.
    roundTrip();
    pumpFor(200);
    EXPECT_EQ(notes.count(EngineNames::kNotificationName_DisconnectService), 0);
    EXPECT_EQ(relogins, 0);
    EXPECT_FALSE(user.reloginRunning());
    EXPECT_EQ(notes.count(EngineNames::kNotificationName_LoginError), 0);

    // The redirect is done: a later loss of the new link is a real one and starts the relogin.
    other.drop(Link::Frontend);
    ASSERT_TRUE(pumpUntil([&] { return relogins == 1; }));
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_DisconnectService));
    road.bridge->stopEngine(); // before `other` goes away
}

TEST_F(PlatformRoadTest, PackageChangeFollowsThePlatformsAnswer)
{
    start();
    passwordLogin();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server->send(Link::Frontend, 394, packageListBody({"P1", "P2"})));
    auto list = notes.wait(EngineNames::kNotificationName_UpdatePackageData);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->info.value(QStringLiteral("PackageData")).toList().size(), 2);

    // The pending mark is set before the request goes out and cleared by the answer (which may already
    // be in on the receive thread here).
    road.requests->sendPackageChangeWithCode(QStringLiteral("P2"));
    auto changed = notes.wait(EngineNames::kNotificationName_PackageChangeSuccess);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->info.value(QStringLiteral("code")).toString(), QStringLiteral("P2"));
    auto req = server->waitFor(Link::Frontend, 565, kPeerWait);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, (std::vector<uint8_t>{'P', '2', 0}));
    EXPECT_FALSE(user.isChangePackageIng());
    const QVariantList packages = user.getCurrentPackageArray().value_or(QVariantList());
    ASSERT_EQ(packages.size(), 2);
    EXPECT_EQ(packages[0].toMap().value(QStringLiteral("currentState")).toString(), QStringLiteral("0"));
    EXPECT_EQ(packages[1].toMap().value(QStringLiteral("currentState")).toString(), QStringLiteral("1"));
    EXPECT_EQ(packages[1].toMap().value(QStringLiteral("code2")).toString(), QStringLiteral("P2-2"));
}

TEST_F(PlatformRoadTest, CloudComputerStateFetchesTheLinkIdAndSessionServicesAnswer)
{
    start();
    passwordLogin();
    ASSERT_FALSE(HasFatalFailure());

    // Queued with billing way 6 (stored as pay by time) on configuration 4; the link id follows.
    ASSERT_TRUE(server->send(Link::Frontend, 1089, {0, 1, 6, 4}));
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_LoadingSucess));
    EXPECT_TRUE(user.lineUp());
    EXPECT_FALSE(user.reconnect());
    EXPECT_EQ(user.blType(), 2u);
    EXPECT_EQ(user.hwConfig(), 4u);
    auto link = notes.wait(EngineNames::kNotificationName_downLinkId);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->info.value(QStringLiteral("linkId")).toInt(), 9001);
    EXPECT_EQ(UserDefaults_getString(EngineNames::kUserDefaultsKey_linkId), QStringLiteral("9001"));
    EXPECT_EQ(server->count(Link::Frontend, 573), 1);

    road.requests->vClienRequestUseTime();
    auto used = notes.wait(EngineNames::kNotificationName_UseComputerTime);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->info.value(QStringLiteral("time")).toString(), QStringLiteral("90"));

    road.requests->vClienSettingHangUpTime(5400000);
    auto plan = notes.wait(EngineNames::kNotificationName_SetTimePlaneSuccess);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->info.value(QStringLiteral("msg")).toString(), QStringLiteral("ok"));
    auto req = server->waitFor(Link::Frontend, 747, kPeerWait);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, (std::vector<uint8_t>{0xC0, 0x65, 0x52, 0x00}));
}

// The QR logins: first step through the bridge, the scan pushed by the platform, the second step with
// the random number of the first answer, and the account handed to the engine, which then logs in on the
// frontend with it.
class QrLoginTest : public PlatformRoadTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(QrLoginTest, ScanSignsInAndTheEngineUsesTheAccount)
{
    const bool qq = GetParam();
    start();
    ASSERT_FALSE(HasFatalFailure());
    road.bridge->openPlatformSocket(); // the login link, with the engine's own login switched off
    ASSERT_TRUE(pumpUntil([&] { return server->accepted(Link::Login) == 2; }));

    if (qq)
        road.requests->qqLoginWithIdentify(QStringLiteral("ident"));
    else
        road.requests->wechatLoginWithIdentify(QStringLiteral("ident"));
    auto first = server->waitFor(Link::Login, qq ? 689 : 1077, kPeerWait);
    ASSERT_TRUE(first);
    EXPECT_EQ(textOf(first->body), kDeviceId.toStdString());
    if (qq) {
        ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_qqLoginFirstStep));
    }
    // The scan must not overtake the first answer: wait until the random number is stored.
    ASSERT_TRUE(pumpUntil([&] { return road.requests->randNum() == 555; }));

    ASSERT_TRUE(server->sendQrScan(Link::Login, qq, "union-7", "identity-7"));
    auto unionNote = notes.wait(qq ? EngineNames::kNotificationName_QQUnionID : EngineNames::kNotificationName_WechatUnionID);
    ASSERT_TRUE(unionNote);
    EXPECT_EQ(unionNote->info.value(qq ? QStringLiteral("QQUnionID") : QStringLiteral("WechatUnionID")).toString(),
              QStringLiteral("union-7"));
    auto account = notes.wait(EngineNames::kNotificationName_WechatLoginUseAccount);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->info.value(QStringLiteral("account")).toString(), QStringLiteral("qr-user"));
    ASSERT_TRUE(server->waitFor(Link::Login, qq ? 693 : 1088, kPeerWait));
    EXPECT_EQ(notes.count(EngineNames::kNotificationName_LoginError), 0);

    // The engine now handles the login packets itself, with the account it was given.
    roundTrip();
    ASSERT_TRUE(server->sendHandOver(6161, 11));
    auto hello = server->waitFor(Link::Frontend, 100, kPeerWait);
    ASSERT_TRUE(hello);
    EXPECT_EQ(textOf(hello->body), "qr-user");
    EXPECT_EQ(i32At(hello->body, 8), 6161);
    ASSERT_TRUE(notes.wait(EngineNames::kNotificationName_ReceiveUserInfoUpdate));
}

INSTANTIATE_TEST_SUITE_P(WeChatAndQQ, QrLoginTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "QQ" : "WeChat"; });

} // namespace
