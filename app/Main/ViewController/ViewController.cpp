/*
 * Composes the main window from a sidebar box, a left box and a right box, and turns sidebar
 * buttons and notifications into page switches, overlays or a hand-over to another window
 * controller. viewDidLoad brings it to life once; tearDown ends it for good. showPage leads to
 * showLeft or switchContent, which look for the slot's page in m_pages, and switchContent also
 * among the spares made ahead, before building one. Delayed tasks and the work-ahead timer depend
 * on m_context, which tearDown deletes, and m_live turns many entry points into no-ops outside
 * that span.
 */
#include "Main/ViewController/ViewController.h"

#include <algorithm>

#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVWindowController.h"
#include "Controls/WindowFactory.h"
#include "Controls/WindowHolder.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Main/HomeViewController.h"
#include "Main/MainPages.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/QVConnectController.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Moudule/CloundPan/QVShareAppLoginView.h"
#include "Main/QVSelectionModel.h"
#include "Moudule/IntergralExchange/QVIEDetailView.h"
#include "Moudule/IntergralExchange/QVWriteAddView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"
#include "Login/LoginViewController.h"
#include "Moudule/Setting/MachineRoomPages.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Platform/UrlOpener.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/Page.h"

namespace {

// Set in viewDidLoad, not in the constructor, and cleared by tearDown. As a QPointer it also reads
// null if the widget is destroyed.
QPointer<ViewController> g_current;

// A page fills its box; a page of a fixed design size smaller than the box lies at the design's origin,
// the box's bottom-left corner.
void placeInBox(QWidget *page, const QWidget *box)
{
    // Qt's y grows downward, so the bottom-left origin needs an offset. A page limited to 800 x
    // 500 in a box of 900 x 600 gets y = 600 - 500 = 100. A page without a maximum size has Qt's
    // very large default there, so std::min picks the box's size.
    const QSize size(std::min(page->maximumWidth(), box->width()), std::min(page->maximumHeight(), box->height()));
    page->setGeometry(0, box->height() - size.height(), size.width(), size.height());
}

// A page made for the box goes into it, hidden until a switch shows it.
void placeHidden(QWidget *page, QWidget *box)
{
    // The parent comes first because the geometry is relative to it. The explicit hide matters
    // too: Qt shows a child together with its parent unless it was hidden explicitly, and
    // switchContent and drawOffScreenNext both decide by isHidden().
    page->setParent(box);
    placeInBox(page, box);
    page->hide();
}

// Notification names the main window answers that no other header names.
namespace Names {
// Matched by value with whatever posts them, so a string changed here alone silently disconnects
// its handler in addNotification.
const QString kSwitchRoom = QStringLiteral("kNotificationName_switchRoom");
const QString kCanConnection = QStringLiteral("kNotificationName_CanConnectionConputer");
const QString kWriteAddress = QStringLiteral("kNotificationName_WriteAddress");
const QString kBackToDrawView = QStringLiteral("kNotificationName_backToDrawView");
const QString kBackToMain = QStringLiteral("kNotificationName_backToMain");
const QString kActivityCoin = QStringLiteral("kNotificationName_ActivityCoin");
const QString kActivitySign = QStringLiteral("kNotificationName_ActivitySign");
const QString kLoadRuleView = QStringLiteral("NotificationLoadRuleView");
const QString kLuckyDraw = QStringLiteral("kNotificationName_luckyDraw");
const QString kActivityLuckyDrawView = QStringLiteral("kNotificationName_ActivityLuckyDrawView");
const QString kActivityExchangeView = QStringLiteral("kNotificationName_ActivityExchangeView");
const QString kSignSuccess = QStringLiteral("kNotificationName_SignSuccess");
const QString kPopRuleView = QStringLiteral("kNotificationName_PopRuleView");
const QString kRechargeStandrd = QStringLiteral("kNotificationName_RechargeStandrd");
const QString kIntegralExpiredRemind = QStringLiteral("kNotificationName_IntegralExpiredRemind");
const QString kShowAppealingView = QStringLiteral("kNotificationName_showAppealingView");
const QString kHideDownHintView = QStringLiteral("kNotificationName_hideDownHintView");
const QString kFeedbackFail = QStringLiteral("kNotificationName_feedbackFail");
const QString kSwitchSettingModel = QStringLiteral("kNotificationName_SwitchSettingModel");
const QString kCloudPanProcol = QStringLiteral("kNotificationName_CloudPanProcol");
const QString kShowShareAppLoginView = QStringLiteral("kNotificationName_ShowShareAppLoginView");
} // namespace Names

// Statistics events of the sidebar's personal-centre button: the signed-in password page (account login)
// and the password-recovery page (WeChat and QQ logins).
constexpr quint64 kPasswordPageEvent = 1017;
constexpr quint64 kPasswordFindEvent = 1016;

const QString kJumpFromScreenKey = QStringLiteral("isJumpFromScreen");
// The same string as QVConnectFlow::kAutoEnterKey, so both names refer to one stored value and
// have to change together.
const QString kLineupIsSelectKey = QStringLiteral("lineupIsSelect");
const QString kMaintenanceText = QStringLiteral("服务器处于维护状态");

// A slot without a page of its own: its title on the page background.
class PlaceholderPage : public UI::Page
{
public:
    // buildPage falls back to this page when a slot has no maker or its maker returns null, so a
    // switch still has something to show. The slot goes into the object name, which tells one
    // placeholder from another.
    explicit PlaceholderPage(const QString &slot, QWidget *parent = nullptr)
        : UI::Page(parent)
    {
        setObjectName(QStringLiteral("placeholder_%1").arg(slot));
        Design::setBackground(this, Design::rgb(31, 32, 39));
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(MainPages::title(slot), this);
        label->setObjectName(QStringLiteral("placeholderTitle"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        Design::setFont(label, 18);
        Design::setTextColor(label, Design::rgb(170, 172, 180));
        layout->addWidget(label);
    }
};

// Returns at once: open() does not block, and the answer arrives later through finished. By then
// the caller's window may be gone, so the callback has to check what it captured, as popView does.
// Cancelling or closing the box gives false, since the clicked button is then not the confirm
// button.
void defaultPrompt(QWidget *parent, const QString &title, const QString &text, std::function<void(bool)> answer)
{
    // The title serves as window title and as main text. macOS ignores the window title of a
    // message box, so there the main text is what shows it.
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    // The server's text goes into the informative part, shown as plain text.
    box->setInformativeText(text);
    // QMessageBox::setTextFormat covers the main label only. The informative label is an internal
    // child that exists once setInformativeText has run, hence the lookup by Qt's own object name
    // after that call. The format is set before the text is set again, so markup in the text is
    // not interpreted. If the name is not found the block is skipped.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setText(text);
    }
    box->setWindowModality(Qt::WindowModal);
    QPushButton *confirm = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer] {
        if (answer)
            answer(box->clickedButton() == confirm);
    });
    box->open();
}

