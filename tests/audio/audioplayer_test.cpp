// The player: decode, the queue bound, gapless output while frames come on time, the restart
// after a pause, a stalled device. The player and the sink share a manual clock, so arrival
// times are exact whatever the load of the machine.

#include "vo_audio_win/audioplayer.h"

#include "capturesink.h"
#include "support/engine_log_file.h"
#include "toneencoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using UC::AudioPlayer;

constexpr double kPeriod = 1024.0 / 48000.0; // one AAC frame
constexpr size_t kWindow = 4800;             // 100 ms

class PlayerTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(encoder.open()); }
    // Plays one frame arriving `late` seconds after its place in the schedule, which then moves
    // on by one frame period.
    void playAt(double late)
    {
        clock.advance(late - m_late);
        m_late = late;
        const auto f = encoder.nextFrame();
        ASSERT_FALSE(f.empty());
        player.playAudioData(f.data(), f.size());
        clock.advance(kPeriod);
    }
    void playOnTime(int n)
    {
        for (int i = 0; i < n; ++i)
            playAt(m_late);
    }
    // Time passes with nothing arriving (the schedule restarts afterwards).
    void pause(double seconds)
    {
        clock.advance(seconds);
        m_late = 0;
    }
    size_t bound() const { return 48000 * AudioPlayer::kMaxQueuedMs / 1000; }

    peer::ToneEncoder encoder;
    ManualAudioClock clock;
    CaptureAudioSink sink{&clock};
    AudioPlayer player{sink, &clock};
    double m_late = 0;
};

// Frames that come on time, or late by less than the priming, or bunched up, keep the output
// fed: it never runs dry, holds no more than the bound, drops nothing, and the tone is whole.
struct Arrival
{
    const char *name;
    std::vector<double> lateness; // seconds behind the schedule, frame by frame (repeated)
    int burstAfter;               // frames played before a burst (-1: none)
};

void PrintTo(const Arrival &a, std::ostream *os) { *os << a.name; }

class Arrivals : public PlayerTest, public testing::WithParamInterface<Arrival>
{
};

