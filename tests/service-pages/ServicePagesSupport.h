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
#include "support/ui/WebServiceFixture.h"

namespace servicetest {

using qvtest::NotificationLog;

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

// The live test web service with the session-end and cloud-disk tools using its client.
struct LiveService : qvtest::WebServiceFixture
{
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        client.setTimeoutMs(5000);
        QVDownHintTool::setService(&client);
        QVloudPanTaskModel::setService(&client);
    }
    void TearDown() override
    {
        QVDownHintTool::setService(nullptr);
        QVloudPanTaskModel::setService(nullptr);
    }
};

} // namespace servicetest
