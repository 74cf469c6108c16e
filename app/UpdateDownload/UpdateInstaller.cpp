#include "UpdateDownload/UpdateInstaller.h"

#include "UpdateDownload/DebPackageFields.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryFile>
#include <QThreadPool>

#include <cstdio>
#include <limits>
#include <unistd.h>

#include "Platform/ChildProcess.h"

Q_LOGGING_CATEGORY(lcInstaller, "qv.update.install")

namespace {

const QString kInstallFailed = QStringLiteral("安装失败");

// Who is waiting for an installation: the context object (null: nobody can go away) and its callback.
struct Waiter
{
    QPointer<QObject> guard;
    bool guarded = false;
    IUpdateInstaller::Done done;
};

Waiter waiterFor(QObject *context, IUpdateInstaller::Done done)
{
    return {QPointer<QObject>(context), context != nullptr, std::move(done)};
}

// From any thread: runs the callback on the GUI thread on a later turn, unless the context has gone.
void deliver(Waiter waiter, IUpdateInstaller::Outcome outcome)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiter = std::move(waiter), outcome = std::move(outcome)] {
            if ((waiter.guarded && !waiter.guard) || !waiter.done)
                return;
            waiter.done(outcome);
        },
        Qt::QueuedConnection);
}

bool startsWith(const QString &path, const QByteArray &magic)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(magic.size()) == magic;
}

} // namespace

// ---- Debian package

DebUpdateInstaller::DebUpdateInstaller(QString installedProgram) : m_installedProgram(std::move(installedProgram))
{
    if (m_installedProgram.isEmpty())
        m_installedProgram = QCoreApplication::applicationFilePath();
}

void DebUpdateInstaller::setCommand(const QString &program, const QStringList &leadingArguments)
{
    m_program = program;
    m_leading = leadingArguments;
}

QString DebUpdateInstaller::packageFileName() const
{
    // apt takes a local file as such only when the name ends in ".deb".
    return QStringLiteral("qvclient-update.deb");
}

QStringList DebUpdateInstaller::arguments(const QString &packagePath) const
{
    return m_leading + QStringList{QFileInfo(packagePath).absoluteFilePath()};
}

void DebUpdateInstaller::install(const QString &packagePath, QObject *context, Done done)
{
    // A Debian package is an ar archive; anything else is not handed to the package manager.
    if (!startsWith(packagePath, QByteArrayLiteral("!<arch>\ndebian-binary"))) {
        qCWarning(lcInstaller) << "not a Debian package:" << packagePath;
        deliver(waiterFor(context, std::move(done)), {false, QStringLiteral("安装包格式不正确"), {}});
        return;
    }
    // The package tool installs whatever package the file holds: only this client, built for this machine.
    DebPackageFields::read(packagePath, context, [this, packagePath, context, done = std::move(done)](
                                                     std::optional<DebPackageFields::Fields> fields) mutable {
        const QString refused = fields ? DebPackageFields::refusal(*fields) : QStringLiteral("安装包格式不正确");
        if (!refused.isEmpty()) {
            qCWarning(lcInstaller) << "package refused before installing:" << refused;
            deliver(waiterFor(context, std::move(done)), {false, refused, {}});
            return;
        }
        installChecked(packagePath, context, std::move(done));
    });
}

QString DebUpdateInstaller::failureText(const ChildProcess::Outcome &outcome)
{
    // pkexec's own statuses: 127 when no authorisation could be obtained (no authentication agent on the
    // desktop, or the policy said no), 126 when the user dismissed the password dialog.
    if (!outcome.started)
        return QStringLiteral("安装失败：系统中没有 pkexec");
    if (outcome.timedOut)
        return QStringLiteral("安装失败：安装超时");
    if (outcome.exitCode == 127)
        return QStringLiteral("安装失败：没有身份验证代理，未获授权");
    if (outcome.exitCode == 126)
        return QStringLiteral("安装失败：授权已被用户拒绝");
    return QStringLiteral("安装失败（状态 %1）").arg(outcome.exitCode);
}

