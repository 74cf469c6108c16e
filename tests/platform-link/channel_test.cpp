// The platform link inside the running engine, driven as the application drives it: commands on
// the real command channel, messages read back from it, the test platform server on the far side.

#include "engineharness.h"
#include "enginecore.h"
#include "misc.h"
#include "platformpeer.h"

#include "platform/Net/connection.h"
#include "platform/Net/frontenddata.h"
#include "platform/Net/wire.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;
using peer::Link;

namespace {

std::vector<uint8_t> bytesOf(const EngineMessage &m)
{
    return std::vector<uint8_t>(m.body.begin(), m.body.end());
}

using qvtest::eventually;

class PlatformChannelTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        harness.unload();
        setTunnelFactory({});
        ::unsetenv("QV_TEST_PLATFORM_HOST");
        ::unsetenv("QV_TEST_PLATFORM_PORT");
        ::unsetenv("QV_TEST_TIMEOUT_SCALE");
        TestSettings::reload();
    }

    // Starts the test platform server and the engine pointed at it, and runs the application's
    // start-up commands (which fetch the initial data over a link of its own).
    void startAll(peer::PlatformPeerConfig cfg, const char *timeoutScale = nullptr)
    {
        startEngine(std::move(cfg), timeoutScale);
        harness.sendStartup("g");
        auto init = harness.expect(MsgInitHwConfigInfo);
        ASSERT_TRUE(init.has_value());
        EXPECT_EQ(bytesOf(*init), initBody);
    }

    // The test platform server and the engine pointed at it; no command sent yet.
    void startEngine(peer::PlatformPeerConfig cfg, const char *timeoutScale = nullptr)
    {
        server = std::make_unique<peer::PlatformPeer>(std::move(cfg));
        ASSERT_TRUE(server->start());
        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(server->loginPort()).c_str(), 1);
        if (timeoutScale != nullptr)
            ::setenv("QV_TEST_TIMEOUT_SCALE", timeoutScale, 1);
        TestSettings::reload();
        setTunnelFactory([this] { return tunnel; });
        ASSERT_TRUE(harness.start());
    }

    void login(const std::string &password)
    {
        ByteStream body(100);
        body << std::string("tester") << password;
        harness.send(MsgLogin, body);
    }

    std::vector<std::string> errorTexts()
    {
        std::vector<std::string> out;
        for (const auto &m : harness.received(MsgErrorMessage))
            out.push_back(m.text());
        return out;
    }

    std::vector<uint8_t> initBody = {1, 2, 3, 4};
    std::shared_ptr<RecordingTunnel> tunnel = std::make_shared<RecordingTunnel>();
    std::unique_ptr<peer::PlatformPeer> server;
    EngineHarness harness;
};

std::vector<uint8_t> recordUpdate()
{
    FCSelfMercenaryAttr attr;
    for (int bit : {0, 1, 11, 12, 13, 21, 22, 23, 25, 29})
        attr.setBit(bit);
    attr.values.userName = "测试用户";
    attr.values.iconId = 12;
    attr.values.integral = 300;
    attr.values.coin = 40;
    attr.values.coupon = 1888;
    attr.values.packageMonths = 1;
    attr.values.packageMinuteperMonth = 6000;
    attr.values.packageMinute = 5432;
    attr.values.packageStartDate = "2026-12-01";
    attr.values.vipLevel = 3;
    WireWriter w;
    attr.Write(w);
    return w.bytes();
}

