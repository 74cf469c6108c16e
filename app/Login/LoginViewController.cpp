#include "Login/LoginViewController.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "CommonTool/ReplyEnvelope.h"
#include "Main/ViewController/Window.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/PlainButton.h"
#include "Controls/WindowFactory.h"
#include "Controls/WindowHolder.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginRules.h"
#include "Login/LoginView.h"
#include "Login/LoginWebPlaceholder.h"
#include "Login/QVProcolRuleView.h"
#include "Network/QVWebService.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/FirstPaint.h"
#include "UpdateDownload/QVDownLoadWindowController.h"

namespace {

QPointer<LoginViewController> g_loginViewCtrl;

// The window the login hands over to while no main window is registered: it says who signed in.
std::unique_ptr<QVWindowController> signedInPlaceholder(const QString &account)
{
    auto *window = new Window;
    auto *content = new QWidget;
    Design::setBackground(content, Design::rgb(31, 32, 39));
    content->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(content);
    auto *label = new QLabel(QStringLiteral("已登录：%1").arg(account), content);
    label->setObjectName(QStringLiteral("signedInLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    Design::setFont(label, 18);
    Design::setTextColor(label, Qt::white);
    layout->addWidget(label);
    window->setContentView(content);
    window->resize(600 + 2 * Window::kShadowMargin, 360 + 2 * Window::kShadowMargin);
    return std::make_unique<QVWindowController>(window);
}

} // namespace

LoginViewController::LoginViewController(const LoginEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_env(environment)
{
    setObjectName(QStringLiteral("loginViewController"));
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    g_loginViewCtrl = this;

    // The automatic login the application asks for, and the platform's answer to the first QQ step.
    Notification_register(QString::fromLatin1(ConfigTool::kAutoLoginNotification), this,
                          [this](const QVariantMap &info) { loginNoti(info); });
    Notification_register(EngineNames::kNotificationName_qqLoginFirstStep, this,
                          [this](const QVariantMap &) { handleQQLoginFirstStepNotification(); });
    // The update offer asks for the cloud-disk terms first; the login window shows them over itself (the
    // main window, which answers this elsewhere, is not there). The offer is confirmed again afterwards.
    Notification_register(CloudTerms::kShowTermsNotification, this, [this](const QVariantMap &) {
        if (!m_released)
            (new QVCloudServiceProcolView(this))->showOverHost();
    });

    m_leftBox = new QWidget(this);
    m_leftBox->setObjectName(QStringLiteral("leftBox"));
    m_leftBox->setGeometry(0, 0, kLeftWidth, kHeight);
    m_rightBox = new QWidget(this);
    m_rightBox->setObjectName(QStringLiteral("rightBox"));
    m_rightBox->setGeometry(kLeftWidth, 0, kWidth - kLeftWidth, kHeight);

    // Confirming a box that announced a newer version hands the application over to the update window.
    m_downLoadHandOver = new QVUpdateHandOver({}, {}, m_env.logOut, this);

    m_loginView = new LoginView(m_env, m_leftBox);
    m_loginView->setGeometry(0, 0, kLeftWidth, kHeight);
    connect(m_loginView, &LoginView::loginRequested, this, &LoginViewController::LoginDelegate);
    connect(m_loginView, &LoginView::wechatRequested, this, &LoginViewController::scanWechatDelegate);
    connect(m_loginView, &LoginView::qqRequested, this, &LoginViewController::QQLoginDelegate);
    connect(m_loginView, &LoginView::agreementReady, this, &LoginViewController::loginProcolDelegate);
    connect(m_loginView, &LoginView::messageRequested, this,
            static_cast<void (LoginViewController::*)(const QString &)>(&LoginViewController::showAlertView));
    connect(m_loginView, &LoginView::versionAnnounced, this, &LoginViewController::versionAnnounced);

    const QUrl pane = LoginRules::loginPanePage(webRoot());
    m_avPlayView = m_env.webViews.makePane
                       ? m_env.webViews.makePane(m_rightBox, pane)
                       : LoginWebPlaceholder::make(m_rightBox, pane.toString(), QString(), {});
    m_avPlayView->setObjectName(QStringLiteral("avPlayView"));
    m_avPlayView->setGeometry(0, 0, m_rightBox->width(), m_rightBox->height());

    // The plates are asked for once the window is on the screen (the first request of the web service sets
    // up its connection machinery, which the first picture does not need), or a second after at the latest.
    FirstPaint::afterWindow(this, this, [this] { saveWebHwConfig(); }, kPlatesLatestMs);

    PlainButton::Look closeLook;
    closeLook.text = Design::rgb(150, 152, 160);
    closeLook.hoverText = Qt::white;
    auto *close = new PlainButton(QStringLiteral("✕"), closeLook, this);
    close->setObjectName(QStringLiteral("loginCloseBtn"));
    close->setToolTip(QStringLiteral("关闭"));
    close->setFlat(true);
    close->setFocusPolicy(Qt::TabFocus);
    close->setCursor(Qt::PointingHandCursor);
    Design::setFont(close, 14);
    close->setGeometry(kWidth - 34, 8, 26, 26);
    connect(close, &QPushButton::clicked, this, [this] {
        if (QWidget *top = window(); top && top != this)
            top->close();
    });
    m_closeButton = close;
    Keyboard::markClose(close);
    Accessible::setName(close, close->toolTip());
    close->raise();
    // After the form: the window's close button, then the login pane (which Tab leaves again).
    setTabOrder(m_loginView->lastTabStop(), close);
    setTabOrder(close, m_avPlayView);
}

LoginViewController::~LoginViewController()
{
    Notification_removeAll(this);
}

LoginViewController *LoginViewController::share()
{
    return g_loginViewCtrl.data();
}

void LoginViewController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Design::rgb(31, 32, 39));
    painter.fillRect(QRect(0, 0, kLeftWidth, height()), Design::rgb(43, 46, 59));
}

QString LoginViewController::webRoot() const
{
    return m_env.webRoot ? m_env.webRoot() : CommonTool::webServiceRoot();
}

QString LoginViewController::deviceIdentity() const
{
    return m_env.deviceIdentity ? m_env.deviceIdentity() : CommonTool::getMacStr();
}

QWidget *LoginViewController::leftBoxFront() const
{
    QWidget *front = nullptr;
    for (QObject *child : m_leftBox->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isHidden())
            front = widget; // children are kept in stacking order, the last on top
    }
    return front;
}

