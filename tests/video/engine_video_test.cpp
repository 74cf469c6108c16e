// The engine's video path end to end: the engine runs through the harness, the test cloud
// computer encodes its test card on the fly and sends it on the video channel, and a recording
// surface set through setSurface reads every picture's frame number back.

#include "cloudstreampeer.h"
#include "engineharness.h"
#include "enginecore.h"
#include "misc.h"
#include "recordingsurface.h"
#include "scriptedsession.h"
#include "streamproto.h"
#include "support/engine_log_file.h"
#include "support/eventually.h"
#include "videosource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kKey = 0x0DEC0DE5;

// The cloud computer's video sender: paced frames from the encoder; a key-frame request from the
// client makes the next frame a key frame.
class VideoPump
{
public:
    VideoPump(peer::CloudStreamPeer &service, peer::VideoSource &encoder) : m_service(service), m_encoder(encoder) {}
    ~VideoPump() { stop(); }
    void start(int frames, std::chrono::milliseconds period)
    {
        stop();
        m_stop = false;
        m_thread = std::thread([this, frames, period] {
            for (int i = 0; i < frames && !m_stop.load(); ++i) {
                const std::size_t requests = m_service.messagesOfType(1, UCMsgNeedSPSPPS).size();
                if (requests > m_requestsSeen) {
                    m_requestsSeen = requests;
                    m_encoder.requestKeyFrame();
                }
                if (m_service.sendVideo(m_encoder.nextUnit()))
                    sent++;
                std::this_thread::sleep_for(period);
            }
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> sent{0};

private:
    peer::CloudStreamPeer &m_service;
    peer::VideoSource &m_encoder;
    std::size_t m_requestsSeen = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The input channel gets a clock sync now and then, so it never times out; while the video is quiet, service data
// keeps the video channel's heartbeat alive as well.
class KeepAlive
{
public:
    explicit KeepAlive(peer::CloudStreamPeer &service)
        : m_thread([this, &service] {
              while (m_run.load()) {
                  service.sendClockSync(0.0);
                  if (videoQuiet.load())
                      service.sendPacket(1, 1, UCSubtypeServiceData, peer::CloudStreamPeer::withMarker({1, 2, 3, 4}));
                  std::this_thread::sleep_for(200ms);
              }
          })
    {
    }
    ~KeepAlive()
    {
        m_run = false;
        m_thread.join();
    }
    std::atomic<bool> videoQuiet{false};

private:
    std::atomic<bool> m_run{true};
    std::thread m_thread;
};

class EngineVideoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Real time-outs: heartbeat 5 s, reconnect pause 3 s, video stall 3 s.
        ::setenv("QV_TEST_TIMEOUT_SCALE", "1", 1);
        TestSettings::reload();
        peer::VideoSourceOptions options;
        options.width = 1280;
        options.height = 720;
        options.keyInterval = 60;
        ASSERT_TRUE(encoder.open(options));
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(harness.startWithScriptedSessions(scripted));
    }
    void TearDown() override
    {
        pump.stop();
        harness.unload();
        setSurface(nullptr);
        setPlatformSessionFactoryForTesting({});
        service.stop();
    }
    // The platform assigns the test cloud computer and the session screen sets its surface.
    void assignService()
    {
        ASSERT_TRUE(qvtest::eventually([&] { return scripted != nullptr; }, 5s));
        scripted->assignService("127.0.0.1", service.basePort(), kKey);
        setSurface(&surface);
    }

    peer::VideoSource encoder;
    peer::CloudStreamPeer service{kKey};
    VideoPump pump{service, encoder};
    EngineHarness harness;
    peer::RecordingSurface surface;
    ScriptedSession *scripted = nullptr;
};

TEST_F(EngineVideoTest, FramesReachTheSurfaceAndAStallReconnectsTheVideoChannel)
{
    ASSERT_NO_FATAL_FAILURE(assignService());
    ASSERT_TRUE(service.waitAuthenticated(0, 1, 10s));
    ASSERT_TRUE(service.waitAuthenticated(1, 1, 10s));
    KeepAlive alive(service);
    std::atomic<bool> &videoQuiet = alive.videoQuiet;

    // 120 pictures at 30 per second: the first one puts the session up (so the renderer runs
    // before the rest follow), and every one arrives.
    pump.start(1, 0ms);
    auto up = harness.expect(MsgGameSvcConnectState, 10s);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->int32(), 0);
    pump.start(119, 33ms);
    ASSERT_TRUE(surface.waitForFrames(120, 60000)) << surface.frameCount() << " of " << pump.sent.load();
    pump.stop();
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < 120; ++i)
        expected.push_back(i);
    EXPECT_EQ(surface.numbers(), expected);
    EXPECT_EQ(surface.configured(), (std::vector<std::pair<int, int>>{{1280, 720}}));
    // Decoded where the bytes arrive: every picture leaves the engine from the video channel's own thread, with
    // no hand-over to another thread before.
    for (const auto &r : surface.records())
        ASSERT_EQ(r.thread, "qv-video-recv") << "picture " << r.number;

