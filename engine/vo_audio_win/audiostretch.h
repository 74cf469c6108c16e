#pragma once
// UC::TimeStretch: a stretch of sound made shorter or longer without changing its pitch, by one splice (the
// overlap-add of a waveform-similar piece): to shorten it, a piece of `lag` frames is cut out where the sound
// `lag` frames on matches the sound here best, the two cross-faded over kOverlapSeconds; to lengthen it, the
// same piece is played twice. On a periodic sound (a note, a voice) the lag found is a whole number of periods,
// so the splice is not heard; on silence any lag does. The sound before and after the splice is left as it was,
// so one frame spliced this way joins its neighbours without a seam.
//
// Threads: none of its own; stateless.

#include <cstdint>
#include <vector>

namespace UC {

class TimeStretch
{
public:
    static constexpr double kMinLagSeconds = 0.0025; // shortest piece cut out or repeated
    static constexpr double kMaxLagSeconds = 0.010;  // longest
    static constexpr double kOverlapSeconds = 0.005; // the cross-fade

    // The shortest change a splice makes at this rate, in frames.
    static int minFrames(int rate);
    // Cuts out (wanted > 0) or repeats (wanted < 0) a piece of pcm (interleaved, `channels` samples a frame) whose
    // length, from minFrames(rate) to kMaxLagSeconds, is the lag at which the sound matches itself best (the shortest
    // of equally good ones). The frames removed (negative: added); 0 when pcm is too short for a splice (it is left
    // as it was).
    static int apply(std::vector<int16_t> &pcm, int channels, int rate, int wanted);
};

} // namespace UC
