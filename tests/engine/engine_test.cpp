// The engine end to end through its entry points and the real command client: start-up, the
// command dispatch, the engine loop's reports, the service start, teardown and input checks.

#include "engineharness.h"
#include "enginecore.h"
#include "misc.h"
#include "msgprocessor.h"
#include "platform/Net/connection.h"
#include "platform/Net/platformmasks.h"
#include "scriptedsession.h"
#include "support/socket_kit.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <csignal>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <set>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;

namespace {

using qvtest::eventually;

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A loopback port where nothing listens (bound, never listening).
struct ClosedPort
{
    ClosedPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd); }
    int fd;
    int port;
};

// A platform session that records what the engine asks of it and runs test actions on the
// engine thread during its tick.
class FakeSession : public ScriptedSession
{
public:
    FakeSession(AppMessageSink &s, ConnectionHooks &h) : ScriptedSession(s, h), sink(s) {}

    int tick() override
    {
        ScriptedSession::tick();
        return linkUp.load() ? 0 : -1;
    }
    int openLink(const std::string &host, int port) override
    {
        record("open " + host + ":" + std::to_string(port));
        if (refuseOpen.load())
            return -1;
        linkUp.store(true);
        return 0;
    }
    void closeLink() override
    {
        record("close");
        linkUp.store(false);
    }
    void requestInitInfo() override { record("requestInitInfo"); }
    void RequestGameSvc() override
    {
        record("RequestGameSvc " + std::to_string(serviceKind) + " " + std::to_string(serviceTypeId));
    }
    void SendCreateUser(const std::string &name, int32_t value) override
    {
        record("SendCreateUser " + name + " " + std::to_string(value));
    }
    void SendExitWaitQueue() override { record("SendExitWaitQueue"); }
    void performServiceStop() override { record("performServiceStop"); }
    void performManualBreak() override { record("performManualBreak"); }
    void SendPlatformPacket(uint16_t opcode, const char *payload, uint16_t length) override
    {
        record("packet " + std::to_string(opcode) + " " + std::string(payload ? payload : "", length));
    }
    void sendSaveUserSetting(int32_t q, int32_t f, int32_t b) override
    {
        record("save " + std::to_string(q) + " " + std::to_string(f) + " " + std::to_string(b));
    }

    void record(std::string call)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> callList()
    {
        std::lock_guard guard(lock);
        return calls;
    }

    AppMessageSink &sink;
    std::atomic<bool> linkUp{false};
    std::atomic<bool> refuseOpen{false};
    std::vector<std::string> calls;
};

// A media side whose channel and picture state the test sets.
struct MediaState
{
    std::atomic<bool> created{false}, destroyed{false};
    std::atomic<bool> ch0{false}, ch1{false}, picture{false};
    std::atomic<int> videoStarts{0}, disconnects{0};
    std::mutex lock;
    std::vector<std::string> sent;
};

class FakeMedia : public MediaSide
{
public:
    explicit FakeMedia(std::shared_ptr<MediaState> s) : state(std::move(s)) {}
    int create() override
    {
        state->created.store(true);
        return 0;
    }
    void startVideo() override { state->videoStarts.fetch_add(1); }
    void destroy() override { state->destroyed.store(true); }
    void disconnectService() override { state->disconnects.fetch_add(1); }
    bool channelsExist() const override { return state->created.load() && !state->destroyed.load(); }
    bool channelConnected(int type) const override { return type == 0 ? state->ch0.load() : state->ch1.load(); }
    bool pictureOnScreen() const override { return state->picture.load(); }
    void clearPictureOnScreen() override { state->picture.store(false); }
    bool hasVideoChannel() const override { return channelsExist(); }
    void sendCooldown(int level) override { note("cooldown " + std::to_string(level)); }
    void sendUserSetting(int setting, int value) override
    {
        note("setting " + std::to_string(setting) + " " + std::to_string(value));
    }
    void requestStreamParameters() override { note("spspps"); }
    void sendImeString(const std::string &text) override { note("ime " + text); }

private:
    void note(std::string s)
    {
        std::lock_guard guard(state->lock);
        state->sent.push_back(std::move(s));
    }
    std::shared_ptr<MediaState> state;
};

class NullSurface : public VideoSurface
{
public:
    void configure(int, int) override {}
    void present(std::shared_ptr<const DecodedFrame>) override {}
};

