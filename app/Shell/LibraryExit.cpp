#include "LibraryExit.h"

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "AppDelegate.h"
#include "AppLog/ClientLog.h"

namespace {

// The delegate while the event loop runs; null once main() has its own way out.
std::atomic<AppDelegate *> g_runningDelegate{nullptr};

void quitOnLibraryExit()
{
    AppDelegate *delegate = g_runningDelegate.exchange(nullptr);
    if (!delegate)
        return;
    if (QThread::currentThread() == delegate->thread())
        delegate->shutdown();
    std::fflush(nullptr);
    ::_exit(1);
}

// The display's connection broke: the quit goes in front of every handler registered since arm().
void armAgain()
{
    if (g_runningDelegate.load() != nullptr)
        std::atexit(quitOnLibraryExit);
}

} // namespace

namespace LibraryExit {

void arm(AppDelegate *delegate)
{
    // What the quit uses is made before the handler is registered, so that it is destroyed after it runs.
    QThreadPool::globalInstance();
    g_runningDelegate.store(delegate);
    std::atexit(quitOnLibraryExit);
    ClientLog::setDisplayBrokenHook(armAgain);
}

void disarm()
{
    ClientLog::setDisplayBrokenHook(nullptr);
    g_runningDelegate.store(nullptr);
}

} // namespace LibraryExit