void LoginViewController::showAlertView(const QString &text)
{
    showAlertView(text, {});
}

void LoginViewController::showAlertView(const QString &text, std::function<void()> onDismiss)
{
    if (m_released)
        return;
    messageBox()->showMessage(text, std::move(onDismiss));
}

LoginMessageBox *LoginViewController::messageBox()
{
    // Made on first use: the window's first picture has no message in it.
    if (!m_alertView)
        m_alertView = new LoginMessageBox(this);
    return m_alertView;
}

void LoginViewController::showPopAlertView(const QString &text, std::function<void()> onConfirm)
{
    if (m_released)
        return;
    if (!m_popAlertView) {
        // Made on first use: most runs never ask the user anything here.
        m_popAlertView = new QVPopAlertView(this);
        connect(m_popAlertView, &QVPopAlertView::answered, this, [this](ConnectQuestionKind, bool confirmed) {
            const std::function<void()> action = std::move(m_popConfirm);
            m_popConfirm = nullptr;
            if (!confirmed)
                return;
            // Until the cloud-service agreement counts as accepted in this run, confirming asks for the
            // agreement instead, and what the box offered (an update) does not start.
            if (!QVUserManager::share()->isAgreeCloudProcal()) {
                Notification_send(CloudTerms::kShowTermsNotification);
                return;
            }
            if (action)
                action();
        });
    }
    m_popConfirm = std::move(onConfirm);
    // The login window's questions need no cloud-disk terms.
    m_popAlertView->showQuestion({ConnectQuestionKind::UpdateVersion, text, QString(), false});
}

void LoginViewController::versionAnnounced(const VersionCheck::Announcement &announcement)
{
    std::function<void()> action;
    if (announcement.action == VersionCheck::Action::StartUpdate)
        action = &VersionCheck::requestUpdate;
    if (announcement.box == VersionCheck::Box::Message && action && !m_released) {
        // The platform turned this client away as too old and closed its link: a login still waiting is over,
        // so its time-out must not put "登录失败" in the place of the question, which stands until answered.
        m_qqLoginWaiting = false;
        if (m_env.runner)
            m_env.runner->removeCompletion();
        showFormAgain();
    }
    if (announcement.box == VersionCheck::Box::Message)
        showAlertView(announcement.text, std::move(action));
    else if (announcement.box == VersionCheck::Box::Confirm)
        showPopAlertView(announcement.text, std::move(action));
}