// Engine tests with the fakes installed; the tunnel is a RecordingTunnel the test can read.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setTunnelFactory([this] { return tunnel; });
        setMediaSideFactory([this] { return std::make_unique<FakeMedia>(media); });
    }
    void TearDown() override
    {
        harness.unload();
        setRestWaitForTesting(0ms);
        setTunnelFactory({});
        setMediaSideFactory({});
        setPlatformSessionFactoryForTesting({});
        setSpeedTestFactory({});
        setInputDeviceFactory({});
        // What a test changed of the process stays with it: the platform and time-out overrides, and the
        // screen size a session gave the input layer (a fresh process starts at 0 x 0).
        ::unsetenv("QV_TEST_PLATFORM_HOST");
        ::unsetenv("QV_TEST_PLATFORM_PORT");
        ::unsetenv("QV_TEST_TIMEOUT_SCALE");
        TestSettings::reload();
        cursor_init(0, 0);
    }
    void useFakeSession()
    {
        setPlatformSessionFactoryForTesting([this](AppMessageSink &s, ConnectionHooks &h) {
            auto session = std::make_unique<FakeSession>(s, h);
            fake = session.get();
            return session;
        });
    }
    // Runs fn on the engine thread and waits until it has run.
    void onEngineThread(std::function<void()> fn)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        fake->post([fn, done] {
            fn();
            done->store(true);
        });
        ASSERT_TRUE(eventually([&] { return done->load(); }));
    }
    // Starts the engine with the fake session and connects the service with the surface set.
    void connectOn(NullSurface &surface)
    {
        useFakeSession();
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(eventually([&] { return fake != nullptr; }));
        setSurface(&surface);
        onEngineThread([&] { fake->hooks.notifyConnectSvc(); });
    }

    // The engine's platform settings pointed at a listener of the test's, and the loop's longest rest wait
    // stretched far beyond the test's patience (restored as the test ends), so that whatever ends a wait at
    // rest must end it by itself.
    void listenAsThePlatformWithALongRest()
    {
        platformListener = sockkit::listenLoopback(&platformPort, 1);
        ASSERT_TRUE(platformListener);
        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(platformPort).c_str(), 1);
        TestSettings::reload();
        setRestWaitForTesting(10min);
    }
    // Has the started engine open its platform link, and takes it.
    sockkit::Fd acceptThePlatformLink()
    {
        harness.send(MsgOpenPlatformSocket, "\0\0\0\0\0\0\0\0", 8);
        pollfd waiting{platformListener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1)
            return sockkit::Fd();
        return sockkit::Fd(::accept(platformListener.get(), nullptr, nullptr));
    }

    sockkit::Fd platformListener;
    uint16_t platformPort = 0;
    std::shared_ptr<RecordingTunnel> tunnel = std::make_shared<RecordingTunnel>();
    std::shared_ptr<MediaState> media = std::make_shared<MediaState>();
    FakeSession *fake = nullptr;
    EngineHarness harness;
};

} // namespace

TEST_F(EngineTest, HarnessStartsTheEngineAndWithoutAPlatformGetsTheConnectError)
{
    ClosedPort nowhere;
    ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
    ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(nowhere.port).c_str(), 1);
    TestSettings::reload();

    ASSERT_TRUE(harness.start());
    EXPECT_EQ(loadEngine(), -1); // a second load while the engine runs
    harness.sendStartup("g");
    auto error = harness.expect(MsgErrorMessage);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(), "无法连接到服务器!");

    // The start-up commands reached the engine state, in order, before the error.
    EngineRun *run = currentRun();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->manager->deviceType.load(), 4);
    EXPECT_EQ(run->session->clientVersion, 36);
    EXPECT_EQ(run->manager->platformLabel, "g");
    EXPECT_EQ(run->manager->platformHost, std::string("g") + kPlatformDomainSuffix);
    EXPECT_EQ(run->session->linkKind.load(), 0);

    // The tunnel threads were started in order once the application connected.
    ASSERT_TRUE(eventually([&] { return tunnel->calls().size() >= 3; }));
    const auto calls = tunnel->calls();
    // The proxy and the tunnel start together; the UDP gateway follows after a pause.
    EXPECT_EQ((std::set<std::string>{calls[0], calls[1]}),
              (std::set<std::string>{"proxy 6710", "tunrelay 0.0.0.0:6703 1080 7300"}));
    EXPECT_EQ(calls[2], "udpgw 7300");
}

