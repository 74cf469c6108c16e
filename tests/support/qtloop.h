#pragma once
// Waiting in tests whose code under test runs on the Qt main loop: turn the loop until a
// condition holds, or for a while.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace qvtest {

// Runs the main loop until pred() holds or the time is up (generous by default: a loaded two-core
// machine runs several engines at once).
inline bool pumpUntil(const std::function<bool()> &pred, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the main loop for ms milliseconds.
inline void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace qvtest
