// A session over the user's line: the engine driven as the application drives it, against the test cloud
// with a line in front of every channel. The engine's own decoder draws into a surface that reads back each
// picture's frame number.

#include "engineharness.h"
#include "enginecore.h"
#include "misc.h"
#include "recordingsurface.h"
#include "support/eventually.h"
#include "testcloud.h"

#include <gtest/gtest.h>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kStep = 30s;

class LineSessionTest : public ::testing::Test
{
protected:
    void start(const cloudsim::LineConditions &line, bool moving = false)
    {
        cloudsim::TestCloudConfig cfg;
        cfg.queueLength = 1;
        cfg.queueStep = 100ms;
        cfg.rooms = 1;
        cfg.videoWidth = 640;
        cfg.videoHeight = 360;
        cfg.fps = 30;
        cfg.keyInterval = 600; // a key frame only on a new connection and on request
        cfg.audio = false;
        cfg.movingVideo = moving;
        cfg.line = line;
        cloud = std::make_unique<cloudsim::TestCloud>(cfg);
        ASSERT_TRUE(cloud->start()) << cloud->error();
        ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
        ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(cloud->platformPort()).c_str(), 1);
        TestSettings::reload();
        ASSERT_TRUE(harness.start());
        harness.sendStartup("g");
    }

    void TearDown() override
    {
        harness.unload();
        setSurface(nullptr);
        ::unsetenv("QV_TEST_PLATFORM_HOST");
        ::unsetenv("QV_TEST_PLATFORM_PORT");
        TestSettings::reload();
        if (cloud)
            cloud->stop();
    }

    // Sign-in, connect request, line-up success, confirmation, and the first pictures.
    void enterSession()
    {
        ByteStream login(100);
        login << cloud->config().account << cloud->config().password;
        harness.send(MsgLogin, login);
        ASSERT_TRUE(harness.expect(MsgUserInfo, kStep).has_value()) << "no sign-in over the line";
        harness.sendPlatformPacket(722, {2});
        ASSERT_TRUE(qvtest::eventually([&] { return cloud->queueState() == cloudsim::QueueState::Reserved; }, kStep))
            << "no machine reserved";
        harness.sendPlatformPacket(769, {});
        ASSERT_TRUE(harness.expect(MsgLineUpMessage, kStep).has_value()) << "no game-service result";
        setSurface(&surface);
        ASSERT_TRUE(surface.waitForFrames(10, 30000)) << "no picture over the line";
    }

    // The newest picture drawn is one the cloud sent at `since` or later (steady clock seconds).
    bool drawnSentSince(double since) const
    {
        const auto numbers = surface.numbers();
        double sent = 0.0;
        return !numbers.empty() && numbers.back() >= 0 && cloud->sendTimeOf(static_cast<uint32_t>(numbers.back()), sent)
            && sent >= since;
    }

    std::unique_ptr<cloudsim::TestCloud> cloud;
    EngineHarness harness;
    peer::RecordingSurface surface;
};

