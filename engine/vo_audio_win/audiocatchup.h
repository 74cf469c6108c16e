#pragma once
// UC::AudioCatchUp: when the sound has fallen behind for good.
//
// The sound's delay on the client is what waits in the AAC cache plus what the output holds (the
// backlog). At steady state the cache is all but empty between frames and the output holds the
// player's priming and a frame or two, so the backlog stays well under kAboveSeconds. Jitter (a loaded
// machine that reads or decodes late, the network handing over a few frames at once) raises it for
// moments only: the frames that came early are played before the backlog has stood above kAboveSeconds
// for kAfterSeconds. A stall is different: its frames arrive together and the stream goes on in real
// time behind them, so the backlog stands still at the stall's length. Once it has stood above
// kAboveSeconds for kAfterSeconds, catching up is due: the caller drops the oldest sound (every frame
// of the cache but the newest, and what the output holds), which brings the delay back to its steady
// level about kAfterSeconds after the stall. kAboveSeconds lies within 150 ms of the steady level, so
// no lasting delay beyond that is kept.
//
// Threads: one owner thread (the audio decode thread).

namespace UC {

class AudioCatchUp
{
public:
    static constexpr double kAboveSeconds = 0.18;
    static constexpr double kAfterSeconds = 0.5;

    // One look at the backlog (seconds) at time now (seconds, monotonic): true when catching up is
    // due now (the look after starts afresh).
    bool due(double now, double backlog)
    {
        if (backlog <= kAboveSeconds) {
            m_aboveSince = -1;
            return false;
        }
        if (m_aboveSince < 0)
            m_aboveSince = now;
        if (now - m_aboveSince < kAfterSeconds)
            return false;
        m_aboveSince = -1;
        return true;
    }
    void reset() { m_aboveSince = -1; }

private:
    double m_aboveSince = -1; // since when the backlog stands above kAboveSeconds, -1: it does not
};

} // namespace UC
