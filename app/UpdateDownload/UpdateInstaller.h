#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ChildProcess {
struct Outcome;
}

// Installs a downloaded, already verified update package. Installation is asynchronous: done runs later
// on the GUI thread, unless the context object has gone by then.
class IUpdateInstaller
{
public:
    struct Outcome
    {
        bool ok = false;
        QString failureText;    // why it failed, for the user; empty on success
        QString programToStart; // the installed program, started for the restart
    };
    using Done = std::function<void(const Outcome &outcome)>;

    virtual ~IUpdateInstaller() = default;

    // The fixed local file name the package is downloaded to (never a name the server suggests).
    virtual QString packageFileName() const = 0;
    virtual void install(const QString &packagePath, QObject *context, Done done) = 0;
};

// A Debian package, installed by the package manager with administrator rights asked through polkit:
// "pkexec apt-get install -y <absolute package path>", run as an argument vector (never through a shell),
// once its control file names this client ("qvclient") and this build's architecture. The Debian package
// recommends pkexec; the authentication agent is the desktop's. When either is missing, or the user refuses,
// the failure says which.
class DebUpdateInstaller final : public IUpdateInstaller
{
public:
    static constexpr int kTimeoutMs = 15 * 60 * 1000; // the password prompt waits for the user

    // installedProgram: what the package installs and the restart starts (default: this program's path).
    explicit DebUpdateInstaller(QString installedProgram = {});

    // The program and the arguments before the package path (tests point this at a recorder).
    void setCommand(const QString &program, const QStringList &leadingArguments);
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    QString packageFileName() const override;
    void install(const QString &packagePath, QObject *context, Done done) override;

    // The argument vector for a package path (absolute, so apt never reads it as a package name or an option).
    QStringList arguments(const QString &packagePath) const;

    // The failure page's line for an installer run that did not succeed: pkexec missing, no authorisation
    // (no authentication agent), the user's refusal, a time-out, or another status.
    static QString failureText(const ChildProcess::Outcome &outcome);

private:
    // After the package's name and architecture were found to be this client's.
    void installChecked(const QString &packagePath, QObject *context, Done done);

    QString m_installedProgram;
    QString m_program = QStringLiteral("pkexec");
    QStringList m_leading = {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y")};
    int m_timeoutMs = kTimeoutMs;
};

// A self-contained AppImage: the running image is replaced by the new one. The new image is written next to
// the old one under a temporary name, made executable and flushed, then renamed over it, so the file at the
// target path is always either the whole old image or the whole new one.
class AppImageUpdateInstaller final : public IUpdateInstaller
{
public:
    explicit AppImageUpdateInstaller(QString targetPath);

    QString packageFileName() const override;
    void install(const QString &packagePath, QObject *context, Done done) override;

    // The replacement itself, on the calling thread (install runs it on a worker thread).
    static IUpdateInstaller::Outcome replace(const QString &packagePath, const QString &targetPath);

private:
    QString m_target;
};

// The installer for how this program was installed: an AppImage when it runs from one ($APPIMAGE), else the
// Debian package.
std::shared_ptr<IUpdateInstaller> makeSystemUpdateInstaller();
