// A whole session, end to end and headless: the engine driven through its command channel as the
// application drives it, against the local test cloud (platform server, speed-test rooms, and a
// cloud computer with live H.264 video, cursor and AAC tone) on loopback. Video is decoded by the
// engine's own renderer into a surface that reads back each picture's frame number; audio goes
// through the engine's audio service to SDL's dummy driver.

#include "engineharness.h"
#include "enginecore.h"
#include "mediaaudio.h"
#include "misc.h"
#include "recordingsurface.h"
#include "streamproto.h"
#include "support/eventually.h"
#include "support/lebytes.h"
#include "testcloud.h"
#include "vo_audio_win/audiosink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;
using peer::Link;

namespace {

// Generous: the sanitizer build on a loaded two-core machine encodes and decodes slowly.
constexpr auto kStep = 20s;

using qvtest::eventually;

using qvtest::i32s;

int32_t i32At(const std::vector<char> &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// Where the session's sound goes: counts the frames played and keeps the loudest sample, so a test
// can tell decoded tone from silence.
class ToneSink final : public AudioSink
{
public:
    bool open(int, int channels) override
    {
        m_channels = channels > 0 ? channels : 1;
        return true;
    }
    bool write(const int16_t *samples, size_t frames) override
    {
        int peak = m_peak.load();
        for (size_t i = 0; i < frames * static_cast<size_t>(m_channels); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        m_peak.store(peak);
        m_frames += frames;
        return true;
    }
    size_t queuedFrames() override { return 0; }
    void flush() override {}
    void close() override {}

    uint64_t frames() const { return m_frames.load(); }
    int peak() const { return m_peak.load(); }

private:
    int m_channels = 2;
    std::atomic<uint64_t> m_frames{0};
    std::atomic<int> m_peak{0};
};

class SessionRoadTest : public ::testing::Test
{
protected:
    // A small picture keeps the sanitizer build's encoder and decoder quick.
    virtual cloudsim::TestCloudConfig config()
    {
        cloudsim::TestCloudConfig cfg;
        cfg.queueLength = 3;
        cfg.queueStep = 100ms;
        cfg.rooms = 2;
        cfg.videoWidth = 640;
        cfg.videoHeight = 360;
        cfg.fps = 25;
        cfg.keyInterval = 25;
        cfg.heartbeat = 1000ms;
        return cfg;
    }

    void SetUp() override
    {
        cloud = std::make_unique<cloudsim::TestCloud>(config());
        ASSERT_TRUE(cloud->start()) << cloud->error();

        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(cloud->platformPort()).c_str(), 1);
        TestSettings::reload();
        setTunnelFactory([this] { return tunnel; });
        setAudioServiceFactory([this] { return makeEngineAudioService(&sound); });

        ASSERT_TRUE(harness.start());
        harness.sendStartup("g");
        ASSERT_TRUE(harness.expect(MsgInitHwConfigInfo, kStep).has_value());
    }

    void TearDown() override
    {
        harness.unload();
        setSurface(nullptr);
        setAudioServiceFactory({});
        setTunnelFactory({});
        ::unsetenv("QV_TEST_PLATFORM_HOST");
        ::unsetenv("QV_TEST_PLATFORM_PORT");
        TestSettings::reload();
        cloud->stop();
    }

    // ---- the application's side of the road ----

    // The next relayed platform packet with this opcode (its payload); others seen meanwhile are
    // kept for later calls.
    std::optional<std::vector<uint8_t>> platformPacket(uint16_t opcode, std::chrono::milliseconds timeout = kStep)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = stash.begin(); it != stash.end(); ++it) {
                if (it->size() >= 4 && (static_cast<uint8_t>((*it)[0]) | static_cast<uint8_t>((*it)[1]) << 8) == opcode) {
                    std::vector<uint8_t> payload(it->begin() + 4, it->end());
                    stash.erase(it);
                    return payload;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            auto m = harness.expect(MsgRecvPlatformPacket, left);
            if (!m)
                return std::nullopt;
            stash.push_back(m->body);
        }
    }

    std::vector<std::string> errorTexts()
    {
        std::vector<std::string> out;
        for (const auto &m : harness.received(MsgErrorMessage))
            out.push_back(m.text());
        return out;
    }
    bool errorTextArrives(const std::string &text)
    {
        return eventually([&] {
            const auto t = errorTexts();
            return std::find(t.begin(), t.end(), text) != t.end();
        });
    }
    bool tunnelCalled(const std::string &call, size_t from = 0)
    {
        return eventually([&] {
            const auto calls = tunnel->calls();
            return std::find(calls.begin() + static_cast<long>(std::min(from, calls.size())), calls.end(), call) != calls.end();
        });
    }

    std::vector<peer::ClientMessage> inputReports()
    {
        std::vector<peer::ClientMessage> out;
        for (auto &m : cloud->stream().messages(0))
            if (m.type == UCMsgKeyboard || m.type == UCMsgMouse)
                out.push_back(m);
        return out;
    }

    void login()
    {
        ByteStream body(100);
        body << cloud->config().account << cloud->config().password;
        harness.send(MsgLogin, body);
    }

    // Sign-in, room list, speed test of every room, connect request, queue, line-up success,
    // confirmation, the game-service result, the surface, and the first picture.
    // connect: the connect request (722 automatic with its body, or 732 with a chosen room).
    void enterSession(uint16_t connect = 722, std::vector<uint8_t> connectBody = {2})
    {
        {
            SCOPED_TRACE("login");
            login();
            ASSERT_TRUE(harness.expect(MsgUserInfo, kStep).has_value());
            ASSERT_TRUE(cloud->platform().proofAccepted().value_or(false));
        }
        {
            SCOPED_TRACE("room list");
            auto rooms = platformPacket(1092);
            ASSERT_TRUE(rooms.has_value());
            EXPECT_EQ(*rooms, cloudsim::TestCloud::roomListBody(cloud->rooms(), 4242));
        }
        {
            SCOPED_TRACE("speed test of every room, and its upload");
            for (const auto &room : cloud->rooms()) {
                ByteStream test(100);
                test << room.mid << std::string("127.0.0.1") << room.port;
                harness.send(MsgCmdTestNetQuality, test);
            }
            std::vector<int32_t> measured;
            for (size_t i = 0; i < cloud->rooms().size(); ++i) {
                auto r = harness.expect(MsgTestNetQualityResult, kStep);
                ASSERT_TRUE(r.has_value());
                ByteStream bs(r->body.data(), static_cast<unsigned>(r->body.size()));
                int32_t mid = 0;
                std::string delay, speed;
                bs >> mid >> delay >> speed;
                EXPECT_GT(std::atof(delay.c_str()), 0.0) << "room " << mid;
                EXPECT_GT(std::atof(speed.c_str()), 0.0) << "room " << mid;
                measured.push_back(mid);
            }
            std::sort(measured.begin(), measured.end());
            EXPECT_EQ(measured, (std::vector<int32_t>{101, 102}));
            harness.sendPlatformPacket(1093, {1, 0, 0, 0});
            auto accepted = platformPacket(1094);
            ASSERT_TRUE(accepted.has_value());
            EXPECT_EQ(*accepted, std::vector<uint8_t>{0});
        }
        {
            SCOPED_TRACE("connect, queue and line-up success");
            harness.sendPlatformPacket(connect, connectBody);
            for (uint32_t pos : {3u, 2u, 1u}) {
                auto place = platformPacket(766);
                ASSERT_TRUE(place.has_value());
                ASSERT_EQ(place->size(), 8u);
                EXPECT_EQ((*place)[0], pos);
            }
            auto success = platformPacket(768);
            ASSERT_TRUE(success.has_value());
            EXPECT_EQ(*success, (std::vector<uint8_t>{0x30, 0x75, 0, 0})); // 30 000 ms reserved
        }
        {
            SCOPED_TRACE("confirmation and the game-service result");
            harness.sendPlatformPacket(769, {});
            auto ready = harness.expect(MsgLineUpMessage, kStep);
            ASSERT_TRUE(ready.has_value());
            EXPECT_EQ(ready->text(), "");
            EngineRun *run = currentRun();
            ASSERT_NE(run, nullptr);
            ASSERT_TRUE(eventually([&] { return run->manager->svcBasePort.load() == cloud->serviceBasePort(); }));
            EXPECT_EQ(run->manager->validKey.load(), cloud->config().serviceKey);
        }
        {
            SCOPED_TRACE("surface, channels, audio, first picture and connect success");
            setSurface(&surface);
            auto state = harness.expect(MsgGameSvcConnectState, kStep);
            ASSERT_TRUE(state.has_value());
            EXPECT_EQ(state->int32(), 0);
            // The engine says so once it has presented its key on both channels; the cloud counts a channel
            // once it has read and checked that key, a moment later on a loaded machine.
            EXPECT_TRUE(eventually([&] { return cloud->stream().connected(0) && cloud->stream().connected(1); }))
                << "the cloud never had both stream channels authenticated";
            ASSERT_TRUE(surface.waitForFrames(3, 20000));
            const auto records = surface.records();
            EXPECT_EQ(records.back().width, 640);
            EXPECT_EQ(records.back().height, 360);
            EXPECT_GE(records.back().number, 0) << "the picture's frame number must read back";
            EXPECT_TRUE(tunnelCalled("tun_connect 127.0.0.1:" + std::to_string(cloud->serviceBasePort() + 2)));
            peer::CloudAudioPeer *audio = cloud->audio();
            ASSERT_NE(audio, nullptr);
            EXPECT_TRUE(audio->waitFor([&] { return audio->keysAccepted() >= 1 && !audio->replies().empty(); }, 20.0))
                << "the audio channel presents the key and answers the heartbeats";
            EXPECT_EQ(audio->keysRefused(), 0);
            EXPECT_TRUE(eventually([&] { return sound.frames() >= 4800 && sound.peak() > 1000; }))
                << "the tone is decoded and played: " << sound.frames() << " frames, peak " << sound.peak();
        }
    }

    // In a session with pictures, the cloud closes the video connection: the engine reports the loss, the channel
    // connects again by itself, the session is reported up again and new pictures come.
    void killTheVideoConnectionAndExpectTheLossAndTheRecovery()
    {
        enterSession();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(surface.waitForFrames(5, 20000));
        const int connectionsBefore = cloud->stream().authenticated(1);

        cloud->stream().closeConnection(1);
        auto lost = harness.expect(MsgGameSvcConnectState, kStep);
        ASSERT_TRUE(lost.has_value()) << "the loss was never reported";
        EXPECT_EQ(lost->int32(), 1);
        ASSERT_TRUE(cloud->stream().waitAuthenticated(1, connectionsBefore + 1, kStep));
        auto back = harness.expect(MsgGameSvcConnectState, kStep);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->int32(), 0);
        const size_t before = surface.frameCount();
        expectFreshPictures(before, 10);
        EXPECT_TRUE(errorTexts().empty());
    }

