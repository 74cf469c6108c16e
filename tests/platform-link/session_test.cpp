// Whole platform sessions against the test platform server on 127.0.0.1: login with SRP-6 and the
// hand-over to the frontend, refusals, version check, heartbeats, relayed packets, the queue and
// the service result. The test thread plays the engine thread: it calls serviceLink() in a loop.

#include "fakes.h"
#include "platformpeer.h"

#include "platform/Net/frontenddata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace testutil;
using namespace std::chrono_literals;
using peer::Link;
using UC::AppMsg::ErrorMessage;
using UC::AppMsg::RecvPlatformPacket;

const char *const kLinkLost = "与服务器的连接已断开!";

std::vector<uint8_t> couponUpdate(uint32_t coupon, const std::string &name)
{
    UC::FCSelfMercenaryAttr attr;
    attr.setBit(0);
    attr.setBit(13);
    attr.values.userName = name;
    attr.values.coupon = coupon;
    UC::WireWriter w;
    attr.Write(w);
    return w.bytes();
}

class SessionTest : public ::testing::Test
{
protected:
    void startPeer(peer::PlatformPeerConfig cfg)
    {
        server = std::make_unique<peer::PlatformPeer>(std::move(cfg));
        ASSERT_TRUE(server->start());
        conn.setMessageSink(&sink);
        conn.clientVersion = 36;
    }

    // Runs the engine loop's platform step until pred holds (or the time runs out).
    bool pumpUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (pred())
                return true;
            conn.serviceLink();
        }
        return pred();
    }
    void pumpFor(std::chrono::milliseconds d)
    {
        pumpUntil([] { return false; }, d);
    }
    bool hasText(const std::string &t) const
    {
        for (const auto &s : sink.texts(ErrorMessage))
            if (s == t)
                return true;
        return false;
    }
    int countText(const std::string &t) const
    {
        int n = 0;
        for (const auto &s : sink.texts(ErrorMessage))
            n += s == t;
        return n;
    }
    void login(const std::string &password)
    {
        conn.procLogin(server_cfg_account, password, "127.0.0.1", server->loginPort());
    }
    bool loggedIn()
    {
        // Logged in: the frontend has the connect request and the client has had its answers.
        if (!pumpUntil([&] { return server->count(Link::Frontend, 100) == 1; }))
            return false;
        pumpFor(20ms);
        return true;
    }

    // Signed in at a platform that answers the current-address request (567), unless told not to meanwhile.
    void loginAnsweringAddresses()
    {
        peer::PlatformPeerConfig cfg;
        cfg.answers = peer::RequestAnswers{};
        cfg.intercept = [muted = addressUnanswered](Link, const peer::PeerPacket &p) {
            return p.opcode == 567 && muted->load();
        };
        startPeer(cfg);
        login(cfg.password);
    }

    std::string server_cfg_account = "tester";
    std::shared_ptr<std::atomic<bool>> addressUnanswered = std::make_shared<std::atomic<bool>>(false);
    FakeHooks hooks;
    RecordingSink sink;
    UC::Connection conn{hooks};
    std::unique_ptr<peer::PlatformPeer> server;
};

