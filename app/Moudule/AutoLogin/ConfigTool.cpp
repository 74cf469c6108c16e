/*
 * Turns config.plist into the fields of a ConfigTool and back, while the login password travels
 * separately through the credential store. A read lays the user's dictionary over the shipped one
 * and converts loosely typed values to booleans and texts. A write starts from the dictionary
 * already on disk, replaces just the keys of the chosen mode and, once the file is saved,
 * refreshes the caches copy. ConfigWrite is static and works from its arguments, so an instance
 * filled by ConfigRead keeps its old values until it reads again.
 */
#include "Moudule/AutoLogin/ConfigTool.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include "Moudule/AutoLogin/PrivatePlist.h"
#include "Moudule/AutoLogin/RememberedAccounts.h"
#include "Platform/AppPaths.h"
#include "Platform/CredentialStore.h"
#include "Platform/PropertyList.h"

namespace {

// A missing key gives an invalid QVariant, which takes the default branch: userName stored as the
// integer 12345 reads as "12345", an absent one as an empty text.
QString textValue(const QVariantMap &dict, const char *key)
{
    // A number where a text belongs (an account of digits written by hand) reads as its text; dates, data
    // and containers read as empty.
    const QVariant value = dict.value(QLatin1String(key));
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return QString();
    }
}

QVariantMap dictionaryAt(const QString &path)
{
    // A missing file is normal before the first write, so it gives an empty dictionary without the
    // warning that a wrong root causes below.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QVariantMap();
    const QVariant root = PropertyList::readFile(path);
    if (root.typeId() != QMetaType::QVariantMap) {
        qWarning("config: %s is not a dictionary; using empty settings", qPrintable(path));
        return QVariantMap();
    }
    return root.toMap();
}

bool isUsersFile(const QString &path)
{
    // The absolute paths are compared as text: a relative path to the user's file matches, a
    // symbolic link to it does not and is then read without the shipped layer.
    return !path.isEmpty() && QFileInfo(path).absoluteFilePath() == QFileInfo(ConfigTool::defaultPath()).absoluteFilePath();
}

} // namespace

QString ConfigTool::defaultPath()
{
    return AppPaths::configDir() + QStringLiteral("/config.plist");
}

QString ConfigTool::shippedPath() { return QStringLiteral(":/config/config.plist"); }

// Texts are scanned by hand and judged by a single character. "+01" skips the sign and the zero,
// stops at 1 and is true; "-0" runs out of characters and is false; "NO" stops at N and is false.
// The text "0.5" stops at the dot and is false, although the number 0.5 is true.
bool ConfigTool::boolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString();
        int i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            ++i;
        while (i < text.size() && text.at(i) == QLatin1Char('0'))
            ++i;
        if (i >= text.size())
            return false;
        const QChar c = text.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
            || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return false;
    }
}

// The reset comes first, so a second read into the same instance leaves nothing from the first,
// even when the file is missing. The password is fetched last because it is looked up under the
// userName just read.
void ConfigTool::ConfigRead(const QString &path, ICredentialStore *credentials)
{
    *this = ConfigTool();
    QVariantMap dict;
    const bool layered = isUsersFile(path);
    if (layered) {
        dict = dictionaryAt(shippedPath());
        const QVariantMap own = dictionaryAt(path);
        // The merge is key by key: a user's file holding only MouseMode overrides that value and
        // leaves the shipped Fps in place. The user's channel is skipped, so the shipped one
        // stands.
        for (auto it = own.constBegin(); it != own.constEnd(); ++it) {
            if (it.key() != QLatin1String("channel"))
                dict.insert(it.key(), it.value());
        }
    } else {
        dict = dictionaryAt(path);
    }
    if (dict.isEmpty())
        return;
    // No key needs a presence check: an absent one yields an invalid QVariant, which boolValue
    // turns into false and textValue into an empty text.
    isAutoLogin = boolValue(dict.value(QStringLiteral("isAutoLogin")));
    userName = textValue(dict, "userName");
    ImageQuality = boolValue(dict.value(QStringLiteral("ImageQuality")));
    Fps = textValue(dict, "Fps");
    InternetSpeed = textValue(dict, "InternetSpeed");
    MouseMode = boolValue(dict.value(QStringLiteral("MouseMode")));
    channel = textValue(dict, "channel");
    tunnelAllowLan = boolValue(dict.value(QStringLiteral("tunnelAllowLan")));

    if (!textValue(dict, "password").isEmpty())
        qWarning("config: the file holds a clear-text password; it is ignored (passwords live in the keyring)");
    // Without a place for the password there is no automatic login: it would only fail at the platform.
    if (isAutoLogin && !(credentials && credentials->available()))
        isAutoLogin = false;
    // The lookup does not depend on isAutoLogin, so a stored password is filled in even when the
    // automatic login is off.
    if (credentials && credentials->available() && !userName.isEmpty())
        password = credentials->password(userName).value_or(QString());
}

