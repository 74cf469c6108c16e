#include "ScreenView/ScreenViewController/QVScreenViewController.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QtDebug>

#include <cmath>
#include <utility>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVWindowController.h"
#include "Controls/WindowFactory.h"
#include "Controls/WindowHolder.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Login/LoginViewController.h"
#include "ScreenView/CursorTool/LocalPointer.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionInputCapture.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/VideoView.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "UI/Clock.h"

namespace {

// The session window's controller registers itself while it lives; a later one replaces an earlier one.
QPointer<QVScreenViewController> g_current;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The largest remote cursor picture taken, in pixels per side.
constexpr int kMaxCursorSide = 256;
// Delays of the ways back to the login window and of the Tab re-focus, in seconds.
constexpr double kHangUpMessageDelay = 1.0;
constexpr double kAccountErrorMessageDelay = 0.5;
constexpr double kTabRefocusDelay = 0.5;

// The focus holder: a 1 x 1 widget that keeps the keyboard so key presses reach no visible control. Tab
// does not move the focus away from it.
class FocusHolder : public QWidget
{
public:
    explicit FocusHolder(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("responderText"));
        // A screen reader hears where the keys go: the cloud computer's screen.
        Accessible::describe(this, QAccessible::Client, QStringLiteral("云电脑"));
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        setGeometry(0, 0, 1, 1);
    }

protected:
    bool focusNextPrevChild(bool) override { return false; }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                event->accept();
                return true;
            }
        }
        return QWidget::event(event);
    }
};

// The login window's message box, when the login window is up. The return opens it empty at once; a
// caller with something to say fills it a moment later.
void showInLoginWindow(const QString &text)
{
    if (LoginViewController *login = LoginViewController::share())
        login->showAlertView(text);
    else
        qWarning("session: no login window for the message");
}

} // namespace

QWidget *QVScreenViewController::screenView() const
{
    return m_screenViewWidget.data();
}

VideoView *QVScreenViewController::videoView() const
{
    return qobject_cast<VideoView *>(m_screenViewWidget.data());
}

QVActivityIndicatorView *QVScreenViewController::activityIndicatorView() const
{
    return static_cast<QVActivityIndicatorView *>(m_activityWidget.data());
}

QVScreenViewController *QVScreenViewController::share()
{
    return g_current.data();
}

QVScreenViewController::QVScreenViewController(QObject *parent)
    : QObject(parent)
{
    g_current = this;
}