TEST_F(SessionTest, LoginHandsOverAndDeliversTheUserRecord)
{
    peer::PlatformPeerConfig cfg;
    cfg.userRecordBodies = {couponUpdate(520, "小明")};
    cfg.settingsBody = std::vector<uint8_t>{12, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(loggedIn());
    ASSERT_TRUE(pumpUntil([&] { return !sink.withId(UC::AppMsg::UserInfo).empty(); }));

    // Login server: version check answered with 3, login request 4, proof 2 accepted.
    auto req = server->waitFor(Link::Login, 4, 1s);
    ASSERT_TRUE(req);
    UC::WireWriter expect4;
    expect4.putString("tester").put<uint8_t>(4).put<int32_t>(36).putString("");
    EXPECT_EQ(req->body, expect4.bytes());
    EXPECT_EQ(server->count(Link::Login, 3), 1);
    ASSERT_TRUE(server->proofAccepted());
    EXPECT_TRUE(*server->proofAccepted());
    auto proof = server->waitFor(Link::Login, 2, 1s);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->body.back(), 0); // login flag

    // Hand-over: the login link was closed, the frontend got 100 {account, user id}.
    EXPECT_TRUE(server->waitClosed(Link::Login, 1s));
    auto fe = server->waitFor(Link::Frontend, 100, 1s);
    ASSERT_TRUE(fe);
    UC::WireWriter expect100;
    expect100.putString("tester").put<int32_t>(4242);
    EXPECT_EQ(fe->body, expect100.bytes());
    EXPECT_EQ(conn.userId(), 4242);
    EXPECT_EQ(conn.frontendKey(), 77);

    UC::FrontendData record;
    record.userName = "小明";
    record.coupon = 520;
    EXPECT_EQ(sink.withId(UC::AppMsg::UserInfo)[0].body, record.serialize());

    // The stored settings arrive relayed and are applied.
    ASSERT_TRUE(pumpUntil([&] { return !hooks.settings.empty(); }));
    EXPECT_EQ(hooks.settings[0], (std::vector<int32_t>{1, 3, 2}));
    EXPECT_EQ(sink.withId(RecvPlatformPacket).size(), 1u);
    EXPECT_TRUE(sink.texts(ErrorMessage).empty());
    // The password does not outlive the proof.
    EXPECT_FALSE(conn.srpSession().hasPassword());
}

TEST_F(SessionTest, WrongPasswordGivesTheRefusalThenTheLostLinkText)
{
    startPeer({});
    login("not-the-password");
    ASSERT_TRUE(pumpUntil([&] { return hasText(kLinkLost); }));
    pumpFor(50ms);
    EXPECT_EQ(sink.texts(ErrorMessage), (std::vector<std::string>{"密码错误", kLinkLost}));
    ASSERT_TRUE(server->proofAccepted());
    EXPECT_FALSE(*server->proofAccepted());
    EXPECT_EQ(server->accepted(Link::Frontend), 0);
}

// The password lives as long as the login's attempt: kept through the exchange on the link the login opened,
// wiped, with the SRP state's copy, as soon as that link closes however it closes, when it never opens, or
// when a new login takes over.
TEST_F(SessionTest, ThePasswordIsKeptWhileItsLoginLastsAndNoLonger)
{
    peer::PlatformPeerConfig stalledCfg;
    stalledCfg.sendServerState = false; // the login waits on its link with the password in hand
    const auto noSecret = [&] { return conn.password.empty() && !conn.srpSession().hasPassword(); };
    const auto onStalledLink = [&] {
        startPeer(stalledCfg);
        login("secret-Passw0rd");
        ASSERT_TRUE(pumpUntil([&] { return server->accepted(Link::Login) == 1; }));
        pumpFor(20ms);
        EXPECT_EQ(conn.password, "secret-Passw0rd");
    };

    {
        SCOPED_TRACE("signed in and handed over");
        startPeer({});
        login("secret-Passw0rd");
        ASSERT_TRUE(loggedIn());
        EXPECT_TRUE(noSecret());
    }
    {
        SCOPED_TRACE("refused");
        startPeer({});
        login("not-the-password");
        ASSERT_TRUE(pumpUntil([&] { return hasText("密码错误"); }));
        EXPECT_TRUE(noSecret());
    }
    {
        SCOPED_TRACE("dropped by the server");
        onStalledLink();
        ASSERT_FALSE(HasFatalFailure());
        server->drop(Link::Login);
        ASSERT_TRUE(pumpUntil([&] { return !conn.isConnected(); }));
        EXPECT_TRUE(noSecret());
    }
    {
        SCOPED_TRACE("closed by the application");
        onStalledLink();
        ASSERT_FALSE(HasFatalFailure());
        conn.procCloseLink();
        EXPECT_TRUE(noSecret());
    }
    {
        SCOPED_TRACE("the link never opened");
        startPeer({});
        const int port = server->loginPort();
        server->stop();
        conn.procLogin("tester", "secret-Passw0rd", "127.0.0.1", port);
        EXPECT_TRUE(noSecret());
    }
    {
        SCOPED_TRACE("a new login takes over");
        onStalledLink();
        ASSERT_FALSE(HasFatalFailure());
        // The new login closes the stalled link on its way: that close ends the old attempt, not the new one.
        peer::PlatformPeer other;
        ASSERT_TRUE(other.start());
        conn.procLogin("tester", "secret-Passw0rd", "127.0.0.1", other.loginPort());
        EXPECT_EQ(conn.password, "secret-Passw0rd");
        ASSERT_TRUE(pumpUntil([&] { return other.count(Link::Frontend, 100) == 1; }));
        EXPECT_TRUE(other.proofAccepted().value_or(false));
        EXPECT_TRUE(noSecret());
    }
}

