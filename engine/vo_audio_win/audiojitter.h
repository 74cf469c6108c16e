#pragma once
// UC::ArrivalJitter: how late the sound's frames arrive, measured as they arrive, for the playout target.
//
// A frame's lateness is its arrival time less the sound's own time (the frames before it, end to end), taken
// relative to the earliest such value of the last kReferenceSeconds (the frame that came soonest sets the
// reference, and a sender that slipped for good moves it within that time): 0 for a frame on time, the stall's
// length for the first frame a retransmission stall held back. The measure is the
// kQuantile of the window's lateness, but no more than the kPeakSeconds-th highest of its seconds' worst
// lateness: jitter that comes again and again (a lossy line stalls every second or so) counts in full, one stall
// in kWindowSeconds does not (it is caught up, not waited for every time). A gap of more than kPauseSeconds
// between two frames is a pause of the sound, not lateness: the reference starts again after it.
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
    static constexpr double kReferenceSeconds = 2;
    static constexpr double kQuantile = 0.95;
    static constexpr int kPeakSeconds = 3;
    static constexpr double kPauseSeconds = 1.0;

    // A frame of frameSeconds of sound arrived at `now` (seconds, the playout's clock).
    void arrived(double now, double frameSeconds);
    // The lateness the playout should absorb (seconds; 0 before the first frames).
    double seconds() const { return m_seconds; }
    // A new connection: nothing of the old one counts.
    void reset();

private:
    void update();

    double m_soundTime = 0;  // the sound's own time at the start of the next frame
    double m_lastArrival = -1;
    std::deque<std::pair<double, double>> m_earliest; // (arrival, arrival - sound time), rising: the window's minimum first
    std::deque<std::pair<double, double>> m_lateness; // (arrival, lateness) of the window's frames
    std::deque<std::pair<int64_t, double>> m_peaks;   // (second, worst lateness in it)
    std::vector<double> m_scratch;
    double m_seconds = 0;
};

} // namespace UC
