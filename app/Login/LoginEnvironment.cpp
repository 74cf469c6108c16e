/*
 * Connects the login window's interfaces to the client's own services through thin adapters over
 * the login service, the remembered accounts and the configuration file. installStandard() creates
 * the adapters and puts plain pointers to them into the one environment that standard() returns.
 * Until it has run, the runner, accounts and settings there are null. Both stores keep the
 * credential store's pointer without owning it, so it has to outlive them.
 */
#include "Login/LoginBackends.h"

#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "Moudule/AutoLogin/RememberedAccounts.h"
#include "Platform/CredentialStore.h"

namespace {

// The logins of the session's login service.
class ServiceLoginRunner final : public ILoginRunner
{
public:
    // The service is looked up at each call, never kept. When there is none, the completion runs
    // before this method returns, so a caller must have its state ready before calling.
    void loginWithAccount(const QString &account, const QString &password, AccountCompletion completion) override
    {
        if (QVLoginService *service = QVLoginService::share())
            service->loginWithAccount(account, password, std::move(completion));
        else
            completion(std::nullopt, QString::fromUtf8(QVLoginService::kLoginFailedText));
    }
    void loginWechatCompletion(ThirdPartyCompletion completion) override
    {
        // The `false` in the fallback is needBind: a missing service is reported as a plain
        // failure, not as a request to bind an account.
        if (QVLoginService *service = QVLoginService::share())
            service->loginWechatCompletion(std::move(completion));
        else
            completion(std::nullopt, false, QString::fromUtf8(QVLoginService::kLoginFailedText));
    }
    void loginQQCompletion(ThirdPartyCompletion completion) override
    {
        if (QVLoginService *service = QVLoginService::share())
            service->loginQQCompletion(std::move(completion));
        else
            completion(std::nullopt, false, QString::fromUtf8(QVLoginService::kLoginFailedText));
    }
    void removeCompletion() override
    {
        // Nothing to forget without a service: the logins above have then already run their
        // completions.
        if (QVLoginService *service = QVLoginService::share())
            service->removeCompletion();
    }
};

// user.plist with its passwords in the credential store.
class RememberedAccountStore final : public IRememberedAccountStore
{
public:
    explicit RememberedAccountStore(ICredentialStore *credentials)
        : m_accounts(credentials)
    {
    }
    QList<RememberedAccount> accounts() override
    {
        QList<RememberedAccount> list;
        // A name without a stored password stays in the list with an empty one. Skipping it would
        // shift the later indexes, and removeAt() hands the list's index straight to m_accounts.
        for (const QString &name : m_accounts.accounts())
            list.append({name, m_accounts.password(name).value_or(QString())});
        return list;
    }
    void addOrReplace(const QString &userName, const QString &passWord) override
    {
        m_accounts.addOrReplace(userName, passWord);
    }
    void removeAt(int index) override { m_accounts.removeAt(index); }
    bool canRememberPasswords() const override { return m_accounts.canRememberPasswords(); }

private:
    RememberedAccounts m_accounts;
};

// config.plist's automatic login, its password in the credential store.
class ConfigLoginSettings final : public ILoginSettings
{
public:
    explicit ConfigLoginSettings(ICredentialStore *credentials)
        : m_credentials(credentials)
    {
    }
    AutoLoginSettings read() override
    {
        // A fresh tool reads the file at each call, so the result reflects what was saved last.
        ConfigTool tool;
        tool.ConfigRead(ConfigTool::defaultPath(), m_credentials);
        // Filled by position, so the order must stay that of AutoLoginSettings' fields; swapped
        // strings would still compile.
        return {tool.isAutoLogin, tool.userName, tool.password, tool.channel};
    }
    void saveAutoLogin(bool isAutoLogin, const QString &userName, const std::optional<QString> &password) override
    {
        // Without a password proved by a login, the one already stored for that account stays.
        QString secret;
        // Three cases: a given password is used as it is, even an empty one; none given with the
        // switch on looks up the one kept under this very userName, so another account's password
        // is not carried over; none given with the switch off leaves the secret empty.
        if (password)
            secret = *password;
        else if (isAutoLogin && m_credentials)
            secret = m_credentials->password(userName).value_or(QString());
        ConfigTool::ConfigWrite(isAutoLogin, secret, userName, false, QString(), QString(), false,
                                QString::fromLatin1(ConfigTool::kAutoLoginType), m_credentials);
    }

private:
    ICredentialStore *m_credentials;
};

} // namespace

LoginEnvironment &LoginEnvironment::standard()
{
    // Made at the first call and shared by all callers, so a field set through the returned
    // reference is seen everywhere.
    static LoginEnvironment environment;
    return environment;
}

void LoginEnvironment::installStandard(ICredentialStore *credentials)
{
    // Static, because the environment holds only plain pointers to these objects.
    static ServiceLoginRunner runner;
    static std::unique_ptr<RememberedAccountStore> accounts;
    static std::unique_ptr<ConfigLoginSettings> settings;
    // Another call would destroy the earlier stores, so no view may still hold a pointer to one by
    // then; QVComboBoxView, for one, keeps its store's pointer.
    accounts = std::make_unique<RememberedAccountStore>(credentials);
    settings = std::make_unique<ConfigLoginSettings>(credentials);
    LoginEnvironment &environment = standard();
    environment.runner = &runner;
    environment.accounts = accounts.get();
    environment.settings = settings.get();
    // The user manager is looked up when plates arrive, not now. The fields not set here stay
    // empty and keep their default meaning.
    environment.storePlates = [](const QVariantList &plates) { QVUserManager::share()->setWebHwConfigArr(plates); };
}