TEST_F(SessionTest, RefusalIndexBeyondTheTableGivesAGenericText)
{
    peer::PlatformPeerConfig cfg;
    cfg.refusalIndex = 9;
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(pumpUntil([&] { return hasText(kLinkLost); }));
    EXPECT_EQ(sink.texts(ErrorMessage)[0], "登录失败(9)");
}

TEST_F(SessionTest, NewerRequiredVersionGivesMessage19AndCloses)
{
    peer::PlatformPeerConfig cfg;
    cfg.requiredVersion = 37;
    startPeer(cfg);
    conn.setNeedUpdateCloseDelayMs(5);
    login(cfg.password);
    ASSERT_TRUE(pumpUntil([&] { return hasText(kLinkLost); }));
    const auto m19 = sink.withId(UC::AppMsg::NeedUpdateClient);
    ASSERT_EQ(m19.size(), 1u);
    EXPECT_EQ(m19[0].body, (std::vector<uint8_t>{37, 0, 0, 0}));
    EXPECT_TRUE(server->waitClosed(Link::Login, 1s));
    EXPECT_EQ(server->count(Link::Login, 3), 0);
}

TEST_F(SessionTest, ServerStateTextIsShownAndTheLinkClosed)
{
    peer::PlatformPeerConfig cfg;
    cfg.serverState = 1;
    cfg.serverStateText = "服务器维护中，请稍后";
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(pumpUntil([&] { return hasText(kLinkLost); }));
    EXPECT_EQ(sink.texts(ErrorMessage)[0], "服务器维护中，请稍后");
    EXPECT_EQ(server->count(Link::Login, 3), 0);
}

TEST_F(SessionTest, UnreachableServer)
{
    startPeer({});
    const int port = server->loginPort();
    server->stop();
    conn.procLogin("tester", "pw", "127.0.0.1", port);
    EXPECT_EQ(sink.texts(ErrorMessage), std::vector<std::string>{"无法连接到服务器!"});
    EXPECT_EQ(conn.linkKind.load(), UC::Connection::LinkNone);
    // Three attempts, each refused and logged with the system's error.
    const std::string refused = "Error in connection() " + std::to_string(ECONNREFUSED) + " - " +
                                std::strerror(ECONNREFUSED) + "\n";
    EXPECT_EQ(std::count(hooks.logs.begin(), hooks.logs.end(), refused), 3) << ::testing::PrintToString(hooks.logs);
    pumpFor(20ms);
    EXPECT_EQ(sink.texts(ErrorMessage).size(), 1u);
}

TEST_F(SessionTest, FrontendWithABadHostIsRefused)
{
    peer::PlatformPeerConfig cfg;
    cfg.frontendHost = "bad\x01host";
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(pumpUntil([&] { return hasText(kLinkLost); }));
    EXPECT_EQ(sink.texts(ErrorMessage), (std::vector<std::string>{"无法连接到前端服务器！", kLinkLost}));
    EXPECT_EQ(server->accepted(Link::Frontend), 0);
}