void LoginViewController::loadHud()
{
    if (m_released)
        return;
    // A new overlay replaces the one before: exactly one is in the left box.
    removeHud();
    m_loginHud = new LoginHud(m_leftBox);
    m_loginHud->setGeometry(0, m_leftBox->height() - LoginHud::kHeight, LoginHud::kWidth, LoginHud::kHeight);
    if (m_loginView)
        m_loginView->hide();
    m_loginHud->show();
    m_loginHud->raise();
}

void LoginViewController::removeHud()
{
    if (m_loginHud) {
        m_loginHud->hide();
        m_loginHud->deleteLater();
        m_loginHud = nullptr;
    }
}

void LoginViewController::showFormAgain()
{
    removeHud();
    if (m_loginView) {
        m_loginView->show();
        m_loginView->raise();
        // While the form was hidden the focus went on to the next control (the window's ✕ at worst): it comes
        // back to the password, where Return tries again.
        QWidget *focused = window()->focusWidget();
        if (!focused || !m_loginView->isAncestorOf(focused))
            m_loginView->passwordField()->setFocus(Qt::OtherFocusReason);
    }
}

void LoginViewController::loadHudView(const QString &text)
{
    if (m_released)
        return;
    loadHud();
    // Whatever the failure says, dismissing it brings the form back.
    QPointer<LoginViewController> self(this);
    messageBox()->showMessage(text, [self] {
        if (self)
            self->showFormAgain();
    });
}

void LoginViewController::LoginDelegate(const QString &account, const QString &password)
{
    loadHud();
    login(account, password, true);
}

void LoginViewController::loginNoti(const QVariantMap &userInfo)
{
    login(userInfo.value(QStringLiteral("account")).toString(), userInfo.value(QStringLiteral("password")).toString(),
          false);
}

void LoginViewController::login(const QString &account, const QString &password, bool fromForm)
{
    if (m_released)
        return;
    if (!m_env.runner) {
        loadHudView(QStringLiteral("登录失败"));
        return;
    }
    // The account login takes the platform link: a QQ login still waiting is abandoned with it.
    m_qqLoginWaiting = false;
    QPointer<LoginViewController> self(this);
    m_env.runner->loginWithAccount(account, password, [self, account, password, fromForm](
                                                          const std::optional<QVUser> &user, const QString &failure) {
        if (!self || self->m_released)
            return;
        if (user) {
            if (fromForm && self->m_loginView)
                self->m_loginView->loginSucceeded(account, password);
            self->enterMainWindow();
            QVPVStatisticsTool::share()->statisticsWithEventId(kLoginSucceededEvent);
            return;
        }
        self->loadHudView(failure.isEmpty() ? QStringLiteral("登录失败") : failure);
        QVPVStatisticsTool::share()->statisticsWithEventId(kLoginFailedEvent);
    });
}

ILoginRunner::ThirdPartyCompletion LoginViewController::thirdPartyCompletion()
{
    // The one answer of a WeChat or a QQ login, for a window that may have gone meanwhile.
    QPointer<LoginViewController> self(this);
    return [self](const std::optional<QVUser> &user, bool needBind, const QString &failure) {
        if (self)
            self->thirdPartyCompleted(user, needBind, failure);
    };
}

void LoginViewController::thirdPartyCompleted(const std::optional<QVUser> &user, bool needBind, const QString &failure)
{
    if (m_released)
        return;
    m_qqLoginWaiting = false;
    if (user) {
        enterMainWindow();
        return;
    }
    if (needBind) {
        showAlertView(QString::fromUtf8(kNeedBindText));
        return;
    }
    loadHudView(failure.isEmpty() ? QStringLiteral("登录失败") : failure);
}

