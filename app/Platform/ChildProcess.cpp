/*
 * Starts programs in two ways: as a QProcess whose end comes back through a callback, or detached
 * through posix_spawn. Both take their environment from the same saved copy, falling back to the
 * current one when none was saved, and both keep descriptors above 2 from the new program. The
 * watched way lives on signals and a timer, so its owner's thread needs a running event loop; the
 * detached way needs none, because a small thread collects the program's end.
 */
#include "Platform/ChildProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

Q_LOGGING_CATEGORY(lcChildProcess, "qv.platform.process")

namespace ChildProcess {

namespace {

// The environment keepUserEnvironment() kept: its entries, and the null-ended list of them that a started
// program gets. Written once, before the client starts any thread; read-only from then on.
std::vector<std::string> g_userEntries;
// These pointers lead into the strings of g_userEntries, so that vector must not change without
// this list being rebuilt.
std::vector<char *> g_userEnvironment;

char **environmentForPrograms()
{
    // Empty means that nothing was saved: once keepUserEnvironment() has run, the list holds at
    // least its closing null, even for an environment without entries.
    return g_userEnvironment.empty() ? environ : g_userEnvironment.data();
}

} // namespace

void keepUserEnvironment()
{
    g_userEntries.clear();
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        g_userEntries.emplace_back(*entry);
    g_userEnvironment.clear();
    // Pointers are taken only when all the strings are in place: a growing vector moves its
    // strings, and a short string keeps its text inside itself, so earlier pointers would dangle.
    for (std::string &entry : g_userEntries)
        g_userEnvironment.push_back(entry.data());
    g_userEnvironment.push_back(nullptr);
}

void closeInheritedDescriptors()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one descriptor at a time, up to the limit.
    struct rlimit limit {};
    // An unreadable or unlimited limit is replaced by 65536, as the loop below would otherwise
    // have no sensible end.
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : rlim_t(65536);
    for (rlim_t fd = 3; fd < top; ++fd) {
        // For a number that is not open F_GETFD gives -1, and the number is passed over.
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

void keepDescriptorsPrivate(QProcess &process)
{
    process.setChildProcessModifier(&closeInheritedDescriptors);
}

void run(const QString &program, const QStringList &arguments, QObject *owner, int timeoutMs, bool mergeErrors,
         qint64 maxOutput, std::function<void(const Outcome &)> done)
{
    // As a child object the process is deleted with its parent, and QProcess kills a program still
    // running when it is destroyed.
    auto *process = new QProcess(owner != nullptr ? owner : QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments(arguments);
    if (mergeErrors)
        process->setProcessChannelMode(QProcess::MergedChannels);
    // With no environment set, QProcess hands on the client's current one, the same fallback as in
    // environmentForPrograms().
    if (!g_userEnvironment.empty()) {
        QProcessEnvironment environment;
        for (const std::string &entry : g_userEntries) {
            const std::size_t equals = entry.find('=');
            // Split at the first '=' only: "A=b=c" gives the name A and the value "b=c". Entries
            // without a name are left out.
            if (equals != std::string::npos && equals > 0)
                environment.insert(QString::fromLocal8Bit(entry.data(), qsizetype(equals)),
                                   QString::fromLocal8Bit(entry.data() + equals + 1));
        }
        process->setProcessEnvironment(environment);
    }
    keepDescriptorsPrivate(*process);
    // On the heap and shared, because each of the three handlers below holds its own copy of
    // `finish` and all must see the same flag.
    auto reported = std::make_shared<bool>(false);
    const QPointer<QObject> guard(owner);
    // A null `guard` alone could mean either no owner or an owner that has gone; this tells the
    // two apart.
    const bool guarded = owner != nullptr;
    const auto finish = [process, reported, guard, guarded, done = std::move(done)](const Outcome &outcome) {
        // After a timeout the kill still leads to finished(), which would otherwise report a
        // second time.
        if (*reported)
            return;
        *reported = true;
        // Deleted later, not here: this runs inside a signal of the process or of its timer.
        process->deleteLater();
        if (!guarded || guard)
            done(outcome);
    };
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [process, finish] {
        // kill() does not wait for the end, so the timeout is reported at once, without output and
        // with exitCode still -1.
        process->kill();
        Outcome outcome;
        outcome.started = true;
        outcome.timedOut = true;
        finish(outcome);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or kill also ends in finished()
        Outcome outcome;
        outcome.error = process->errorString();
        finish(outcome);
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish, maxOutput, mergeErrors](int code, QProcess::ExitStatus status) {
                         Outcome outcome;
                         outcome.started = true;
                         outcome.succeeded = status == QProcess::NormalExit && code == 0;
                         outcome.exitCode = code;
                         // Cut only after the end: with maxOutput 10, a program that wrote 25
                         // bytes yields its first 10.
                         outcome.output = process->readAllStandardOutput().left(maxOutput);
                         // Merged, the errors came with the output (and there is no channel of their own to read).
                         if (!mergeErrors)
                             outcome.errors = process->readAllStandardError().left(maxOutput);
                         finish(outcome);
                     });
    timer->start(timeoutMs);
    // It gets no input from the client: a question it asks ends at once instead of waiting for its time.
    process->start(QIODevice::ReadOnly);
}

bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid)
{
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        qCWarning(lcChildProcess) << "cannot start" << program << ": not found";
        return false;
    }
    std::vector<QByteArray> texts;
    texts.reserve(size_t(arguments.size()) + 1);
    texts.push_back(QFile::encodeName(path));
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    // `texts` owns the bytes and must outlive the spawn call. It is complete before the first
    // pointer is taken, and the closing null marks the end of the list.
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own session, default signal handling and no blocked signals, whatever the client set up.
    sigset_t none, defaults;
    sigemptyset(&none);
    // Ignored signals stay ignored across exec, so every signal is named for the reset to its
    // default.
    sigfillset(&defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    // posix_spawn returns the error number itself and errno is not used, hence strerror(error)
    // below.
    const int error = ::posix_spawn(&child, argv.front(), &actions, &attributes, argv.data(), environmentForPrograms());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        qCWarning(lcChildProcess) << "cannot start" << path << ":" << std::strerror(error);
        return false;
    }
    if (pid)
        *pid = child;
    // Nobody else waits for it: a thread of its own collects its end, so it leaves no zombie.
    std::thread([child] {
        // A wait broken by a signal is taken up again; any other result ends the thread. It holds
        // only its own copy of the process id, so it can outlast this call.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace ChildProcess