TEST_F(SessionTest, HeartbeatsAreAnsweredAndTheirLossIsReportedOnce)
{
    peer::PlatformPeerConfig cfg;
    cfg.heartbeatPeriod = 20ms;
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(loggedIn());
    ASSERT_TRUE(pumpUntil([&] { return server->count(Link::Frontend, 601) >= 2; }));
    EXPECT_TRUE(server->waitFor(Link::Frontend, 601, 1s)->body.empty());

    // Heartbeats keep the link up while the engine clock runs on.
    hooks.now += 15.0;
    pumpFor(60ms);
    hooks.now += 15.0;
    pumpFor(60ms);
    EXPECT_FALSE(hasText(kLinkLost));

    // Then the server falls silent for more than 20 s of engine time.
    server->setHeartbeatPeriod(0ms);
    pumpFor(30ms);
    hooks.now += 20.5;
    ASSERT_TRUE(pumpUntil([&] { return hasText(kLinkLost); }));
    EXPECT_TRUE(server->waitClosed(Link::Frontend, 1s));
    pumpFor(30ms);
    EXPECT_EQ(countText(kLinkLost), 1);
    EXPECT_TRUE(hooks.logged("*** platform disconnected! ***"));
}

TEST_F(SessionTest, RelayedPacketsReachTheApplicationByteForByte)
{
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "one byte per write" : "whole packets");
        sink.messages.clear();
        peer::PlatformPeerConfig cfg;
        cfg.splitWrites = split;
        startPeer(cfg);
        login(cfg.password);
        ASSERT_TRUE(pumpUntil([&] { return server->count(Link::Frontend, 100) == 1; }));

        std::vector<uint8_t> big(split ? 3000 : 65535);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<uint8_t>(i * 31 + 7);
        const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets = {
            {766, {1, 0, 0, 0, 44, 1, 0, 0}}, {768, {}}, {770, big}, {1089, {0, 1, 2}}};
        for (const auto &[op, body] : packets)
            ASSERT_TRUE(server->send(Link::Frontend, op, body));
        ASSERT_TRUE(pumpUntil([&] { return sink.withId(RecvPlatformPacket).size() == packets.size(); }, 10s));
        const auto relayed = sink.withId(RecvPlatformPacket);
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(relayed[i].body, relayBody(packets[i].first, packets[i].second));

        // And the application's packets reach the server unchanged.
        const std::vector<uint8_t> outbound = {0x31, 0x32, 0, 5, 6};
        ASSERT_TRUE(conn.SendPlatformPacket(722, outbound.data(), static_cast<int32_t>(outbound.size())));
        auto got = server->waitFor(Link::Frontend, 722, 1s);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, outbound);
        conn.procCloseLink();
        server.reset();
    }
}

// The service stop has no answer of its own: the application hears "svc_stop" only once the platform answered
// the request written after the stop on the same link (its answer is not the application's; an answer to the
// application's own request written before the stop is, and comes first). Unanswered, the stop is never
// reported, however long the link stays.
TEST_F(SessionTest, TheStopIsReportedOnlyOnceThePlatformAnsweredWhatFollowedIt)
{
    loginAnsweringAddresses();
    ASSERT_TRUE(loggedIn());
    const size_t before = server->received(Link::Frontend).size();

    ASSERT_TRUE(conn.SendPlatformPacket(567, nullptr, 0));
    conn.performServiceStop();
    ASSERT_TRUE(pumpUntil([&] { return hasText("svc_stop"); }));
    std::vector<uint16_t> sent;
    for (const auto &p : server->received(Link::Frontend))
        if (p.opcode != 601)
            sent.push_back(p.opcode);
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(std::min(before, sent.size())));
    EXPECT_EQ(sent, (std::vector<uint16_t>{567, 1065, 567}));
    // The application's own answer reached it, before the stop's word; the proof's did not.
    size_t answerAt = 0, stopAt = 0, answers = 0;
    for (size_t i = 0; i < sink.messages.size(); ++i) {
        const auto &m = sink.messages[i];
        if (m.id == RecvPlatformPacket && m.body.size() >= 2 && (m.body[0] | m.body[1] << 8) == 568) {
            ++answers;
            answerAt = i;
        }
        if (m.id == ErrorMessage && std::string(m.body.begin(), m.body.end()).find("svc_stop") != std::string::npos)
            stopAt = i;
    }
    EXPECT_EQ(answers, 1u);
    EXPECT_LT(answerAt, stopAt);
    EXPECT_FALSE(conn.stopOwed());

    addressUnanswered->store(true);
    sink.messages.clear();
    conn.performServiceStop();
    ASSERT_TRUE(server->waitFor(Link::Frontend, 1065, 1s, 2));
    hooks.now += 10.0;
    pumpFor(300ms);
    EXPECT_FALSE(hasText("svc_stop")) << "a stop reported without the platform's answer";
    EXPECT_TRUE(conn.stopOwed());
}