void LoginViewController::scanWechatDelegate()
{
    if (m_released)
        return;
    const QString identity = deviceIdentity();
    if (!LoginRules::isUsableDeviceIdentity(identity)) {
        showAlertView(QString::fromUtf8(kNoDeviceIdentityText));
        return;
    }
    QPointer<LoginViewController> self(this);
    m_qqLoginWaiting = false;
    if (m_env.runner)
        m_env.runner->loginWechatCompletion(thirdPartyCompletion());
    if (!m_wechatLoginView) {
        const AutoLoginSettings config = m_env.settings ? m_env.settings->read() : AutoLoginSettings();
        const QUrl page = LoginRules::wechatLoginPage(webRoot(), identity, config.channel);
        const auto back = [self] {
            if (!self)
                return;
            self->m_qqLoginWaiting = false;
            if (self->m_env.runner)
                self->m_env.runner->removeCompletion();
            self->backToLoginViewDelegate();
        };
        const auto alert = [self](const QString &text) {
            if (self)
                self->showAlertView(text);
        };
        m_wechatLoginView = m_env.webViews.makeWechat ? m_env.webViews.makeWechat(m_leftBox, page, back, alert)
                                                      : LoginWebPlaceholder::make(m_leftBox, page.toString(), QStringLiteral("返回"), back);
        m_wechatLoginView->setObjectName(QStringLiteral("wechatLoginView"));
        m_wechatLoginView->setGeometry(0, 0, m_leftBox->width(), m_leftBox->height());
        // Escape leaves the page as its back control does.
        Keyboard::markLeavablePopUp(m_wechatLoginView, nullptr, back);
    }
    // The page comes before the form goes: the focus moves into the page, and comes back to the form's
    // control it left when the page goes.
    m_wechatLoginView->show();
    m_wechatLoginView->raise();
    if (m_loginView)
        m_loginView->hide();
}

void LoginViewController::QQLoginDelegate()
{
    if (m_released)
        return;
    if (!LoginRules::isUsableDeviceIdentity(deviceIdentity())) {
        showAlertView(QString::fromUtf8(kNoDeviceIdentityText));
        return;
    }
    if (!m_env.runner)
        return;
    m_qqLoginWaiting = true;
    m_env.runner->loginQQCompletion(thirdPartyCompletion());
}

void LoginViewController::handleQQLoginFirstStepNotification()
{
    if (m_released)
        return;
    const QString identity = deviceIdentity();
    if (!LoginRules::isUsableDeviceIdentity(identity))
        return;
    // A late answer to a QQ login the user left (for the account or WeChat login) brings no page: nothing
    // would answer a scan on it.
    if (!m_qqLoginView && !m_qqLoginWaiting)
        return;
    if (!m_qqLoginView) {
        const AutoLoginSettings config = m_env.settings ? m_env.settings->read() : AutoLoginSettings();
        const QUrl page = LoginRules::qqLoginPage(webRoot(), identity, config.channel);
        QPointer<LoginViewController> self(this);
        const auto close = [self] {
            if (!self)
                return;
            self->QQbackToLoginViewDelegate();
            self->m_qqLoginWaiting = false;
            if (self->m_env.runner)
                self->m_env.runner->removeCompletion();
        };
        const auto alert = [self](const QString &text) {
            if (self)
                self->showAlertView(text);
        };
        m_qqLoginView = m_env.webViews.makeQQ ? m_env.webViews.makeQQ(this, page, close, alert)
                                              : LoginWebPlaceholder::make(this, page.toString(), QStringLiteral("关闭"), close);
        m_qqLoginView->setObjectName(QStringLiteral("qqLoginView"));
        m_qqLoginView->setGeometry(rect());
        // Escape closes the page as its "关闭" does.
        Keyboard::markLeavablePopUp(m_qqLoginView, nullptr, close);
    }
    m_qqLoginView->show();
    m_qqLoginView->raise();
    // The message box stays readable above the page.
    if (m_alertView && m_alertView->isVisible())
        m_alertView->raise();
}

void LoginViewController::backToLoginViewDelegate()
{
    // The form is back before the page goes, so the focus returns to the control it left.
    if (m_loginView) {
        m_loginView->show();
        m_loginView->raise();
    }
    if (m_wechatLoginView) {
        m_wechatLoginView->hide();
        m_wechatLoginView->deleteLater();
        m_wechatLoginView = nullptr;
    }
}