TEST_F(PlatformChannelTest, LoginDeliversTheUserRecordAndPacketsTravelBothWays)
{
    peer::PlatformPeerConfig cfg;
    cfg.userRecordBodies = {recordUpdate()};
    cfg.settingsBody = std::vector<uint8_t>{0, 0};
    startAll(cfg);
    login(cfg.password);

    auto info = harness.expect(MsgUserInfo);
    ASSERT_TRUE(info.has_value());
    FrontendData expected;
    expected.userName = "测试用户";
    expected.iconId = 12;
    expected.integral = 300;
    expected.coin = 40;
    expected.coupon = 1888;
    expected.packageMonths = 1;
    expected.packageMinuteperMonth = 6000;
    expected.packageMinute = 5432;
    expected.packageStartDate = "2026-12-01";
    expected.vipLevel = 3;
    EXPECT_EQ(bytesOf(*info), expected.serialize());
    ASSERT_TRUE(server->proofAccepted().value_or(false));
    EXPECT_TRUE(server->waitClosed(Link::Login, 1s));
    auto login4 = server->waitFor(Link::Login, 4, 1s);
    ASSERT_TRUE(login4);
    WireWriter w4;
    w4.putString("tester").put<uint8_t>(4).put<int32_t>(36).putString("");
    EXPECT_EQ(login4->body, w4.bytes());

    // The stored settings (384) are relayed as they came.
    auto settings = harness.expect(MsgRecvPlatformPacket);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(bytesOf(*settings), (std::vector<uint8_t>{0x80, 0x01, 2, 0, 0, 0}));

    // The application's packet reaches the server unchanged; the server's answers come back
    // byte for byte.
    ByteStream out(100);
    out << static_cast<unsigned short>(722) << static_cast<unsigned short>(5);
    out.Write("\x01\x02\x00\x03\x04", 5);
    harness.send(MsgSendPlatformPacket, out);
    auto got = server->waitFor(Link::Frontend, 722, 2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, (std::vector<uint8_t>{1, 2, 0, 3, 4}));

    std::vector<uint8_t> big(40000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i ^ (i >> 8));
    ASSERT_TRUE(server->send(Link::Frontend, 766, {2, 0, 0, 0, 0x2C, 0x01, 0, 0}));
    ASSERT_TRUE(server->send(Link::Frontend, 1089, big));
    auto first = harness.expect(MsgRecvPlatformPacket);
    auto second = harness.expect(MsgRecvPlatformPacket);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(bytesOf(*first), (std::vector<uint8_t>{0xFE, 0x02, 8, 0, 2, 0, 0, 0, 0x2C, 0x01, 0, 0}));
    std::vector<uint8_t> expectBig = {0x41, 0x04, static_cast<uint8_t>(big.size()), static_cast<uint8_t>(big.size() >> 8)};
    expectBig.insert(expectBig.end(), big.begin(), big.end());
    EXPECT_EQ(bytesOf(*second), expectBig);
    EXPECT_TRUE(errorTexts().empty());
}

TEST_F(PlatformChannelTest, QueueThenServiceResultSetsTheServiceEndpoint)
{
    peer::PlatformPeerConfig cfg;
    cfg.queuePositions = {10, 10, 10};
    cfg.serviceBasePort = 7000;
    cfg.serviceKey = 4321;
    cfg.userRecordBodies = {recordUpdate()};
    startAll(cfg);
    login(cfg.password);
    ASSERT_TRUE(harness.expect(MsgUserInfo).has_value());

    // The queue estimate keeps whole seconds of engine time, 0 meaning "no estimate yet": start
    // queueing once the engine clock is past its first second, as it always is in real use.
    ASSERT_TRUE(eventually([] { return currentRun()->manager->getTime() > 1.05; }));
    ByteStream req(100);
    req << static_cast<unsigned char>(0) << static_cast<unsigned char>(5);
    harness.send(MsgRequestService, req);
    for (int wait : {300, 297, 294}) {
        auto text = harness.expect(MsgLineUpMessage);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->text(), "服务器已满，您目前位于队列第10位，预计需要等待" + std::to_string(wait) + "秒。");
    }
    auto sent = server->waitFor(Link::Frontend, 1056, 1s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, (std::vector<uint8_t>{0, 5}));

    // The service result: the engine state takes the endpoint and the relay is pointed at it.
    auto ready = harness.expect(MsgLineUpMessage);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->body.size(), 1u); // the empty text that opens the session screen
    EngineRun *run = currentRun();
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(eventually([&] { return run->manager->svcBasePort.load() == 7000; }));
    EXPECT_EQ(run->manager->svcHost, "127.0.0.1");
    EXPECT_EQ(run->manager->validKey.load(), 4321);
    EXPECT_EQ(run->manager->servicePorts[4], 7004);
    ASSERT_TRUE(eventually([&] {
        const auto calls = tunnel->calls();
        return std::find(calls.begin(), calls.end(), "tun_connect 127.0.0.1:7002") != calls.end();
    }));
}