struct OwedStopCase
{
    const char *name;
    std::vector<uint8_t> state; // the cloud computer's state (1089) at the sign-in after the link went
    bool signedOut;             // the account signed out in between
    int stopsAgain;             // stops sent on the new link
    bool reported;              // the application hears "svc_stop"
};

class OwedStopTest : public SessionTest, public ::testing::WithParamInterface<OwedStopCase>
{
};

// A stop whose link went before the platform's answer is owed: the cloud computer's state at the next sign-in
// settles it. A session still running (or a machine still held) gets the stop again, reported once that is
// answered; none running means the platform has it; an account that signed out owes nothing.
TEST_P(OwedStopTest, TheStateAtTheNextSignInSettlesIt)
{
    const OwedStopCase &c = GetParam();
    addressUnanswered->store(true);
    loginAnsweringAddresses();
    ASSERT_TRUE(loggedIn());
    conn.performServiceStop();
    ASSERT_TRUE(server->waitFor(Link::Frontend, 1065, 1s));
    pumpFor(50ms);
    ASSERT_TRUE(conn.stopOwed());
    conn.procCloseLink();
    if (c.signedOut)
        conn.forgetOwedStop();
    addressUnanswered->store(false);

    login(peer::PlatformPeerConfig{}.password);
    ASSERT_TRUE(pumpUntil([&] { return server->count(Link::Frontend, 100) == 2; }));
    pumpFor(20ms);
    const int stopsBefore = server->count(Link::Frontend, 1065);
    ASSERT_TRUE(server->send(Link::Frontend, 1089, c.state));
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(sink.messages.begin(), sink.messages.end(), [](const auto &m) {
            return m.id == RecvPlatformPacket && m.body.size() >= 2 && (m.body[0] | m.body[1] << 8) == 1089;
        });
    })) << "the state never reached the application";
    pumpUntil([&] { return hasText("svc_stop"); }, c.reported ? 5s : 300ms);
    EXPECT_EQ(server->count(Link::Frontend, 1065) - stopsBefore, c.stopsAgain);
    EXPECT_EQ(hasText("svc_stop"), c.reported);
    EXPECT_FALSE(conn.stopOwed());
}

INSTANTIATE_TEST_SUITE_P(
    Owed, OwedStopTest,
    ::testing::Values(OwedStopCase{"StillRunning", {0, 3, 2, 4, 0}, false, 1, true},
                      OwedStopCase{"StillReserved", {0, 2, 2, 4, 0x20, 0x4E, 0, 0}, false, 1, true},
                      OwedStopCase{"NoneRunning", {0, 0}, false, 0, true},
                      OwedStopCase{"SignedOutMeanwhile", {0, 3, 2, 4, 0}, true, 0, false}),
    [](const ::testing::TestParamInfo<OwedStopCase> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, QueueTextsThenServiceResult)
{
    peer::PlatformPeerConfig cfg;
    cfg.queuePositions = {10, 10, 10};
    cfg.serviceHost = "127.0.0.1";
    cfg.serviceBasePort = 7100;
    cfg.serviceKey = 99;
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(loggedIn());

    conn.setRequestedService(2, 5);
    conn.RequestGameSvc();
    ASSERT_TRUE(pumpUntil([&] { return hooks.connectSvc == 1; }));
    auto req = server->waitFor(Link::Frontend, 1056, 1s);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, (std::vector<uint8_t>{2, 5}));
    const auto texts = sink.texts(UC::AppMsg::LineUpMessage);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "服务器已满，您目前位于队列第10位，预计需要等待300秒。");
    EXPECT_EQ(texts[2], "服务器已满，您目前位于队列第10位，预计需要等待294秒。");
    EXPECT_EQ(hooks.svcHost, "127.0.0.1");
    EXPECT_EQ(hooks.svcBasePort, 7100);
    EXPECT_EQ(hooks.validKey, 99);
    EXPECT_TRUE(conn.serviceReady.load());

    // Kind 1 carries no type id.
    conn.setRequestedService(1, 9);
    conn.RequestGameSvc();
    auto second = server->waitFor(Link::Frontend, 1056, 1s, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, std::vector<uint8_t>{1});
}

