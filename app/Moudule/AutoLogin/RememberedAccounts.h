#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ICredentialStore;

// The accounts the login form remembers ("user.plist"): an XML property-list array of {"userName"} in
// the user's configuration folder, mode 0600, in the order names were first added. The passwords are
// never in the file: each lives in the credential store (the desktop keyring) under its account name.
//
// Names are compared exactly (letter case counts). Every operation reads the file afresh, so two
// instances (or a change made outside the program) never disagree for long. Main thread.
class RememberedAccounts : public QObject
{
    Q_OBJECT
public:
    // "user.plist" in the user's configuration folder.
    static QString defaultPath();

    // `credentials` may be null (or unavailable): names are remembered, passwords are not.
    explicit RememberedAccounts(ICredentialStore *credentials, const QString &path = defaultPath(),
                                QObject *parent = nullptr);
    ~RememberedAccounts() override;

    QString path() const { return m_path; }

    // The remembered names, file order (the first is the one the form shows at start).
    QStringList accounts() const;
    // Remembers the account after a successful login: a new name goes to the end, a known one keeps its
    // place. The password goes to the credential store (an empty one removes the stored password). False
    // when the file could not be written (nothing is then stored in the credential store either).
    bool addOrReplace(const QString &account, const QString &password);
    // Forgets the account and its stored password; false when it was not remembered.
    bool remove(const QString &account);
    // Forgets the account at that position of accounts(); false when there is none.
    bool removeAt(int index);
    // The stored password of a remembered account, or none (not remembered, no store, nothing stored).
    std::optional<QString> password(const QString &account) const;
    // Whether passwords can be remembered at all (a credential store is reachable).
    bool canRememberPasswords() const;

signals:
    // The list of names changed (added or removed).
    void changed();

private:
    ICredentialStore *m_credentials;
    QString m_path;
};
