// Playing a stretch of sound faster or slower without changing its pitch (TimeStretch): the length changes by the
// splice's lag, the tone stays the tone (a resampling would move it), and the splice makes no click.

#include "vo_audio_win/audiostretch.h"

#include "capturesink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

using UC::TimeStretch;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kFrames = 1024; // one AAC frame

// A frame of the sum of these tones (the same on both channels), starting at phase `start` (in samples).
std::vector<int16_t> tones(const std::vector<double> &hz, size_t frames, double start = 0)
{
    std::vector<int16_t> pcm(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        double v = 0;
        for (double f : hz)
            v += std::sin(2 * std::numbers::pi * f * (start + static_cast<double>(i)) / kRate);
        const auto s = static_cast<int16_t>(std::lround(12000.0 * v / static_cast<double>(hz.size())));
        for (int c = 0; c < kChannels; ++c)
            pcm[i * kChannels + static_cast<size_t>(c)] = s;
    }
    return pcm;
}

// The largest step from one sample to the next on the first channel.
int largestStep(const std::vector<int16_t> &pcm)
{
    int worst = 0;
    for (size_t i = kChannels; i < pcm.size(); i += kChannels)
        worst = std::max(worst, std::abs(pcm[i] - pcm[i - kChannels]));
    return worst;
}

struct StretchCase
{
    const char *name;
    std::vector<double> hz;
    int wanted; // frames to take out (> 0) or to add (< 0)
};

void PrintTo(const StretchCase &c, std::ostream *os) { *os << c.name; }

class TimeStretchTest : public testing::TestWithParam<StretchCase>
{
};

TEST_P(TimeStretchTest, TheLengthChangesAndThePitchStays)
{
    const StretchCase &c = GetParam();
    const std::vector<int16_t> before = tones(c.hz, kFrames);
    std::vector<int16_t> pcm = before;
    const int changed = TimeStretch::apply(pcm, kChannels, kRate, c.wanted);
    // At least the shortest splice, at most the longest, the way asked.
    EXPECT_EQ(changed > 0, c.wanted > 0);
    EXPECT_GE(std::abs(changed), TimeStretch::minFrames(kRate));
    EXPECT_LE(std::abs(changed), std::lround(TimeStretch::kMaxLagSeconds * kRate));
    ASSERT_EQ(pcm.size(), before.size() - static_cast<size_t>(changed) * kChannels);
    // Every tone is as strong in what is played as it was; a tone moved by a few per cent would not be.
    for (double f : c.hz) {
        const double was = toneShare(before, kChannels, 0, 0, kFrames - static_cast<size_t>(std::abs(changed)), f, kRate);
        const double is = toneShare(pcm, kChannels, 0, 0, kFrames - static_cast<size_t>(std::abs(changed)), f, kRate);
        EXPECT_GT(is, was * 0.9) << f << " Hz";
    }
    // No click: no step between samples beyond what the tone itself makes.
    EXPECT_LE(largestStep(pcm), largestStep(before) * 11 / 10 + 2);
    // The frame still joins its neighbours: it starts where it started, ends where it ended.
    EXPECT_EQ(pcm.front(), before.front());
    EXPECT_EQ(pcm.back(), before.back());
}

INSTANTIATE_TEST_SUITE_P(
    Stretch, TimeStretchTest,
    testing::Values(StretchCase{"ShorterAt1kHz", {1000.0}, 150}, StretchCase{"LongerAt1kHz", {1000.0}, -150},
                    StretchCase{"ShorterLowVoice", {110.0}, 300}, StretchCase{"LongerLowVoice", {110.0}, -300},
                    StretchCase{"ShorterByTheLeastAt3kHz", {3000.0}, 1}, StretchCase{"LongerByTheMost", {700.0}, -2000},
                    StretchCase{"ShorterChord", {440.0, 660.0}, 200}, StretchCase{"LongerChord", {440.0, 554.4}, -200}),
    [](const auto &info) { return std::string(info.param.name); });

// Silence stretches by any lag; a piece too short for a splice is left as it was.
TEST(TimeStretch, SilenceStretchesAndAShortPieceIsLeftAlone)
{
    std::vector<int16_t> silence(kFrames * kChannels, 0);
    const int added = -TimeStretch::apply(silence, kChannels, kRate, -200);
    EXPECT_EQ(added, TimeStretch::minFrames(kRate));
    EXPECT_EQ(silence.size(), (kFrames + static_cast<size_t>(added)) * kChannels);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t v) { return v == 0; }));

    std::vector<int16_t> shortPiece = tones({1000.0}, 200);
    const std::vector<int16_t> was = shortPiece;
    EXPECT_EQ(TimeStretch::apply(shortPiece, kChannels, kRate, 150), 0);
    EXPECT_EQ(shortPiece, was);
}

} // namespace