QVScreenViewController::QVScreenViewController(QWidget *view, const QVScreenSessionServices &services,
                                               QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_services(services)
{
    QVEngineManager *bridge = nullptr;
    if (!m_services.commands || !m_services.input)
        bridge = QVEngineManager::share();
    if (!m_services.commands)
        m_services.commands = bridge;
    if (!m_services.input)
        m_services.input = bridge;
    if (!m_services.platform)
        m_services.platform = PlatformRequests::share();
    if (!m_services.user)
        m_services.user = QVUserManager::share();
    if (!m_services.clock)
        m_services.clock = &UI::mainClock();
    if (!m_services.events)
        m_services.events = EngineEvents::share();
    if (!m_services.pointer) {
        m_ownPointer = std::make_unique<WidgetPointer>(view);
        m_services.pointer = m_ownPointer.get();
    }
    if (!m_services.handOver) {
        m_services.handOver = [](const QString &identifier) {
            WindowHolder *delegate = WindowHolder::shared();
            std::unique_ptr<QVWindowController> next = WindowFactory::instantiate(identifier);
            // Never end up without a window: the main window stands in for one that cannot be made.
            if (!next && identifier != QLatin1String("WindowController"))
                next = WindowFactory::instantiate(QStringLiteral("WindowController"));
            if (delegate && next)
                delegate->setMainWindowController(std::move(next));
        };
    }
    if (!m_services.showLoginMessage)
        m_services.showLoginMessage = showInLoginWindow;
    if (!m_services.logOut) {
        QVUserManager *user = m_services.user;
        m_services.logOut = [user] {
            if (QVLoginService *login = QVLoginService::share())
                login->loginOut();
            else
                user->clear();
        };
    }
    if (!m_services.statistics)
        m_services.statistics = [](quint64 eventId) { QVPVStatisticsTool::share()->statisticsWithEventId(eventId); };
    m_capture = std::make_unique<SessionInputCapture>(view, m_services.input);
}

QVScreenViewController::~QVScreenViewController()
{
    stopFirstConnectWait();
    stopReconnectWait();
    stopLostPictureWait();
    if (m_stopWait)
        m_stopWait->cancel();
    for (const auto &task : std::as_const(m_delayed))
        task->cancel();
    if (m_capture)
        m_capture->stop();
    Notification_removeAll(static_cast<QObject *>(this));
    if (g_current == this)
        g_current = nullptr;
}

// ----- start-up

void QVScreenViewController::viewDidLoad()
{
    if (m_started || !m_view)
        return;
    m_started = true;
    g_current = this;
    m_services.user->setLineUp(false);
    m_isComeIn = false;
    initProperty();
    m_responderText = new FocusHolder(m_view);
    m_responderText->lower();
    // Where the keys go back to the cloud computer when the session's toolbar or a dialog lets them go.
    Keyboard::setHome(m_view->window(), m_responderText);
    createScreenView();
    if (m_attachTools)
        std::exchange(m_attachTools, {})();
    setCursor();
    initEngineNotifition();
    connectComputer();
    if (m_services.captureInput) {
        m_capture->setTabHandler([this] {
            QPointer<QWidget> holder = m_responderText;
            m_delayed.removeIf([](const std::shared_ptr<dispatchAfter> &task) { return task->state() != 0; });
            m_delayed.append(m_services.clock->callLater(kTabRefocusDelay, [holder] {
                if (holder)
                    holder->setFocus(Qt::OtherFocusReason);
            }));
        });
        // Ctrl+Shift+E shows or hides the toolbar, as its hint says; shown so, it takes the keyboard.
        m_capture->setToggleHandler([this] {
            releaseMouseup();
            emit helpViewToggled(true);
        });
        m_capture->start();
    }
    m_responderText->setFocus(Qt::OtherFocusReason);
    emit sessionStarted();
}

void QVScreenViewController::initProperty()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : m_view->size();
    m_scaleWidth = double(kRemoteWidth) / qMax(1, size.width());
    m_scaleHeight = double(kRemoteHeight) / qMax(1, size.height());
    const QPair<QString, QString> texts = scaleFactorTexts(size);
    UserDefaults_save(texts.first, s(kScaleWidthKey));
    UserDefaults_save(texts.second, s(kScaleHeightKey));
}

QPair<QString, QString> QVScreenViewController::scaleFactorTexts(QSize screen)
{
    return {QString::asprintf("%f", double(kRemoteWidth) / qMax(1, screen.width())),
            QString::asprintf("%f", double(kRemoteHeight) / qMax(1, screen.height()))};
}

void QVScreenViewController::createScreenView()
{
    if (m_screenViewWidget)
        return;
    ISessionCommands *commands = m_services.commands;
    // Drawn with OpenGL where a graphics processor renders it, otherwise by the processor into the window's
    // own pixels (see VideoView).
    auto *surface = new VideoView(m_view);
    // The engine must stop drawing into the view before the view goes.
    surface->setDetachHandler([commands] { commands->vCSetSafaceView(nullptr); });
    commands->vCSetSafaceView(surface);
    surface->setObjectName(QStringLiteral("screenView"));
    surface->setGeometry(m_view->rect());
    surface->hide();
    surface->lower();
    m_responderText->lower();
    m_screenViewWidget = surface;
    m_view->installEventFilter(this);
}

