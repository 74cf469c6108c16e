#pragma once
// UC::AudioPlayout: the playout decision, made in one place. The level is the sound buffered ahead of what the
// output plays: the frames waiting to be decoded and what the output holds. The target is the level that rides
// out the arrival lateness measured (ArrivalJitter) with the output's own working depth (kFloorSeconds) still in it
// at the end, so that a device playing in periods does not run dry. A stall the target covers dips the level and
// the frames behind it bring it back: nothing to do.
// Each frame is played as it came unless:
//   - the level has stood above the target (by more than kBandSeconds) for kFasterAfterSeconds: a stall longer than
//     the target made the output wait, and its backlog is played out faster (a piece cut out, TimeStretch), not
//     thrown away;
//   - the level has stood below the target for kSlowerAfterSeconds (the target rose), or the output is about to run
//     dry (less than kStarvingSeconds left): the sound is played slower (a piece repeated), so that the buffer
//     builds up, or lasts longer while it starves;
// by the share of the distance to the target that catches up in about kCatchUpSeconds, at most kMaxFaster or
// kMaxSlower. Only a backlog beyond what playing kMaxFaster faster catches up in about two seconds (more than
// kDropBeyondSeconds above the target: a stall far longer than a retransmission's) is dropped, its oldest frames,
// down to the target.
//
// Threads: one owner thread (the audio decode thread).

#include <cstdint>
#include <deque>
#include <utility>

namespace UC {

class AudioPlayout
{
public:
    static constexpr double kFloorSeconds = 0.04;
    static constexpr double kMaxTargetSeconds = 0.5;
    static constexpr double kBandSeconds = 0.015;
    static constexpr double kFasterAfterSeconds = 0.1;
    static constexpr double kSlowerAfterSeconds = 1.0;
    static constexpr double kStarvingSeconds = 0.025;
    static constexpr double kCatchUpSeconds = 0.25;
    static constexpr double kMaxFaster = 0.25;
    static constexpr double kMaxSlower = 0.25;
    static constexpr double kDropBeyondSeconds = 0.5;

    // The level to keep for this much arrival lateness (seconds).
    static double target(double latenessSeconds);

    // The frames of the cache to drop before the next of them plays (level: the cache's frames and what the
    // output holds; waiting: the cache's frames, the next included, of which the newest is kept).
    static uint32_t framesToDrop(double level, double target, double frameSeconds, uint32_t waiting);

    // For a frame of `frames` about to be written at `now` (seconds, the playout's clock) with `level` seconds ahead
    // of it: the frames a splice should take out (> 0) or add (< 0) now; 0 for none (less than minSplice is owed
    // yet). Tell applied() what the splice did: a splice longer than owed is made up for by the frames after.
    int change(double now, double level, double target, int frames, int minSplice);
    void applied(int frames) { m_owed -= frames; }
    // The output starts afresh.
    void reset();

private:
    std::deque<std::pair<double, double>> m_levels; // (when, level) of the last kSlowerAfterSeconds
    double m_since = 0; // the first level since the output started
    // Frames owed: to take out (> 0) or to add (< 0).
    double m_owed = 0;
    bool m_faster = false; // the way the last frame off the target went
};

} // namespace UC
