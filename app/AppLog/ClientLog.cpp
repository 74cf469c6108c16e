#include "AppLog/ClientLog.h"

#include "Platform/AppPaths.h"
#include "cappedlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace {

std::atomic<bool> g_verbose{false};
std::atomic<bool> g_startingDisplay{false};
std::atomic<std::size_t> g_cap{ClientLog::kSizeCap};
// treatAsDebugLine's texts: written before any thread starts, read-only from then on.
QList<QByteArray> g_debugLines;
std::atomic<void (*)()> g_displayBrokenHook{nullptr};
// The X11 platform's warning just before it calls exit().
constexpr char kDisplayBrokenLine[] = "The X11 connection broke";
// What would have reached the terminal while the windowing platform starts: held back, and written once it
// has started (with no display at all the client's own line says what they would have).
QList<std::pair<FILE *, QByteArray>> g_heldLines;

std::mutex &fileLock()
{
    static std::mutex lock;
    return lock;
}

// Set while this thread writes the file: a message raised on the way there (the state folder refused, say)
// goes to the terminal only, never back into the writer.
thread_local bool t_writing = false;

// Appends one line (a line end is added) to the log file; false when it cannot be written.
bool appendToFile(const QByteArray &text)
{
    if (t_writing)
        return false;
    t_writing = true;
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8()
                            + text + '\n';
    bool ok = false;
    {
        std::lock_guard guard(fileLock());
        const QString folder = AppPaths::stateDir();
        if (AppPaths::ensureDir(folder))
            ok = CappedLog::append(QFile::encodeName(folder + QStringLiteral("/qvclient.log")).toStdString(),
                                   line.constData(), static_cast<std::size_t>(line.size()), g_cap.load());
    }
    t_writing = false;
    return ok;
}

void toTerminal(FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "debug";
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool namedCategory = context.category && qstrcmp(context.category, "default") != 0;
    // A web page's console ("js") speaks of the page, not of the client: its lines are debug lines whatever
    // their level.
    const bool pageConsole = namedCategory && qstrcmp(context.category, "js") == 0 && type != QtFatalMsg;
    QByteArray text = message.toUtf8();
    // One message, one line: the line end is the writer's.
    while (text.endsWith('\n'))
        text.chop(1);
    const bool quietened = !namedCategory && type == QtWarningMsg && g_debugLines.contains(text);
    if (quietened)
        type = QtDebugMsg;
    const bool debug = type == QtDebugMsg || type == QtInfoMsg || pageConsole;
    if (namedCategory)
        text = QByteArray(context.category) + ": " + text;
    appendToFile(QByteArray(levelName(type)) + ": " + text);
    const bool starting = g_startingDisplay.load();
    if (type == QtFatalMsg && starting) {
        // No display to start on (none named, or one that does not answer): Qt's lines about its plugins
        // (and "Reinstalling the application may fix this problem") are in the file; the terminal gets one
        // line that says what is wrong.
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        QByteArray why;
        if (display.isEmpty() && wayland.isEmpty())
            why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        else
            why = "\"" + (display.isEmpty() ? wayland : display) + "\" does not answer";
        toTerminal(stderr, "qvclient: no display to show the windows on (" + why + "); quitting");
        std::fflush(nullptr);
        ::_exit(1);
    }
    if (!debug || g_verbose.load()) {
        // Only the GUI thread runs while the platform starts.
        if (starting)
            g_heldLines.append({stderr, text});
        else
            toTerminal(stderr, text);
    }
    if (!namedCategory && type == QtWarningMsg && text.startsWith(kDisplayBrokenLine)) {
        if (void (*hook)() = g_displayBrokenHook.load())
            hook();
    }
}

} // namespace

namespace ClientLog {

void setStartingDisplay(bool starting)
{
    g_startingDisplay.store(starting);
    if (starting)
        return;
    for (const auto &held : std::as_const(g_heldLines))
        toTerminal(held.first, held.second);
    g_heldLines.clear();
}

void setDisplayBrokenHook(void (*hook)())
{
    g_displayBrokenHook.store(hook);
}

void treatAsDebugLine(const QString &text)
{
    g_debugLines.append(text.toUtf8());
}

bool verboseFromEnvironment()
{
    const QByteArray value = qgetenv("QV_VERBOSE");
    return !value.isEmpty() && value != "0";
}

void install(bool verbose)
{
    verbose = verbose || verboseFromEnvironment();
    // The engine reads the same variable at its first line.
    if (verbose)
        qputenv("QV_VERBOSE", "1");
    g_verbose.store(verbose);
    qInstallMessageHandler(handleMessage);
}

bool verbose() { return g_verbose.load(); }

void traceLine(const QString &text)
{
    const QByteArray line = text.toUtf8();
    appendToFile(line);
    if (g_verbose.load())
        toTerminal(stdout, line);
}

QString filePath() { return AppPaths::stateDir() + QStringLiteral("/qvclient.log"); }

void setSizeCapForTesting(std::size_t bytes) { g_cap.store(bytes > 0 ? bytes : kSizeCap); }

} // namespace ClientLog
