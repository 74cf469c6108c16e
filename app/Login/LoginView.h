#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "Login/LoginBackends.h"
#include "UpdateDownload/QVVersionCheck.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVComboBoxView;
class WFStateButton;
class dispatchAfter;

// The login form (300 x 640 points) in the left box of the login window: account and password, the
// remembered-accounts drop-down, the remember-password and automatic-login boxes, the login button, the
// registration / password / customer-service links, the WeChat and QQ buttons, the version and the
// agreement line. It never signs in by itself: it asks its window through the signals below.
class LoginView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 640;
    static constexpr const char *kRememberPwdKey = "kUserDefaultsKey_LoginIsRememberPwd";
    static constexpr double kAutoLoginSaveDelaySeconds = 0.5;

    explicit LoginView(const LoginEnvironment &environment, QWidget *parent = nullptr);
    ~LoginView() override;

    // --- What the user does (also reached by the widgets) --------------------------------------------
    void LoginBtnAction();
    void ChooseAction();
    void CheckAction();
    void autoLoginAction();
    void procolAction();
    void FindPwdAction();
    void NewUserRegisterAction();
    void CannotUseAction();
    void didChooseUserName(const RememberedAccount &account);

    // The login the form asked for signed in: the account is remembered (with the box on) and the
    // automatic-login choice is stored with the password that just proved right.
    void loginSucceeded(const QString &account, const QString &password);

    // The automatic-login save: switch and account; the password only through loginSucceeded.
    void autoLogin();

    // The version check: one check in "forceUpdate" or "autoUpdate" mode; the engine's forced-update
    // report (observed while the form lives); the user's check (a click on the version).
    void UpdateVersion(const QString &mode);
    void forceUpdate();
    void checkVersion();

    QLineEdit *accountField() const { return m_account; }
    QLineEdit *passwordField() const { return m_password; }
    // The remembered-accounts list, null until the user first opens it.
    QVComboBoxView *comboBoxView() const { return m_comboBoxView; }
    QPushButton *versionLabel() const { return m_versionLabel; }
    // The form's last control in the Tab order (the window's own controls follow it).
    QWidget *lastTabStop() const;

    // The pictures the form shows when it is first made (drawn ahead of it by the start-up).
    static QStringList firstPictures();
    QVVersionCheck *versionCheckRunner() const { return m_versionCheck; }
    bool isShowTableView() const { return m_isShowTableView; }
    bool isRememberPwd() const { return m_isRememberPwd; }
    bool isAutoLogin() const { return m_isAutoLogin; }
    // The image name each box shows ("checked" / "unchecked").
    QString rememberImage() const { return m_rememberImage; }
    QString autoLoginImage() const { return m_autoLoginImage; }

signals:
    void loginRequested(const QString &account, const QString &password);
    void wechatRequested();
    void qqRequested();
    // The agreement text (empty when the fetch failed).
    void agreementReady(const QString &text);
    // A message for the window's message box.
    void messageRequested(const QString &text);
    // What a version check has to show, in the box it names.
    void versionAnnounced(const VersionCheck::Announcement &announcement);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void loadData();
    void setBoxImage(QPushButton *box, QString &name, bool checked);
    void hideTable();
    // The remembered-accounts list, made on its first use.
    QVComboBoxView *accountList();
    void jurgePass();
    QString webRoot() const;
    void openUrl(const QUrl &url) const;

    LoginEnvironment m_env;
    QLineEdit *m_account = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_chooseBtn = nullptr;
    QPushButton *m_checkedBtn = nullptr;
    QPushButton *m_autoLoginBtn = nullptr;
    QPushButton *m_procolBtn = nullptr;
    QPushButton *m_loginBtn = nullptr;
    WFStateButton *m_wechatBtn = nullptr;
    WFStateButton *m_qqBtn = nullptr;
    QPushButton *m_versionLabel = nullptr;
    QVVersionCheck *m_versionCheck = nullptr;
    QVComboBoxView *m_comboBoxView = nullptr;
    bool m_isShowTableView = false;
    bool m_isRememberPwd = false;
    bool m_isAutoLogin = false;
    QString m_rememberImage;
    QString m_autoLoginImage;
    std::vector<std::shared_ptr<dispatchAfter>> m_pendingSaves;
};
