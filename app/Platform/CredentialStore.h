#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Where account passwords are kept: never in a configuration file in clear. The desktop keyring
// (KeyringCredentialStore) implements it in the application; ProcessMemoryCredentialStore serves tests and
// runs without a keyring build. Main thread.
class ICredentialStore
{
public:
    virtual ~ICredentialStore() = default;
    // Whether the store can keep passwords at all. When it cannot, the client remembers no password and
    // makes no automatic login; the other calls then store nothing and find nothing.
    virtual bool available() const { return true; }
    // The stored password of the account, or none.
    virtual std::optional<QString> password(const QString &account) = 0;
    virtual bool setPassword(const QString &account, const QString &password) = 0;
    // True when a password was stored and is gone now.
    virtual bool removePassword(const QString &account) = 0;
};

// Passwords in this process's memory only: gone when it ends.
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
