#pragma once

#include <QString>

#include "Platform/CredentialStore.h"

// Account passwords in the desktop keyring (the Secret Service of the session bus), one item per account
// under the application's service name. Nothing is ever written elsewhere: when no Secret Service is
// reachable the store is unavailable, stores nothing, finds nothing, and says so once in the log.
//
// The calls wait for the keyring's answer (at most kTimeoutMs) while the main loop keeps running. Main
// thread.
class KeyringCredentialStore final : public ICredentialStore
{
public:
    static constexpr int kTimeoutMs = 5000;
    static constexpr const char *kSecretServiceName = "org.freedesktop.secrets";

    // `service`: the name the items are filed under (one per application, or per test).
    explicit KeyringCredentialStore(const QString &service = QStringLiteral("QVClient"));

    // A Secret Service is registered (or can be started) on the session bus.
    bool available() const override;
    std::optional<QString> password(const QString &account) override;
    bool setPassword(const QString &account, const QString &password) override;
    bool removePassword(const QString &account) override;

    QString service() const { return m_service; }

private:
    QString m_service;
};
