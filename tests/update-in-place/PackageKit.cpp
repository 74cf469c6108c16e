/*
 * Builds small Debian packages and lays out a private root for dpkg and apt-get, running the real
 * tools as child processes. ScratchRoot::create() has to succeed first: it sets the paths that the
 * other methods join, and with m_root still empty they would name the machine's own files.
 * Installations then change the database below the root, and the query methods read it from disk
 * on each call, so they also see what a client's apt-get did. Failures come back as false or an
 * empty value, and why is written without a null check.
 */
#include "PackageKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace packagetest {

namespace {

// Creates missing parent folders first. Empty permissions mean the mode the umask gives is left
// alone.
bool writeWhole(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

// A missing, unreadable or empty file gives the same empty result, so callers that need content
// test for emptiness.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mode 0755, used for programs and for package folders.
const QFileDevice::Permissions kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Fields of this machine's package records that the scratch root's database leaves out: relations
// between packages (the root claims the packages, not their consistency), and what only a real
// installation of them would carry.
bool droppedField(const QByteArray &name)
{
    // Names are compared exactly, case included; a field not listed here is kept.
    static const QList<QByteArray> dropped = {"Depends",  "Pre-Depends", "Breaks",          "Conflicts",
                                              "Recommends", "Suggests",  "Enhances",        "Replaces",
                                              "Conffiles", "Config-Version", "Triggers-Pending", "Triggers-Awaited"};
    return dropped.contains(name);
}

// One record of a package database per package present on this machine, marked installed.
QByteArray stubDatabase(const QByteArray &status)
{
    QByteArray out;
    const QList<QByteArray> records = [&status] {
        QList<QByteArray> list;
        qsizetype from = 0;
        while (from < status.size()) {
            qsizetype end = status.indexOf("\n\n", from);
            // Records are separated by a blank line. The last may lack one and then runs to the
            // end of the text; from then passes the size and the loop stops.
            if (end < 0)
                end = status.size();
            list.append(status.mid(from, end - from));
            from = end + 2;
        }
        return list;
    }();
    for (const QByteArray &record : records) {
        QByteArray kept;
        // Stays false for a record without a Status line, which is therefore left out.
        bool present = false;
        bool skipping = false;
        for (const QByteArray &line : record.split('\n')) {
            if (line.isEmpty())
                continue;
            // An indented line continues the field above it and shares its fate: the file list
            // under a dropped Conffiles goes too.
            if (line.startsWith(' ') || line.startsWith('\t')) {
                if (!skipping)
                    kept += line + '\n';
                continue;
            }
            const QByteArray name = line.left(line.indexOf(':'));
            skipping = droppedField(name);
            if (name == "Status") {
                // Skips the 7 characters of "Status:". In "deinstall ok config-files" the third
                // word is the state, and that record is left out because only its configuration
                // remains.
                const QList<QByteArray> words = line.mid(7).trimmed().split(' ');
                present = words.size() == 3 && words.at(2) != "not-installed" && words.at(2) != "config-files";
                // Other states, such as "install ok unpacked", are also written as fully
                // installed, so apt-get finds no half-finished package to repair.
                kept += "Status: install ok installed\n";
                skipping = true; // written above
                continue;
            }
            if (!skipping)
                kept += line + '\n';
        }
        if (present)
            out += kept + '\n';
    }
    return out;
}

// The record of one package in a database file.
QByteArray recordOf(const QString &databasePath, const QString &package)
{
    const QByteArray database = readWhole(databasePath);
    // The closing newline makes the match exact: looking for "qvclient" does not find
    // "qvclient-tools".
    const QByteArray head = "Package: " + package.toUtf8() + '\n';
    // A record's head stands at the very start of the file or right after a newline, so both
    // places are tried.
    qsizetype at = database.startsWith(head) ? 0 : database.indexOf("\n" + head);
    if (at < 0)
        return {};
    // Steps over the newline that was part of the search; a match at 0 had none.
    if (at > 0)
        ++at;
    qsizetype end = database.indexOf("\n\n", at);
    // A length of -1 takes the rest of the file, for a last record without a blank line after it.
    return database.mid(at, end < 0 ? -1 : end - at);
}

// Gives the first line of the field's value, or empty when the field is absent. The colon in the
// comparison keeps a longer field name with the same beginning from matching.
QString fieldOf(const QByteArray &record, const QByteArray &field)
{
    for (const QByteArray &line : record.split('\n')) {
        if (line.startsWith(field + ':'))
            return QString::fromUtf8(line.mid(field.size() + 1).trimmed());
    }
    return {};
}

} // namespace

// The code stays -1 when the program does not start, is killed at the timeout or crashes, so
// callers can test for 0 alone. The arguments go to the program as a vector, with no shell to
// quote for.
RunResult run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
              int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    RunResult result;
    result.started = process.waitForStarted(30000);
    if (!result.started)
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Lets the killed process end before its remaining output is read and the QProcess is
        // destroyed.
        process.waitForFinished(5000);
        result.output = process.readAll() + "\n(killed after " + QByteArray::number(timeoutMs) + " ms)";
        return result;
    }
    result.output = process.readAll();
    // An exit code means something only after a normal exit.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// Empty when dpkg cannot be started.
