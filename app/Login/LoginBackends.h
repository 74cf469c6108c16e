#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "Manager/QVUser.h"

class ICredentialStore;
class QObject;
class QWidget;

namespace UI {
class IClock;
}

// What the login window needs of the rest of the client, as small interfaces: the logins, the remembered
// accounts, the automatic-login settings, the web views and a few facts of the machine. The composition
// root hands in the real ones (LoginEnvironment::standard()); tests hand in fakes.

// The three logins. Each completion runs at most once, on the main thread.
class ILoginRunner
{
public:
    using AccountCompletion = std::function<void(const std::optional<QVUser> &user, const QString &failure)>;
    using ThirdPartyCompletion =
        std::function<void(const std::optional<QVUser> &user, bool needBind, const QString &failure)>;

    virtual ~ILoginRunner() = default;
    virtual void loginWithAccount(const QString &account, const QString &password, AccountCompletion completion) = 0;
    virtual void loginWechatCompletion(ThirdPartyCompletion completion) = 0;
    virtual void loginQQCompletion(ThirdPartyCompletion completion) = 0;
    // Forgets every pending login without calling it.
    virtual void removeCompletion() = 0;
};

// The accounts signed in with "remember password" on, in the order they were first added.
struct RememberedAccount
{
    QString userName;
    QString passWord;
};

class IRememberedAccountStore
{
public:
    virtual ~IRememberedAccountStore() = default;
    virtual QList<RememberedAccount> accounts() = 0;
    // Replaces the entry of that exact name in place, else appends one.
    virtual void addOrReplace(const QString &userName, const QString &passWord) = 0;
    // Removes the entry at the index (nothing for an index outside the list).
    virtual void removeAt(int index) = 0;
    // Whether a password can be kept at all (a keyring is there): passwords are never kept in clear.
    virtual bool canRememberPasswords() const { return true; }
};

// The automatic login of config.plist and the distribution channel.
struct AutoLoginSettings
{
    bool isAutoLogin = false;
    QString userName;
    QString password;
    QString channel;
};

class ILoginSettings
{
public:
    virtual ~ILoginSettings() = default;
    virtual AutoLoginSettings read() = 0;
    // Stores the switch and the account; the password only when one is given (it goes to the credential
    // store, never to a file), and the stored one is dropped when the switch is off.
    virtual void saveAutoLogin(bool isAutoLogin, const QString &userName, const std::optional<QString> &password) = 0;
};

// The embedded pages. Each maker returns a widget that the login window places and deletes.
struct LoginWebViews
{
    // The WeChat page for the identity and channel; `back` is the view's back control.
    std::function<QWidget *(QWidget *parent, const QUrl &page, std::function<void()> back,
                            std::function<void(const QString &)> alert)>
        makeWechat;
    // The QQ page over the whole window; `close` is its close button.
    std::function<QWidget *(QWidget *parent, const QUrl &page, std::function<void()> close,
                            std::function<void(const QString &)> alert)>
        makeQQ;
    // The login pane; page alerts are answered without a word.
    std::function<QWidget *(QWidget *parent, const QUrl &page)> makePane;
};

struct LoginEnvironment
{
    ILoginRunner *runner = nullptr;
    IRememberedAccountStore *accounts = nullptr;
    ILoginSettings *settings = nullptr;
    LoginWebViews webViews;                     // empty makers: plain placeholders
    UI::IClock *clock = nullptr;                // null: the main clock
    std::function<QString()> webRoot;           // null: CommonTool::webServiceRoot()
    std::function<QString()> deviceIdentity;    // null: CommonTool::getMacStr()
    std::function<void(const QUrl &)> openUrl;  // null: CommonTool::OpenUrl()
    // The hardware plates fetched at load go here; null: the session state.
    std::function<void(const QVariantList &plates)> storePlates;
    // Hands the application over to the main window after a login; null: AppDelegate's window holder.
    std::function<void()> enterMainWindow;
    // Ends the signed-in session when the update window takes over; null: the login service's log-out.
    std::function<void()> logOut;

    // The environment the client runs with; tests set their own.
    static LoginEnvironment &standard();
    // Fills standard() with the client's own services: the login service, the remembered accounts and
    // config.plist with passwords in the credential store, the session's plates.
    // Called once by the composition root; the credential store outlives every login window.
    static void installStandard(ICredentialStore *credentials);
};
