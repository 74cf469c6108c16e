#pragma once
// UC::AudioCatchUp: when the sound has fallen behind for good, and by how much.
//
// The sound's delay on the client is what waits in the AAC cache plus what the output holds (the
// backlog). At steady state the cache is all but empty between frames and the output holds less
// than AudioPlayer::kMaxQueuedMs, so the backlog stays under kAboveSeconds. Jitter (a loaded
// machine that reads or decodes late, the network handing over a few frames at once) raises it
// for moments only: the frames that came early are played before the backlog has stood above
// kAboveSeconds for kAfterSeconds. A stall is different: its frames arrive together and the
// stream goes on in real time behind them, so the backlog stands still at the stall's length.
// Once it has stood above kAboveSeconds for kAfterSeconds, the frames beyond kToSeconds are due
// to be dropped (oldest first, by the caller), which brings the delay back near its steady level
// within about kAfterSeconds of the stall.
//
// Threads: one owner thread (the audio decode thread).

namespace UC {

class AudioCatchUp
{
public:
    static constexpr double kAboveSeconds = 0.2;
    static constexpr double kAfterSeconds = 0.5;
    static constexpr double kToSeconds = 0.1;

    // One look at the backlog (seconds) at time now (seconds, monotonic): the seconds of sound to
    // drop now, 0 for none.
    double dueDrop(double now, double backlog)
    {
        if (backlog <= kAboveSeconds) {
            m_aboveSince = -1;
            return 0;
        }
        if (m_aboveSince < 0)
            m_aboveSince = now;
        if (now - m_aboveSince < kAfterSeconds)
            return 0;
        m_aboveSince = -1;
        return backlog - kToSeconds;
    }
    void reset() { m_aboveSince = -1; }

private:
    double m_aboveSince = -1; // since when the backlog stands above kAboveSeconds, -1: it does not
};

} // namespace UC
