#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that made this object. The handler only
// writes the signal number into a non-blocking pipe (async-signal-safe); a QSocketNotifier reads it back on
// the event loop, where the orderly quit can run.
//
// Every quit has a deadline (SIGALRM, 1.5 s): the first signal arms it, and so does any other way out
// (armDeadline(): the quit menu, Ctrl+Q, the last window closed, which all leave the event loop). When the
// process has not ended by then (the event loop busy or stuck, a worker that does not let go), it ends at
// once, with status 0 when orderlyQuitDone() was called (the engine stopped, the settings saved), else
// 128 + the signal, or 1 for a quit without one. One instance at a time; the destructor puts the default
// dispositions back (an armed deadline stays: the process is on its way out).
class SignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit SignalQuit(QObject *parent = nullptr);
    ~SignalQuit() override;

    SignalQuit(const SignalQuit &) = delete;
    SignalQuit &operator=(const SignalQuit &) = delete;

    // False when the pipe or the handlers could not be set up (the default dispositions then stay).
    bool isActive() const { return m_notifier != nullptr; }

    // The process is quitting: it ends within the deadline from now (nothing while no instance is active,
    // or once the deadline is armed).
    static void armDeadline();
    // The orderly part of the quit is over: a deadline from here on ends the process with status 0.
    static void orderlyQuitDone();

signals:
    void signalReceived(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