QImage QVScreenViewController::sessionArrow()
{
    // 23 x 23, a white arrow with a dark outline whose tip is the picture's top-left pixel, the hot spot.
    QImage image(kSessionArrowSide, kSessionArrowSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(0.75, 0.75);
    arrow.lineTo(0.75, 18.5);
    arrow.lineTo(5.2, 14.5);
    arrow.lineTo(8.3, 21.6);
    arrow.lineTo(11.4, 20.3);
    arrow.lineTo(8.3, 13.6);
    arrow.lineTo(14, 13.6);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(30, 30, 30), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return image;
}

void QVScreenViewController::setCursor()
{
    m_services.pointer->setShape(sessionArrow(), QPoint(0, 0));
}

void QVScreenViewController::resetBackCursor()
{
    m_services.pointer->resetShape();
}

// ----- notifications

// The engine's events come as the typed signals of EngineEvents; the other parts of the session (the
// toolbar, its guides and dialogs) speak through named notifications. Both end with the session's return.
void QVScreenViewController::initEngineNotifition()
{
    const auto hear = [this](auto signal, auto handler) {
        m_engineHearing.append(connect(m_services.events, signal, this, handler));
    };
    hear(&EngineEvents::cursorShow, [this](bool shown) { handleCursorShow(shown); });
    hear(&EngineEvents::cursorImage, [this](const QImage &image, int, int, int hotX, int hotY) {
        handleCursorImage(image, QPoint(hotX, hotY));
    });
    hear(&EngineEvents::cursorPos, [this](int x, int y) { handleCursorPos(x, y); });
    hear(&EngineEvents::receivePay, [this](qint64 coupon, int configId) { emitPackagePush(738, coupon, configId); });
    hear(&EngineEvents::receiveChangeStyle,
         [this](qint64 coupon, qint64 configId) { emitPackagePush(739, coupon, configId); });
    hear(&EngineEvents::mouseModeUpdate, [this](int mode) { handleMouseMode(mode); });
    hear(&EngineEvents::leaveComputer, [this] {
        if (m_returned || m_services.user->takeLeaveAnswerOwed())
            return;
        leaveConnectSuccess();
    });
    hear(&EngineEvents::exitComputer, [this] { stopConnectSuccess(); });
    hear(&EngineEvents::disconnectError, [this] { handleDisconnectError(); });
    hear(&EngineEvents::decodeFailed, [this] { leaveConnectSocketWithCancel(false); });
    hear(&EngineEvents::disconnectService, [this] { handleDisconnectService(); });
    hear(&EngineEvents::connectSuccess, [this](bool connected) {
        m_services.user->setLeaveAnswerOwed(false);
        handleConnectSuccess(connected);
    });
    hear(&EngineEvents::loginError, [this](const QString &message) { AccoutLoginByOthers(message); });
    hear(&EngineEvents::waitTimeout, [this] { handleWaitTimeout(); });
    hear(&EngineEvents::serviceEnded, [this](const QString &message) { handleServiceEnded(message); });

    QPointer<QVScreenViewController> self(this);
    const auto on = [this, self](const char *name, std::function<void(const QVariantMap &)> handler) {
        Notification_register(QString::fromLatin1(name), static_cast<QObject *>(this),
                              [self, handler](const QVariantMap &info) {
                                  if (self)
                                      handler(info);
                              });
    };
    on("kNotificationName_TimePlane", [this](const QVariantMap &i) { ClickTimingPlane(i); });
    on("kNotificationName_Down", [this](const QVariantMap &) { downExit(); });
    on("kNotificationName_showHETView", [this](const QVariantMap &i) { emit noticeBanner(i.value(s("info")).toString()); });
    for (const char *page : {"kNotificationName_HelpGuideFirst", "kNotificationName_HelpGuideTimePlime",
                             "kNotificationName_HelpGuideDownMachine", "kNotificationName_HelpGuideTempLeave",
                             "kNotificationName_HelpGuideImageQuality", "kNotificationName_HelpGuideHelp",
                             "kNotificationName_HelpGuideCloudStorage"}) {
        const QString name = QString::fromLatin1(page);
        const bool readsNextPage = name != QLatin1String("kNotificationName_HelpGuideCloudStorage");
        on(page, [this, name, readsNextPage](const QVariantMap &i) {
            emit helpGuidePage(name, readsNextPage && i.value(s("isNextPage")).toBool());
        });
    }
    on("kNotificationName_RemoveQuesAndAnswerView",
       [this](const QVariantMap &i) { emit quesResult(i.value(s("answerResult")).toString()); });
}

void QVScreenViewController::deallocEnginNotifition()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_engineHearing))
        disconnect(connection);
    m_engineHearing.clear();
    Notification_removeAll(static_cast<QObject *>(this));
    deallocView();
}