TEST_F(PlatformChannelTest, WrongPasswordGivesTheRefusalAndTheLostLinkText)
{
    startAll({});
    login("wrong password");
    ASSERT_TRUE(eventually([&] { return errorTexts().size() >= 2; }));
    // Nothing more: the engine's end of the channel closes after everything it sent.
    ASSERT_TRUE(harness.unloadAndDrain());
    EXPECT_EQ(errorTexts(), (std::vector<std::string>{"密码错误", "与服务器的连接已断开!"}));
    EXPECT_FALSE(server->proofAccepted().value_or(true));
}

// A login packet the client cannot use (too long, cut off, empty) ends the login at once: the link closes
// and the application is told of the lost connection now, as for a group longer than the client takes, not
// when the heartbeat watch (20 s, four times this test's wait) gives up on the link.
TEST_F(PlatformChannelTest, EveryUnusableLoginPacketClosesTheLinkAtOnce)
{
    constexpr auto kWait = 5s;
    static_assert(4 * std::chrono::duration<double>(kWait).count() <= Connection::kDefaultHeartbeatTimeout);
    const auto texts = [](std::initializer_list<std::string> parts) {
        WireWriter w;
        for (const std::string &p : parts)
            w.putString(p);
        return w.bytes();
    };
    const std::string over2048(2049, 'A');
    const struct
    {
        const char *name;
        uint16_t opcode;
        std::vector<uint8_t> body;
    } cases[] = {
        {"group over 2048 digits", 300, texts({over2048, "02", "03"})},
        {"group cut off", 300, texts({peer::kDefaultGroupN, "02"})},
        {"refusal empty", 302, {}},
        {"server value over 2048 digits", 303, texts({"0A", over2048})},
        {"server value cut off", 303, texts({"0A"})},
        {"frontend address cut off", 304, WireWriter().putString("127.0.0.1").put<uint16_t>(10000).bytes()},
        {"server state cut off", 478, {0, 36}},
        {"server state text cut off", 478, {1, 36, 0, 0, 0, 'x'}},
    };

    peer::PlatformPeerConfig cfg;
    cfg.sendServerState = false; // the login server says only what each case sends
    startAll(cfg);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(TestSettings::timeoutScale(), 1.0); // the engine's heartbeat watch is the full 20 s
    // Each case brings one text: counted from what the earlier cases should have brought, so that a late
    // second text of one case shows in the next, and in the whole list once the channel has ended.
    size_t textsBefore = errorTexts().size();
    const size_t textsAtStart = textsBefore;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int linksBefore = server->accepted(Link::Login);
        login(cfg.password);
        ASSERT_TRUE(eventually([&] { return server->accepted(Link::Login) == linksBefore + 1; }, kWait));
        ASSERT_TRUE(server->send(Link::Login, c.opcode, c.body));
        if (!eventually([&] { return errorTexts().size() > textsBefore; }, kWait)) {
            ADD_FAILURE() << "the link stayed open"; // the next login replaces it
            continue;
        }
        EXPECT_TRUE(server->waitClosed(Link::Login, kWait));
        const std::vector<std::string> told = errorTexts();
        EXPECT_EQ(std::vector<std::string>(told.begin() + static_cast<long>(textsBefore), told.end()),
                  std::vector<std::string>{"与服务器的连接已断开!"});
        ++textsBefore;
    }
    ASSERT_TRUE(harness.unloadAndDrain());
    const std::vector<std::string> told = errorTexts();
    EXPECT_EQ(std::vector<std::string>(told.begin() + static_cast<long>(textsAtStart), told.end()),
              std::vector<std::string>(std::size(cases), "与服务器的连接已断开!"));
}

TEST_F(PlatformChannelTest, OutdatedVersionGivesMessage19)
{
    peer::PlatformPeerConfig cfg;
    cfg.requiredVersion = 37;
    startAll(cfg);
    login(cfg.password);
    auto update = harness.expect(MsgNeedUpdateClient);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->int32(), 37);
    EXPECT_TRUE(server->waitClosed(Link::Login, 2s));
    EXPECT_EQ(server->count(Link::Login, 3), 0);
}