TEST_F(SessionTest, SettingsAreSavedWithTheKeptTail)
{
    peer::PlatformPeerConfig cfg;
    cfg.settingsBody = std::vector<uint8_t>{15, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xA, 0xB, 0xC};
    startPeer(cfg);
    login(cfg.password);
    ASSERT_TRUE(pumpUntil([&] { return !hooks.settings.empty(); }));
    conn.sendSaveUserSetting(0, 3, 1);
    auto saved = server->waitFor(Link::Frontend, 103, 1s);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->body, (std::vector<uint8_t>{15, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0xA, 0xB, 0xC}));

    // The application's own 103: under 12 bytes it is dropped; 12 bytes leave an empty tail.
    const std::vector<uint8_t> shortBody(8, 1), exact(12, 2);
    EXPECT_FALSE(conn.SendPlatformPacket(103, shortBody.data(), 8));
    EXPECT_TRUE(conn.SendPlatformPacket(103, exact.data(), 12));
    EXPECT_TRUE(conn.keptSettingsTail().empty());
    conn.sendSaveUserSetting(1, 2, 3);
    auto third = server->waitFor(Link::Frontend, 103, 1s, 3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->body.size(), 14u);
    EXPECT_EQ(third->body[0], 12);
    EXPECT_EQ(server->count(Link::Frontend, 103), 3);
}

