#include "Shell/SignalQuit.h"

#include "Platform/QuitDeadline.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_firstSignal = 0;
volatile sig_atomic_t g_orderlyDone = 0;
volatile sig_atomic_t g_deadlineArmed = 0;

// The process ends this long after the quit began (the first signal, or another way out) even when the
// orderly quit has not come round (the event loop busy or stuck, a worker that does not let go): a quit
// always ends the client within two seconds. The rest of the two seconds is the kernel's for taking down a
// process with a few hundred megabytes and a few dozen threads on a loaded machine. The quit's own budgets
// (QuitDeadline::orderlyMsLeft) are taken from the same beginning.
constexpr long kQuitDeadlineMs = QuitDeadline::kDeadlineMs;

// Once the orderly quit has stopped the engine and saved the settings, what is left (freeing memory) may
// be cut short: that is still the orderly end, status 0.
extern "C" void endAtTheDeadline(int)
{
    if (g_orderlyDone)
        ::_exit(0);
    static const char line[] = "quit: the orderly quit did not finish in time; ending now\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(g_firstSignal ? 128 + g_firstSignal : 1);
}

// Async-signal-safe: from the signal handler as well as from the thread that quits.
void armTheDeadline()
{
    if (g_deadlineArmed)
        return;
    g_deadlineArmed = 1;
    QuitDeadline::begin();
    struct itimerval deadline {};
    deadline.it_value.tv_sec = kQuitDeadlineMs / 1000;
    deadline.it_value.tv_usec = (kQuitDeadlineMs % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &deadline, nullptr);
}

extern "C" void writeSignalToPipe(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending quit; nothing more is needed.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    if (g_firstSignal == 0) {
        g_firstSignal = signalNumber;
        armTheDeadline();
    }
    errno = savedErrno;
}

void restoreDefaults()
{
    for (int signalNumber : kSignals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace

SignalQuit::SignalQuit(QObject *parent)
    : QObject(parent)
{
    if (g_pipe[0] != -1) {
        qWarning("signals: another handler is already installed");
        return;
    }
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("signals: no pipe (errno %d); signals end the process without the orderly quit", errno);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction deadline {};
    deadline.sa_handler = endAtTheDeadline;
    sigemptyset(&deadline.sa_mask);
    ::sigaction(SIGALRM, &deadline, nullptr);
    for (int signalNumber : kSignals) {
        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            qWarning("signals: cannot handle signal %d (errno %d)", signalNumber, errno);
            restoreDefaults();
            ::close(g_pipe[0]);
            ::close(g_pipe[1]);
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalQuit::drain);
    // Whatever way the event loop is left, the process is on its way out.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SignalQuit::armDeadline);
}

SignalQuit::~SignalQuit()
{
    if (!m_notifier)
        return;
    restoreDefaults();
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalQuit::armDeadline()
{
    if (g_pipe[0] != -1)
        armTheDeadline();
}

void SignalQuit::orderlyQuitDone()
{
    g_orderlyDone = 1;
}

void SignalQuit::drain()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(g_pipe[0], bytes, sizeof bytes);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            emit signalReceived(bytes[i]);
    }
}