    // Pictures presented after `after` frames carry frame numbers that only grow.
    void expectFreshPictures(size_t after, size_t more)
    {
        ASSERT_TRUE(surface.waitForFrames(after + more, 20000));
        const auto records = surface.records();
        int64_t last = -1;
        for (size_t i = after; i < records.size(); ++i) {
            ASSERT_GE(records[i].number, 0) << "picture " << i;
            EXPECT_GT(records[i].number, last) << "picture " << i;
            last = records[i].number;
        }
    }

    ToneSink sound; // outlives the engine run (declared before the harness)
    std::unique_ptr<cloudsim::TestCloud> cloud;
    std::shared_ptr<RecordingTunnel> tunnel = std::make_shared<RecordingTunnel>();
    EngineHarness harness;
    peer::RecordingSurface surface;
    std::vector<std::vector<char>> stash;
};

TEST_F(SessionRoadTest, SignInQueueAndEnterTheSessionThenVideoFlowsInOrder)
{
    enterSession();
    if (HasFatalFailure())
        return;
    expectFreshPictures(0, 25);
    EXPECT_TRUE(errorTexts().empty());
}

TEST_F(SessionRoadTest, InputReachesTheCloudComputerAndItsCursorComesBack)
{
    enterSession();
    if (HasFatalFailure())
        return;

    // Keyboard and mouse go out on the input channel as reports: a key press and release, then a
    // click where the pointer already is (report: buttons, dx, dy, wheel, then the position).
    ASSERT_EQ(keyPressed(0x1E), 1);
    ASSERT_EQ(keyReleased(0x1E), 1);
    ASSERT_TRUE(eventually([&] { return inputReports().size() >= 2; }));
    auto reports = inputReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, UCMsgKeyboard);
    EXPECT_EQ(reports[0].body, (std::vector<uint8_t>{0, 0, 0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reports[1].body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
    mouseMoved(300, 200, 0, 0, 0);
    ASSERT_EQ(mousePressed(300, 200, 0, 0), 1);
    ASSERT_EQ(mouseReleased(300, 200, 0, 0), 1);
    ASSERT_TRUE(eventually([&] { return inputReports().size() >= 5; }));
    std::this_thread::sleep_for(50ms); // nothing more may arrive
    reports = inputReports();
    ASSERT_EQ(reports.size(), 5u);
    // No motion, no wheel, at (300, 200).
    auto at300x200 = [](uint8_t buttons) { return std::vector<uint8_t>{buttons, 0, 0, 0, 0x2C, 0x01, 0xC8, 0x00}; };
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(reports[i].type, UCMsgMouse) << "report " << i;
    EXPECT_EQ(reports[2].body, at300x200(0x00)) << "the move";
    EXPECT_EQ(reports[3].body, at300x200(0x01)) << "left button down";
    EXPECT_EQ(reports[4].body, at300x200(0x00)) << "left button up";

    // The cloud computer's cursor: its 16 x 16 picture, then positions on the 1920 x 1080 screen.
    auto image = harness.expect(MsgCursorImage, kStep);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->body.size(), 16u + 1u + 16u * 16u * 4u);
    EXPECT_EQ(std::vector<uint8_t>(image->body.begin(), image->body.begin() + 16), i32s({16, 16, 0, 0}));
    auto pos = harness.expect(MsgCursorPos, kStep);
    ASSERT_TRUE(pos.has_value());
    ASSERT_EQ(pos->body.size(), 8u);
    EXPECT_GE(i32At(pos->body, 0), 0);
    EXPECT_LT(i32At(pos->body, 0), 1920);
    EXPECT_GE(i32At(pos->body, 4), 0);
    EXPECT_LT(i32At(pos->body, 4), 1080);

    // Logging out in the middle of a session stops the service first, then closes the link: the platform has
    // the stop (the engine claims nothing of it: the link closes before the platform's answer can come).
    harness.send(MsgClientLogout);
    EXPECT_TRUE(cloud->platform().waitFor(Link::Frontend, 1065, kStep).has_value());
    EXPECT_TRUE(eventually([&] {
        const auto sessions = cloud->sessions();
        return !sessions.empty() && sessions.back().end.has_value();
    })) << "the session runs on at the platform";
    EXPECT_TRUE(cloud->platform().waitClosed(Link::Frontend, kStep));
    EXPECT_TRUE(cloud->stream().waitDisconnected(0, kStep));
    EXPECT_TRUE(cloud->stream().waitDisconnected(1, kStep));
}

TEST_F(SessionRoadTest, AKilledVideoChannelReportsTheLossAndRecoversWithNewPictures)
{
    killTheVideoConnectionAndExpectTheLossAndTheRecovery();
}

// The engine's loop in a streaming session sleeps on its descriptors, and a quiet platform (a heartbeat every 10 s)
// gives it none to wake on: the video connection's close wakes it, so a drop that heals within a fraction of a
// second (the channel dials again after its pause) is still reported, and the session reported up again.
class QuietPlatformSessionTest : public SessionRoadTest
{
protected:
    cloudsim::TestCloudConfig config() override
    {
        cloudsim::TestCloudConfig cfg = SessionRoadTest::config();
        cfg.heartbeat = 10000ms;
        return cfg;
    }
};

TEST_F(QuietPlatformSessionTest, AVideoConnectionDroppedForAMomentIsReportedLostThenUp)
{
    killTheVideoConnectionAndExpectTheLossAndTheRecovery();
}

TEST_F(SessionRoadTest, ManualBreakReconnectsWithoutQueueingThenServiceStopResetsTheTunnel)
{
    enterSession();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(surface.waitForFrames(5, 20000));

    {
        SCOPED_TRACE("manual break");
        harness.send(MsgCmdManualBreak);
        ASSERT_TRUE(errorTextArrives("svc_manual_break"));
        EXPECT_TRUE(cloud->stream().waitDisconnected(0, kStep));
        EXPECT_TRUE(cloud->stream().waitDisconnected(1, kStep));
        EXPECT_TRUE(cloud->audio()->waitFor([&] { return !cloud->audio()->clientConnected(); }, 20.0));
        auto lost = harness.expect(MsgGameSvcConnectState, kStep);
        ASSERT_TRUE(lost.has_value());
        EXPECT_EQ(lost->int32(), 1);
    }
    {
        SCOPED_TRACE("reconnect to the same cloud computer");
        const int audioConnections = cloud->audio()->connections();
        const size_t before = surface.frameCount();
        ByteStream request(100);
        request << static_cast<unsigned char>(0) << static_cast<unsigned char>(5);
        harness.send(MsgRequestService, request);
        setSurface(&surface); // the session screen shows again
        auto state = harness.expect(MsgGameSvcConnectState, kStep);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->int32(), 0);
        EXPECT_EQ(cloud->platform().count(Link::Frontend, 1056), 0) << "no new service request: the machine is still ours";
        expectFreshPictures(before, 10);
        EXPECT_TRUE(cloud->audio()->waitFor([&] { return cloud->audio()->connections() > audioConnections; }, 20.0));
    }
    {
        SCOPED_TRACE("service stop");
        const size_t callsBefore = tunnel->calls().size();
        harness.send(MsgCmdServiceStop);
        EXPECT_TRUE(cloud->platform().waitFor(Link::Frontend, 1065, kStep).has_value());
        EXPECT_TRUE(errorTextArrives("svc_stop"));
        EXPECT_TRUE(cloud->stream().waitDisconnected(0, kStep));
        EXPECT_TRUE(cloud->stream().waitDisconnected(1, kStep));
        EXPECT_TRUE(tunnelCalled("tun_connect 0.0.0.0:6703", callsBefore));
        EXPECT_TRUE(tunnelCalled("clear_last_state", callsBefore));
    }
    {
        SCOPED_TRACE("log-out");
        harness.send(MsgClientLogout);
        EXPECT_TRUE(cloud->platform().waitClosed(Link::Frontend, kStep));
        EXPECT_EQ(cloud->platform().count(Link::Frontend, 1065), 1) << "the service was already stopped";
    }
}

