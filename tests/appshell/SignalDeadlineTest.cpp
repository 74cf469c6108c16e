// A signal ends the client within two seconds even while its event loop is too busy to take the orderly
// way out; so does every other way out while something the quit waits on does not let go.
#include <QAction>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "DelegateLaunch.h"
#include "Shell/SignalQuit.h"
#include "Shell/StatusMenu.h"

namespace {

// A dying child ends with _exit: what it made in the temporary folder (its home, its launch's folder) stays.
// While one of these lives, children make it inside a folder of the test's own, removed with everything in it.
class ChildrenTemp
{
public:
    ChildrenTemp() : m_old(qgetenv("TMPDIR")) { qputenv("TMPDIR", m_dir.path().toLocal8Bit()); }
    ~ChildrenTemp()
    {
        if (m_old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Keeps the calling thread busy for five seconds.
void keepBusy()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    volatile unsigned long spins = 0;
    while (std::chrono::steady_clock::now() < until)
        spins = spins + 1;
}

// The child takes SIGTERM the way the client does and then keeps its only thread busy for five seconds,
// never returning to the event loop: only the deadline can end it before then, with 128 + SIGTERM.
[[noreturn]] void busyAfterSigterm()
{
    SignalQuit quit;
    if (!quit.isActive())
        ::_exit(2);
    ::kill(::getpid(), SIGTERM);
    keepBusy();
    ::_exit(0);
}

TEST(SignalDeadline, ABusyClientEndsSoonAfterSigterm)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildrenTemp temp;
    EXPECT_EXIT(busyAfterSigterm(), ::testing::ExitedWithCode(128 + SIGTERM), "orderly quit did not finish in time");
}

enum class Way { QuitItem, CtrlQ, LastWindowClosed };

// The child quits the client's way (a delegate over fakes, its window shown) while what the quit waits on
// does not let go for five seconds: the engine's stop, and then whatever holds the process after the event
// loop (a worker the application's end waits for). Only the deadline can end it before then, with 1.
[[noreturn]] void stuckAtTheQuit(Way way)
{
    SignalQuit quit;
    if (!quit.isActive())
        ::_exit(2);
    Launch launch;
    launch.delegate->applicationDidFinishLaunching();
    QPointer<QWidget> window = showNewController(*launch.delegate);
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        ::_exit(3);
    launch.engine.onUnload = [] { keepBusy(); };
    QTimer::singleShot(0, [&] {
        switch (way) {
        case Way::QuitItem: launch.delegate->statusItem()->quitAction()->trigger(); break;
        case Way::CtrlQ: QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); break;
        case Way::LastWindowClosed: window->close(); break;
        }
    });
    runEventLoop(10000);
    keepBusy();
    ::_exit(0);
}

TEST(SignalDeadline, EveryWayOutEndsTheClientSoonWhateverHoldsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildrenTemp temp;
    for (Way way : {Way::QuitItem, Way::CtrlQ, Way::LastWindowClosed}) {
        SCOPED_TRACE(int(way));
        // Ended by the deadline (1.5 s after the quit), not by the five-second stalls running out.
        EXPECT_EXIT(stuckAtTheQuit(way), ::testing::ExitedWithCode(1), "orderly quit did not finish in time");
    }
}

} // namespace
