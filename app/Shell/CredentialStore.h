#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Where the remembered account's password is kept: never in a configuration file in clear. The desktop
// keyring implements it; ProcessMemoryCredentialStore stands in until the keyring is wired.
class ICredentialStore
{
public:
    virtual ~ICredentialStore() = default;
    // The stored password of the account, or none.
    virtual std::optional<QString> password(const QString &account) = 0;
    virtual bool setPassword(const QString &account, const QString &password) = 0;
    virtual bool removePassword(const QString &account) = 0;
};

// The store the client runs with until the desktop keyring is wired in: passwords live in this process's
// memory only and are gone when it ends, so an automatic login finds none on the next start.
class ProcessMemoryCredentialStore : public ICredentialStore
{
public:
    std::optional<QString> password(const QString &account) override
    {
        const auto it = m_passwords.constFind(account);
        if (it == m_passwords.constEnd())
            return std::nullopt;
        return *it;
    }
    bool setPassword(const QString &account, const QString &password) override
    {
        m_passwords.insert(account, password);
        return true;
    }
    bool removePassword(const QString &account) override { return m_passwords.remove(account) > 0; }

private:
    QHash<QString, QString> m_passwords;
};
