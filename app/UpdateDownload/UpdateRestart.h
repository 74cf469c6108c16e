#pragma once

#include <QString>
#include <QStringList>

// The restart into a newly installed copy. The copy cannot start while this process runs: it would find the
// single-instance lock taken, raise this process and end, and its engine could not bind the fixed loopback
// ports this one still holds. So "完成" only schedules the start, and the composition root runs it after
// the event loop has ended, the services have shut down and the lock is released.
namespace UpdateRestart {

// Remembers the program to start after this process ends (replacing one remembered before). False, and
// nothing remembered, when the program is not an executable file.
bool scheduleAfterExit(const QString &program, const QStringList &arguments);

// The program remembered, empty when none.
QString scheduledProgram();

// Starts the remembered program detached, once; true when there was none or it started.
bool runScheduled();

} // namespace UpdateRestart