TEST_F(EngineTest, UnloadBeforeTheApplicationConnectedReturnsPromptlyAndTheEngineLoadsAgain)
{
    ASSERT_GT(harness.load(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(unloadEngine(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_TRUE(tunnel->calls().empty()); // nothing was started without the application

    const int port = loadEngine();
    EXPECT_GT(port, 0);
    EXPECT_EQ(unloadEngine(), 0);
}

// Loading the engine makes a write to a closed socket or pipe an EPIPE error for the whole process: the
// tunnel's sockets and the local proxy write without any per-socket guard.
TEST_F(EngineTest, LoadingTheEngineTurnsBrokenPipesIntoErrorsForTheWholeProcess)
{
    struct sigaction byDefault = {}, before = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &byDefault, &before), 0);

    ASSERT_GT(harness.load(), 0);
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    if (now.sa_handler == SIG_IGN) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        errno = 0;
        EXPECT_EQ(::write(ends[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(ends[1]);
    }
    EXPECT_EQ(harness.unload(), 0);
    sigaction(SIGPIPE, &before, nullptr);
}

TEST_F(EngineTest, UnloadAfterASessionReturnsPromptlyAndEndsTheTunnelInOrder)
{
    useFakeSession();
    ASSERT_TRUE(harness.start());
    harness.sendStartup();
    ASSERT_TRUE(eventually([&] { return fake && contains(fake->callList(), "requestInitInfo"); }));

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(harness.unload(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    std::vector<std::string> terminations;
    for (const std::string &c : tunnel->calls())
        if (c.rfind("terminate_", 0) == 0)
            terminations.push_back(c);
    EXPECT_EQ(terminations, (std::vector<std::string>{"terminate_udpgw", "terminate_tunrelay", "terminate_proxy"}));
    EXPECT_EQ(currentRun(), nullptr);
    EXPECT_GT(loadEngine(), 0);
    unloadEngine();
}

namespace {

// A tunnel whose services, once asked to end, end only when all three have been asked, as a service slow to
// end would hold the engine's wait for it. An engine that waits for each service before it asks the next
// would wait for ever: the hold gives up after a bound and notes the service as ended before the others were
// asked.
class HeldEndsTunnel : public RecordingTunnel
{
public:
    int doSocks5Proxy(int port, PortLost portLost) override
    {
        RecordingTunnel::doSocks5Proxy(port, std::move(portLost));
        return holdEnd("proxy");
    }
    int doTunRelay(const char *host, int port, int socksPort, int udpgwPort) override
    {
        RecordingTunnel::doTunRelay(host, port, socksPort, udpgwPort);
        return holdEnd("tunrelay");
    }
    int doUdpGw(int port, PortLost portLost) override
    {
        RecordingTunnel::doUdpGw(port, std::move(portLost));
        return holdEnd("udpgw");
    }
    void terminateProxy() override
    {
        RecordingTunnel::terminateProxy();
        asked();
    }
    void terminateTunRelay() override
    {
        RecordingTunnel::terminateTunRelay();
        asked();
    }
    void terminateUdpGw() override
    {
        RecordingTunnel::terminateUdpGw();
        asked();
    }

    // The services that ended before every one had been asked to.
    std::vector<std::string> endedEarly() const
    {
        std::lock_guard guard(m_holdLock);
        return m_early;
    }
    int ended() const
    {
        std::lock_guard guard(m_holdLock);
        return m_ended;
    }

private:
    void asked()
    {
        {
            std::lock_guard guard(m_holdLock);
            ++m_asked;
        }
        m_holdCv.notify_all();
    }
    int holdEnd(const char *service)
    {
        std::unique_lock guard(m_holdLock);
        if (!m_holdCv.wait_for(guard, 5s, [&] { return m_asked == 3; }))
            m_early.emplace_back(service);
        ++m_ended;
        return 0;
    }

    mutable std::mutex m_holdLock;
    std::condition_variable m_holdCv;
    int m_asked = 0;
    int m_ended = 0;
    std::vector<std::string> m_early;
};

} // namespace

// The stop asks the proxy, the tunnel and the UDP gateway to end before it waits for any of them, so that
// it costs the slowest one and not their sum; all three have ended when it returns.
TEST_F(EngineTest, UnloadAsksEveryTunnelServiceToEndBeforeItWaitsForOne)
{
    auto held = std::make_shared<HeldEndsTunnel>();
    setTunnelFactory([held] { return held; });
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(eventually([&] { return held->calls().size() >= 3; })); // the three services run

    EXPECT_EQ(harness.unload(), 0);
    EXPECT_EQ(held->endedEarly(), std::vector<std::string>{});
    EXPECT_EQ(held->ended(), 3);
    EXPECT_EQ(currentRun(), nullptr);
}

// After the login command has been handled, the password is in neither end's command buffers (the
// session holds its own copy for the login).
TEST_F(EngineTest, LoginPasswordDoesNotStayInTheCommandBuffers)
{
    useFakeSession();
    ASSERT_TRUE(harness.start());
    const std::string password = "Pw-9f3b1c7e-left-behind?";
    ByteStream login(100);
    login << std::string("alice") << password;
    harness.send(MsgLogin, login);
    ASSERT_TRUE(eventually([&] { return fake && fake->password == password; }));
    // Later commands are shorter than the login frame.
    harness.send(MsgCmdSetEngineVersion, "\x24\0\0\0", 4);
    ASSERT_TRUE(eventually([&] { return currentRun()->session->clientVersion == 36; }));

    auto holds = [&](const char *buf, std::size_t len) {
        return std::search(buf, buf + len, password.begin(), password.end()) != buf + len;
    };
    std::vector<char> copy;
    onEngineThread([&] { copy = currentRun()->server->receiveBufferForTest(); });
    EXPECT_FALSE(holds(copy.data(), copy.size()));
    // The application's end builds frames masked: look for the masked form too.
    std::string masked = password;
    maskLocal(masked.data(), static_cast<unsigned>(masked.size()), 8 + 6);
    const char *frame = harness.client().frameBufferForTest();
    EXPECT_FALSE(holds(frame, VoClient::kFrameBufferSize));
    EXPECT_EQ(std::search(frame, frame + VoClient::kFrameBufferSize, masked.begin(), masked.end()),
              frame + VoClient::kFrameBufferSize);
}

TEST_F(EngineTest, TunnelLinkStatesReachTheApplicationUntilTheRunEnds)
{
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(eventually([&] { return tunnel->calls().size() >= 2; }));
    for (int state : {TunnelLinkConnecting, TunnelLinkUp, TunnelLinkRetrying, TunnelLinkUp}) {
        tunnel->emitState(state);
        auto m = harness.expect(MsgTunnelState);
        ASSERT_TRUE(m.has_value()) << state;
        EXPECT_EQ(m->body.size(), 4u);
        EXPECT_EQ(m->int32(), state);
    }
    EXPECT_EQ(harness.unload(), 0);
    // The run is gone: the listener was removed with it, so a late report reaches nothing.
    tunnel->emitState(TunnelLinkNone);
    EXPECT_EQ(harness.received(MsgTunnelState).size(), 4u);
}

TEST_F(EngineTest, ClosingTheApplicationsEndEndsTheEngineButLoadWaitsForUnload)
{
    ASSERT_TRUE(harness.start());
    harness.disconnect();
    ASSERT_TRUE(eventually([&] { return contains(tunnel->calls(), "terminate_proxy"); }));
    EXPECT_EQ(loadEngine(), -1);
    EXPECT_EQ(unloadEngine(), 0);
    EXPECT_GT(loadEngine(), 0);
    unloadEngine();
}

TEST_F(EngineTest, CommandsReachTheSessionAndEngineState)
{
    useFakeSession();
    ASSERT_TRUE(harness.start());

    ByteStream login(100);
    login << std::string("alice") << std::string("secret");
    harness.send(MsgLogin, login);

    ByteStream packet(100);
    packet << static_cast<unsigned short>(722) << static_cast<unsigned short>(3);
    packet.Write("abc", 3);
    harness.send(MsgSendPlatformPacket, packet);
    // A payload length beyond the body is refused: nothing stale is sent.
    ByteStream shortPacket(100);
    shortPacket << static_cast<unsigned short>(733) << static_cast<unsigned short>(10);
    shortPacket.Write("ab", 2);
    harness.send(MsgSendPlatformPacket, shortPacket);

    ByteStream frontend(100);
    frontend << std::string("10.1.2.3") << 7000; // port written as int32
    harness.send(MsgOpenFrontendServerSocket, frontend);

    ByteStream service(100);
    service << static_cast<unsigned char>(0) << static_cast<unsigned char>(5);
    harness.send(MsgRequestService, service);

    ByteStream user(100);
    user << std::string("bob") << 9;
    harness.send(MsgCreateUser, user);
    for (VOMessage ignored : {MsgErrorMessage, MsgUserInfo, static_cast<VOMessage>(50)})
        harness.send(ignored, "xxxx", 4);
    ByteStream mice(100);
    mice << 3;
    harness.send(MsgChangeMiceMode, mice);
    ByteStream skip(100);
    skip << 7;
    harness.send(MsgCmdSetSkipLoginProc, skip);
    ByteStream account(100);
    account << std::string("carol");
    harness.send(MsgCmdSetAccountName, account);
    harness.send(MsgCmdServiceStop);
    harness.send(MsgExitWaitQueue);

    ASSERT_TRUE(eventually([&] { return fake && contains(fake->callList(), "SendExitWaitQueue"); }));
    const int port = currentRun()->manager->platformLinkPort();
    const std::vector<std::string> expected = {
        "open " + std::string(kDefaultPlatformHost) + ":" + std::to_string(port),
        "packet 722 abc",
        "open 10.1.2.3:7000",
        "RequestGameSvc 0 5",
        "SendCreateUser bob 9",
        "performServiceStop",
        "SendExitWaitQueue",
    };
    EXPECT_EQ(fake->callList(), expected);
    EXPECT_EQ(fake->password, "secret");
    EXPECT_EQ(fake->account, "carol");
    EXPECT_EQ(fake->linkKind.load(), 2);
    EXPECT_EQ(fake->skipLoginMode.load(), 1);
    EXPECT_EQ(currentRun()->manager->miceMode.load(), 3);
    std::vector<std::string> relayCalls; // the tunnel's run threads start concurrently: skip them
    for (const std::string &c : tunnel->calls())
        if (c.rfind("tun_connect", 0) == 0 || c == "clear_last_state")
            relayCalls.push_back(c);
    EXPECT_EQ(relayCalls, (std::vector<std::string>{"tun_connect 0.0.0.0:6703", "clear_last_state"}));
    EXPECT_TRUE(harness.received(MsgErrorMessage).empty());
}

// Commands that follow the initial-data request wait, in order, until its answer came (the session
// leaves link kind 1), and no longer than the engine's bound when it never comes.
TEST_F(EngineTest, CommandsWaitForTheInitialDataInOrder)
{
    useFakeSession();
    ASSERT_TRUE(harness.start());
    harness.send(MsgRequestInitInfo);
    ByteStream login(100);
    login << std::string("alice") << std::string("secret");
    harness.send(MsgLogin, login);
    harness.send(MsgExitWaitQueue);
    ASSERT_TRUE(eventually([&] { return fake && contains(fake->callList(), "requestInitInfo"); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake->callList().size(), 2u); // open, requestInitInfo: the login waits
    EXPECT_EQ(fake->linkKind.load(), 1);

    // The answer arrives: the session ends the initial-data link as its handler does.
    fake->post([this] {
        fake->linkKind.store(0);
        fake->closeLink();
    });
    ASSERT_TRUE(eventually([&] { return contains(fake->callList(), "SendExitWaitQueue"); }));
    const std::string open = "open " + std::string(kDefaultPlatformHost) + ":" +
                             std::to_string(currentRun()->manager->platformLinkPort());
    EXPECT_EQ(fake->callList(), (std::vector<std::string>{open, "requestInitInfo", "close", open, "SendExitWaitQueue"}));
    EXPECT_EQ(fake->linkKind.load(), 2);
    EXPECT_EQ(fake->password, "secret");
}

TEST_F(EngineTest, AnUnansweredInitialDataRequestHoldsCommandsBackOnlyForAWhile)
{
    ::setenv("QV_TEST_TIMEOUT_SCALE", "0.05", 1); // 5 s becomes 250 ms
    TestSettings::reload();
    useFakeSession();
    ASSERT_TRUE(harness.start());
    harness.send(MsgRequestInitInfo);
    harness.send(MsgExitWaitQueue);
    ASSERT_TRUE(eventually([&] { return fake && contains(fake->callList(), "SendExitWaitQueue"); }, 5s));
    ::unsetenv("QV_TEST_TIMEOUT_SCALE");
    TestSettings::reload();
    EXPECT_EQ(fake->callList().back(), "SendExitWaitQueue");
    EXPECT_EQ(fake->linkKind.load(), 1); // nothing answered; the link stays as it was
}

TEST_F(EngineTest, LostPlatformLinkIsReportedOnce)
{
    useFakeSession();
    ASSERT_TRUE(harness.start());
    harness.send(MsgOpenPlatformSocket, "\0\0\0\0\0\0\0\0", 8);
    ASSERT_TRUE(eventually([&] { return fake && fake->linkUp.load(); }));
    EXPECT_EQ(fake->skipLoginMode.load(), 1);
    fake->linkUp.store(false);
    auto lost = harness.expect(MsgErrorMessage);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->text(), "与服务器的连接已断开!");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness.received(MsgErrorMessage).size(), 1u);
    EXPECT_EQ(fake->linkKind.load(), 0);
}

TEST_F(EngineTest, ServiceStartWaitsForTheSurfaceAndReportsChannelsUpAndLostOnce)
{
    useFakeSession();
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(eventually([&] { return fake != nullptr; }));

    onEngineThread([&] {
        fake->serviceReady.store(true);
        fake->hooks.setServiceEndpoint("127.0.0.1", 7000, 42);
        fake->hooks.notifyConnectSvc();
    });
    UCManager &m = *currentRun()->manager;
    EXPECT_EQ(m.servicePorts, (std::vector<int>{7000, 7001, 7002, 7003, 7004, 3241, 3240}));
    EXPECT_EQ(m.validKey.load(), 42);
    EXPECT_TRUE(contains(tunnel->calls(), "tun_connect 127.0.0.1:7002"));
    auto lineUp = harness.expect(MsgLineUpMessage);
    ASSERT_TRUE(lineUp.has_value());
    EXPECT_EQ(lineUp->text(), "");

    // The engine loop keeps serving commands while it waits for the surface.
    EXPECT_FALSE(gbEngineInitialized.load());
    ByteStream fps(100);
    fps << 3;
    harness.send(MsgChangeFpsSetting, fps);
    ASSERT_TRUE(eventually([&] { return contains(fake->callList(), "save 0 3 2"); }));

    NullSurface surface;
    setSurface(&surface);
    ASSERT_TRUE(eventually([&] { return m.gameSvcState.load() == 1; }));
    EXPECT_TRUE(gbEngineInitialized.load());
    EXPECT_EQ(get_device_screen_width(), 1920);

    media->ch0.store(true);
    media->ch1.store(true);
    media->picture.store(true);
    auto up = harness.expect(MsgGameSvcConnectState);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->int32(), 0);
    media->ch1.store(false);
    auto lost = harness.expect(MsgGameSvcConnectState);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->int32(), 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness.received(MsgGameSvcConnectState).size(), 2u);
    EXPECT_EQ(m.gameSvcState.load(), 3);

    // A second surface replaces the first while connected; detaching is synchronous.
    NullSurface other;
    EXPECT_EQ(setSurface(&other), 0);
    EXPECT_EQ(setSurface(nullptr), 0);
    EXPECT_FALSE(surfaceSlot().withSurface([](VideoSurface &) {}));

    harness.unload();
    EXPECT_TRUE(media->destroyed.load());
}

TEST_F(EngineTest, ReconnectionWithoutASurfaceGivesUpAfterTheBound)
{
    ::setenv("QV_TEST_TIMEOUT_SCALE", "0.05", 1); // 5 s becomes 250 ms
    TestSettings::reload();
    NullSurface surface;
    connectOn(surface);
    if (HasFatalFailure())
        return;
    UCManager &m = *currentRun()->manager;
    ASSERT_EQ(m.gameSvcState.load(), 1);
    onEngineThread([&] { fake->hooks.notifyDisconnectSvc(); });
    EXPECT_EQ(m.svcConnected.load(), 0);
    EXPECT_FALSE(surfaceSlot().isSet());

    onEngineThread([&] { fake->hooks.notifyConnectSvc(); });
    EXPECT_EQ(m.svcConnected.load(), 1);
    ASSERT_TRUE(eventually([&] { return m.svcConnected.load() == 0; }, 3s));
}

// The application hands the next session's surface over as its window opens, which may be before the engine
// has acted on the last session's break (commands wait their turn on the engine's thread, the surface does
// not): the break lets go of the last session's surface only, and the next session starts on the new one.
TEST_F(EngineTest, ABreakActedOnAfterTheNextSurfaceCameLeavesThatSurface)
{
    NullSurface first;
    connectOn(first);
    if (HasFatalFailure())
        return;
    UCManager &m = *currentRun()->manager;
    ASSERT_EQ(m.gameSvcState.load(), 1);

    // The first session's window goes and the next one's comes before the break is acted on.
    setSurface(nullptr);
    NullSurface next;
    setSurface(&next);
    onEngineThread([&] { fake->hooks.notifyDisconnectSvc(); });
    EXPECT_EQ(m.svcConnected.load(), 0);
    EXPECT_TRUE(surfaceSlot().isSet()) << "the break took the next session's surface";

    m.gameSvcState.store(0);
    onEngineThread([&] { fake->hooks.notifyConnectSvc(); });
    EXPECT_EQ(m.gameSvcState.load(), 1) << "the next session waits for a surface it was given";

    // A break with no new surface since lets that session's surface go, as before.
    onEngineThread([&] { fake->hooks.notifyDisconnectSvc(); });
    EXPECT_FALSE(surfaceSlot().isSet());
}

TEST_F(EngineTest, ChannelFailureBreaksTheSessionOff)
{
    NullSurface surface;
    connectOn(surface);
    if (HasFatalFailure())
        return;
    gChannelFailure.store(true);
    auto msg = harness.expect(MsgErrorMessage);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->text(), "由于网络不稳定，无法正常使用，所以未连接到云电脑!");
    EXPECT_TRUE(contains(fake->callList(), "performManualBreak"));
    EXPECT_FALSE(gChannelFailure.load());
}

namespace {

// What the fake speed tests did; written on the engine thread, read by the test.
struct SpeedLog
{
    void add(std::string s)
    {
        std::lock_guard guard(lock);
        entries.push_back(std::move(s));
    }
    std::vector<std::string> list()
    {
        std::lock_guard guard(lock);
        return entries;
    }
    std::mutex lock;
    std::vector<std::string> entries;
    std::atomic<int> destroyed{0};
};

class FakeSpeedTest : public SpeedTestClient
{
public:
    FakeSpeedTest(int id, std::shared_ptr<SpeedLog> log) : m_id(id), m_log(std::move(log)) {}
    ~FakeSpeedTest() override { m_log->destroyed.fetch_add(1); }
    void start(const std::string &host, int port) override
    {
        m_log->add("start " + std::to_string(m_id) + " " + host + ":" + std::to_string(port));
    }
    bool finished() const override { return m_cancelled; }
    void cancel() override
    {
        m_log->add("cancel " + std::to_string(m_id));
        m_id = -1;
        m_cancelled = true;
    }
    int roomId() const override { return m_id; }

private:
    int m_id;
    std::shared_ptr<SpeedLog> m_log;
    bool m_cancelled = false;
};

} // namespace

TEST_F(EngineTest, SpeedTestsAreUniquePerRoomAndCancellable)
{
    auto log = std::make_shared<SpeedLog>();
    setSpeedTestFactory([log](int id) { return std::make_unique<FakeSpeedTest>(id, log); });
    useFakeSession();
    ASSERT_TRUE(harness.start());
    ByteStream test(100);
    test << 5 << std::string("10.0.0.9") << 1000;
    harness.send(MsgCmdTestNetQuality, test);
    harness.send(MsgCmdTestNetQuality, test); // same room: refused
    ByteStream cancel(100);
    cancel << 5;
    harness.send(MsgCmdCancelTestNetQuality, cancel);
    // The cancelled test is removed (and destroyed) by a following pass of the engine loop.
    ASSERT_TRUE(eventually([&] { return log->destroyed.load() == 1; }));
    EXPECT_EQ(log->list(), (std::vector<std::string>{"start 5 10.0.0.9:1000", "cancel 5"}));
}

namespace {

ByteStream speedTestOf(int room)
{
    ByteStream body(100);
    body << room << std::string("10.0.0.9") << 1000;
    return body;
}

std::ptrdiff_t indexOf(const std::vector<std::string> &calls, const std::string &call)
{
    const auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : it - calls.begin();
}

} // namespace

// A run asks for many rooms at once. Their tests start one after the other, each at least the spacing after
// the one before, while a command that came behind them (here the stop of the service the user ended) is
// handled at once rather than after every start.
TEST_F(EngineTest, SpeedTestsStartApartWithoutHoldingBackTheCommandsBehindThem)
{
    constexpr int kRooms = 50;
    auto log = std::make_shared<SpeedLog>();
    std::mutex timesLock;
    std::vector<std::chrono::steady_clock::time_point> startTimes;
    setSpeedTestFactory([&, log](int id) {
        {
            std::lock_guard guard(timesLock);
            startTimes.push_back(std::chrono::steady_clock::now());
        }
        fake->record("test " + std::to_string(id));
        return std::make_unique<FakeSpeedTest>(id, log);
    });
    useFakeSession();
    ASSERT_TRUE(harness.start());
    for (int room = 1; room <= kRooms; ++room)
        harness.send(MsgCmdTestNetQuality, speedTestOf(room));
    harness.send(MsgCmdServiceStop);
    ASSERT_TRUE(eventually([&] {
        return fake && indexOf(fake->callList(), "test " + std::to_string(kRooms)) >= 0
               && indexOf(fake->callList(), "performServiceStop") >= 0;
    }));

    const std::vector<std::string> calls = fake->callList();
    EXPECT_LT(indexOf(calls, "performServiceStop"), indexOf(calls, "test " + std::to_string(kRooms))) << "the stop waited for every test's start";
    std::vector<std::string> started;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(started), [](const std::string &c) { return c.rfind("test ", 0) == 0; });
    ASSERT_EQ(started.size(), size_t(kRooms));
    for (int room = 1; room <= kRooms; ++room)
        EXPECT_EQ(started[size_t(room - 1)], "test " + std::to_string(room));
    // Each start waits out the spacing after the one before (the engine's clock counts whole milliseconds: the
    // first start may have come up to one late, and a few more for its own work under load).
    std::lock_guard guard(timesLock);
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(startTimes.back() - startTimes.front());
    EXPECT_GE(span.count(), (kRooms - 1) * SpeedTestStarts::kSpacingMs - SpeedTestStarts::kSpacingMs / 2);
}

// A room asked for again while its test still waits to start is refused, and a cancel takes the waiting test
// out: it never starts.
TEST_F(EngineTest, ASpeedTestWaitingToStartIsRefusedTwiceAndCancelledBeforeItStarts)
{
    constexpr int kRooms = 30;
    auto log = std::make_shared<SpeedLog>();
    setSpeedTestFactory([log](int id) { return std::make_unique<FakeSpeedTest>(id, log); });
    useFakeSession();
    ASSERT_TRUE(harness.start());
    for (int room = 1; room <= kRooms; ++room)
        harness.send(MsgCmdTestNetQuality, speedTestOf(room));
    harness.send(MsgCmdTestNetQuality, speedTestOf(kRooms)); // still waiting: refused
    ByteStream cancel(100);
    cancel << kRooms;
    harness.send(MsgCmdCancelTestNetQuality, cancel);
    harness.send(MsgCmdTestNetQuality, speedTestOf(kRooms + 1)); // starts after every room before it
    const std::string last = "start " + std::to_string(kRooms + 1) + " 10.0.0.9:1000";
    ASSERT_TRUE(eventually([&] { return indexOf(log->list(), last) >= 0; }));
    const std::vector<std::string> entries = log->list();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string &e) { return e.rfind("start ", 0) == 0; }),
              kRooms);
    for (const std::string &e : entries)
        EXPECT_EQ(e.find(" " + std::to_string(kRooms) + " "), std::string::npos) << e;
}