void QVScreenViewController::deallocView()
{
    if (m_screenConnecFailtAlertView) {
        m_screenConnecFailtAlertView->hide();
        m_screenConnecFailtAlertView->deleteLater();
        m_screenConnecFailtAlertView = nullptr;
    }
    removeLostPictureAlert();
}

// ----- connect wait

void QVScreenViewController::connectComputer()
{
    // The tick is the controller's own member: it goes with the controller.
    if (UserDefaults_getString(s(kConnectTypeKey)) == s(kStartConnect)) {
        loadActivityView(0);
        m_firstConnectTimerInterval = 0;
        m_firstConnectTimer = std::make_unique<UI::RepeatingTimer>(m_services.clock);
        m_firstConnectTimer->start(1.0, [this] { firstOutTimeMethod(); });
    } else {
        m_timeout = kReconnectTicks;
        loadActivityView(1);
        m_timeoutTimer = std::make_unique<UI::RepeatingTimer>(m_services.clock);
        m_timeoutTimer->start(1.0, [this] { outTimeMethod(); });
        // The re-entry waits long for the picture, but not in silence: after as long as a first entry waits,
        // the user is told, over the overlay whose cancel leads back to the main window.
        startLostPictureWait();
    }
}

bool QVScreenViewController::firstConnectWaiting() const
{
    return m_firstConnectTimer && m_firstConnectTimer->isActive();
}

bool QVScreenViewController::reconnectWaiting() const
{
    return m_timeoutTimer && m_timeoutTimer->isActive();
}

void QVScreenViewController::firstOutTimeMethod()
{
    m_firstConnectTimerInterval += 1.0;
    if (m_firstConnectTimerInterval < kFirstConnectTicks)
        return;
    if (!m_isComeIn)
        addFailureAlert();
    stopFirstConnectWait();
    m_firstConnectTimerInterval = 0;
    m_services.statistics(kFirstConnectStatisticsEvent);
}

void QVScreenViewController::outTimeMethod()
{
    m_timeout -= 1;
    if (m_timeout > 0)
        return;
    stopReconnectWait();
    exitConnectSocketWithCancel(true);
}

void QVScreenViewController::stopReconnectWait()
{
    if (m_timeoutTimer)
        m_timeoutTimer->stop();
}

void QVScreenViewController::stopFirstConnectWait()
{
    if (m_firstConnectTimer)
        m_firstConnectTimer->stop();
}

// The stream channels try again on their own while the service lasts; the user is told when the picture
// has not come back within the wait, and keeps the overlay's cancel button either way.
void QVScreenViewController::startLostPictureWait()
{
    if (lostPictureWaiting())
        return;
    m_lostPictureWait = m_services.clock->callLater(kLostPictureSeconds, [this] {
        m_lostPictureWait.reset();
        showLostPictureAlert(QString());
    });
}

void QVScreenViewController::stopLostPictureWait()
{
    if (m_lostPictureWait)
        std::exchange(m_lostPictureWait, nullptr)->cancel();
}

bool QVScreenViewController::lostPictureWaiting() const
{
    return m_lostPictureWait && m_lostPictureWait->state() == 0;
}

void QVScreenViewController::showLostPictureAlert(const QString &text)
{
    removeLostPictureAlert();
    QVScreenConnecFailtAlertView *alert = addFailureAlert();
    if (alert && !text.isEmpty())
        alert->warmTipsLabel()->setText(text);
    m_lostPictureAlert = alert;
}

void QVScreenViewController::removeLostPictureAlert()
{
    if (m_lostPictureAlert) {
        m_lostPictureAlert->hide();
        m_lostPictureAlert->deleteLater();
        m_lostPictureAlert = nullptr;
    }
}

