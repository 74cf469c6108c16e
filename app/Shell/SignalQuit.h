#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that made this object. The handler only
// writes the signal number into a non-blocking pipe (async-signal-safe); a QSocketNotifier reads it back on
// the event loop, where the orderly quit can run. One instance at a time; the destructor puts the default
// dispositions back.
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

signals:
    void signalReceived(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
