#include "Moudule/AutoLogin/RememberedAccounts.h"

#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>
#include <QtDebug>

#include "Moudule/AutoLogin/PrivatePlist.h"
#include "Platform/AppPaths.h"
#include "Platform/CredentialStore.h"
#include "Platform/PropertyList.h"

namespace {

const QString kUserNameKey = QStringLiteral("userName");

// The names in the file, in order; none when the file is missing. `readable` is false when a file is
// there but is not an array of dictionaries (it is then left alone rather than overwritten).
QStringList readNames(const QString &path, bool *readable)
{
    *readable = true;
    QStringList names;
    if (!QFileInfo::exists(path))
        return names;
    const QVariant root = PropertyList::readFile(path);
    if (root.typeId() != QMetaType::QVariantList) {
        qWarning("accounts: %s is not a list of accounts; it is left as it is", qPrintable(path));
        *readable = false;
        return names;
    }
    for (const QVariant &element : root.toList()) {
        const QVariant name = element.toMap().value(kUserNameKey);
        // Elements without a text name are not accounts; they are dropped at the next write.
        if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
            names.append(name.toString());
    }
    return names;
}

bool writeNames(const QString &path, const QStringList &names)
{
    QVariantList array;
    array.reserve(names.size());
    for (const QString &name : names)
        array.append(QVariantMap{{kUserNameKey, name}});
    return PrivatePlist::write(path, array);
}

} // namespace

QString RememberedAccounts::defaultPath() { return AppPaths::configDir() + QStringLiteral("/user.plist"); }

RememberedAccounts::RememberedAccounts(ICredentialStore *credentials, const QString &path, QObject *parent)
    : QObject(parent), m_credentials(credentials), m_path(path)
{
}

RememberedAccounts::~RememberedAccounts() = default;

QStringList RememberedAccounts::accounts() const
{
    bool readable = true;
    return readNames(m_path, &readable);
}

bool RememberedAccounts::canRememberPasswords() const { return m_credentials && m_credentials->available(); }

bool RememberedAccounts::addOrReplace(const QString &account, const QString &password)
{
    if (account.isEmpty())
        return false;
    bool readable = true;
    QStringList names = readNames(m_path, &readable);
    if (!readable)
        return false;
    const bool added = !names.contains(account);
    if (added)
        names.append(account);
    // The file is written in both cases: it also drops anything in it that is not an account.
    if (!writeNames(m_path, names))
        return false;
    if (canRememberPasswords()) {
        if (password.isEmpty())
            m_credentials->removePassword(account);
        else if (!m_credentials->setPassword(account, password))
            qWarning("accounts: the password of a remembered account could not be stored");
    }
    if (added)
        emit changed();
    return true;
}

bool RememberedAccounts::remove(const QString &account)
{
    bool readable = true;
    QStringList names = readNames(m_path, &readable);
    const qsizetype index = names.indexOf(account);
    if (!readable || index < 0)
        return false;
    names.removeAt(index);
    if (!writeNames(m_path, names))
        return false;
    if (m_credentials && m_credentials->available())
        m_credentials->removePassword(account);
    emit changed();
    return true;
}

bool RememberedAccounts::removeAt(int index)
{
    const QStringList names = accounts();
    if (index < 0 || index >= names.size())
        return false;
    return remove(names.at(index));
}

std::optional<QString> RememberedAccounts::password(const QString &account) const
{
    if (!canRememberPasswords() || !accounts().contains(account))
        return std::nullopt;
    return m_credentials->password(account);
}