// The login window's message box once it is the current window.
void defaultShowInLoginWindow(const QString &text)
{
    // The login window is looked up when the message is shown, so this has to run after the
    // hand-over that creates it; handleLoginError keeps that order.
    if (LoginViewController *login = LoginViewController::share()) {
        login->showAlertView(text);
        return;
    }
    qWarning("login window missing; message dropped");
}

void defaultHandOver(const QString &identifier)
{
    WindowHolder *delegate = WindowHolder::shared();
    std::unique_ptr<QVWindowController> controller = WindowFactory::instantiate(identifier);
    // Both are checked before the holder is touched, so on failure the current window controller
    // stays in place. On success the holder takes ownership of the new one.
    if (!delegate || !controller) {
        qWarning("hand-over to %s not possible", qPrintable(identifier));
        return;
    }
    delegate->setMainWindowController(std::move(controller));
}

} // namespace

// Callbacks left empty in Deps get their defaults here, which is why later code calls them without
// a null check. The constructor makes just the three boxes; pages, observers and requests wait for
// viewDidLoad.
ViewController::ViewController(Deps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("ViewController"));
    setAutoFillBackground(true);
    Design::setBackground(this, Design::rgb(24, 25, 31));
    resize(kContentWidth, kContentHeight);
    if (!m_deps.handOver)
        m_deps.handOver = defaultHandOver;
    if (!m_deps.logOut) {
        // Without a login service the user manager is cleared directly, so a sign-out still drops
        // the user.
        m_deps.logOut = [] {
            if (QVLoginService *service = QVLoginService::share())
                service->loginOut();
            else
                QVUserManager::share()->clear();
        };
    }
    if (!m_deps.showInLoginWindow)
        m_deps.showInLoginWindow = defaultShowInLoginWindow;
    if (!m_deps.fetchLink)
        m_deps.fetchLink = [](QObject *context, QVDownHintTool::LinkCompletion completion) {
            QVDownHintTool::getLinkCompletion(context, std::move(completion));
        };
    // Reads the stored list at each lookup instead of capturing it now, so a list stored later is
    // seen.
    if (!m_deps.roomLookup)
        m_deps.roomLookup = [](quint64 mid) {
            return MainSummary::roomFromList(UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData), mid);
        };
    if (!m_deps.hwConfigs)
        m_deps.hwConfigs = [] { return UserDefaults_getArray(EngineNames::kUserDefaultsKey_HwConfigData); };
    if (!m_deps.setDefaultRoom)
        m_deps.setDefaultRoom = [] { MachineRoom::setDefaultRoom(); };
    if (!m_deps.prompt)
        m_deps.prompt = defaultPrompt;
    if (!m_deps.recharge)
        m_deps.recharge = [](int page, int type) { return CommonTool::recharge(page, type, QString()); };

    m_sidebarBox = new QWidget(this);
    m_sidebarBox->setObjectName(QStringLiteral("navigationTool_box"));
    m_leftBox = new QWidget(this);
    m_leftBox->setObjectName(QStringLiteral("Left_Home_Box"));
    m_rightBox = new QWidget(this);
    m_rightBox->setObjectName(QStringLiteral("Right_Home_Box"));
    Design::setBackground(m_sidebarBox, QColor(Qt::black)); // the sidebar's own black
    m_sidebarBox->setAutoFillBackground(true);
    Design::setBackground(m_leftBox, Design::rgb(31, 32, 39));
    m_leftBox->setAutoFillBackground(true);
    Design::setBackground(m_rightBox, Design::rgb(38, 40, 50));
    m_rightBox->setAutoFillBackground(true);
    // Qt holds back the resize event of a widget that has not been shown, so the resize above does
    // not lay out the boxes. Pages built before the first show take their size from them, which
    // makes this call necessary.
    layoutBoxes();
}

ViewController::~ViewController()
{
    // Returns at once if a hand-over has already torn the window down. tearDown releases the same
    // page contexts as the loop below, so releaseContext has to tolerate a second call.
    tearDown();
    // Pages go with the widget tree; their registrations and timers go first.
    for (const auto *pages : {&m_pages, &m_spares}) {
        for (const QPointer<QWidget> &page : *pages) {
            if (auto *p = qobject_cast<UI::Page *>(page.data()))
                p->releaseContext();
        }
    }
}

// Null before viewDidLoad and after tearDown, even while the widget itself still exists, so
// callers have to check.
ViewController *ViewController::share()
{
    return g_current.data();
}

// Resolved at each call: an injected manager wins, otherwise the shared one is used. The shared
// pointer is dereferenced without a check, so it has to exist whenever this runs.
QVUserManager &ViewController::user() const
{
    return m_deps.user ? *m_deps.user : *QVUserManager::share();
}

QVSelectionModel &ViewController::selection() const
{
    return m_deps.selection ? *m_deps.selection : *QVSelectionModel::share();
}

// ---- Start-up and composition ------------------------------------------------------------------------------

