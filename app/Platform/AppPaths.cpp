#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "privatefolder.h"

namespace {

const char *kAppFolder = "QVClient";

QString home()
{
    const QByteArray override = qgetenv("QV_HOME_OVERRIDE");
    if (!override.isEmpty())
        return QString::fromLocal8Bit(override);
    return QDir::homePath();
}

// The XDG variable when set and absolute (and no home override is active), else the default below home.
QString xdg(const char *variable, const QString &fallbackBelowHome)
{
    if (qEnvironmentVariableIsEmpty("QV_HOME_OVERRIDE")) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty() && QDir::isAbsolutePath(value))
            return value;
    }
    return home() + QLatin1Char('/') + fallbackBelowHome;
}

} // namespace

namespace AppPaths {

QString configDir() { return xdg("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + kAppFolder; }
QString cacheDir() { return xdg("XDG_CACHE_HOME", ".cache") + QLatin1Char('/') + kAppFolder; }
QString stateDir() { return xdg("XDG_STATE_HOME", ".local/state") + QLatin1Char('/') + kAppFolder; }

QString documentsDir()
{
    if (qEnvironmentVariableIsEmpty("QV_HOME_OVERRIDE")) {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!docs.isEmpty())
            return docs;
    }
    return home() + QStringLiteral("/Documents");
}

bool ensureDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The rule the engine keeps for its log's folder too (engine/common/privatefolder.h).
    const QByteArray target = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    std::string why;
    if (PrivateFolder::ensure(target.toStdString(), &why))
        return true;
    if (!why.empty())
        qWarning("refusing the folder %s: %s", target.constData(), why.c_str());
    return false;
}

namespace {

// A folder of this user's alone: a real folder (not a link), owned by the user, no access for others.
bool isPrivateFolder(const QByteArray &path, bool narrow)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = narrow && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// parent/name, made 0700 when missing; empty unless it is (or could be made) a folder of this user's alone.
QString privateChild(const QString &parent, const QString &name)
{
    const QString folder = parent + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateFolder(native, true) ? folder : QString();
}

} // namespace

QString runtimeDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)
        && isPrivateFolder(QFile::encodeName(QDir::cleanPath(runtime)), false)) {
        const QString folder = privateChild(QDir::cleanPath(runtime), QLatin1String(kAppFolder));
        if (!folder.isEmpty())
            return folder;
    }
    // Without a sound runtime folder: one inside the configuration folder, which is the user's alone.
    const QString config = configDir();
    return ensureDir(config) ? privateChild(config, QStringLiteral("run")) : QString();
}

bool makePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st{};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    return ok;
}

} // namespace AppPaths