void LoginViewController::QQbackToLoginViewDelegate()
{
    if (m_loginView) {
        m_loginView->show();
        m_loginView->raise();
    }
    if (m_qqLoginView) {
        m_qqLoginView->hide();
        m_qqLoginView->deleteLater();
        m_qqLoginView = nullptr;
    }
}

void LoginViewController::loginProcolDelegate(const QString &text)
{
    if (m_released)
        return;
    auto *panel = new QVProcolRuleView(this, text);
    panel->show();
    panel->raise();
}

QVariantList LoginViewController::builtInPlates()
{
    const auto plate = [](int id, const QString &name, const QString &typeId) {
        return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("plate"), name}, {QStringLiteral("typeId"), typeId}};
    };
    return {plate(1, QStringLiteral("免费"), QStringLiteral("5")), plate(2, QStringLiteral("高级"), QStringLiteral("6")),
            plate(3, QStringLiteral("标准"), QStringLiteral("2")), plate(4, QStringLiteral("尊享"), QStringLiteral("4"))};
}

void LoginViewController::saveWebHwConfig()
{
    std::function<void(const QVariantList &)> store = m_env.storePlates;
    QVWebService::Call call;
    call.endpoint = QStringLiteral("platePc");
    call.params = {{QStringLiteral("type"), QStringLiteral("1")}};
    // The plates are read off the GUI thread: a reply may list any number.
    QVWebService::share()->callRead<QVariantList>(
        call, this,
        [](const QByteArray &body, const QString &failure) {
            const ReplyEnvelope envelope = failure.isNull() ? ReplyEnvelope::parse(body) : ReplyEnvelope();
            QVariantList plates = envelope.ok && envelope.result.isArray() ? envelope.result.toArray().toVariantList()
                                                                           : QVariantList();
            return plates.isEmpty() ? builtInPlates() : plates;
        },
        [store](const QVariantList &plates) {
            if (store)
                store(plates);
        });
}

void LoginViewController::setViewNil()
{
    m_released = true;
    for (QPointer<QWidget> view : {QPointer<QWidget>(m_wechatLoginView), QPointer<QWidget>(m_qqLoginView),
                                   QPointer<QWidget>(m_alertView.data()), QPointer<QWidget>(m_popAlertView.data()),
                                   QPointer<QWidget>(m_loginView.data()),
                                   QPointer<QWidget>(m_avPlayView)}) {
        if (view) {
            view->hide();
            view->deleteLater();
        }
    }
    removeHud();
    // Agreement panels lying over the content go with it.
    for (QVProcolRuleView *panel : findChildren<QVProcolRuleView *>(Qt::FindDirectChildrenOnly))
        panel->procolAction();
}

void LoginViewController::enterMainWindow()
{
    const QString account = m_loginView ? m_loginView->accountField()->text() : QString();
    setViewNil();
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isJumpFromScreen"));
    if (m_env.enterMainWindow) {
        m_env.enterMainWindow();
        return;
    }
    WindowHolder *delegate = WindowHolder::shared();
    if (!delegate)
        return;
    std::unique_ptr<QVWindowController> next = WindowFactory::instantiate(QStringLiteral("WindowController"));
    if (!next)
        next = signedInPlaceholder(account);
    delegate->setMainWindowController(std::move(next));
}

// --- The window ---------------------------------------------------------------------------------------------

std::unique_ptr<LoginWindowController> LoginWindowController::loginWindowController()
{
    return std::make_unique<LoginWindowController>(LoginEnvironment::standard());
}

LoginWindowController::LoginWindowController(const LoginEnvironment &environment)
    : QVWindowController(new Window)
{
    auto *window = static_cast<Window *>(this->window());
    window->setWindowTitle(QStringLiteral("云电脑"));
    m_content = new LoginViewController(environment);
    window->setContentView(m_content);
    // After a message box, the focus comes back to the password, never to the window's ✕.
    Keyboard::setHome(window, m_content->loginView()->passwordField());
    window->resize(LoginViewController::kWidth + 2 * Window::kShadowMargin,
                   LoginViewController::kHeight + 2 * Window::kShadowMargin);
    window->setFixedSize(window->size());
}

void LoginWindowController::showWindow()
{
    centreOnScreen(window());
    QVWindowController::showWindow();
}
