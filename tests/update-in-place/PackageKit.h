#pragma once
// The package tests' kit: Debian packages made with the real dpkg-deb, and a scratch root that the real
// dpkg and apt-get install into, never into the machine that runs the tests.
//
// The scratch root's package database lists every package this machine has installed, as installed and
// without their own dependencies (so apt-get finds a new client's libraries present and the database
// consistent, whatever state this machine's own database is in), and nothing else of this machine: its
// files, its apt configuration and its maintainer scripts stay out. A fake "pkexec" first on PATH stands
// in for polkit's launcher: it runs its arguments as they are, as the same user, and refuses unless
// APT_CONFIG names the scratch root's apt configuration, which points apt-get and dpkg at the root.

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace packagetest {

struct RunResult
{
    bool started = false;
    int code = -1;
    QByteArray output; // standard output and standard error together
};

// Runs a program with an argument vector and waits (at most timeoutMs).
RunResult run(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
              int timeoutMs = 120000);

// The Debian architecture of this machine (dpkg --print-architecture).
QString hostArchitecture();

// Makes <outDir>/<name>_<version>_<architecture>.deb with dpkg-deb from the files (path below the root ->
// bytes; files under usr/bin are executable). The path, or empty with the reason in why.
QString buildDeb(const QString &outDir, const QString &name, const QString &version, const QString &architecture,
                 const QMap<QString, QByteArray> &files, QString *why);

// The field of a package file's control (dpkg-deb --field), or empty.
QString packageField(const QString &debPath, const QString &field);

// The bytes of one file inside a package file (dpkg-deb --fsys-tarfile, then tar), or empty.
QByteArray fileInPackage(const QString &debPath, const QString &path);

class ScratchRoot
{
public:
    // Lays the root out; false with the reason.
    bool create(QString *why);

    QString root() const { return m_root; }
    QString aptConfig() const { return m_aptConfig; }
    QString fakePkexecDir() const { return m_bin; }
    // A home folder for the client beside the root.
    QString home() const { return m_home; }
    // The scratch folder the root and home live in.
    QString path() const { return m_dir.path(); }

    // The environment a client that installs into this root runs with: the fake pkexec first on PATH and
    // APT_CONFIG naming this root's configuration.
    QProcessEnvironment clientEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // Installs a package file with the real dpkg, as a user's first installation would.
    bool dpkgInstall(const QString &deb, QString *why);

    // The installed version of a package in the root's database, empty when it is not installed.
    QString installedVersion(const QString &package = QStringLiteral("qvclient")) const;
    // The status line of a package in the root's database.
    QString installedStatus(const QString &package = QStringLiteral("qvclient")) const;
    // The bytes of a file below the root (path as installed, e.g. "/usr/bin/qvclient").
    QByteArray fileBytes(const QString &installedPath) const;
    // The argument lines the fake pkexec was run with, in order.
    QStringList pkexecRuns() const;

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_aptConfig;
    QString m_bin;
    QString m_home;
};

} // namespace packagetest