TEST_F(SessionTest, InitialDataLinkEndsWithoutTheLostLinkText)
{
    peer::PlatformPeerConfig cfg;
    cfg.initHwConfigBody = {0x10, 0x20, 0x30};
    startPeer(cfg);
    conn.procRequestInitInfo("127.0.0.1", server->loginPort());
    ASSERT_TRUE(pumpUntil([&] { return !sink.withId(UC::AppMsg::InitHwConfigInfo).empty(); }));
    pumpFor(30ms);
    EXPECT_EQ(sink.withId(UC::AppMsg::InitHwConfigInfo)[0].body, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_TRUE(sink.texts(ErrorMessage).empty());
    EXPECT_EQ(server->count(Link::Login, 3), 0); // its 478 was ignored
    EXPECT_EQ(server->count(Link::Login, 1090), 1);
    // The log says why the link closes before it says that it did.
    const auto said = [&](const std::string &part) {
        return std::find_if(hooks.logs.begin(), hooks.logs.end(),
                            [&](const std::string &l) { return l.find(part) != std::string::npos; });
    };
    const auto why = said("initial data received: the link that asked for it is closed");
    const auto closed = said("*** platform disconnected! ***");
    ASSERT_NE(why, hooks.logs.end());
    ASSERT_NE(closed, hooks.logs.end());
    EXPECT_LT(why, closed);
}

// A packet whose handler closes the link, or moves it to the frontend, is the last one read from that link:
// what the server sent behind it in the same receive (here a hand-over and a packet for the application) is
// not acted on, as it would not be had it come a moment later.
TEST_F(SessionTest, NothingTheServerSentBehindAPacketThatEndsTheLinkIsActedOn)
{
    struct Case
    {
        const char *name;
        bool initialData; // on the initial-data link (whose closing packet the server sends unasked)
        uint16_t opcode;
        std::vector<uint8_t> body; // (the hand-over's is made per case: it names the frontend's port)
        std::vector<std::string> texts; // what the application is told
        int frontendLinks;
    };
    const std::vector<Case> cases = {
        {"refusal", false, 302, {1}, {"密码错误", kLinkLost}, 0},
        {"server state", false, 478, UC::WireWriter().put<uint8_t>(1).put<int32_t>(36).putString("维护中").bytes(),
         {"维护中", kLinkLost}, 0},
        {"outdated client", false, 478, {0, 37, 0, 0, 0}, {kLinkLost}, 0},
        {"login packet cut off", false, 303, UC::WireWriter().putString("01").bytes(), {kLinkLost}, 0},
        {"initial data", true, 1091, {}, {}, 0},
        {"hand-over", false, 304, {}, {}, 1},
    };
    conn.setNeedUpdateCloseDelayMs(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sink.messages.clear();
        peer::PlatformPeerConfig cfg;
        cfg.sendServerState = false;
        cfg.initHwConfigBody = {7};
        startPeer(cfg);
        const std::vector<uint8_t> toFrontend =
            UC::WireWriter().putString("127.0.0.1").put<int32_t>(server->frontendPort()).put<int32_t>(1).put<int32_t>(2).bytes();

        size_t queued = 0;
        if (c.initialData) {
            conn.procRequestInitInfo("127.0.0.1", server->loginPort());
            ASSERT_TRUE(server->waitFor(Link::Login, 1090, 2s)); // answered with 1091 by now
            queued += 4 + cfg.initHwConfigBody.size();
        } else {
            login(cfg.password);
            ASSERT_TRUE(pumpUntil([&] { return server->accepted(Link::Login) == 1; }));
            ASSERT_TRUE(server->send(Link::Login, c.opcode, c.opcode == 304 ? toFrontend : c.body));
            queued += 4 + (c.opcode == 304 ? toFrontend : c.body).size();
        }
        ASSERT_TRUE(server->send(Link::Login, 304, toFrontend));
        ASSERT_TRUE(server->send(Link::Login, 766, {1, 2, 3}));
        queued += 4 + toFrontend.size() + 4 + 3;
        // Everything is in the client's socket before it reads: one receive takes it all.
        int pending = 0;
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (::ioctl(conn.descriptor(), FIONREAD, &pending) == 0 && static_cast<size_t>(pending) < queued
               && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(static_cast<size_t>(pending), queued);

        ASSERT_TRUE(pumpUntil([&] { return !conn.isConnected() || server->accepted(Link::Frontend) > 0; }));
        pumpFor(100ms);
        EXPECT_EQ(server->accepted(Link::Frontend), c.frontendLinks);
        EXPECT_EQ(sink.texts(ErrorMessage), c.texts);
        EXPECT_TRUE(sink.withId(RecvPlatformPacket).empty());
        if (c.initialData) {
            EXPECT_EQ(sink.withId(UC::AppMsg::InitHwConfigInfo).size(), 1u);
        }
        conn.procCloseLink();
    }
}

TEST_F(SessionTest, SkipLoginModeRelaysServerStateAndConnectOk)
{
    startPeer({});
    conn.procOpenSkipLoginLink("127.0.0.1", server->loginPort());
    ASSERT_TRUE(pumpUntil([&] { return sink.withId(RecvPlatformPacket).size() == 1; }));
    EXPECT_EQ(sink.withId(RecvPlatformPacket)[0].body.at(0) | sink.withId(RecvPlatformPacket)[0].body.at(1) << 8, 478);
    conn.procOpenSkipLoginLink("127.0.0.1", server->frontendPort());
    ASSERT_TRUE(pumpUntil([&] { return sink.withId(RecvPlatformPacket).size() == 2; }));
    EXPECT_EQ(sink.withId(RecvPlatformPacket)[1].body, relayBody(305, {}));
    pumpFor(20ms);
    EXPECT_EQ(server->count(Link::Frontend, 100), 0);
    EXPECT_EQ(server->count(Link::Login, 3), 0);
}

} // namespace