namespace {

class RecordingInput : public InputDevice
{
public:
    int keyPressed(int vk) override { return note("down " + std::to_string(vk)); }
    int keyReleased(int vk) override { return note("up " + std::to_string(vk)); }
    int mouseMoved(int x, int y, int z) override
    {
        return note("move " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    }
    int mousePressed(int dx, int dy, int z, int b) override
    {
        return note("press " + std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(z) + " " +
                    std::to_string(b));
    }
    int mouseReleased(int dx, int dy, int z, int b) override
    {
        return note("release " + std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(z) + " " +
                    std::to_string(b));
    }
    int note(std::string s)
    {
        events.push_back(std::move(s));
        return 1;
    }
    std::vector<std::string> events;
};

} // namespace

TEST_F(EngineTest, InputEntryPointsRefuseOutOfRangeValues)
{
    auto input = std::make_shared<RecordingInput>();
    setInputDeviceFactory([input] { return input; });
    EXPECT_EQ(keyPressed(65), 0); // no engine, no device
    ASSERT_GT(harness.load(), 0);

    // Before the first service connection the device screen is 0 x 0: every position is refused.
    EXPECT_EQ(mouseMoved(0, 0, 0, 0, 0), 0);
    cursor_init(1920, 1080);

    struct Case
    {
        const char *name;
        std::function<int()> call;
        int result;
        const char *event; // nullptr: nothing reaches the device
    };
    const std::vector<Case> cases = {
        {"key 256", [] { return keyPressed(256); }, 0, nullptr},
        {"key -1", [] { return keyReleased(-1); }, 0, nullptr},
        {"key 255", [] { return keyPressed(255); }, 1, "down 255"},
        {"key up 0", [] { return keyReleased(0); }, 1, "up 0"},
        {"absX = width", [] { return mouseMoved(1920, 0, 0, 0, 0); }, 0, nullptr},
        {"absY < 0", [] { return mouseMoved(0, -1, 0, 0, 0); }, 0, nullptr},
        {"relX = width", [] { return mouseMoved(0, 0, 0, 1920, 0); }, 0, nullptr},
        {"relY = -height", [] { return mouseMoved(0, 0, 0, 0, -1080); }, 0, nullptr},
        {"relZ 1024", [] { return mouseMoved(0, 0, 1024, 0, 0); }, 0, nullptr},
        {"move", [] { return mouseMoved(10, 20, -1023, 5, -1079); }, 1, "move 5 -1079 -1023"},
        {"button 8", [] { return mousePressed(100, 100, 0, 8); }, 0, nullptr},
        {"button -1", [] { return mouseReleased(100, 100, 0, -1); }, 0, nullptr},
        {"press relZ -1024", [] { return mousePressed(15, 25, -1024, 0); }, 0, nullptr},
        {"press delta from last move", [] { return mousePressed(15, 25, 0, 0); }, 1, "press 5 5 0 0"},
        {"release delta", [] { return mouseReleased(1919, 1079, 0, 7); }, 1, "release 1904 1054 0 7"},
    };
    for (const Case &c : cases) {
        const std::size_t before = input->events.size();
        EXPECT_EQ(c.call(), c.result) << c.name;
        if (c.event) {
            ASSERT_EQ(input->events.size(), before + 1) << c.name;
            EXPECT_EQ(input->events.back(), c.event) << c.name;
        } else {
            EXPECT_EQ(input->events.size(), before) << c.name;
        }
    }
}

TEST_F(EngineTest, AFailedStartCleansUpSoTheEngineCanLoadAgain)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks need descriptors (they probe memory through a pipe).
    GTEST_SKIP() << "needs a process that can run out of descriptors";
#endif
    // No descriptor can be created: the command server cannot even resolve or bind.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto t0 = std::chrono::steady_clock::now();
    const int failed = loadEngine();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(failed, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(currentRun(), nullptr);
    EXPECT_TRUE(tunnel->calls().empty());

    ASSERT_TRUE(harness.start());
    EXPECT_NE(currentRun(), nullptr);
}

// With nothing to do (no cloud computer, no speed test, no held-back command) the loop waits on the
// application's commands, the platform's data and the run's end at once, instead of waking every few
// milliseconds. Its longest wait is stretched far beyond the test's patience here: each of them (and the
// platform closing the link) must end the wait by itself.
TEST_F(EngineTest, AtRestTheLoopWakesForACommandPlatformDataAndTheUnload)
{
    listenAsThePlatformWithALongRest();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(harness.start());
    sockkit::Fd platform = acceptThePlatformLink();
    ASSERT_TRUE(platform);
    ASSERT_TRUE(eventually([] { return currentRun()->session->linkKind.load() == 2; }));

    // A packet from the platform with no handler of its own goes to the application as it came.
    std::vector<uint8_t> frame = {0x0f, 0x27, 4, 0, 'r', 'e', 's', 't'}; // opcode 9999, 4 bytes
    applyPlatformMask(kPlatformRecvMask, frame.data(), frame.size());
    std::this_thread::sleep_for(50ms); // the loop is waiting by now (the packet must wake it either way)
    ASSERT_EQ(::send(platform.get(), frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    const auto relayed = harness.expect(MsgRecvPlatformPacket, 15s);
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(std::string(relayed->body.end() - 4, relayed->body.end()), "rest");

    // A command from the application.
    ByteStream device(100);
    device << static_cast<unsigned char>(7);
    harness.send(MsgCmdDeviceType, device);
    EXPECT_TRUE(eventually([] { return currentRun()->manager->deviceType.load() == 7; }, 15s));

    // The platform closing the link: reported once, as on a busy engine.
    platform.reset();
    const auto lost = harness.expect(MsgErrorMessage, 15s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->text(), "与服务器的连接已断开!");

    // The run's end.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(unloadEngine(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
}

// At rest the loop's wait ends at the platform heartbeat's deadline, not on a period: with the longest wait
// stretched far beyond the test's patience, a link whose server sends no heartbeat is still reported lost
// once the (here shortened) heartbeat time is up.
TEST_F(EngineTest, AtRestTheLoopWakesAtTheHeartbeatsDeadline)
{
    listenAsThePlatformWithALongRest();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(harness.start());
    auto *connection = dynamic_cast<UC::Connection *>(currentRun()->session.get());
    ASSERT_NE(connection, nullptr);
    connection->setHeartbeatTimeout(1.5);
    sockkit::Fd platform = acceptThePlatformLink();
    ASSERT_TRUE(platform);
    const auto connectedAt = std::chrono::steady_clock::now();

    // The server stays silent (its socket open): the link is closed and reported at the deadline.
    const auto lost = harness.expect(MsgErrorMessage, 15s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->text(), "与服务器的连接已断开!");
    EXPECT_GE(std::chrono::steady_clock::now() - connectedAt, 1s);
}
