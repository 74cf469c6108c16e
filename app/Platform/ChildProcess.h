#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QProcess;

// Every program the client starts (the browser opener, the command runner, the update installer, the
// installed client) gets standard input, output and error and no other descriptor of the client: the
// browser engine's sockets and shared memory, its files, the lock file and the like stay in the client.
// It gets the environment the user started the client with (keepUserEnvironment), not the variables the
// client set for itself: the browser engine's switches (its sandbox off as root, software drawing), the
// windowing platform asked for, the debug lines asked for by option.
namespace ChildProcess {

// Keeps the environment as it is now as the one every program started from here on gets. Call first thing
// in main(), before anything is set for the client's own use. Without it, programs get the environment as it
// is when they start.
void keepUserEnvironment();

// For QProcess::setChildProcessModifier: in the child, marks every descriptor above 2 close-on-exec, so the
// program starts without them (QProcess's own start-up pipe keeps reporting a program that cannot start).
// Only async-signal-safe calls.
void closeInheritedDescriptors();
// Sets that modifier on the process.
void keepDescriptorsPrivate(QProcess &process);

// What a program started by run() came to.
struct Outcome
{
    bool started = false;   // false: it could not be started (`error` says why)
    bool timedOut = false;  // it ran past its time and was killed
    bool succeeded = false; // it ended normally with status 0
    int exitCode = -1;
    QByteArray output; // its standard output (and its standard error when merged), at most maxOutput bytes
    QByteArray errors; // its standard error when not merged, at most maxOutput bytes
    QString error;     // why it did not start
};

// Starts the program (nothing of the client's open above 2) as a child of `owner`, or of the application
// when null, and calls `done` once, on the owner's thread: when it has ended, when it cannot be started, or
// when it runs longer than timeoutMs (it is then killed). `done` never runs once a given owner has gone.
void run(const QString &program, const QStringList &arguments, QObject *owner, int timeoutMs, bool mergeErrors,
         qint64 maxOutput, std::function<void(const Outcome &)> done);

// Starts the program on its own, in a new session: the client neither waits for it nor reads it. Standard
// input is /dev/null, standard output and error are the client's, nothing else is open. A program without
// a slash is looked up in PATH. False (with a log line) when it cannot be started; *pid gets its id.
bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid = nullptr);

} // namespace ChildProcess