// The line comes back after an outage with every picture the cloud sent meanwhile in one burst, while the
// reader is held (a busy renderer): once it goes on, more waits than the video channel holds, so the channel gives
// some up and asks for a key frame. The pictures after such a gap lack their reference; the engine draws none of them and goes on
// from a key frame. Every picture drawn reads back a frame number that grows.
TEST_F(LineSessionTest, APictureBurstAfterAnOutageDrawsNoBrokenPicture)
{
    cloudsim::LineConditions line;
    line.delay = 5ms;
    // The sender's retransmissions at 0.3, 0.9 and 2.1 s: the burst comes before the engine's stall watch (3 s).
    line.retransmit = 300ms;
    start(line);
    if (HasFatalFailure())
        return;
    enterSession();
    if (HasFatalFailure())
        return;
    for (int outage = 0; outage < 3; ++outage) {
        const size_t before = surface.frameCount();
        const uint64_t keys = cloud->keyFramesOnRequest();
        cloud->lineOutage(1900ms);
        surface.hold();
        const bool held = surface.waitHeld(30000);
        // The reader is held on the video channel's own thread (it decodes and presents where the bytes arrive),
        // so what the cloud sends meanwhile waits in the line and the sockets. Once more has been sent than the
        // channel's queue holds (a pool of 20 pictures), the reader goes on; the channel then takes what waits,
        // gives pictures up and asks for a key frame.
        const uint64_t sentAtHold = cloud->framesSent();
        const bool backlog =
            held && qvtest::eventually([&] { return cloud->framesSent() >= sentAtHold + 60; }, kStep);
        surface.release();
        const double released = UC::steadySeconds();
        ASSERT_TRUE(held) << "outage " << outage << ": no picture came to the held reader";
        ASSERT_TRUE(backlog) << "outage " << outage << ": the cloud sent no more while the reader was held";
        ASSERT_TRUE(qvtest::eventually([&] { return cloud->keyFramesOnRequest() > keys; }, kStep))
            << "outage " << outage << ": no key frame asked for after the burst the channel could not take";
        // The pictures come back: one the cloud sent after the release is drawn. The line keeps the order, so every
        // picture sent before it (the burst and what waited behind the held reader) was drawn or given up by then,
        // and a gap the channel made is among the numbers drawn. A count of pictures is no such mark: the channel
        // may give pictures up only once the reader goes on, and the pictures queued before the gap then make up the
        // count while the first picture after the gap (the key frame asked for) is still on its way.
        ASSERT_TRUE(qvtest::eventually([&] { return drawnSentSince(released); }, kStep))
            << "outage " << outage << ": the pictures never came back";
        const auto numbers = surface.numbers();
        bool gap = false;
        for (size_t i = before; i > 0 && i < numbers.size(); ++i)
            gap = gap || numbers[i] > numbers[i - 1] + 1;
        EXPECT_TRUE(gap) << "outage " << outage << ": the drawn pictures skip none of those given up";
    }
    const auto records = surface.records();
    int64_t last = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_GE(records[i].number, 0) << "picture " << i << " is broken";
        EXPECT_GT(records[i].number, last)
            << "picture " << i << " reads " << records[i].number << " after " << last << ": drawn on a wrong reference";
        last = std::max(last, records[i].number);
    }
}

// The link closed at a chosen moment: the frontend link that carries the connect request is closed by the line as
// the request arrives. The platform has it (the account is queued); the engine hears its link lost.
TEST_F(LineSessionTest, TheLinkClosesAfterTheChosenRequest)
{
    start({});
    if (HasFatalFailure())
        return;
    ByteStream login(100);
    login << cloud->config().account << cloud->config().password;
    harness.send(MsgLogin, login);
    ASSERT_TRUE(harness.expect(MsgUserInfo, kStep).has_value());
    cloudsim::Line &line = *cloud->line();
    ASSERT_TRUE(qvtest::eventually([&] { return line.open("frontend") == 1; }, kStep));
    cloud->closeLinkAfter(722);
    harness.sendPlatformPacket(722, {2});
    ASSERT_TRUE(cloud->waitForRequest(722, kStep)) << "the request never reached the platform";
    EXPECT_NE(cloud->queueState(), cloudsim::QueueState::Idle) << "the platform did not handle it";
    EXPECT_EQ(line.open("frontend"), 0);
    bool told = false;
    while (!told) {
        const auto m = harness.expect(MsgErrorMessage, kStep);
        if (!m)
            break;
        told = m->text() == "与服务器的连接已断开!";
    }
    EXPECT_TRUE(told) << "the engine never heard its link lost";
}

// The user's 网速 setting reaches the cloud computer, whose encoder follows it: on 低 the moving picture goes out
// at a quarter of its rate (what an 8 Mbit/s line carries), a key frame first.
TEST_F(LineSessionTest, TheMovingPictureFollowsTheBandwidthSetting)
{
    start({}, true);
    if (HasFatalFailure())
        return;
    enterSession();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(cloud->videoBitRate(), peer::kMovingBitRate) << "the engine starts at 中";
    ByteStream low(8);
    low << int32_t(1);
    harness.send(MsgChangeBandwidthSetting, low);
    ASSERT_TRUE(qvtest::eventually([&] { return cloud->videoBitRate() == peer::kMovingBitRate / 4; }, kStep))
        << "the cloud computer never heard the setting";
    // What the line carries of the pictures from then on: about the lower rate.
    const size_t before = surface.frameCount();
    const uint64_t bytes0 = cloud->line()->figures("video", cloudsim::Line::Direction::Down).bytes;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(surface.waitForFrames(before + 60, 30000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mbit = static_cast<double>(cloud->line()->figures("video", cloudsim::Line::Direction::Down).bytes - bytes0)
        * 8.0 / seconds / 1e6;
    EXPECT_LT(mbit, 8.0) << "the pictures still come at the full rate";
    EXPECT_GE(surface.records().back().number, 0);
}

} // namespace