QString hostArchitecture()
{
    const RunResult r = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    return QString::fromUtf8(r.output).trimmed();
}

QString buildDeb(const QString &outDir, const QString &name, const QString &version, const QString &architecture,
                 const QMap<QString, QByteArray> &files, QString *why)
{
    // The tree is deleted on return, while the package is written beside it in outDir and stays.
    // outDir must already exist, since only the last folder of the template is created.
    QTemporaryDir tree(outDir + QStringLiteral("/tree-XXXXXX"));
    if (!tree.isValid()) {
        *why = QStringLiteral("no folder for the package tree below %1").arg(outDir);
        return {};
    }
    // The description's second line begins with a space because the control format marks
    // continuation lines that way.
    const QByteArray control = "Package: " + name.toUtf8() + "\nVersion: " + version.toUtf8()
                               + "\nArchitecture: " + architecture.toUtf8()
                               + "\nMaintainer: Package tests <tests@localhost>\nDescription: test package\n"
                                 " made by the package tests.\n";
    if (!writeWhole(tree.filePath(QStringLiteral("DEBIAN/control")), control)) {
        *why = QStringLiteral("cannot write the control file");
        return {};
    }
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Keys are relative: "usr/bin/tool" becomes executable, "/usr/bin/tool" would not.
        const bool executable = it.key().startsWith(QLatin1String("usr/bin/"));
        if (!writeWhole(tree.filePath(it.key()), it.value(), executable ? kExecutable : QFileDevice::Permissions())) {
            *why = QStringLiteral("cannot write %1").arg(it.key());
            return {};
        }
    }
    // Folders as dpkg-deb wants them (0755), whatever the umask made.
    for (QDirIterator it(tree.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        QFile::setPermissions(it.next(), kExecutable);
    // The iterator above yields only the folders below the tree, so the top one is set separately.
    QFile::setPermissions(tree.path(), kExecutable);
    const QString out = QDir(outDir).filePath(QStringLiteral("%1_%2_%3.deb").arg(name, version, architecture));
    // The files belong to the user running the tests; --root-owner-group records them as root's in
    // the package without needing root rights.
    const RunResult r = run(QStringLiteral("dpkg-deb"),
                            {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree.path(), out});
    if (r.code != 0) {
        *why = QStringLiteral("dpkg-deb --build failed: %1").arg(QString::fromUtf8(r.output));
        return {};
    }
    return out;
}

QString packageField(const QString &debPath, const QString &field)
{
    const RunResult r = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), debPath, field});
    return r.code == 0 ? QString::fromUtf8(r.output).trimmed() : QString();
}