    // The video stops while both channels stay alive: after three seconds without a picture the
    // renderer drops the video channel.
    videoQuiet = true;
    auto lost = harness.expect(MsgGameSvcConnectState, 15s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->int32(), 1);
    EXPECT_TRUE(service.waitAuthenticated(1, 2, 15s)); // it reconnects by itself
    EXPECT_EQ(service.connections(0), 1);               // the input channel was never dropped
    // The channels back are not the session back: the old picture drawn before the stall does not count, and
    // the session stays lost (the user keeps the overlay) until a new picture is drawn.
    const std::size_t before = surface.frameCount();
    const auto early = harness.expect(MsgGameSvcConnectState, 2s);
    EXPECT_FALSE(early.has_value()) << "the session was said to be back with no new picture";

    // The video resumes: the reconnected channel's key-frame request brings the session back.
    pump.start(60, 33ms);
    up = harness.expect(MsgGameSvcConnectState, 15s);
    videoQuiet = false;
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->int32(), 0);
    EXPECT_GT(surface.frameCount(), before) << "the session was said to be back before its picture was drawn";
    ASSERT_TRUE(surface.waitForFrames(before + 10, 30000));
    const std::vector<int64_t> after = surface.numbers();
    for (std::size_t i = before + 1; i < after.size(); ++i)
        EXPECT_EQ(after[i], after[i - 1] + 1) << "picture " << i;
    EXPECT_GE(after[before], 120);
}