void ViewController::viewDidLoad()
{
    // Runs once per object. A second call returns, and a window that was torn down cannot be
    // revived because m_tornDown stays set.
    if (m_live || m_tornDown)
        return;
    m_live = true;
    // Observers, data requests, delayed tasks and the work-ahead timer are given this object as
    // their context, so they can end at tearDown while the widget lives on until its owner deletes
    // it.
    m_context = new QObject(this);
    g_current = this;
    QVNoticeStore::setHost(this);

    // The flag is cleared first, then set only if the stored text reads as 1. Missing or
    // non-numeric text converts to 0 and leaves the agreement off.
    user().setIsAgreeCloudProcal(false);
    if (UserDefaults_getString(QString::fromLatin1(QVUserManager::kAgreeCloudProcalKey)).toLongLong() == 1)
        user().setIsAgreeCloudProcal(true);

    // A missing value converts to 0. Both this and the reconnect flag are read once and used
    // twice: for the summary here and for the advert below, which is requested only when this is 0
    // and no reconnect is due.
    const qint64 jumpFromScreen = UserDefaults_getString(kJumpFromScreenKey).toLongLong();
    const bool reconnect = user().reconnect();
    // This comes before setViews, so showLoading creates the loading overlay itself and setViews
    // later finds it present. It also needs m_live, set above, or showHintDownView would return at
    // once.
    if (MainSummary::summaryDueAtStartUp(jumpFromScreen, reconnect, selection().typeId(), selection().billingWay()))
        showHintDownView();

    if (m_deps.startupFetches) {
        loadLuckyData();
        loadSignData();
    }
    setViews();
    // The composition ends with the advert's request; the observers come last.
    if (m_deps.startupFetches && jumpFromScreen == 0 && !reconnect)
        requestAdvert();
    addNotification();
}

void ViewController::setViews()
{
    // Overlays over the whole window, beneath the message box.
    if (!m_noticeShowView)
        m_noticeShowView = QVNoticeShowView::loadNoticeShowView(this);
    m_noticeShowView->hide();
    if (!m_noticeView)
        m_noticeView = QVNoticeView::loadNoticeView(this);
    m_noticeView->hide();

    // The checks for existing pages and overlays let setViews run again without making a second
    // copy of any of them.
    if (!m_pages.value(QString::fromLatin1(MainPages::kSidebar)))
        buildPage(QString::fromLatin1(MainPages::kSidebar), m_sidebarBox);
    page(QString::fromLatin1(MainPages::kSidebar))->show();
    // The queue page is built now but stays hidden until showLeft asks for it. The key is written
    // only together with the build, so another run of setViews would not overwrite a value stored
    // since.
    if (!m_pages.value(QString::fromLatin1(MainPages::kQueue))) {
        buildPage(QString::fromLatin1(MainPages::kQueue), m_leftBox);
        UserDefaults_save(QStringLiteral("1"), kLineupIsSelectKey);
    }
    switchContent(QString::fromLatin1(MainPages::kHomeContent), {}, {});
    showLeft(QString::fromLatin1(MainPages::kHome));

    // Qt puts a new child above its earlier siblings, so the message box starts out above the
    // boxes and the notice overlays.
    if (!m_alertView)
        m_alertView = new QVAlertView(this);
    if (!m_loadingView)
        m_loadingView = new QVLoadingView(this);
}

void ViewController::layoutBoxes()
{
    // Clamped at 0 for a window shorter than the sidebar. With a sidebar of 60, a window 640 high
    // leaves 580 for the two boxes, while one 40 high leaves 0 instead of -20.
    const int h = std::max(0, height() - kSidebarHeight);
    m_sidebarBox->setGeometry(0, 0, width(), kSidebarHeight);
    m_leftBox->setGeometry(0, kSidebarHeight, kLeftWidth, h);
    m_rightBox->setGeometry(kLeftWidth, kSidebarHeight, std::max(0, width() - kLeftWidth), h);
    for (QWidget *box : {m_sidebarBox, m_leftBox, m_rightBox}) {
        // Hidden pages are placed as well, so a page waiting in the background or drawn off screen
        // already has the size it will be shown at.
        for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            placeInBox(child, box);
    }
}

void ViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutBoxes();
}

// ---- Work ahead ----------------------------------------------------------------------------------------------
// Once the window has been painted, the pages built at start follow, then every slot's preparation, one step
// per pass of the event loop: the window shows at once, a click between two steps waits for one step only,
// and a page's first show costs no more than a switch.

void ViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's first focus is the home panel's default action, not the first control of its chain
    // (the window's ×): Return right after signing in starts the connection. A pop-up that comes over the
    // window gives the focus back there when it goes.
    // It is also where a pop-up leaves the focus when the control that opened it is gone (the summary, which
    // came by itself; the cloud disk's terms, whose page went).
    if (m_live) {
        auto *home = qobject_cast<HomeViewController *>(page(QString::fromLatin1(MainPages::kHome)));
        if (QWidget *action = home ? home->defaultAction() : nullptr) {
            Keyboard::setHome(window(), action);
            // Only when nothing in the window has the focus yet; showing the window again must not
            // take the focus from a field in use.
            if (!window()->focusWidget())
                Keyboard::focusHome(window());
        }
    }
    if (m_aheadStarted || !m_live)
        return;
    // The native window may not exist yet. Returning leaves m_aheadStarted false, so a later show
    // event tries again.
    QWindow *handle = window()->windowHandle();
    if (!handle)
        return;
    // The widget can end up in another top-level window. The filter then moves along, so that only
    // the current window's exposure starts the work ahead.
    if (handle != m_paintedWindow) {
        if (m_paintedWindow)
            m_paintedWindow->removeEventFilter(this);
        m_paintedWindow = handle;
        handle->installEventFilter(this);
    }
    // Shown in a window already on screen: no exposure follows, and the work starts on a later pass.
    if (handle->isExposed() && m_context)
        QTimer::singleShot(0, m_context.data(), [this] { prepareAhead(); });
}

