#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Every folder made here is the user's alone (0700), parents included; the folder itself is made
    // private even when it existed before.
    const QByteArray target = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    for (qsizetype pos = 1; pos <= target.size(); ++pos) {
        if (pos == target.size() || target.at(pos) == '/') {
            const QByteArray part = target.left(pos);
            if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st{};
    if (::stat(target.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 0777) != 0700)
        ::chmod(target.constData(), 0700);
    return true;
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