// Unpacks the whole package into a temporary folder that is deleted on return. The path is
// appended as it is and so needs its leading slash, as in "/usr/bin/qvclient".
QByteArray fileInPackage(const QString &debPath, const QString &path)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    if (run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), debPath, dir.path()}).code != 0)
        return {};
    return readWhole(dir.path() + path);
}

bool ScratchRoot::create(QString *why)
{
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no scratch folder");
        return false;
    }
    m_root = m_dir.filePath(QStringLiteral("root"));
    m_bin = m_dir.filePath(QStringLiteral("bin"));
    m_home = m_dir.filePath(QStringLiteral("home"));
    m_aptConfig = m_dir.filePath(QStringLiteral("apt.conf"));
    // The folders dpkg and apt-get work with below the root, made beforehand because the root
    // starts out empty.
    for (const QString &sub : {QStringLiteral("var/lib/dpkg/info"), QStringLiteral("var/lib/dpkg/updates"),
                               QStringLiteral("var/lib/dpkg/triggers"), QStringLiteral("etc/apt/apt.conf.d"),
                               QStringLiteral("etc/apt/preferences.d"), QStringLiteral("etc/apt/sources.list.d"),
                               QStringLiteral("etc/apt/trusted.gpg.d"), QStringLiteral("var/lib/apt/lists/partial"),
                               QStringLiteral("var/cache/apt/archives/partial"), QStringLiteral("var/log/apt")}) {
        if (!QDir().mkpath(m_root + QLatin1Char('/') + sub)) {
            *why = QStringLiteral("cannot make %1 in the scratch root").arg(sub);
            return false;
        }
    }
    QDir().mkpath(m_bin);
    QDir().mkpath(m_home);
    // The machine's database is only read; the reduced copy goes below the root.
    const QByteArray hostStatus = readWhole(QStringLiteral("/var/lib/dpkg/status"));
    if (hostStatus.isEmpty()) {
        *why = QStringLiteral("this machine has no package database to take the installed libraries from");
        return false;
    }
    if (!writeWhole(m_root + QStringLiteral("/var/lib/dpkg/status"), stubDatabase(hostStatus))
        || !writeWhole(m_root + QStringLiteral("/var/lib/dpkg/available"), {})) {
        *why = QStringLiteral("cannot write the scratch root's package database");
        return false;
    }
    // Goes into every path of the configuration below. With no source list and an empty
    // sources.list.d, apt-get knows no repository and can install only package files it is given
    // by path.
    const QByteArray root = m_root.toUtf8();
    // Everything apt reads or writes lies below the root: its configuration parts, lists, caches, logs and
    // the package database; dpkg is told the same root and database.
    const QByteArray apt = "Dir \"" + root + "/\";\n"
                           "Dir::State::status \"" + root + "/var/lib/dpkg/status\";\n"
                           "Dir::Etc::SourceList \"/dev/null\";\n"
                           "Dir::Etc::SourceParts \"" + root + "/etc/apt/sources.list.d\";\n"
                           "Dir::Etc::Parts \"" + root + "/etc/apt/apt.conf.d\";\n"
                           "Dir::Etc::Preferences \"/dev/null\";\n"
                           "Dir::Etc::PreferencesParts \"" + root + "/etc/apt/preferences.d\";\n"
                           "Dir::Log \"" + root + "/var/log/apt\";\n"
                           "Dir::Bin::dpkg \"/usr/bin/dpkg\";\n"
                           "Debug::NoLocking \"true\";\n"
                           "DPkg::Options { \"--root=" + root + "\"; \"--admindir=" + root + "/var/lib/dpkg\"; "
                           "\"--force-not-root\"; \"--log=" + root + "/var/log/dpkg.log\"; };\n";
    if (!writeWhole(m_aptConfig, apt)) {
        *why = QStringLiteral("cannot write the apt configuration");
        return false;
    }
    // The call is logged before the check, so pkexecRuns() lists refused calls as well. The
    // closing exec replaces the shell, so the caller gets the exit code of the program itself.
    const QByteArray pkexec = "#!/bin/sh\n"
                              "# Stands in for polkit's launcher: runs its arguments as they are, as this user,\n"
                              "# and only with the scratch root's apt configuration.\n"
                              "printf '%s\\n' \"$*\" >> '" + m_dir.filePath(QStringLiteral("pkexec.log")).toUtf8() + "'\n"
                              "if [ \"$APT_CONFIG\" != '" + m_aptConfig.toUtf8() + "' ]; then\n"
                              "  echo 'pkexec (test): APT_CONFIG does not name the scratch root; refused' >&2\n"
                              "  exit 126\n"
                              "fi\n"
                              "exec \"$@\"\n";
    // Needs the executable bit, because it is found and started through PATH.
    if (!writeWhole(m_bin + QStringLiteral("/pkexec"), pkexec, kExecutable)) {
        *why = QStringLiteral("cannot write the fake pkexec");
        return false;
    }
    return true;
}