TEST_P(Arrivals, OutputStaysFedWithinTheBoundAndTheToneIsWhole)
{
    const Arrival &a = GetParam();
    for (int i = 0; i < 60; ++i) {
        if (i == a.burstAfter) {
            // After a network hiccup: 12 frames (256 ms) at once.
            for (int k = 0; k < 12; ++k) {
                const auto f = encoder.nextFrame();
                player.playAudioData(f.data(), f.size());
            }
        }
        playAt(a.lateness[static_cast<size_t>(i) % a.lateness.size()]);
    }
    EXPECT_EQ(sink.rate.load(), 48000);
    EXPECT_EQ(sink.channels.load(), 2);
    EXPECT_EQ(sink.maxGapSeconds(), 0.0);
    EXPECT_LE(sink.maxQueuedFrames(), bound() + 1.0); // +1: the model counts fractions of a frame
    EXPECT_EQ(player.framesDropped(), 0u);
    EXPECT_EQ(player.restarts(), 0u);
    EXPECT_EQ(sink.flushes.load(), 0);
    // Only the priming at the start is silence.
    size_t silent = 0;
    for (const auto &w : sink.writeLog())
        silent += w.silent ? 1 : 0;
    EXPECT_EQ(silent, 1u);
    const ToneCheck tone = checkTone(sink, 1000.0, 2048, kWindow, 1500.0);
    EXPECT_EQ(tone.pieces, 1u);
    EXPECT_GE(tone.windows, 12u);
    EXPECT_GT(tone.worst, 0.9) << "at frame " << tone.worstAt;
    EXPECT_LT(tone.worstOther, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Player, Arrivals,
    testing::Values(Arrival{"OnTime", {0.0}, -1},
                    Arrival{"Jitter", {0.0, 0.035, 0.010, 0.030, 0.002, 0.020, 0.034}, -1},
                    Arrival{"Burst", {0.0}, 10}),
    [](const auto &info) { return std::string(info.param.name); });

// A frame later than the priming finds the output dry: it is primed again (a short silence),
// without a restart. A pause of more than kIdleRestartSeconds restarts the output once.
TEST_F(PlayerTest, LateFrameReprimesAndAPauseRestartsTheOutputOnce)
{
    playOnTime(10);
    playAt(0.060);
    playOnTime(5);
    EXPECT_EQ(sink.flushes.load(), 0);
    EXPECT_EQ(player.restarts(), 0u);
    size_t silent = 0;
    for (const auto &w : sink.writeLog()) {
        if (w.silent) {
            ++silent;
            EXPECT_LT(w.queuedBefore, 1.0); // silence only ever goes into a dry output
        }
    }
    EXPECT_EQ(silent, 2u);

    // Shorter than the restart gap once the queue ran dry: no flush.
    pause(0.120);
    playOnTime(5);
    EXPECT_EQ(sink.flushes.load(), 0);
    // 0.3 s without audio once the queue ran dry: the output restarts before the next frame.
    pause(0.300 + 0.100);
    playOnTime(3);
    EXPECT_EQ(sink.flushes.load(), 1);
    EXPECT_EQ(player.restarts(), 1u);
    EXPECT_EQ(sink.opens.load(), 1);
}

// A device that stops playing: each frame waits at most kMaxRoomWaitMs, sleeping between looks
// (never spinning), then is dropped; the queue stays within the bound; playing resumes after.
TEST_F(PlayerTest, StalledDeviceDropsFramesWithoutSpinning)
{
    playOnTime(5);
    sink.setStalled(true);
    const long callsBefore = sink.queuedCalls.load();
    const double start = clock.now();
    constexpr int kFrames = 10;
    for (int i = 0; i < kFrames; ++i) {
        const auto f = encoder.nextFrame();
        player.playAudioData(f.data(), f.size());
    }
    const double waited = clock.now() - start;
    EXPECT_GE(player.framesDropped(), static_cast<uint64_t>(kFrames - 3));
    EXPECT_LE(waited, kFrames * AudioPlayer::kMaxRoomWaitMs / 1000.0 + 1e-9);
    const long perFrame = (sink.queuedCalls.load() - callsBefore) / kFrames;
    EXPECT_LE(perFrame, AudioPlayer::kMaxRoomWaitMs / AudioPlayer::kRoomPollMs + 3);
    EXPECT_LE(sink.maxQueuedFrames(), bound() + 1.0);

    sink.setStalled(false);
    const int writes = sink.writes.load();
    playOnTime(8);
    EXPECT_GT(sink.writes.load(), writes);
}

// Frames that come faster than they play (a burst after a stall) each wait for room in the output once or
// twice, as long as the output needs to play what is too much, not at every short poll of the wait; none is
// dropped and the queue stays within the bound.
TEST_F(PlayerTest, ABurstWaitsForRoomInOneOrTwoSleepsAFrame)
{
    playOnTime(5);
    const long callsBefore = sink.queuedCalls.load();
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        const auto f = encoder.nextFrame();
        player.playAudioData(f.data(), f.size());
    }
    const double looksPerFrame = double(sink.queuedCalls.load() - callsBefore) / kFrames;
    // Two looks before the wait and one after each sleep; a wait that woke every kRoomPollMs looked five times
    // or more.
    EXPECT_LE(looksPerFrame, 3.5);
    EXPECT_EQ(player.framesDropped(), 0u);
    EXPECT_LE(sink.maxQueuedFrames(), bound() + 1.0);
}

TEST_F(PlayerTest, CorruptFramesAreLostWithoutHarm)
{
    playOnTime(3);
    std::vector<uint8_t> junk = encoder.nextFrame();
    for (size_t i = 7; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 131);
    player.playAudioData(junk.data(), junk.size());
    player.playAudioData(junk.data(), 3); // shorter than its own header
    const int writes = sink.writes.load();
    playOnTime(3);
    EXPECT_GT(sink.writes.load(), writes);
}

// The output starting from a frame is logged as the queue's restart, then as running; frames that follow on
// time start nothing.
TEST_F(PlayerTest, TheOutputsStartIsLoggedBeforeItRuns)
{
    qvtest::EngineLogFile log("player-log");
    playOnTime(5);
    const std::string text = log.text();
    const std::size_t restart = text.find("****** The audio queue stop!\n");
    ASSERT_NE(restart, std::string::npos) << text;
    EXPECT_LT(restart, text.find("play queue is running\n")) << text;
    EXPECT_EQ(log.count("****** The audio queue stop!\n"), 1) << text;
    EXPECT_EQ(log.count("play queue is running\n"), 1) << text;
}

} // namespace
