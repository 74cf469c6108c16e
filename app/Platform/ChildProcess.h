#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Every program the client starts (the browser opener, the command runner, the update installer, the
// installed client) gets standard input, output and error and no other descriptor of the client: the
// browser engine's sockets and shared memory, its files, the lock file and the like stay in the client.
namespace ChildProcess {

// For QProcess::setChildProcessModifier: in the child, marks every descriptor above 2 close-on-exec, so the
// program starts without them (QProcess's own start-up pipe keeps reporting a program that cannot start).
// Only async-signal-safe calls.
void closeInheritedDescriptors();
// Sets that modifier on the process.
void keepDescriptorsPrivate(QProcess &process);

// Starts the program on its own, in a new session: the client neither waits for it nor reads it. Standard
// input is /dev/null, standard output and error are the client's, nothing else is open. A program without
// a slash is looked up in PATH. False (with a log line) when it cannot be started; *pid gets its id.
bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid = nullptr);

} // namespace ChildProcess