// Works on its own copy of base, so the caller's environment stays unchanged.
QProcessEnvironment ScratchRoot::clientEnvironment(QProcessEnvironment base) const
{
    // dpkg looks for its helpers (ldconfig, start-stop-daemon) on PATH, in the system folders too.
    base.insert(QStringLiteral("PATH"), m_bin + QStringLiteral(":") + base.value(QStringLiteral("PATH"))
                                            + QStringLiteral(":/usr/local/sbin:/usr/sbin:/sbin"));
    // The fake pkexec compares this text exactly; another spelling of the same path would be
    // refused.
    base.insert(QStringLiteral("APT_CONFIG"), m_aptConfig);
    return base;
}

// The database lists only packages this machine has, so --force-depends lets the installation go
// on when a dependency is not among them. The environment supplies the system folders where dpkg
// looks for its helpers.
bool ScratchRoot::dpkgInstall(const QString &deb, QString *why)
{
    const RunResult r = run(QStringLiteral("dpkg"),
                            {QStringLiteral("--root=") + m_root, QStringLiteral("--admindir=") + m_root
                                 + QStringLiteral("/var/lib/dpkg"),
                             QStringLiteral("--force-not-root"), QStringLiteral("--force-depends"),
                             QStringLiteral("--log=") + m_root + QStringLiteral("/var/log/dpkg.log"),
                             QStringLiteral("--install"), deb},
                            clientEnvironment());
    if (r.code != 0) {
        *why = QStringLiteral("dpkg --install %1 failed: %2").arg(deb, QString::fromUtf8(r.output.right(4000)));
        return false;
    }
    return true;
}

QString ScratchRoot::installedVersion(const QString &package) const
{
    const QByteArray record = recordOf(m_root + QStringLiteral("/var/lib/dpkg/status"), package);
    // The status is checked first because a removed package whose configuration remains can still
    // have a Version in its record.
    return fieldOf(record, "Status") == QLatin1String("install ok installed") ? fieldOf(record, "Version") : QString();
}

// Unlike installedVersion(), shows states other than installed too; empty when the package has no
// record.
QString ScratchRoot::installedStatus(const QString &package) const
{
    return fieldOf(recordOf(m_root + QStringLiteral("/var/lib/dpkg/status"), package), "Status");
}

QByteArray ScratchRoot::fileBytes(const QString &installedPath) const
{
    return readWhole(m_root + installedPath);
}

// One entry per call, with its arguments joined by spaces, so the boundaries between arguments are
// lost. Before the first call there is no log file and the list is empty.
QStringList ScratchRoot::pkexecRuns() const
{
    return QString::fromUtf8(readWhole(m_dir.filePath(QStringLiteral("pkexec.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace packagetest
