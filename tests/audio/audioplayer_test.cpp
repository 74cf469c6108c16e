// The player: decode, the queue bound, the restart after a pause, a stalled device.

#include "vo_audio_win/audioplayer.h"

#include "capturesink.h"
#include "toneencoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using UC::AudioPlayer;
using Clock = std::chrono::steady_clock;

class PlayerTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(encoder.open()); }
    // Plays n frames paced in real time (one per 1024 samples).
    void playPaced(AudioPlayer &player, int n)
    {
        const auto period = std::chrono::microseconds(1024 * 1000000LL / 48000);
        auto next = Clock::now();
        for (int i = 0; i < n; ++i) {
            const auto f = encoder.nextFrame();
            ASSERT_FALSE(f.empty());
            player.playAudioData(f.data(), f.size());
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    peer::ToneEncoder encoder;
    CaptureAudioSink sink;
};

TEST_F(PlayerTest, PausedStreamRestartsTheOutputOnceAndShortDipsDoNot)
{
    AudioPlayer player(sink);
    playPaced(player, 10);
    EXPECT_EQ(sink.flushes.load(), 0);
    // Shorter than the restart gap: no flush.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    playPaced(player, 5);
    EXPECT_EQ(sink.flushes.load(), 0);
    // 0.3 s without audio once the queue ran dry: the output restarts before the next frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 100));
    playPaced(player, 3);
    EXPECT_EQ(sink.flushes.load(), 1);
    EXPECT_EQ(player.restarts(), 1u);
    EXPECT_EQ(sink.opens.load(), 1);
}

TEST_F(PlayerTest, QueuedAudioStaysWithinTheBoundEvenWhenFramesBunchUp)
{
    AudioPlayer player(sink);
    playPaced(player, 10);
    // A burst, as after a network hiccup: 12 frames (256 ms) at once.
    for (int i = 0; i < 12; ++i) {
        const auto f = encoder.nextFrame();
        player.playAudioData(f.data(), f.size());
    }
    playPaced(player, 10);
    EXPECT_EQ(sink.rate.load(), 48000);
    EXPECT_EQ(sink.channels.load(), 2);
    // (+1: the model sink counts fractions of a frame played)
    EXPECT_LE(sink.maxQueuedFrames(), 48000.0 * AudioPlayer::kMaxQueuedMs / 1000.0 + 1);
    EXPECT_EQ(player.framesDropped(), 0u); // the burst was absorbed by waiting, not dropped
}

TEST_F(PlayerTest, StalledDeviceDropsFramesWithoutSpinning)
{
    AudioPlayer player(sink);
    playPaced(player, 5);
    sink.setStalled(true);
    const long callsBefore = sink.queuedCalls.load();
    const auto start = Clock::now();
    constexpr int kFrames = 10;
    for (int i = 0; i < kFrames; ++i) {
        const auto f = encoder.nextFrame();
        player.playAudioData(f.data(), f.size());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Each frame waits at most kMaxRoomWaitMs, checking every kRoomPollMs.
    EXPECT_GE(player.framesDropped(), static_cast<uint64_t>(kFrames - 3));
    EXPECT_LT(seconds, kFrames * (AudioPlayer::kMaxRoomWaitMs + 30) / 1000.0);
    const long perFrame = (sink.queuedCalls.load() - callsBefore) / kFrames;
    EXPECT_LE(perFrame, AudioPlayer::kMaxRoomWaitMs / AudioPlayer::kRoomPollMs + 3);
    // (+1: the model sink counts fractions of a frame played)
    EXPECT_LE(sink.maxQueuedFrames(), 48000.0 * AudioPlayer::kMaxQueuedMs / 1000.0 + 1);

    // The device comes back: playing resumes.
    sink.setStalled(false);
    const int writes = sink.writes.load();
    playPaced(player, 8);
    EXPECT_GT(sink.writes.load(), writes);
}

TEST_F(PlayerTest, CorruptFramesAreLostWithoutHarm)
{
    AudioPlayer player(sink);
    playPaced(player, 3);
    std::vector<uint8_t> junk = encoder.nextFrame();
    for (size_t i = 7; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 131);
    player.playAudioData(junk.data(), junk.size());
    const int writes = sink.writes.load();
    playPaced(player, 3);
    EXPECT_GT(sink.writes.load(), writes);
}

} // namespace
