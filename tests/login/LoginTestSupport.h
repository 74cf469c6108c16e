#pragma once
// Fakes of the login window's surroundings: a login runner that keeps the completions for the test to
// answer, the remembered accounts and the automatic-login settings in memory, and the environment that
// hands them to a login window.

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <optional>

#include "Login/LoginBackends.h"
#include "foundation/TestSupport.h"
#include "support/ui/ManualClock.h"

namespace logintest {

class FakeRunner final : public ILoginRunner
{
public:
    void loginWithAccount(const QString &account, const QString &password, AccountCompletion completion) override
    {
        accountCalls.append({account, password});
        pendingAccount = std::move(completion);
    }
    void loginWechatCompletion(ThirdPartyCompletion completion) override
    {
        ++wechatCalls;
        pendingWechat = std::move(completion);
    }
    void loginQQCompletion(ThirdPartyCompletion completion) override
    {
        ++qqCalls;
        pendingQQ = std::move(completion);
    }
    void removeCompletion() override
    {
        ++removeCalls;
        pendingAccount = nullptr;
        pendingWechat = nullptr;
        pendingQQ = nullptr;
    }

    static QVUser user(const QString &account)
    {
        QVUser u;
        u.account = account;
        return u;
    }
    // Answers the pending account login (once).
    void finishAccount(const std::optional<QVUser> &user, const QString &failure)
    {
        AccountCompletion completion = std::move(pendingAccount);
        pendingAccount = nullptr;
        if (completion)
            completion(user, failure);
    }
    void finishWechat(const std::optional<QVUser> &user, bool needBind, const QString &failure)
    {
        ThirdPartyCompletion completion = std::move(pendingWechat);
        pendingWechat = nullptr;
        if (completion)
            completion(user, needBind, failure);
    }
    void finishQQ(const std::optional<QVUser> &user, bool needBind, const QString &failure)
    {
        ThirdPartyCompletion completion = std::move(pendingQQ);
        pendingQQ = nullptr;
        if (completion)
            completion(user, needBind, failure);
    }

    QList<QPair<QString, QString>> accountCalls;
    int wechatCalls = 0;
    int qqCalls = 0;
    int removeCalls = 0;
    AccountCompletion pendingAccount;
    ThirdPartyCompletion pendingWechat;
    ThirdPartyCompletion pendingQQ;
};

class MemoryAccounts final : public IRememberedAccountStore
{
public:
    QList<RememberedAccount> accounts() override { return list; }
    void addOrReplace(const QString &userName, const QString &passWord) override
    {
        for (RememberedAccount &account : list) {
            if (account.userName == userName) {
                account.passWord = passWord;
                return;
            }
        }
        list.append({userName, passWord});
    }
    void removeAt(int index) override
    {
        if (index >= 0 && index < list.size())
            list.removeAt(index);
    }
    QList<RememberedAccount> list;
};

class MemorySettings final : public ILoginSettings
{
public:
    struct Save
    {
        bool isAutoLogin;
        QString userName;
        std::optional<QString> password;
    };
    AutoLoginSettings read() override { return stored; }
    void saveAutoLogin(bool isAutoLogin, const QString &userName, const std::optional<QString> &password) override
    {
        saves.append({isAutoLogin, userName, password});
        stored.isAutoLogin = isAutoLogin;
        stored.userName = userName;
        if (password)
            stored.password = *password;
        else if (!isAutoLogin)
            stored.password.clear();
    }
    AutoLoginSettings stored;
    QList<Save> saves;
};

// Everything a login window is handed in a test: fresh user defaults, the fakes above, a clock that stands
// still, and records of what the window hands out (addresses opened, plates, entries into the main window).
// A fixture derives from it and makes its windows with environment().
struct LoginSurroundings
{
    ScopedUserDefaults defaults;
    FakeRunner runner;
    MemoryAccounts accounts;
    MemorySettings settings;
    qvtest::ManualClock clock;
    QString webRoot = QStringLiteral("https://ucenter.example/");
    QString identity = QStringLiteral("A1:B2:C3:D4:E5:F6");
    QList<QUrl> opened;
    QVariantList plates;   // the plates last stored
    bool platesStored = false;
    int entered = 0;

    LoginEnvironment environment()
    {
        LoginEnvironment env;
        env.runner = &runner;
        env.accounts = &accounts;
        env.settings = &settings;
        env.clock = &clock;
        env.webRoot = [this] { return webRoot; };
        env.deviceIdentity = [this] { return identity; };
        env.openUrl = [this](const QUrl &url) { opened.append(url); };
        env.storePlates = [this](const QVariantList &list) {
            plates = list;
            platesStored = true;
        };
        env.enterMainWindow = [this] { ++entered; };
        return env;
    }
};

} // namespace logintest