bool ViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Expose events also arrive when a window becomes hidden or covered, hence the isExposed()
    // check. The filter is removed at the first real exposure, and the event is passed on, not
    // consumed, because the window still has to paint.
    if (watched == m_paintedWindow && event->type() == QEvent::Expose && m_paintedWindow->isExposed()) {
        m_paintedWindow->removeEventFilter(this);
        // The window paints while it handles this event; the work ahead starts on a later pass.
        if (m_context && !m_aheadStarted)
            QTimer::singleShot(0, m_context.data(), [this] { prepareAhead(); });
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// Draws a page once into an image that is thrown away: its styles are applied and its layout, fonts and
// pictures made, so that its first show paints from what is ready.
void drawOffScreen(QWidget *page)
{
    // The image is made in device pixels: a page of 800 x 600 at ratio 2 gives 1600 x 1200.
    // Setting the ratio on the image keeps the painting in logical coordinates, so pictures and
    // fonts are prepared at the resolution the screen will use. A page without area gives a null
    // image and is skipped.
    const qreal ratio = page->devicePixelRatioF();
    QImage image((QSizeF(page->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    page->render(&image);
}

} // namespace

void ViewController::prepareAhead()
{
    // The show event and the exposure can both queue a call to this; the first one to run wins. A
    // hand-over in between leaves m_live false, and then nothing is built.
    if (m_aheadStarted || !m_live || !m_context)
        return;
    m_aheadStarted = true;
    // The queue is filled in order of need: first the pages built at start, then the spares, then
    // the slots' preparations. Each drawing is pushed to the front when its page has been built,
    // so it follows that page directly.
    for (const QString &slot : MainPages::builtAtStart()) {
        m_ahead.push_back([this, slot] {
            if (page(slot))
                return; // shown before its turn came
            drawOffScreenNext(buildPage(slot, m_rightBox));
        });
    }
    // Needs m_aheadStarted to be true already, or buildSpareLater would return without queuing
    // anything. The timer does not exist yet at this point and is started once, below.
    for (const QString &slot : MainPages::allSlots())
        buildSpareLater(slot);
    const qreal ratio = devicePixelRatioF();
    for (const QString &slot : MainPages::allSlots()) {
        if (MainPages::Preparation work = MainPages::preparation(slot))
            m_ahead.push_back([this, work, ratio] { work(ratio, m_rightBox->size()); });
    }
    m_aheadTimer = new QTimer(m_context.data());
    // A zero interval fires whenever the event loop has worked through its pending events, which
    // lets clicks and painting in between two steps.
    m_aheadTimer->setInterval(0);
    connect(m_aheadTimer, &QTimer::timeout, this, &ViewController::runAheadStep);
    m_aheadTimer->start();
}

void ViewController::buildSpareLater(const QString &slot)
{
    // Before the work ahead has started it builds every spare itself; after a hand-over nothing is built.
    if (!m_aheadStarted || !m_live || !m_context || !MainPages::spare(slot) || m_spares.value(slot))
        return;
    // The conditions are checked again when the step runs, since the user may have opened the slot
    // in the meantime. The result goes into m_spares, not m_pages, so page(slot) stays null until
    // switchContent takes the spare.
    m_ahead.push_back([this, slot] {
        MainPages::Maker maker = MainPages::spare(slot);
        if (!maker || page(slot) || m_spares.value(slot))
            return; // shown before its turn came, or made already
        QWidget *widget = maker(*this);
        if (!widget)
            return;
        placeHidden(widget, m_rightBox);
        m_spares.insert(slot, widget);
        drawOffScreenNext(widget);
    });
    // runAheadStep stops the timer once the queue is empty. A page released later queues a new
    // spare, so the timer has to be started again here.
    if (m_aheadTimer && !m_aheadTimer->isActive())
        m_aheadTimer->start();
}

void ViewController::drawOffScreenNext(QWidget *page)
{
    // Goes to the front so the drawing is the very next step. The QPointer covers a page deleted
    // before that, and a page shown meanwhile has no need of it.
    m_ahead.push_front([built = QPointer<QWidget>(page)] {
        if (built && built->isHidden())
            drawOffScreen(built);
    });
}

void ViewController::runAheadStep()
{
    if (m_ahead.empty()) {
        if (m_aheadTimer)
            m_aheadTimer->stop();
        // Reached each time the queue runs dry, so the signal comes again after a spare was
        // rebuilt for a released page. Listeners must expect it more than once.
        m_preparedAhead = true;
        emit preparedAhead();
        return;
    }
    // Taken out of the queue before it runs, because a step may itself push to the front. With
    // [build A, build B], running build A leaves [draw A, build B]; popping afterwards would drop
    // draw A and keep build A.
    std::function<void()> step = std::move(m_ahead.front());
    m_ahead.pop_front();
    step();
}

void ViewController::loadLuckyData()
{
    QPointer<ViewController> self(this);
    QVLuckDrawDataTool::getDrawDataCompletion(
        m_context, [self](const std::optional<QVLuckDrawData> &data, const QString &failure) {
            if (!self)
                return;
            // Success is a null failure string, not an empty one: an empty but non-null string
            // counts as a failure. Any failure clears the record held so far.
            if (!failure.isNull())
                qDebug("lucky draw record not loaded: %s", qPrintable(failure));
            self->m_drawData = failure.isNull() ? data : std::nullopt;
        });
}

void ViewController::loadSignData()
{
    QPointer<ViewController> self(this);
    QVSignActivityTool::getSignStatusCompletion(m_context, [self](const std::optional<QVSignActivityModel> &record,
                                                                  const QString &) {
        // The failure text is ignored. Whatever arrives replaces the earlier record, a missing one
        // included.
        if (self)
            self->m_signActivityModel = record;
    });
}

void ViewController::requestAdvert()
{
    QString channel = m_deps.advertChannel;
    // An injected channel wins, then the window holder's. With neither, the advert is asked for
    // with an empty channel.
    if (channel.isEmpty() && WindowHolder::shared())
        channel = WindowHolder::shared()->channel();
    QVAdvertiseView::showStartupAdvert(this, m_deps.content, channel);
}

// ---- Life ----------------------------------------------------------------------------------------------------

void ViewController::tearDown()
{
    // Called by the hand-overs and again by the destructor, so it has to be harmless the second
    // time. m_live goes false before anything is released, so calls that arrive during the
    // remaining steps find the window closed.
    if (m_tornDown)
        return;
    m_tornDown = true;
    m_live = false;
    m_ahead.clear();
    if (m_paintedWindow)
        m_paintedWindow->removeEventFilter(this);
    for (const std::shared_ptr<dispatchAfter> &task : m_delayed)
        task->cancel();
    m_delayed.clear();
    // Takes the work-ahead timer with it, since that is a child of this object. The QPointers held
    // by tasks from after() turn null, so such a task does nothing even if it still fires.
    delete m_context.data();
    // Cleared only if it still points here: another main window may have registered itself before
    // this one goes, and its registration must survive. The notice host below follows the same
    // rule.
    if (g_current == this)
        g_current = nullptr;
    if (QVNoticeStore::host() == static_cast<INoticeHost *>(this))
        QVNoticeStore::setHost(nullptr);
    // Pages lose their registrations and timers with the window.
    for (const auto *pages : {&m_pages, &m_spares}) {
        for (const QPointer<QWidget> &page : *pages) {
            if (auto *p = qobject_cast<UI::Page *>(page.data()))
                p->releaseContext();
        }
    }
    if (m_loadingView)
        m_loadingView->close();
    if (m_alertView)
        m_alertView->close();
}

void ViewController::observe(const QString &name, std::function<void(const QVariantMap &)> handler)
{
    if (!m_context)
        return;
    Notification_register(name, m_context.data(), std::move(handler));
}

void ViewController::after(double seconds, std::function<void()> task)
{
    if (!m_live)
        return;
    QPointer<QObject> context = m_context;
    // The handle is kept so that tearDown can cancel the task, and the context check inside is a
    // second guard. A delay of 0 is valid; popView uses it to leave the current handler first.
    m_delayed.push_back(m_deps.content.timeSource().callLater(seconds, [context, task = std::move(task)] {
        if (context)
            task();
    }));
}

// ---- Notification hub ------------------------------------------------------------------------------------------

void ViewController::addNotification()
{
    using namespace MainPages;
    // The handler keeps the bare pointer and makes the QString only when the notification arrives,
    // so the name passed in must live as long as the program, as a string constant does.
    auto showSlot = [this](const char *slot) { return [this, slot](const QVariantMap &) { showPage(QString::fromLatin1(slot)); }; };

    // The queue, the connect flow and the configuration list hear their own notifications (their pages
    // register them with their own context); the main window routes the rest.
    observe(Names::kSwitchRoom, [this](const QVariantMap &) { choooseRoom(); });
    observe(Names::kCanConnection, [](const QVariantMap &) {});
    observe(Names::kWriteAddress, [this](const QVariantMap &) { showWriteAddView(); });
    observe(Names::kBackToDrawView, showSlot(kLuckyDraw));
    observe(Names::kBackToMain, showSlot(kHomeContent));
    observe(EngineNames::kNotificationName_ToSelectArea,
            [this](const QVariantMap &info) { popView(info.value(QStringLiteral("str")).toString()); });
    observe(EngineNames::kNotificationName_LoginError, [this](const QVariantMap &info) {
        handleLoginError(info.value(QStringLiteral("message")).toString(), info.value(QStringLiteral("code")).toString());
    });
    observe(Names::kActivityCoin, showSlot(kActivityCoin));
    observe(Names::kActivitySign, showSlot(kSignIn));
    observe(Names::kLoadRuleView, [this](const QVariantMap &info) { runOverlay(QString::fromLatin1(kOverlayActivityCoinRule), info); });
    observe(Names::kLuckyDraw, showSlot(kLuckyDraw));
    observe(Names::kActivityLuckyDrawView, showSlot(kLuckyDraw));
    observe(Names::kActivityExchangeView, showSlot(kIntergralExchange));
    observe(Names::kSignSuccess, [this](const QVariantMap &info) { runOverlay(QString::fromLatin1(kOverlaySignInResult), info); });
    observe(Names::kPopRuleView, [this](const QVariantMap &info) { runOverlay(QString::fromLatin1(kOverlaySignRule), info); });
    observe(Names::kRechargeStandrd, showSlot(kChargeNote));
    observe(Names::kIntegralExpiredRemind,
            [this](const QVariantMap &info) { runOverlay(QString::fromLatin1(kOverlayIntegralHelp), info); });
    observe(Names::kShowAppealingView, [this](const QVariantMap &) { showAppealing(); });
    observe(Names::kHideDownHintView, [this](const QVariantMap &) { hideDownHint(); });
    observe(EngineNames::kNotificationName_downLinkId, [](const QVariantMap &) {});
    observe(Names::kFeedbackFail,
            [this](const QVariantMap &info) { feedbackFail(info.value(QStringLiteral("message")).toString()); });
    observe(Names::kSwitchSettingModel,
            [this](const QVariantMap &info) { switchSettingModel(info.value(QStringLiteral("model")).toString()); });
    observe(Names::kCloudPanProcol, [this](const QVariantMap &info) { runOverlay(QString::fromLatin1(kOverlayCloudTerms), info); });
    observe(Names::kShowShareAppLoginView, [this](const QVariantMap &) {
        auto *view = new QVShareAppLoginView(this);
        view->show();
        view->raise();
    });
}

void ViewController::runOverlay(const QString &overlay, const QVariantMap &userInfo)
{
    MainPages::OverlayMaker maker = MainPages::overlay(overlay);
    if (!maker) {
        qDebug("no overlay registered for %s", qPrintable(overlay));
        return;
    }
    maker(*this, userInfo);
}

// ---- Pages -------------------------------------------------------------------------------------------------------

QWidget *ViewController::page(const QString &slot) const
{
    // Null for a slot that was never built, was released, or whose widget has been destroyed. A
    // spare does not count as a page.
    return m_pages.value(slot).data();
}

QWidget *ViewController::buildPage(const QString &slot, QWidget *parent)
{
    QWidget *widget = nullptr;
    // Never returns null, so callers use the result directly. They do have to check page(slot)
    // first: the insert below replaces an existing entry without releasing the old widget.
    if (MainPages::Maker maker = MainPages::maker(slot))
        widget = maker(*this);
    if (!widget)
        widget = new PlaceholderPage(slot);
    placeHidden(widget, parent);
    m_pages.insert(slot, widget);
    return widget;
}

void ViewController::releasePage(const QString &slot)
{
    // Removed from the map first, so that page(slot) is already null when buildSpareLater queues a
    // replacement for the next visit.
    QPointer<QWidget> widget = m_pages.take(slot);
    if (!widget)
        return;
    if (auto *page = qobject_cast<UI::Page *>(widget.data())) {
        page->releaseContext();
        if (!page->isHidden())
            page->viewWillDisappear();
    }
    widget->hide();
    // Taken out of the box at once, so layoutBoxes no longer finds it, but deleted on a later
    // turn: the release may have been set off by a control inside this very page, whose handler is
    // still running.
    widget->setParent(nullptr);
    widget->deleteLater();
    if (m_currentContent == slot)
        m_currentContent.clear();
    buildSpareLater(slot);
}

// Every content page other than the target (and those kept) leaves the area; the released slots go for
// good; the target is built when missing and shown on top.
void ViewController::switchContent(const QString &slot, const QStringList &keep, const QStringList &release)
{
    // The disappearing hooks run while m_pages is being iterated, so they must not open or release
    // a page. For the same reason the releases wait until the loop has ended. Pages in other boxes
    // are skipped because their slots are not content slots.
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        const QString &other = it.key();
        if (other == slot || keep.contains(other) || !MainPages::isContentSlot(other) || !it.value())
            continue;
        if (!it.value()->isHidden()) {
            if (auto *page = qobject_cast<UI::Page *>(it.value().data()))
                page->viewWillDisappear();
            it.value()->hide();
            if (auto *page = qobject_cast<UI::Page *>(it.value().data()))
                page->viewDidDisappear();
        }
    }
    for (const QString &other : release) {
        // The target may stand in the release list: showPage lists the cloud-disk page each time,
        // also when that page is the one being opened.
        if (other != slot)
            releasePage(other);
    }
    QWidget *target = page(slot);
    if (!target) {
        // Taking the spare moves it into m_pages, so it is used once. It already lies hidden in
        // the right box and therefore counts as appearing below.
        target = m_spares.take(slot);
        if (target)
            m_pages.insert(slot, target);
        else
            target = buildPage(slot, m_rightBox);
    }
    auto *targetPage = qobject_cast<UI::Page *>(target);
    // Read before show() changes it. Asking for the page already on screen raises it and emits
    // contentPageShown again, but does not repeat the appearing hooks.
    const bool appearing = target->isHidden();
    if (appearing && targetPage)
        targetPage->viewWillAppear();
    placeInBox(target, m_rightBox);
    target->show();
    target->raise();
    if (appearing && targetPage)
        targetPage->viewDidAppear();
    m_currentContent = slot;
    emit contentPageShown(slot);
}

void ViewController::showLeft(const QString &slot)
{
    QWidget *target = page(slot);
    if (!target)
        target = buildPage(slot, m_leftBox);
    // The left box switches between two pages, home and queue. The other one is only hidden,
    // without hooks or release, so it keeps its state for the way back.
    const QString other = slot == QLatin1String(MainPages::kHome) ? QString::fromLatin1(MainPages::kQueue)
                                                                   : QString::fromLatin1(MainPages::kHome);
    if (QWidget *hidden = page(other))
        hidden->hide();
    placeInBox(target, m_leftBox);
    target->show();
    target->raise();
    m_leftShown = slot;
}

void ViewController::showPage(const QString &slot)
{
    using namespace MainPages;
    if (!m_live)
        return;
    // The special slots are sorted out before the content check: home and queue go to the left
    // box, the notice list is an overlay, and the room list and map have their own switches with
    // different rules on what is kept and released.
    if (slot == QLatin1String(kHome) || slot == QLatin1String(kQueue)) {
        showLeft(slot);
        return;
    }
    if (slot == QLatin1String(kNotice)) {
        showNoticeList();
        return;
    }
    if (slot == QLatin1String(kRoomList)) {
        choooseRoom();
        return;
    }
    if (slot == QLatin1String(kRoomMap)) {
        switchSettingModel(QStringLiteral("listModel"));
        return;
    }
    if (!isContentSlot(slot)) {
        qDebug("no page slot %s", qPrintable(slot));
        return;
    }
    closeNoticeList();
    // These three do not stay in the background: leaving them for another page releases them, so
    // the next visit starts from a new page or a spare. The target itself is exempt.
    QStringList release;
    for (const char *released : {kRoomList, kRoomMap, kCloudPan})
        release << QString::fromLatin1(released);
    switchContent(slot, {}, release);
}

void ViewController::goBack()
{
    showPage(QString::fromLatin1(MainPages::kHomeContent));
}

void ViewController::choooseRoom()
{
    using namespace MainPages;
    if (!m_live)
        return;
    // The notice list and the cloud-disk page stay as they are; the map page goes.
    switchContent(QString::fromLatin1(kRoomList), {QString::fromLatin1(kCloudPan)}, {QString::fromLatin1(kRoomMap)});
    // Being on the keep list, the cloud-disk page was passed over by switchContent. It is hidden
    // here without its disappearing hooks and is not released, so it keeps its state until a later
    // switch releases it.
    if (QWidget *cloud = page(QString::fromLatin1(kCloudPan)); cloud && !cloud->isHidden())
        cloud->hide();
    if (m_noticeView && !m_noticeView->isHidden())
        m_noticeView->raise();
}

// "MapModel" is posted by the map page's list button (the list picker comes next), anything else by the
// list picker's map button (the map comes next).
void ViewController::switchSettingModel(const QString &model)
{
    using namespace MainPages;
    if (!m_live)
        return;
    const QString list = QString::fromLatin1(kRoomList);
    const QString map = QString::fromLatin1(kRoomMap);
    if (model == QLatin1String("MapModel"))
        switchContent(list, {}, {map, QString::fromLatin1(kCloudPan)});
    else
        switchContent(map, {}, {list, QString::fromLatin1(kCloudPan)});
    if (m_noticeView && !m_noticeView->isHidden())
        m_noticeView->raise();
}

void ViewController::showNoticeList()
{
    if (!m_noticeView)
        return;
    // Reloaded before it is shown, so the list appears with the current notices. A message box
    // that is open stays on top.
    m_noticeView->reloadTable();
    m_noticeView->show();
    m_noticeView->raise();
    if (m_alertView && !m_alertView->isHidden())
        m_alertView->raise();
}

void ViewController::closeNoticeList()
{
    if (m_noticeView)
        m_noticeView->hide();
}

void ViewController::reloadNoticePanel()
{
    if (m_noticeView)
        m_noticeView->reloadTable();
}

void ViewController::showLuckyRecordView()
{
    showPage(QString::fromLatin1(MainPages::kLuckyDrawRecord));
}

// ---- Sidebar ---------------------------------------------------------------------------------------------------

void ViewController::navigationToolAction(NavigationOperation operation)
{
    using namespace MainPages;
    if (!m_live)
        return;
    switch (operation) {
    case NavigationOperation::HomePage:
        showPage(QString::fromLatin1(kHomeContent));
        break;
    case NavigationOperation::AboutUs:
        showPage(QString::fromLatin1(kAboutUs));
        break;
    case NavigationOperation::ChooseRoom:
        choooseRoom();
        break;
    case NavigationOperation::IndividualCenter: {
        const int type = loginType();
        // loginType() is -1 without a user record, and then neither branch runs. Starting from
        // true keeps the no-browser message from appearing when nothing was tried.
        bool opened = true;
        if (type == 0) {
            opened = m_deps.recharge(2, 0);
            QVPVStatisticsTool::share()->statisticsWithEventId(kPasswordPageEvent);
        } else if (type == 1 || type == 2) {
            opened = ContentLinks::open(m_deps.content.urlOpener(),
                                        QUrl(CommonTool::webServiceRoot() + QStringLiteral("ucenter/userPwdfind.php")));
            QVPVStatisticsTool::share()->statisticsWithEventId(kPasswordFindEvent);
        }
        if (!opened)
            showAlert(CommonTool::kNoBrowserText, QVAlertAction::None);
        break;
    }
    case NavigationOperation::RechargeAction:
        if (!m_deps.recharge(1, loginType()))
            showAlert(CommonTool::kNoBrowserText, QVAlertAction::None);
        break;
    case NavigationOperation::PostInfo:
        showNoticeList();
        break;
    case NavigationOperation::ServiceAction:
        showPage(QString::fromLatin1(kCustomerService));
        break;
    case NavigationOperation::ChargeNote:
        showPage(QString::fromLatin1(kChargeNote));
        break;
    // The order matters: the place in the queue has to be given up while its account is still
    // signed in, then comes the sign-out, and the hand-over is last because it tears this window
    // down.
    case NavigationOperation::SwitchAccount:
        // The platform keeps no place, and reserves no machine, for an account that has gone.
        QVConnectController::leaveQueueBeforeSignOut(*this);
        m_deps.logOut();
        jumpToLoginView();
        break;
    case NavigationOperation::ShowLuckyDraw:
        showPage(QString::fromLatin1(kLuckyDraw));
        break;
    case NavigationOperation::ShowSignActivity:
        showPage(QString::fromLatin1(kSignIn));
        break;
    case NavigationOperation::ShowIntegration:
        showPage(QString::fromLatin1(kIntergralExchange));
        break;
    case NavigationOperation::ShowCloudPan:
        showPage(QString::fromLatin1(kCloudPan));
        break;
    }
}

// ---- Server-driven roads ------------------------------------------------------------------------------------

void ViewController::handleLoginError(const QString &message, const QString &code)
{
    // Only the account signed in elsewhere concerns the main window; the text is only shown.
    if (code != LoginErrorCode::kSignedInElsewhere)
        return;
    // The hand-over runs from the controller's own timer: the controller stays until a later turn.
    std::function<void(const QString &)> handOver = m_deps.handOver;
    // Copied out of m_deps because the hand-over may destroy this window while the task still has
    // steps to run.
    std::function<void(const QString &)> showInLogin = m_deps.showInLoginWindow;
    std::function<void()> logOut = m_deps.logOut;
    QPointer<ViewController> self(this);
    // The steps depend on each other: the old window is shut down first, the login window is
    // created next, and only then is there a window to show the message in.
    after(kLoginElsewhereDelaySeconds, [self, message, handOver, showInLogin, logOut] {
        if (self)
            self->tearDown();
        handOver(QStringLiteral("LoginWindowController"));
        showInLogin(message);
        logOut();
    });
}

void ViewController::popView(const QString &text)
{
    if (!m_live)
        return;
    QPointer<ViewController> self(this);
    m_deps.prompt(this, QStringLiteral("警告"), text, [self](bool confirmed) {
        // The prompt does not block, so the window may have been torn down or destroyed before the
        // user answers.
        if (!confirmed || !self || !self->m_live)
            return;
        self->m_deps.setDefaultRoom();
        // The room list and the message are left to a delayed task instead of opening inside the
        // prompt's own finished handler. The default room is set before that, so the list is built
        // with it in place.
        self->after(0, [self] {
            if (!self)
                return;
            self->choooseRoom();
            self->showAlert(kMaintenanceText, QVAlertAction::None, {});
        });
    });
}

void ViewController::jumpToLoginView()
{
    // Copied for the call below: the hand-over may destroy this object, and m_deps with it, while
    // the function is still running.
    std::function<void(const QString &)> handOver = m_deps.handOver;
    tearDown();
    handOver(QStringLiteral("LoginWindowController"));
}

// ---- Message box and loading overlay ---------------------------------------------------------------------------

void ViewController::showAlert(const QString &text, QVAlertAction action, std::function<void()> onDismiss)
{
    // Before viewDidLoad and after tearDown the text is only logged as dropped and onDismiss is
    // not called, so nothing essential may depend on it.
    if (!m_live || !m_alertView) {
        qDebug("message dropped: the main window is not up");
        return;
    }
    if (action == QVAlertAction::NotEnoughPoints && !onDismiss)
        onDismiss = [] { qDebug("not-enough-points notice dismissed"); };
    m_alertView->showMessage(text, action, std::move(onDismiss));
}

void ViewController::showAlertView(const QString &text)
{
    showAlert(text, QVAlertAction::None, {});
}

void ViewController::showAlert(const QString &text)
{
    // This one-argument overload goes through CommonTool and does not check m_live. showAlertView
    // and the overload with an action use this window's own message box, so leaving out the action
    // changes the route.
    CommonTool::showAlert(text);
}

void ViewController::showLoading()
{
    if (!m_loadingView)
        m_loadingView = new QVLoadingView(this);
    // Counts overlapping loads. Two calls bring it to 2, the first hideLoading to 1 with the
    // overlay still up, the second to 0, which closes it. Each showLoading therefore needs exactly
    // one hideLoading.
    ++m_loadingDepth;
    m_loadingView->showOverHost();
    if (m_alertView && !m_alertView->isHidden())
        m_alertView->raise();
}

void ViewController::hideLoading()
{
    // A surplus call stays at 0, so it cannot cancel out a later showLoading.
    if (m_loadingDepth > 0)
        --m_loadingDepth;
    if (m_loadingDepth == 0 && m_loadingView)
        m_loadingView->close();
}

void ViewController::openUrl(const QUrl &url)
{
    ContentLinks::open(m_deps.content.urlOpener(), url);
}

QString ViewController::currentAccount() const
{
    return user().account();
}

// ---- Overlays of the exchange shop and notices ------------------------------------------------------------------

void ViewController::showWriteAddView()
{
    if (m_live)
        QVWriteAddView::showOver(this, this);
}

void ViewController::showIEVirtualDetailView(const QVInterExchangeModel &model)
{
    if (m_live)
        QVIEDetailView::showOver(this, this, model);
}

void ViewController::addNoticeShowView(const QVNoticeModel &notice)
{
    if (!m_noticeShowView)
        return;
    // The notice is set before the view is shown, so the previous one does not appear first. The
    // view is reused for each notice.
    m_noticeShowView->setModel(notice);
    m_noticeShowView->show();
    m_noticeShowView->raise();
}

// ---- Cloud disk host -------------------------------------------------------------------------------------------

void ViewController::sendCloudStorageWithOptState(int optState)
{
    PlatformRequests::share()->sendCloudStorageWithOptState(optState);
}

QVariantMap ViewController::CDSDic() const
{
    return user().CDSDic();
}

bool ViewController::isAgreeCloudProcal() const
{
    return user().isAgreeCloudProcal();
}

void ViewController::setIsAgreeCloudProcal(bool agreed)
{
    user().setIsAgreeCloudProcal(agreed);
}

int ViewController::loginType() const
{
    const std::optional<QVUser> record = user().user();
    // -1 stands for no signed-in user. It matches none of the types navigationToolAction tests
    // for, but the recharge action passes it on as it is.
    return record ? record->loginType : -1;
}

// ---- End-of-session summary --------------------------------------------------------------------------------------

void ViewController::showHintDownView()
{
    if (!m_live)
        return;
    // Paired with the hideLoading in the reply. If the window is torn down first, the reply
    // returns before reaching it, and tearDown has closed the overlay by then.
    showLoading();
    ++m_pendingSummaries;
    QPointer<ViewController> self(this);
    m_deps.fetchLink(m_context, [self](const std::optional<QVlinkModel> &record, const QString &failure) {
        if (!self || !self->m_live)
            return;
        --self->m_pendingSummaries;
        self->hideLoading();
        if (!failure.isNull())
            qDebug("session record not loaded: %s", qPrintable(failure));
        const QString stored = UserDefaults_getString(EngineNames::kUserDefaultsKey_linkId);
        // The reply is judged together with the stored link id, and a failed fetch goes through
        // the same decision. Show must come only with a record present, because that branch
        // dereferences it unchecked.
        switch (SessionEnd::decide(record, stored)) {
        case SessionEnd::RecordDecision::Ignore:
        case SessionEnd::RecordDecision::NoDialog:
            return;
        case SessionEnd::RecordDecision::Reconnect:
            self->user().setReconnect(true);
            // The home panel hears the change and brings back its reconnect button.
            return;
        case SessionEnd::RecordDecision::Show:
            self->fillSummary(*record);
            return;
        }
    });
}

void ViewController::fillSummary(const QVlinkModel &record)
{
    QVDownHintView *dialog = ensureDownHitView();
    const std::optional<QVUser> who = user().user();
    // Without a user record the fee is worked out as for a non-member.
    const bool member = who && MainSummary::isMember(who->vipLevel);
    MainSummary::fill(*dialog, record, m_deps.roomLookup(record.id),
                      MainSummary::feeFor(m_deps.hwConfigs(), record.hwConfigId, member));
    dialog->show();
    dialog->raise();
}

QVDownHintView *ViewController::ensureDownHitView()
{
    // Made on first use and then kept, so fillSummary has to overwrite everything the previous
    // session left in the dialog.
    if (!m_downHitView) {
        m_downHitView = new QVDownHintView(this, this);
        m_downHitView->setGeometry(rect());
    }
    return m_downHitView;
}

QVAppealTipsView *ViewController::ensureAppealTipsView()
{
    // One view serves both showAppealing and feedbackFail and is created by whichever comes first.
    if (!m_appealTipsView) {
        m_appealTipsView = new QVAppealTipsView(this);
        m_appealTipsView->setGeometry(rect());
    }
    return m_appealTipsView;
}

void ViewController::showAppealing()
{
    QVAppealTipsView *view = ensureAppealTipsView();
    view->show();
    view->raise();
}

void ViewController::hideDownHint()
{
    // Without a summary made earlier there is nothing to report or hide, so the notification is
    // ignored. Otherwise the request goes out first, and the dialog is only hidden, ready for the
    // next summary.
    if (!m_downHitView)
        return;
    m_downHitView->requestApplelingWithfbtype(QStringLiteral("1"), QStringLiteral("1"));
    m_downHitView->hide();
}

void ViewController::feedbackFail(const QString &message)
{
    QVAppealTipsView *view = ensureAppealTipsView();
    // The message is set before the view is shown, so it is there from the first paint, also when
    // the view has just been created.
    view->showMessage(message);
    view->show();
    view->raise();
}