bool ConfigTool::ConfigWrite(bool autoLogin, const QString &password, const QString &userName, bool imageQuality,
                             const QString &fps, const QString &internetSpeed, bool mouseMode, const QString &type,
                             ICredentialStore *credentials, const QString &path)
{
    QVariantMap dict;
    if (QFileInfo::exists(path)) {
        const QVariant root = PropertyList::readFile(path);
        if (root.typeId() == QMetaType::QVariantMap)
            dict = root.toMap();
        else
            qWarning("config: %s is unreadable; it is made again from the shipped settings", qPrintable(path));
    }
    // Covers a missing file, an unreadable one and an empty dictionary alike, so the keys outside
    // the chosen mode start from their shipped values.
    if (dict.isEmpty())
        dict = dictionaryAt(shippedPath());
    // A password never stays in the file.
    dict.remove(QStringLiteral("password"));

    const bool canStore = credentials && credentials->available();
    if (type == QLatin1String(kAutoLoginType)) {
        // Must be read before userName is replaced two lines down, or the account being left could
        // no longer be found for removal.
        const QString previousUser = textValue(dict, "userName");
        dict.insert(QStringLiteral("isAutoLogin"), autoLogin);
        dict.insert(QStringLiteral("userName"), userName);
        if (canStore) {
            // With an empty name or password nothing is sent to the store, and whatever it already
            // holds stays.
            if (autoLogin && !userName.isEmpty() && !password.isEmpty()) {
                credentials->setPassword(userName, password);
            } else if (!autoLogin) {
                // The password stays only for an account the login form remembers.
                const QString accountsFile = QFileInfo(path).absolutePath() + QStringLiteral("/user.plist");
                // Only names are needed here, so no credential store is passed. The list is taken
                // from the folder of the file being written, which keeps a file outside the
                // default folder paired with its own user.plist.
                const QStringList remembered = RememberedAccounts(nullptr, accountsFile).accounts();
                // Both names are checked because the switch-off may name another account than the
                // file does: with "a" in the file and "b" passed, each loses its password unless
                // it is remembered.
                for (const QString &name : {userName, previousUser}) {
                    if (!name.isEmpty() && !remembered.contains(name))
                        credentials->removePassword(name);
                }
            }
        }
    } else if (type == QLatin1String(kSetImageType)) {
        dict.insert(QStringLiteral("ImageQuality"), imageQuality);
        dict.insert(QStringLiteral("Fps"), fps);
        dict.insert(QStringLiteral("InternetSpeed"), internetSpeed);
        dict.insert(QStringLiteral("MouseMode"), mouseMode);
    }
    if (!PrivatePlist::write(path, dict)) {
        qDebug("writeToFile fail");
        return false;
    }
    qDebug("WriteToFile success");
    if (copyBundle())
        qDebug("yes copyBundle");
    // A failed copy does not change the result, as the settings themselves are already on disk.
    return true;
}

QString ConfigTool::cachesCopyPath()
{
    return AppPaths::cacheDir() + QStringLiteral("/TK/cfg/config.plist");
}

bool ConfigTool::copyBundle()
{
    const QString destination = cachesCopyPath();
    qDebug("kCachesDirictory: %s", qPrintable(destination));
    // QFile::copy refuses an existing destination, so the old copy goes first. The link test is
    // separate because exists() follows links and is false for a dangling one; remove() deletes
    // the link, not its target.
    if (QFileInfo(destination).isSymLink() || QFileInfo::exists(destination))
        QFile::remove(destination);
    // The folders on the way are not made here.
    QFile shipped(shippedPath());
    if (!shipped.copy(destination)) {
        qDebug("copy error:[%s]\n", qPrintable(shipped.errorString()));
        return false;
    }
    // A copy of a resource comes read-only; the next write replaces it.
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