TEST_F(SessionRoadTest, TheCloudLogsTheSessionFromTheConfirmationToTheServiceStop)
{
    // Room 102 chosen, pay by time (2) on the standard configuration (2).
    std::vector<uint8_t> request = {102, 0, 0, 0, 2, 2};
    enterSession(732, request);
    if (HasFatalFailure())
        return;
    harness.sendPlatformPacket(573, {});
    auto answer = platformPacket(574);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 5u);
    EXPECT_EQ((*answer)[0], 0);
    const uint32_t linkId = (*answer)[1] | (*answer)[2] << 8 | (*answer)[3] << 16 | static_cast<uint32_t>((*answer)[4]) << 24;
    auto running = cloud->session(linkId);
    ASSERT_TRUE(running.has_value()) << "the link id handed out names the running session";
    EXPECT_FALSE(running->end.has_value());

    const uint32_t pointsBefore = cloud->balances().points;
    const size_t recordsBefore = harness.received(MsgUserInfo).size();
    harness.send(MsgCmdServiceStop);
    ASSERT_TRUE(cloud->platform().waitFor(Link::Frontend, 1065, kStep).has_value());
    ASSERT_TRUE(eventually([&] { return cloud->session(linkId) && cloud->session(linkId)->end; }));
    // Paid by time: the started quarter hour is taken from the account, and the client gets its new record.
    EXPECT_EQ(cloud->balances().points, pointsBefore - uint32_t(cloud->pointsPerQuarter(2)));
    EXPECT_TRUE(eventually([&] { return harness.received(MsgUserInfo).size() > recordsBefore; }))
        << "no new user record after the paid session";
    const std::vector<cloudsim::CloudSession> sessions = cloud->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const cloudsim::CloudSession &s = sessions.front();
    EXPECT_EQ(s.linkId, linkId);
    EXPECT_EQ(s.mid, 102);
    EXPECT_EQ(s.typeId, 2);
    EXPECT_EQ(s.billingWay, 2);
    EXPECT_FALSE(s.machine.empty());
    ASSERT_TRUE(s.end.has_value());
    EXPECT_LT(s.start, *s.end);
    // Asked again after the stop, the platform names the same session; a member pays the member fee.
    harness.sendPlatformPacket(573, {});
    auto again = platformPacket(574);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *answer);
    EXPECT_EQ(cloud->pointsPerQuarter(2), 100);
}

