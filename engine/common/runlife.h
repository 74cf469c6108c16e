#pragma once
// RunLife: the life of a service that one thread runs through a blocking run call and another thread
// stops (the local proxy, the UDP gateway). The engine starts the run thread and later asks for the stop
// and joins; a stop that comes before the thread began its run is kept, so the run returns at once and
// the join cannot hang, and a stop after a run that ended by itself (a failed bind) is absorbed, so it
// does not cancel the next start.
//
// Not thread-safe by itself: the service holds its own lock around every call.

class RunLife
{
public:
    enum class Start
    {
        Go,             // the run begins (now running)
        AlreadyRunning, // another run is active: this one must not start
        StoppedEarly,   // the stop came first: return at once
    };

    Start begin()
    {
        switch (m_life) {
        case Life::Running:
            return Start::AlreadyRunning;
        case Life::PendingStop:
            m_life = Life::Idle;
            return Start::StoppedEarly;
        case Life::Idle:
        case Life::EndedUnstopped:
            break;
        }
        m_life = Life::Running;
        m_stopRequested = false;
        return Start::Go;
    }

    // The run call ends (after a stop or by itself).
    void end() { m_life = m_stopRequested ? Life::Idle : Life::EndedUnstopped; }

    // A stop request. True when a run is under way: the caller then wakes it.
    bool requestStop()
    {
        switch (m_life) {
        case Life::Running:
            m_stopRequested = true;
            return true;
        case Life::EndedUnstopped:
            m_life = Life::Idle;
            return false;
        case Life::Idle:
            m_life = Life::PendingStop;
            return false;
        case Life::PendingStop:
            return false;
        }
        return false;
    }

    // The current run was asked to stop.
    bool stopRequested() const { return m_stopRequested; }
    bool running() const { return m_life == Life::Running; }

private:
    enum class Life
    {
        Idle,
        Running,
        PendingStop,
        EndedUnstopped,
    };
    Life m_life = Life::Idle;
    bool m_stopRequested = false;
};
