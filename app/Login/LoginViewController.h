#pragma once

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <memory>

#include "Controls/QVWindowController.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Login/LoginBackends.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "UpdateDownload/QVDownLoadWindowController.h"

class dispatchAfter;

// The content of the login window (1150 x 640 points): the left box shows the login form, the WeChat page
// or the progress overlay; the right box shows the login pane; the QQ page, the agreement panel and the
// message box lie over everything. It runs the three logins through the login runner and, once one signs
// in, hands the application over to the main window.
class LoginViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 1150;
    static constexpr int kHeight = 640;
    static constexpr int kLeftWidth = 300;
    // How long after the form is made the plates are asked for at the latest when its window is not painted.
    static constexpr int kPlatesLatestMs = 1000;
    static constexpr quint64 kLoginSucceededEvent = 1031;
    static constexpr quint64 kLoginFailedEvent = 1032;

    static constexpr const char *kNeedBindText = "请先绑定手机号";
    static constexpr const char *kNoDeviceIdentityText = "未能读取本机的网络标识，暂时无法使用扫码登录";

    explicit LoginViewController(const LoginEnvironment &environment, QWidget *parent = nullptr);
    ~LoginViewController() override;

    // The content of the most recently made login window while it lives, else null.
    static LoginViewController *share();

    // A message in the window's message box; dismissing it only closes it, or runs onDismiss when given.
    // Nothing after a login released the views.
    void showAlertView(const QString &text);
    void showAlertView(const QString &text, std::function<void()> onDismiss);
    // A question in the window's confirmation box ("确定" and "取消"); confirming runs onConfirm.
    void showPopAlertView(const QString &text, std::function<void()> onConfirm = {});
    // The progress overlay in the left box, in place of what it showed.
    void loadHud();
    // The overlay and a login failure's text; dismissing the text brings the form back.
    void loadHudView(const QString &text);

    // --- The form's and the web views' requests --------------------------------------------------
    void LoginDelegate(const QString &account, const QString &password);
    void scanWechatDelegate();
    void QQLoginDelegate();
    void loginProcolDelegate(const QString &text);
    void backToLoginViewDelegate();
    void QQbackToLoginViewDelegate();
    void handleQQLoginFirstStepNotification();
    // The automatic login the application asks for at launch: {"account", "password"}.
    void loginNoti(const QVariantMap &userInfo);

    // Removes and releases every view of the window.
    void setViewNil();

    // The built-in hardware plates, used when the service has none.
    static QVariantList builtInPlates();
    void saveWebHwConfig();

    // --- What tests look at -----------------------------------------------------------------------
    QWidget *leftBox() const { return m_leftBox; }
    QWidget *rightBox() const { return m_rightBox; }
    LoginView *loginView() const { return m_loginView; }
    QWidget *wechatLoginView() const { return m_wechatLoginView; }
    QWidget *qqLoginView() const { return m_qqLoginView; }
    QWidget *avPlayView() const { return m_avPlayView; }
    LoginHud *loginHud() const { return m_loginHud; }
    // The message box, once a message was shown (null before).
    LoginMessageBox *alertView() const { return m_alertView; }
    QVPopAlertView *popAlertView() const { return m_popAlertView; }
    // The hand-over to the update window (listening for kNotificationName_UpdateVersion until it ran).
    QVUpdateHandOver *downLoadHandOver() const { return m_downLoadHandOver; }
    // What the left box shows on top: the form, the WeChat page, the overlay, or null.
    QWidget *leftBoxFront() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void login(const QString &account, const QString &password, bool fromForm);
    ILoginRunner::ThirdPartyCompletion thirdPartyCompletion();
    void versionAnnounced(const VersionCheck::Announcement &announcement);
    void thirdPartyCompleted(const std::optional<QVUser> &user, bool needBind, const QString &failure);
    void enterMainWindow();
    void removeHud();
    void showFormAgain();
    LoginMessageBox *messageBox();
    QString webRoot() const;
    QString deviceIdentity() const;

    LoginEnvironment m_env;
    QWidget *m_leftBox = nullptr;
    QWidget *m_rightBox = nullptr;
    QPointer<LoginView> m_loginView;
    QPointer<QWidget> m_wechatLoginView;
    QPointer<QWidget> m_qqLoginView;
    QPointer<QWidget> m_avPlayView;
    QPointer<LoginHud> m_loginHud;
    QPointer<LoginMessageBox> m_alertView;
    QPointer<QVPopAlertView> m_popAlertView;
    std::function<void()> m_popConfirm;
    QPointer<QVUpdateHandOver> m_downLoadHandOver;
    QPointer<QWidget> m_closeButton;
    bool m_released = false;
    // A QQ login started here waits for the platform's first answer (only then does its page come).
    bool m_qqLoginWaiting = false;
};

// The login window: a frameless, centred window with rounded corners whose content is a
// LoginViewController; a close button over its top-right corner, no minimise or zoom.
class LoginWindowController : public QVWindowController
{
    Q_OBJECT
public:
    static constexpr const char *kIdentifier = "LoginWindowController";

    // A new login window with the standard environment.
    static std::unique_ptr<LoginWindowController> loginWindowController();
    explicit LoginWindowController(const LoginEnvironment &environment);

    LoginViewController *contentController() const { return m_content; }
    void showWindow() override;

private:
    QPointer<LoginViewController> m_content;
};