void DebUpdateInstaller::installChecked(const QString &packagePath, QObject *context, Done done)
{
    const QString installed = m_installedProgram;
    qCInfo(lcInstaller).noquote() << "installing:" << m_program << arguments(packagePath).join(QLatin1Char(' '));
    ChildProcess::run(m_program, arguments(packagePath), context, m_timeoutMs, true,
                      std::numeric_limits<qint64>::max(),
                      [program = m_program, installed, waiter = waiterFor(context, std::move(done))](
                          const ChildProcess::Outcome &outcome) {
                          if (!outcome.started) {
                              qCWarning(lcInstaller) << "installer did not start:" << program << outcome.error;
                          } else if (outcome.timedOut) {
                              qCWarning(lcInstaller) << "installer took too long; stopped";
                          } else if (!outcome.succeeded) {
                              qCWarning(lcInstaller).noquote()
                                  << "installer failed with status" << outcome.exitCode << "\n"
                                  << QString::fromLocal8Bit(outcome.output.right(4000));
                          } else {
                              qCInfo(lcInstaller) << "package installed";
                              deliver(waiter, {true, {}, installed});
                              return;
                          }
                          deliver(waiter, {false, failureText(outcome), {}});
                      });
}

// ---- AppImage

AppImageUpdateInstaller::AppImageUpdateInstaller(QString targetPath) : m_target(std::move(targetPath))
{
}

QString AppImageUpdateInstaller::packageFileName() const
{
    return QStringLiteral("qvclient-update.AppImage");
}

IUpdateInstaller::Outcome AppImageUpdateInstaller::replace(const QString &packagePath, const QString &targetPath)
{
    if (targetPath.isEmpty() || !QFileInfo(targetPath).isAbsolute())
        return {false, kInstallFailed, {}};
    if (!startsWith(packagePath, QByteArrayLiteral("\x7f"
                                                   "ELF"))) {
        qCWarning(lcInstaller) << "not an AppImage:" << packagePath;
        return {false, QStringLiteral("安装包格式不正确"), {}};
    }
    QFile source(packagePath);
    if (!source.open(QIODevice::ReadOnly))
        return {false, kInstallFailed, {}};
    const QFileInfo target(targetPath);
    // The temporary copy lives in the target's folder, so the rename stays on one file system.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        qCWarning(lcInstaller) << "cannot write beside" << targetPath << temp.errorString();
        return {false, kInstallFailed, {}};
    }
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() || temp.write(chunk) != chunk.size()) {
            qCWarning(lcInstaller) << "copy failed:" << temp.errorString();
            return {false, kInstallFailed, {}};
        }
    }
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::ExeOther;
    if (!temp.flush() || ::fsync(temp.handle()) != 0 || !temp.setPermissions(executable)) {
        qCWarning(lcInstaller) << "cannot finish the new image:" << temp.errorString();
        return {false, kInstallFailed, {}};
    }
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(target.absoluteFilePath());
    temp.close();
    // rename(2) swaps the directory entry in one step: a reader sees the old image or the new one.
    if (std::rename(from.constData(), to.constData()) != 0) {
        qCWarning(lcInstaller) << "cannot replace" << targetPath;
        return {false, kInstallFailed, {}};
    }
    temp.setAutoRemove(false); // the temporary name no longer exists
    qCInfo(lcInstaller) << "image replaced:" << targetPath;
    return {true, {}, target.absoluteFilePath()};
}

void AppImageUpdateInstaller::install(const QString &packagePath, QObject *context, Done done)
{
    const QString target = m_target;
    // Copying a large image must not stall the window: the copy runs on a worker thread.
    QThreadPool::globalInstance()->start([packagePath, target, waiter = waiterFor(context, std::move(done))]() mutable {
        deliver(std::move(waiter), replace(packagePath, target));
    });
}

std::shared_ptr<IUpdateInstaller> makeSystemUpdateInstaller()
{
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty())
        return std::make_shared<AppImageUpdateInstaller>(appImage);
    return std::make_shared<DebUpdateInstaller>();
}
