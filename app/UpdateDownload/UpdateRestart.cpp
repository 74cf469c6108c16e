/*
 * Holds one pending program start in process-wide state: scheduling checks and fills it, and
 * running empties it and launches the program detached. No lock guards that state, so calls must
 * not overlap between threads.
 */
#include "UpdateDownload/UpdateRestart.h"

#include "Platform/ChildProcess.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcRestart, "qv.update")

namespace UpdateRestart {

namespace {

struct Pending
{
    QString program;
    QStringList arguments;
};

Pending &pending()
{
    static Pending p;
    return p;
}

} // namespace

bool scheduleAfterExit(const QString &program, const QStringList &arguments)
{
    const QFileInfo file(program);
    // A refusal returns before the assignment, so an earlier schedule stays in place.
    if (program.isEmpty() || !file.isFile() || !file.isExecutable()) {
        qCWarning(lcRestart) << "cannot restart into" << program << ": not an executable file";
        return false;
    }
    // Stored absolute, so a later change of working directory cannot redirect a relative path.
    pending() = {file.absoluteFilePath(), arguments};
    return true;
}

QString scheduledProgram()
{
    return pending().program;
}

bool runScheduled()
{
    // Emptied before the start is tried, so a failed start is not repeated by a second call.
    const Pending p = std::exchange(pending(), Pending{});
    if (p.program.isEmpty())
        return true;
    if (!ChildProcess::startDetached(p.program, p.arguments)) {
        qCWarning(lcRestart) << "the installed program did not start:" << p.program;
        return false;
    }
    qCInfo(lcRestart) << "started the installed program:" << p.program;
    return true;
}

} // namespace UpdateRestart
