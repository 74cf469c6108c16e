#pragma once

#include <QStringList>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"
#include "Moudule/CloundPan/QVCloudPanTableView.h"
#include "Moudule/CloundPan/QVloudPanTaskModel.h"
#include "Moudule/DownHintView/QVDownHintTool.h"
#include "Moudule/DownHintView/QVDownHintView.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"

namespace servicetest {

// Collects the posts of one notification (their userInfo) for as long as it lives.
class NotificationLog
{
public:
    explicit NotificationLog(const char *name) : m_name(QString::fromLatin1(name))
    {
        Notification_register(m_name, this, [this](const QVariantMap &info) { posts.append(info); });
    }
    ~NotificationLog() { Notification_remove(m_name, this); }
    NotificationLog(const NotificationLog &) = delete;
    NotificationLog &operator=(const NotificationLog &) = delete;
    QList<QVariantMap> posts;

private:
    QString m_name;
};

// The session-end dialog's window: records message boxes; the account is set by the test.
struct RecordingDownHintHost : IDownHintHost
{
    void showAlertView(const QString &text) override { alerts.append(text); }
    QString currentAccount() const override { return account; }
    QStringList alerts;
    QString account = QStringLiteral("tester");
};

// The cloud-disk screens' application side.
struct FakeCloudPanHost : ICloudPanHost
{
    void sendCloudStorageWithOptState(int optState) override { sentStates.append(optState); }
    QVariantMap CDSDic() const override { return cds; }
    bool isAgreeCloudProcal() const override { return agreed; }
    void setIsAgreeCloudProcal(bool value) override { agreed = value; }
    int loginType() const override { return type; }
    QList<int> sentStates;
    QVariantMap cds;
    bool agreed = false;
    int type = 0;
};

// A session manager of the test's own, installed while it lives.
class ScopedUserManager
{
public:
    ScopedUserManager() { QVUserManager::install(&manager); }
    // The manager uninstalls itself when it goes.
    // Signs the account in (user record and login flag).
    void signIn(const QString &account)
    {
        QVUser user;
        user.account = account;
        manager.setUser(user);
        manager.setAccount(account);
        manager.setLogin(true);
    }
    // Logged out, the account still known.
    void logOutKeepingAccount()
    {
        manager.setLogin(false);
        manager.setUser(std::nullopt);
    }
    QVUserManager manager;
};

// The live test web service on this thread and a client pointed at it, used by the session-end and
// cloud-disk tools. The default account is signed in.
struct LiveService : ::testing::Test
{
    ScopedUserDefaults defaults;
    peers::WebServicePeer peer;
    QVWebService client;
    QVWebCredentials user{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};

    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
        client.setTimeoutMs(5000);
        client.setCredentialsProvider([this] { return user; });
        QVDownHintTool::setService(&client);
        QVloudPanTaskModel::setService(&client);
    }
    void TearDown() override
    {
        QVDownHintTool::setService(nullptr);
        QVloudPanTaskModel::setService(nullptr);
    }

    void signOut() { user = QVWebCredentials{QString(), QStringLiteral("0"), QString(), QString()}; }

    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }

    static QString param(const peers::WebServicePeer::Request &request, const QString &name, bool *present = nullptr)
    {
        for (const auto &p : request.params) {
            if (p.first == name) {
                if (present)
                    *present = true;
                return p.second;
            }
        }
        if (present)
            *present = false;
        return {};
    }
};

} // namespace servicetest