QVScreenConnecFailtAlertView *QVScreenViewController::lostPictureAlert() const
{
    // (A confirmed alert has left the view and goes a moment later.)
    QWidget *alert = m_lostPictureAlert.data();
    return alert && !alert->isHidden() && alert->parentWidget() == m_view
               ? static_cast<QVScreenConnecFailtAlertView *>(alert)
               : nullptr;
}

void QVScreenViewController::loadActivityView(int type)
{
    if (!m_view)
        return;
    QVActivityIndicatorView *activity = activityIndicatorView();
    if (!activity) {
        activity = new QVActivityIndicatorView(m_view);
        m_activityWidget = activity;
        QPointer<QVScreenViewController> self(this);
        activity->setCancelHandler([self](int tag) {
            if (self)
                self->watingLoadingCancelAndExitBtnClickWithTag(tag);
        });
    }
    activity->showLoadingActionType(type, m_services.user->getCloudComputerReloadState());
    activity->setGeometry(m_view->rect());
    activity->show();
    activity->raise();
    // An alert that says why the session waits stays readable over the overlay.
    for (QVScreenConnecFailtAlertView *alert : failureAlerts())
        alert->raise();
    emit connectingOverlayShown(true);
}

void QVScreenViewController::hideActivityView()
{
    removeActivityIndicatorView();
    emit connectingOverlayShown(false);
}

void QVScreenViewController::removeActivityIndicatorView()
{
    if (m_activityWidget)
        m_activityWidget->hide();
}

void QVScreenViewController::watingLoadingCancelAndExitBtnClickWithTag(int tag)
{
    removeActivityIndicatorView();
    if (tag != 1)
        return;
    goBack();
}

void QVScreenViewController::goBack()
{
    // The user asked for a stop: a leave would let the machine run on (and the main window would not take the
    // stop's confirmation). Back to the main window with it.
    if (m_stopping) {
        returnWithStopUnderWay();
        return;
    }
    leaveAtOnce();
}

void QVScreenViewController::leaveAtOnce()
{
    leaveConnectSocketWithCancel(false);
    m_services.user->setLeaveAnswerOwed(true);
    leaveConnectSuccess();
}

QVScreenConnecFailtAlertView *QVScreenViewController::addFailureAlert()
{
    if (!m_view)
        return nullptr;
    ISessionCommands *commands = m_services.commands;
    QVUserManager *user = m_services.user;
    auto *alert = new QVScreenConnecFailtAlertView(m_view, [commands, user] {
        commands->vClieneCmdGameSvcConnectCancel();
        user->setReconnect(false);
    });
    alert->setGeometry(m_view->rect());
    alert->show();
    alert->raise();
    return alert;
}

QList<QVScreenConnecFailtAlertView *> QVScreenViewController::failureAlerts() const
{
    QList<QVScreenConnecFailtAlertView *> out;
    if (!m_view)
        return out;
    for (QObject *child : m_view->children()) {
        if (auto *alert = qobject_cast<QVScreenConnecFailtAlertView *>(child); alert && !alert->isHidden())
            out.append(alert);
    }
    return out;
}

// ----- connection reports

void QVScreenViewController::handleConnectSuccess(bool streamUp)
{
    // The stream channels went with the stop; a relogin's word about them brings no picture back.
    if (m_stopping)
        return;
    if (streamUp) {
        m_isComeIn = true;
        m_showScreen = true;
        if (m_screenViewWidget)
            m_screenViewWidget->show();
        hideActivityView();
        stopReconnectWait();
        stopLostPictureWait();
        removeLostPictureAlert();
        // The keys go to the cloud computer again, unless a pop-up that came meanwhile (a question) or the
        // session's own controls the user went to (the toolbar, a guide page, the daily question) have them:
        // they keep them until they go.
        if (m_responderText && !Keyboard::topPopUp(m_view) && !Keyboard::popUpHasKeys(m_view->window()->focusWidget()))
            m_responderText->setFocus(Qt::OtherFocusReason);
        emit connected();
        return;
    }
    m_showScreen = false;
    loadActivityView(1);
    // Only a picture that had come can be lost; the connect waits bound the wait for the first one.
    if (m_isComeIn && !lostPictureAlert())
        startLostPictureWait();
}