// A reader held while more pictures arrive than the video channel holds: the channel keeps the oldest and gives the
// newest up. When a key frame heads what it kept, the pictures kept decode, but the first one after the gap lacks its
// reference: it is never drawn, a key frame is asked for, and the pictures go on from that key frame.
TEST_F(EngineVideoTest, AKeyFrameKeptBeforeTheGapDoesNotLetThePictureAfterItThrough)
{
    peer::VideoSourceOptions options;
    options.width = 640;
    options.height = 360;
    options.keyInterval = 100000; // key frames only where the test makes them
    ASSERT_TRUE(encoder.open(options));
    ASSERT_NO_FATAL_FAILURE(assignService());
    ASSERT_TRUE(service.waitAuthenticated(0, 1, 10s));
    ASSERT_TRUE(service.waitAuthenticated(1, 1, 10s));
    KeepAlive alive(service);

    std::vector<int64_t> keys; // the numbers of the key frames sent
    auto send = [&](bool key) {
        if (key) {
            encoder.requestKeyFrame();
            keys.push_back(encoder.nextFrameNumber());
        }
        return service.sendVideo(encoder.nextUnit());
    };
    // The first picture is held in the reader, on the video channel's own thread: nothing more is received meanwhile.
    surface.hold();
    ASSERT_TRUE(send(true));
    ASSERT_TRUE(surface.waitHeld(30000)) << "the first picture never came";
    // A key frame and more pictures behind it than the channel holds (a pool of 20 on the video channel).
    constexpr int kBurst = 80;
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(send(i == 0));
    const size_t requestsBefore = service.messagesOfType(1, UCMsgNeedSPSPPS).size();
    surface.release();
    // Every picture of the burst taken or given up (each is acknowledged as it is), the newest given up with a
    // key-frame request.
    ASSERT_TRUE(qvtest::eventually(
        [&] { return service.messagesOfType(1, UCMsgRenderedPacketSN).size() >= 1 + kBurst; }, 30s))
        << "the channel never took the burst";
    ASSERT_GT(service.messagesOfType(1, UCMsgNeedSPSPPS).size(), requestsBefore)
        << "the channel took the whole burst: no gap to prove anything by";

    // Pictures after the gap: once the channel has the first, a key frame is asked for.
    ASSERT_TRUE(send(false));
    ASSERT_TRUE(send(false));
    EXPECT_TRUE(service.waitFor(
        1,
        [&](const std::vector<peer::ClientMessage> &ms) {
            // On the same connection: a new one (its cooldown message first) asks for a key frame of its own.
            size_t acks = 0;
            for (const auto &m : ms) {
                acks += m.type == UCMsgRenderedPacketSN;
                if (acks > 1 + kBurst && m.type == UCMsgNeedSPSPPS)
                    return true;
                if (acks > 1 + kBurst && m.type == UCMsgCooldown)
                    return false;
            }
            return false;
        },
        30s))
        << "no key frame asked for when the pictures after the gap came";
    ASSERT_TRUE(send(true));
    ASSERT_TRUE(send(false));
    ASSERT_TRUE(qvtest::eventually(
        [&] {
            const auto n = surface.numbers();
            return !n.empty() && n.back() == keys.back() + 1;
        },
        30s))
        << "the pictures did not go on from the key frame";

    // Every picture drawn is a key frame or the one after the picture drawn before it.
    const std::vector<int64_t> numbers = surface.numbers();
    for (size_t i = 0; i < numbers.size(); ++i) {
        const bool key = std::find(keys.begin(), keys.end(), numbers[i]) != keys.end();
        EXPECT_TRUE(key || (i > 0 && numbers[i] == numbers[i - 1] + 1))
            << "picture " << i << " reads " << numbers[i] << " after " << (i > 0 ? numbers[i - 1] : -1)
            << ": drawn without its reference";
    }
}

TEST_F(EngineVideoTest, AStreamThatGivesNoPictureIsReportedAsADecodeFailure)
{
    ASSERT_NO_FATAL_FAILURE(assignService());
    ASSERT_TRUE(service.waitAuthenticated(1, 1, 10s));
    // Key frames by their look (both parameter sets) that carry no picture.
    bool key = false;
    const std::vector<uint8_t> unit = encoder.nextUnit(&key);
    ASSERT_TRUE(key);
    const std::vector<uint8_t> noPicture = peer::withoutNalType(unit, 5);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(service.sendVideo(noPicture));
    auto error = harness.expect(MsgErrorMessage, 15s);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text(), "decode_failed");
    EXPECT_EQ(surface.frameCount(), 0u);
    EXPECT_TRUE(harness.received(MsgGameSvcConnectState).empty()); // no picture, no connect result
}

// Handing a view over is the decoder's start, logged as such; a view handed over on top of one never given back
// is logged as a leak, and taking the view back logs nothing of a start.
TEST(EngineSurface, AViewHandedOverIsLoggedAndOneOnTopOfAnotherWarns)
{
    setSurface(nullptr); // whatever an earlier test left
    qvtest::EngineLogFile log("surface-log");
    peer::RecordingSurface first;
    peer::RecordingSurface second;
    setSurface(&first);
    EXPECT_EQ(log.count("--- decoder init ok.\n"), 1) << log.text();
    EXPECT_EQ(log.count("Warning! res leak in last exit.\n"), 0) << log.text();
    setSurface(&second);
    setSurface(nullptr);
    setSurface(&first);
    setSurface(nullptr);
    EXPECT_EQ(log.count("--- decoder init ok.\n"), 3) << log.text();
    EXPECT_EQ(log.count("Warning! res leak in last exit.\n"), 1) << log.text();
    // The warning comes between the first start and the start it warns about.
    const std::string text = log.text();
    const std::size_t firstStart = text.find("--- decoder init ok.");
    const std::size_t warning = text.find("Warning! res leak in last exit.");
    EXPECT_LT(firstStart, warning) << text;
    EXPECT_LT(warning, text.find("--- decoder init ok.", firstStart + 1)) << text;
}

} // namespace
