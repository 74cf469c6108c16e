#pragma once
// UC::ArrivalJitter: how late the sound's frames arrive, measured as they arrive, for the playout target.
//
// A frame's lateness is its arrival time less the sound's own time (the frames before it, end to end), taken
// relative to the earliest such value of the last kReferenceSeconds (the frame that came soonest sets the
// reference): 0 for a frame on time, the stall's length for the first frame a retransmission stall held back. A
// sender that slipped for good (it paused, or its clock jumped) moves the reference within kReferenceSeconds, so
// its frames count late for no longer. The measure is the kQuantile of the window's lateness, but no more than the
// kPeakSeconds-th highest of its seconds' worst lateness: lateness that comes again and again (a lossy line stalls
// every second or so) counts in full; one stall, or one slip of the sender (at most two seconds of the window), in
// kWindowSeconds does not (it is caught up, not waited for every time).
//
// Threads: one owner thread (the audio receive thread).

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace UC {

class ArrivalJitter
{
public:
    static constexpr double kWindowSeconds = 16;
    static constexpr double kReferenceSeconds = 1;
    static constexpr double kQuantile = 0.95;
    static constexpr int kPeakSeconds = 3;

    // A frame of frameSeconds of sound arrived at `now` (seconds, the playout's clock).
    void arrived(double now, double frameSeconds);
    // The lateness the playout should absorb (seconds; 0 before the first frames).
    double seconds() const { return m_seconds; }
    // A new connection: nothing of the old one counts.
    void reset();

private:
    void update();

    double m_soundTime = 0;  // the sound's own time at the start of the next frame
    std::deque<std::pair<double, double>> m_earliest; // (arrival, arrival - sound time), rising: the window's minimum first
    std::deque<std::pair<double, double>> m_lateness; // (arrival, lateness) of the window's frames
    std::deque<std::pair<int64_t, double>> m_peaks;   // (second, worst lateness in it)
    std::vector<double> m_scratch;
    double m_seconds = 0;
};

} // namespace UC