void QVScreenViewController::handleDisconnectService()
{
    // The platform link is lost: the relogin runs, and its success (the streams connected) takes the overlay
    // away. Until then the overlay waits as a lost picture does, and says so once the wait is over, however
    // long the relogin takes or if its success never brings the streams' word. A stop under way keeps its
    // own overlay and wait: the relogin is how it reaches the platform.
    if (m_stopping)
        return;
    loadActivityView(1);
    if (m_screenViewWidget)
        m_screenViewWidget->hide();
    if (m_isComeIn && !lostPictureAlert())
        startLostPictureWait();
}

void QVScreenViewController::handleServiceEnded(const QString &message)
{
    if (m_returned)
        return;
    // Nothing brings this service back: the platform's reason shows at once, over the overlay with its cancel
    // button (the way back to the main window, where the cloud computer can be entered again).
    m_showScreen = false;
    loadActivityView(1);
    stopLostPictureWait();
    showLostPictureAlert(message);
    // Once the reason is read the wait is over: "确定" leads back to the main window, as the overlay's cancel
    // does, where the cloud computer can be entered again or stopped (a stop under way goes back with it).
    if (QVScreenConnecFailtAlertView *alert = lostPictureAlert()) {
        QPointer<QVScreenViewController> self(this);
        connect(alert->ConfirmBtn(), &QPushButton::clicked, this, [self] {
            if (self && !self->m_returned)
                self->goBack();
        });
    }
}

void QVScreenViewController::handleDisconnectError()
{
    exitConnectSocketWithCancel(true);
    if (m_services.user->hwConfig() == 5)
        Notification_send(QStringLiteral("kNotificationName_ConfigFreeDown"));
}

void QVScreenViewController::handleWaitTimeout()
{
    // A later alert covers an earlier one; only the newest is held.
    m_screenConnecFailtAlertView = addFailureAlert();
}

// ----- ending

void QVScreenViewController::exitConnectSocketWithCancel(bool cancel)
{
    m_services.platform->sendLinkID();
    if (cancel)
        m_services.commands->vClieneCmdGameSvcConnectCancel();
    m_services.commands->vClienCmdServiceStop();
    beginStopWait();
}

void QVScreenViewController::beginStopWait()
{
    if (m_returned || m_stopping)
        return;
    m_stopping = true;
    // The session's other waits are over: the picture is not coming back.
    stopFirstConnectWait();
    stopReconnectWait();
    stopLostPictureWait();
    removeLostPictureAlert();
    m_showScreen = false;
    loadActivityView(1);
    m_stopWait = m_services.clock->callLater(kStopWaitSeconds, [this] {
        m_stopWait.reset();
        showLostPictureAlert(kStopUnfinishedText);
        if (QVScreenConnecFailtAlertView *alert = lostPictureAlert()) {
            QPointer<QVScreenViewController> self(this);
            connect(alert->ConfirmBtn(), &QPushButton::clicked, this, [self] {
                if (self)
                    self->returnWithStopUnderWay();
            });
        }
    });
}

bool QVScreenViewController::stopWaiting() const
{
    return m_stopWait && m_stopWait->state() == 0;
}

void QVScreenViewController::returnWithStopUnderWay()
{
    if (m_returned)
        return;
    m_services.user->setServiceStopPending(true);
    emit sessionStopped();
    stopReconnectWait();
    m_services.user->setReconnect(true);
    jumpToViewController();
}

void QVScreenViewController::leaveConnectSocketWithCancel(bool cancel)
{
    m_services.platform->sendLinkID();
    if (cancel)
        m_services.commands->vClieneCmdGameSvcConnectCancel();
    m_services.commands->vClienCmdManualBreak();
}

void QVScreenViewController::downExit()
{
    exitConnectSocketWithCancel(false);
}

