/*
 * Edits the files a client keeps below its home so that it finds the account service at a given
 * URL and has an account name to offer. clientDefaultsPath works out the path that the other three
 * functions take as defaultsPath. The two writing functions create the folder first and report
 * failure through false and error, while clearing reports nothing. Clearing has to be given the
 * same URL text that was written, because that match is its only sign that the entry is still its
 * own.
 */
#include "clientsettings.h"

#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>
#include <QString>

namespace cloudsim {

const char *const kAccountServiceUrlKey = "kUserDefaultsKey_AccountServiceURL";
const char *const kSupportQQKey = "kUserDefaultsKey_SupportQQ";
const char *const kTestSupportQQ = "800800";

std::string clientDefaultsPath(const std::string &home)
{
    // The client's own rule for where its files live below an overridden home.
    const QByteArray saved = qgetenv("QV_HOME_OVERRIDE");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so this
    // flag decides between putting the value back and unsetting it.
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
    // Both values replace what the file held; clearing later removes the keys and does not bring
    // earlier values back.
    store.setValue(QString::fromLatin1(kSupportQQKey), QString::fromLatin1(kTestSupportQQ));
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
    // Checked separately from the URL, so a contact changed in the meantime stays even though the
    // URL goes.
    if (store.value(QString::fromLatin1(kSupportQQKey)).toString() == QLatin1String(kTestSupportQQ))
        store.remove(QString::fromLatin1(kSupportQQKey));
    store.synchronize();
}

bool offerClientAccount(const std::string &defaultsPath, const std::string &account, std::string &error)
{
    // The remembered-accounts file lives in the same folder as the user defaults.
    const QString folder = QFileInfo(QString::fromStdString(defaultsPath)).absolutePath();
    const QString path = QDir(folder).filePath(QStringLiteral("user.plist"));
    // Existence alone decides: even a list without entries is kept.
    if (QFileInfo::exists(path))
        return true; // the client's own list stays as it is
    if (!AppPaths::ensureDir(folder)) {
        error = "cannot create " + folder.toStdString();
        return false;
    }
    const QVariantList accounts{QVariantMap{{QStringLiteral("userName"), QString::fromStdString(account)}}};
    QString why;
    if (!PropertyList::writeFile(path, accounts, &why)) {
        error = "cannot write " + path.toStdString() + ": " + why.toStdString();
        return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace cloudsim
