#include "Platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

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
    return !path.isEmpty() && QDir().mkpath(path);
}

} // namespace AppPaths