void QVScreenViewController::stopConnectSuccess()
{
    if (m_returned)
        return;
    emit sessionStopped();
    m_services.user->setReconnect(false);
    m_services.user->setServiceStopPending(false);
    stopReconnectWait();
    jumpToViewController();
}

void QVScreenViewController::leaveConnectSuccess()
{
    if (m_returned)
        return;
    emit sessionLeft();
    stopReconnectWait();
    m_services.user->setReconnect(true);
    jumpToViewController();
}

void QVScreenViewController::leaveConnectSuccess1()
{
    if (m_returned)
        return;
    stopReconnectWait();
    m_services.user->setReconnect(true);
    jumpToLoginViewController();
}

void QVScreenViewController::ClickTimingPlane(const QVariantMap &userInfo)
{
    if (m_returned)
        return;
    leaveForLoginWindow(QStringLiteral("当前挂机时长为%1小时%2分")
                            .arg(userInfo.value(s("hour")).toString(), userInfo.value(s("minute")).toString()),
                        kHangUpMessageDelay);
}

void QVScreenViewController::AccoutLoginByOthers(const QString &message)
{
    if (m_returned)
        return;
    leaveForLoginWindow(message, kAccountErrorMessageDelay);
}

void QVScreenViewController::leaveForLoginWindow(const QString &text, double delaySeconds)
{
    leaveConnectSocketWithCancel(true);
    leaveConnectSuccess1();
    // The message belongs to the login window: it must outlive this controller.
    const auto show = m_services.showLoginMessage;
    const auto logOut = m_services.logOut;
    m_services.clock->callLater(delaySeconds, [show, logOut, text] {
        show(text);
        logOut();
    });
}

void QVScreenViewController::returnCommon()
{
    m_returned = true;
    stopFirstConnectWait();
    stopReconnectWait();
    stopLostPictureWait();
    if (m_stopWait)
        std::exchange(m_stopWait, nullptr)->cancel();
    for (const auto &task : std::as_const(m_delayed))
        task->cancel();
    m_delayed.clear();
    resetBackCursor();
    m_services.pointer->setHidden(false);
    removeActivityIndicatorView();
    m_capture->stop();
    deallocEnginNotifition();
    UserDefaults_save(QStringLiteral("1"), s(kJumpFromScreenKey));
    if (auto *window = qobject_cast<QVScreenWindow *>(parent()))
        window->announceClose();
}

void QVScreenViewController::jumpToViewController()
{
    if (m_returned && g_current != this)
        return;
    returnCommon();
    QPointer<QVScreenViewController> self(this);
    m_services.handOver(QStringLiteral("WindowController"));
    if (!self)
        return;
    if (auto *window = qobject_cast<QVScreenWindow *>(parent()))
        window->orderOut();
    if (g_current == this)
        g_current = nullptr;
    setViewNil();
}

void QVScreenViewController::jumpToLoginViewController()
{
    if (m_returned && g_current != this)
        return;
    returnCommon();
    QPointer<QVScreenViewController> self(this);
    const auto show = m_services.showLoginMessage;
    m_services.handOver(QStringLiteral("LoginWindowController"));
    if (!self)
        return;
    if (auto *window = qobject_cast<QVScreenWindow *>(parent()))
        window->orderOut();
    if (g_current == this)
        g_current = nullptr;
    show(QString());
}

void QVScreenViewController::setViewNil()
{
    if (m_activityWidget) {
        m_activityWidget->hide();
        m_activityWidget->deleteLater();
        m_activityWidget = nullptr;
    }
    if (m_screenLogOutView) {
        m_screenLogOutView->hide();
        m_screenLogOutView->deleteLater();
        m_screenLogOutView = nullptr;
    }
    if (VideoView *video = videoView())
        video->detach();
    if (m_screenViewWidget) {
        m_screenViewWidget->hide();
        m_screenViewWidget->deleteLater();
        m_screenViewWidget = nullptr;
    }
}