// The test cloud's faults, as the client meets them.
enum class Fault
{
    RefuseLogin,
    NoService,
    DropVideo,
};

class CloudFaultTest : public SessionRoadTest, public ::testing::WithParamInterface<Fault>
{
protected:
    cloudsim::TestCloudConfig config() override
    {
        cloudsim::TestCloudConfig cfg = SessionRoadTest::config();
        cfg.refuseLogin = GetParam() == Fault::RefuseLogin;
        // Nothing moves the queue: the connect request waits for ever.
        cfg.manualQueue = GetParam() == Fault::NoService;
        if (GetParam() == Fault::DropVideo)
            cfg.stateEvents = {{cloudsim::CloudState::VideoConnected, 1500ms, cloudsim::event::DropVideo{}}};
        return cfg;
    }
};

TEST_P(CloudFaultTest, ReachesTheClient)
{
    switch (GetParam()) {
    case Fault::RefuseLogin:
        login();
        ASSERT_TRUE(errorTextArrives("密码错误"));
        EXPECT_TRUE(harness.received(MsgUserInfo).empty());
        break;
    case Fault::NoService: {
        login();
        ASSERT_TRUE(harness.expect(MsgUserInfo, kStep).has_value());
        harness.sendPlatformPacket(722, {2});
        ByteStream request(100);
        request << static_cast<unsigned char>(0) << static_cast<unsigned char>(5);
        harness.send(MsgRequestService, request);
        ASSERT_TRUE(cloud->platform().waitFor(Link::Frontend, 1056, kStep).has_value());
        EXPECT_FALSE(platformPacket(766, 1s).has_value()) << "no queue for a connect request";
        EXPECT_FALSE(harness.expect(MsgLineUpMessage, 200ms).has_value()) << "no service result";
        break;
    }
    case Fault::DropVideo: {
        // The video connection closes 1.5 s after it opened: each time the client reports the loss,
        // reconnects and reports the session up again.
        enterSession();
        if (HasFatalFailure())
            return;
        for (int drop = 1; drop <= 2; ++drop) {
            SCOPED_TRACE("drop " + std::to_string(drop));
            auto lost = harness.expect(MsgGameSvcConnectState, kStep);
            ASSERT_TRUE(lost.has_value());
            EXPECT_EQ(lost->int32(), 1);
            auto back = harness.expect(MsgGameSvcConnectState, kStep);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->int32(), 0);
        }
        EXPECT_GE(cloud->stream().authenticated(1), 3);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CloudFaultTest, ::testing::Values(Fault::RefuseLogin, Fault::NoService, Fault::DropVideo),
                         [](const ::testing::TestParamInfo<Fault> &info) {
                             switch (info.param) {
                             case Fault::RefuseLogin: return std::string("RefuseLogin");
                             case Fault::NoService: return std::string("NoService");
                             case Fault::DropVideo: return std::string("DropVideo");
                             }
                             return std::string("Unknown");
                         });

} // namespace
