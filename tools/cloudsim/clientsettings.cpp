#include "clientsettings.h"

#include "Platform/AppPaths.h"
#include "Platform/UserDefaultsStore.h"

#include <QFileInfo>
#include <QString>

namespace cloudsim {

const char *const kAccountServiceUrlKey = "kUserDefaultsKey_AccountServiceURL";

std::string clientDefaultsPath(const std::string &home)
{
    // The client's own rule for where its files live below an overridden home.
    const QByteArray saved = qgetenv("QV_HOME_OVERRIDE");
    const bool wasSet = qEnvironmentVariableIsSet("QV_HOME_OVERRIDE");
    qputenv("QV_HOME_OVERRIDE", QByteArray::fromStdString(home));
    const QString path = UserDefaultsStore::defaultPath();
    if (wasSet)
        qputenv("QV_HOME_OVERRIDE", saved);
    else
        qunsetenv("QV_HOME_OVERRIDE");
    return path.toStdString();
}

bool writeClientServiceUrl(const std::string &defaultsPath, const std::string &url, std::string &error)
{
    const QString path = QString::fromStdString(defaultsPath);
    if (!AppPaths::ensureDir(QFileInfo(path).absolutePath())) {
        error = "cannot create the folder of " + path.toStdString();
        return false;
    }
    UserDefaultsStore store(path);
    store.setValue(QString::fromLatin1(kAccountServiceUrlKey), QString::fromStdString(url));
    if (!store.synchronize()) {
        error = "cannot write " + path.toStdString();
        return false;
    }
    return true;
}

void clearClientServiceUrl(const std::string &defaultsPath, const std::string &url)
{
    const QString path = QString::fromStdString(defaultsPath);
    if (!QFileInfo::exists(path))
        return;
    UserDefaultsStore store(path);
    const QString key = QString::fromLatin1(kAccountServiceUrlKey);
    if (store.value(key).toString() != QString::fromStdString(url))
        return;
    store.remove(key);
    store.synchronize();
}

} // namespace cloudsim