QVScreenLogOutView *QVScreenViewController::showLogOutConfirmation()
{
    if (!m_view)
        return nullptr;
    QPointer<QVScreenViewController> self(this);
    ILocalPointer *pointer = m_services.pointer;
    auto *dialog = new QVScreenLogOutView(
        m_view,
        [self] {
            if (self)
                self->releaseMouseup();
        },
        [pointer] { pointer->setHidden(false); });
    dialog->setGeometry(m_view->rect());
    dialog->show();
    dialog->raise();
    m_screenLogOutView = dialog;
    return dialog;
}

void QVScreenViewController::askToLeave()
{
    if (m_screenLogOutView && m_screenLogOutView->isVisible()) {
        m_screenLogOutView->raise();
        return;
    }
    m_services.pointer->setHidden(false);
    showLogOutConfirmation();
}

bool QVScreenViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize) {
        // The window follows the screen: so do the screen-scale factors the guides lay out by.
        initProperty();
        const QRect area = m_view->rect();
        if (m_screenViewWidget)
            m_screenViewWidget->setGeometry(area);
        if (m_activityWidget)
            m_activityWidget->setGeometry(area);
        if (m_screenLogOutView)
            m_screenLogOutView->setGeometry(area);
        for (QObject *child : m_view->children()) {
            if (auto *alert = qobject_cast<QVScreenConnecFailtAlertView *>(child))
                alert->setGeometry(area);
        }
    }
    return false;
}

// ----- mouse

int QVScreenViewController::absX() const
{
    return m_capture ? m_capture->absX() : 0;
}

int QVScreenViewController::absY() const
{
    return m_capture ? m_capture->absY() : 0;
}

void QVScreenViewController::releaseMouseup()
{
    if (m_capture)
        m_capture->releaseMouse();
}

void QVScreenViewController::helpView()
{
    releaseMouseup();
    emit helpViewToggled();
}

void QVScreenViewController::handleMouseMode(int mode)
{
    m_mouseMode = mode == 0;
    m_capture->setMouseMode(m_mouseMode);
    // In mouse mode the local pointer is hidden over the session (the capture holds it in the window); out
    // of it, it shows as the remote cursor last said.
    m_services.pointer->setHidden(m_mouseMode || !m_showMouse);
}

// ----- remote cursor

void QVScreenViewController::recomputeScale()
{
    if (!m_view || m_view->width() <= 0 || m_view->height() <= 0)
        return;
    m_scaleWidth = double(kRemoteWidth) / m_view->width();
    m_scaleHeight = double(kRemoteHeight) / m_view->height();
}

void QVScreenViewController::handleCursorShow(bool shown)
{
    m_showMouse = shown;
    if (m_mouseMode)
        return;
    recomputeScale();
    if (m_showMouse) {
        m_services.pointer->setHidden(false);
        m_services.pointer->warp(QPoint(int(m_cabsX / m_scaleWidth), int(m_cabsY / m_scaleHeight)));
        m_capture->setAbs(m_cabsX, m_cabsY);
    } else {
        m_services.pointer->setHidden(true);
        m_cabsX = m_capture->absX();
        m_cabsY = m_capture->absY();
    }
}

void QVScreenViewController::handleCursorImage(const QImage &image, QPoint hotSpot)
{
    if (image.isNull() || image.width() > kMaxCursorSide || image.height() > kMaxCursorSide) {
        qWarning("session: cursor picture refused (%dx%d)", image.width(), image.height());
        return;
    }
    // Picture and hot spot are taken as they are (neither scaled), so the hot spot stays on the drawn tip.
    const int hotX = std::clamp(hotSpot.x(), 0, image.width() - 1);
    const int hotY = std::clamp(hotSpot.y(), 0, image.height() - 1);
    m_services.pointer->setShape(image, QPoint(hotX, hotY));
}

void QVScreenViewController::handleCursorPos(int x, int y)
{
    recomputeScale();
    if (!m_mouseMode)
        return;
    m_capture->setCursorPosition(x, y);
}

void QVScreenViewController::emitPackagePush(int packetId, qint64 coupon, qint64 configId)
{
    emit packagePush(packetId, {{QStringLiteral("coupon"), coupon}, {QStringLiteral("configID"), configId}});
}