TEST_F(PlatformChannelTest, HeartbeatLossGivesTheLostLinkTextOnce)
{
    peer::PlatformPeerConfig cfg;
    cfg.heartbeatPeriod = 100ms;
    // 20 s of silence scaled down to 1 s.
    startAll(cfg, "0.05");
    login(cfg.password);
    ASSERT_TRUE(eventually([&] { return server->count(Link::Frontend, 601) >= 3; }));
    // Heartbeats keep the link: well past the (scaled) time-out it is still up, the client still answering on
    // the connection it had (a loss whose text came late would show here, not pass as the one below).
    const int links = server->accepted(Link::Frontend);
    std::this_thread::sleep_for(1200ms);
    const int beats = server->count(Link::Frontend, 601);
    EXPECT_TRUE(eventually([&] { return server->count(Link::Frontend, 601) > beats; }));
    EXPECT_EQ(server->accepted(Link::Frontend), links);
    EXPECT_TRUE(errorTexts().empty());
    server->setHeartbeatPeriod(0ms);
    auto lost = harness.expect(MsgErrorMessage, 5s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->text(), "与服务器的连接已断开!");
    EXPECT_TRUE(server->waitClosed(Link::Frontend, 1s));
    ASSERT_TRUE(harness.unloadAndDrain());
    EXPECT_EQ(errorTexts().size(), 1u);
}

// The application's sign-in opens the platform link, closes it again and logs in on a fresh one; at
// log-out it closes the link. Links the application closes are not lost: none of this brings the
// "connection lost" text, and a real drop afterwards still does, once.
TEST_F(PlatformChannelTest, LinksTheApplicationClosesAreNotReportedLostButADropIs)
{
    peer::PlatformPeerConfig cfg;
    cfg.userRecordBodies = {recordUpdate()};
    startAll(cfg);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server->waitClosed(Link::Login, 2s)); // the initial data's own link
    const int before = server->accepted(Link::Login);
    harness.send(MsgOpenPlatformSocket);
    ASSERT_TRUE(eventually([&] { return server->accepted(Link::Login) == before + 1; }));
    harness.send(MsgClosePlatformSocket);
    ASSERT_TRUE(server->waitClosed(Link::Login, 2s));
    login(cfg.password);
    ASSERT_TRUE(harness.expect(MsgUserInfo).has_value());
    EXPECT_TRUE(errorTexts().empty()) << errorTexts().front();

    harness.send(MsgClientLogout);
    ASSERT_TRUE(server->waitClosed(Link::Frontend, 2s));
    EXPECT_TRUE(errorTexts().empty()) << errorTexts().front();

    // Signed in again, the platform drops the link: that loss is told.
    login(cfg.password);
    ASSERT_TRUE(eventually([&] { return harness.received(MsgUserInfo).size() == 2; }));
    server->drop(Link::Frontend);
    auto lost = harness.expect(MsgErrorMessage, 5s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->text(), "与服务器的连接已断开!");
    // Once the channel has ended nothing more can come: the drop's text is the only one.
    ASSERT_TRUE(harness.unloadAndDrain());
    EXPECT_EQ(errorTexts(), std::vector<std::string>{"与服务器的连接已断开!"});
}

// The application asks for the initial data and logs in at once, back to back on the one platform
// link: the initial data still arrives (the login waits for it), then the login goes through.
TEST_F(PlatformChannelTest, LoginRightAfterTheInitialDataRequestLosesNeither)
{
    peer::PlatformPeerConfig cfg;
    cfg.userRecordBodies = {recordUpdate()};
    startEngine(cfg);
    harness.sendStartup("g");
    login(cfg.password);

    auto init = harness.expect(MsgInitHwConfigInfo);
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(bytesOf(*init), initBody);
    ASSERT_TRUE(harness.expect(MsgUserInfo).has_value());
    EXPECT_TRUE(server->proofAccepted().value_or(false));
    EXPECT_EQ(server->count(Link::Login, 1090), 1);
    EXPECT_TRUE(errorTexts().empty());
    // The initial data came before the login's answers.
    EXPECT_EQ(harness.received(MsgInitHwConfigInfo).size(), 1u);
}

} // namespace
