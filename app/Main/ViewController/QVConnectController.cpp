/*
 * Connects the connect flow to the main window: it creates the home and queue pages and the
 * dialogs, and routes their signals and the engine's events into QVConnectFlow. The flow decides
 * what happens, and the methods here show it as pages, messages, questions, a countdown or the
 * hand-over to the session window. There is one controller for each overlay host, found or made by
 * forHost(). Pages and dialogs are created on demand, so their pointers are tested before use.
 * registerHomePages() has to run before the main window can build these pages or overlays by name.
 */
#include "Main/ViewController/QVConnectController.h"

#include <QCoreApplication>
#include <QTimer>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/QVWindowController.h"
#include "Controls/WindowFactory.h"
#include "Controls/WindowHolder.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Main/IMainHost.h"
#include "Main/MainPages.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVUserManager.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/QVLineupActivityView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"
#include "Main/IntergralHelp/QVIntegralHelpView.h"
#include "Main/QVSelectionModel.h"
#include "ScreenView/VideoView.h"

namespace {

// A function-local static is built on first use, so setDefaultDeps() works however early it is
// called. The reference lets it replace the stored factory.
std::function<QVConnectController::Deps()> &defaultDeps()
{
    static std::function<QVConnectController::Deps()> deps;
    return deps;
}

// The user record's fields the home panel and the connect road read.
QVariantMap userRecordOf(QVUserManager *user)
{
    // No manager and no user record both give an empty map. Readers then see missing fields, which
    // convert to empty text or 0.
    const std::optional<QVUser> u = user ? user->user() : std::nullopt;
    if (!u)
        return {};
    return {{QStringLiteral("userName"), u->userName},   {QStringLiteral("coupon"), u->coupon},
            {QStringLiteral("coin"), u->coin},           {QStringLiteral("vipLevel"), u->vipLevel},
            {QStringLiteral("chestTimes"), u->chestTimes}, {QStringLiteral("packageMinute"), u->packageMinute},
            {QStringLiteral("integral"), u->integral},   {QStringLiteral("loginType"), u->loginType}};
}

// Searches the stored speed-test list for the room; the first entry with the id wins. No value
// means the room is not in the list, whereas a listed room without a configuration returns an
// invalid QVariant.
std::optional<QVariant> storedRoomConfig(const QString &roomId)
{
    for (const QVariant &entry : UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData)) {
        const QVariantMap room = entry.toMap();
        if (room.value(QStringLiteral("mMid")).toString() == roomId)
            return room.value(QStringLiteral("mIDC_config"));
    }
    return std::nullopt;
}

void handOverToTheSession(const QString &connectType)
{
    Q_UNUSED(connectType);
    // The main window (and this controller with it) goes at the hand-over: run it from the event loop,
    // after the caller has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        WindowHolder *delegate = WindowHolder::shared();
        std::unique_ptr<QVWindowController> controller = WindowFactory::instantiate(QStringLiteral("QVScreenWindow"));
        // Both parts are checked before anything is replaced, so a failed hand-over leaves the
        // current window in place.
        if (!delegate || !controller) {
            qWarning("hand-over to the session window not possible");
            return;
        }
        delegate->setMainWindowController(std::move(controller));
    });
}

} // namespace

// The factory is consulted only when forHost() creates a controller; existing ones keep the
// dependencies they were built with.
void QVConnectController::setDefaultDeps(std::function<Deps()> deps)
{
    defaultDeps() = std::move(deps);
}

// Finds the controller among the overlay host's direct children, or creates it there. The host
// widget owns it as its parent, so callers must not delete it. The result is null when the window
// has no overlay host.
QVConnectController *QVConnectController::forHost(IMainHost &host)
{
    QWidget *anchor = host.overlayHost();
    if (!anchor)
        return nullptr;
    if (auto *existing = anchor->findChild<QVConnectController *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new QVConnectController(host, defaultDeps() ? defaultDeps()() : Deps(), anchor);
}

// False means that no controller could be reached and whenStopped will not run, so the caller has
// to carry on by itself. With true, the callback has been passed to the flow.
bool QVConnectController::logOffFromMainWindow(std::function<void()> whenStopped)
{
    IMainHost *host = IMainHost::current();
    QVConnectController *controller = host ? forHost(*host) : nullptr;
    if (!controller)
        return false;
    controller->flow()->downConnect(std::move(whenStopped));
    return true;
}

// Looks the controller up without forHost(), because signing out should not create one: without a
// controller there is no flow to leave a queue.
void QVConnectController::leaveQueueBeforeSignOut(IMainHost &host)
{
    QWidget *anchor = host.overlayHost();
    if (auto *existing = anchor ? anchor->findChild<QVConnectController *>(QString(), Qt::FindDirectChildrenOnly) : nullptr)
        existing->flow()->leaveForSignOut();
}

QVConnectController::QVConnectController(IMainHost &host, Deps deps, QObject *parent)
    : QObject(parent), m_host(host), m_deps(std::move(deps))
{
    // A reference, so the defaults filled in below land in m_deps.flow itself, where later methods
    // read the selection, the user and the clock.
    QVConnectFlow::Deps &f = m_deps.flow;
    if (!f.user)
        f.user = QVUserManager::share();
    if (!f.selection)
        f.selection = QVSelectionModel::share();
    if (!f.requests)
        f.requests = PlatformRequests::share();
    if (!f.commands)
        f.commands = QVEngineManager::share();
    if (!f.speedTestRunning)
        f.speedTestRunning = [] { return QVEngineManager::share()->isTestSeep.load(); };
    // Captures f.user by value, so this has to come after the user default has been set.
    if (!f.userRecord)
        f.userRecord = [user = f.user] { return userRecordOf(user); };
    if (!f.roomConfig)
        f.roomConfig = storedRoomConfig;
    // The home page takes the flow's dependencies unless given its own, so both read the same user
    // record, selection and clock. These lines must follow the flow defaults above.
    if (!m_deps.home.userRecord)
        m_deps.home.userRecord = f.userRecord;
    if (!m_deps.home.selection)
        m_deps.home.selection = f.selection;
    if (!m_deps.home.user)
        m_deps.home.user = f.user;
    if (!m_deps.home.clock)
        m_deps.home.clock = f.clock;
    if (!m_deps.handOver)
        m_deps.handOver = handOverToTheSession;
    if (!m_deps.showSummary)
        m_deps.showSummary = [this] {
            // Only the real main window can show the summary; with any other host the cast gives
            // null and nothing happens.
            if (auto *window = dynamic_cast<ViewController *>(&m_host))
                window->showHintDownView();
        };
    // Created once every default is in place, and before the connections below, which take the raw
    // pointer to it.
    m_flow = std::make_unique<QVConnectFlow>(f, this);

    if (EngineEvents *events = EngineEvents::share()) {
        QVConnectFlow *flow = m_flow.get();
        // The controller is the context object of these connections, so they end with it, as does
        // the flow it owns.
        connect(events, &EngineEvents::lineUpTime, this, [flow](qint64 p, qint64 w) { flow->onLineUpTime(p, w); });
        connect(events, &EngineEvents::lineUpSuccess, this, [flow](qint64 s) { flow->onLineUpSuccess(s); });
        connect(events, &EngineEvents::lineUpClose, this, [flow] { flow->onLineUpClose(); });
        connect(events, &EngineEvents::toSelectArea, this, [flow] { flow->onRoomRefused(); });
        connect(events, &EngineEvents::canConnectComputer, this, [flow](bool isError, const QString &message) {
            flow->onCanConnect(isError, message);
        });
        connect(events, &EngineEvents::lineUpMessage, this, [flow](const QString &m) { flow->onLineUpMessage(m); });
        connect(events, &EngineEvents::exitComputer, this, [flow](const QString &) { flow->onExitComputer(); });
        // Done or refused, the answer names the package the platform uses: a change it refused is asked for
        // again at the next connect under the package the user chose.
        connect(events, &EngineEvents::packageChanged, this,
                [flow](bool, const QString &code) { flow->onPackageChanged(code); });
        connect(events, &EngineEvents::breakTimeOut, this, [this] {
            if (m_countdown)
                m_countdown->closeView();
        });
    }
    // A new room first clears the mismatch display, then, when billing by package, is checked
    // again. In the other order the recovery could wipe a mismatch just reported through
    // packageMismatch().
    connect(f.selection, &QVSelectionModel::roomChanged, this, [this] {
        if (m_home)
            m_home->recoverPopView();
        if (m_deps.flow.selection->billingWay() == QVSelectionModel::kWayPackage)
            m_flow->checkRoomMatchesPackage();
    });
}

QVConnectController::~QVConnectController() = default;

HomeViewController *QVConnectController::homePage() const { return m_home; }
QVLineupActivityView *QVConnectController::queuePage() const { return m_queue; }
QVPopAlertView *QVConnectController::popAlertView() const { return m_popAlert; }
QVHomeConfirmView *QVConnectController::countdownView() const { return m_countdown; }
QVIntegralHelpView *QVConnectController::integralHelpView() const { return m_help; }

// Creates the home page and wires its signals: connect, reconnect and log-off requests go straight
// to the flow, while recharge, room choice, points help and offers are handled here. The page is
// returned without a parent, so the caller takes it over; m_home is kept for later updates.
QWidget *QVConnectController::makeHomePage()
{
    auto *home = new HomeViewController(m_deps.home);
    m_home = home;
    QVConnectFlow *flow = m_flow.get();
    connect(home, &HomeViewController::startConnnectDelegate, flow, &QVConnectFlow::startConnect);
    connect(home, &HomeViewController::reloadConnectDelegate, flow, &QVConnectFlow::reconnect);
    connect(home, &HomeViewController::downConnectDelegate, flow, &QVConnectFlow::requestLogOff);
    connect(home, &HomeViewController::showIntergralDelegate, this, [this] { showIntegralHelp(true); });
    connect(home, &HomeViewController::rechargeRequested, this, &QVConnectController::openRecharge);
    connect(home, &HomeViewController::chooseRoomRequested, this, &QVConnectController::openRoomPage);
    connect(home, &HomeViewController::roomMatchCheckRequested, flow, &QVConnectFlow::checkRoomMatchesPackage);
    connect(home, &HomeViewController::packageSelected, flow, &QVConnectFlow::selectPackage);
    connect(home, &HomeViewController::offerChosen, this,
            [this](const Home::Offer &offer) { runRowAction(offer.fid, offer.url); });
    return home;
}

QWidget *QVConnectController::makeQueuePage()
{
    auto *queue = new QVLineupActivityView;
    m_queue = queue;
    connect(queue, &QVLineupActivityView::exitLineup, m_flow.get(), &QVConnectFlow::leaveQueue);
    return queue;
}

void QVConnectController::showMessage(const QString &text)
{
    m_host.showAlert(text);
}

// One question dialog is reused. Its signals are connected only when it is created, since
// connecting again for each question would deliver one answer to the flow several times.
void QVConnectController::ask(const ConnectQuestion &question)
{
    if (!m_popAlert) {
        m_popAlert = new QVPopAlertView(m_host.overlayHost());
        connect(m_popAlert, &QVPopAlertView::answered, m_flow.get(), &QVConnectFlow::answer);
        connect(m_popAlert, &QVPopAlertView::termsRequested, this, &QVConnectController::showTerms);
    }
    m_popAlert->showQuestion(question);
}

// Unlike the question dialog, this one is made anew for each call, because the price, the account
// and the selection are fixed at construction. It deletes itself after an answer, and also when
// the user opens the terms, which then take its place.
void QVConnectController::showBillingDialog(const Home::HwConfig &config)
{
    const QVariantMap record = m_deps.flow.userRecord();
    QVPopConfirmView::Account account;
    // The field is read through text, so a number and a numeric string both work: 2 and " 2 " each
    // give a member. A missing or non-numeric value converts to 0, which means no member and no
    // coins.
    account.member = record.value(QStringLiteral("vipLevel")).toString().trimmed().toLongLong() >= 1;
    account.chestTimes = record.value(QStringLiteral("chestTimes")).toString().trimmed().toLongLong();
    account.activityOpen = UserDefaults_getBool(QStringLiteral("isActivityCoinStatusModel"));
    auto *dialog = new QVPopConfirmView(m_host.overlayHost(), config, account, m_deps.flow.selection);
    connect(dialog, &QVPopConfirmView::answered, m_flow.get(), &QVConnectFlow::billingAnswer);
    connect(dialog, &QVPopConfirmView::answered, dialog, &QObject::deleteLater);
    connect(dialog, &QVPopConfirmView::termsRequested, this, &QVConnectController::showTerms);
    connect(dialog, &QVPopConfirmView::termsRequested, dialog, &QObject::deleteLater);
    dialog->loadCoinIcon(m_deps.coinIconLoader ? m_deps.coinIconLoader : QVPopConfirmView::IconLoader(&QVPopConfirmView::loadRemoteCoinIcon));
    dialog->showOverHost();
}

void QVConnectController::showQueue(qint64 position, qint64 waitMinutes, bool hideAutoEnter)
{
    // A session follows the queue: its graphics are made ready while the user waits, once the queue panel
    // has been drawn.
    if (!VideoView::graphicsPrepared())
        QTimer::singleShot(0, this, [] { VideoView::prepareGraphics(); });
    // The page is asked for before m_queue is tested, because m_queue is set by makeQueuePage(),
    // the factory registered under this name.
    m_host.showPage(QString::fromLatin1(MainPages::kQueue));
    if (!m_queue)
        return;
    // Only ever hides the option. A later call with false leaves it hidden, and showHome() is what
    // brings it back for the next queue.
    if (hideAutoEnter)
        m_queue->setAutoEnterHidden(true);
    m_queue->showLineup(position, waitMinutes);
}

void QVConnectController::showHome()
{
    m_host.showPage(QString::fromLatin1(MainPages::kHome));
    if (m_queue)
        m_queue->setAutoEnterHidden(false);
}

// The countdown is created once and restarted with each call. Running out is passed to the same
// flow handler as the engine's own closing of the queue, so both end the same way.
void QVConnectController::showCountdown(qint64 seconds)
{
    if (!m_countdown) {
        m_countdown = new QVHomeConfirmView(m_host.overlayHost(), m_deps.flow.clock);
        connect(m_countdown, &QVHomeConfirmView::enterRequested, m_flow.get(), &QVConnectFlow::enterMachine);
        connect(m_countdown, &QVHomeConfirmView::expired, m_flow.get(), &QVConnectFlow::onLineUpClose);
    }
    m_countdown->showWithTimer(seconds);
}

void QVConnectController::closeCountdown()
{
    if (m_countdown)
        m_countdown->closeView();
}

void QVConnectController::handOver(const QString &connectType)
{
    // The home page's package timer is stopped before the session takes over, since the default
    // hand-over replaces the window only later, from the event loop.
    if (m_home)
        m_home->deleteHomePackageTimer();
    m_deps.handOver(connectType);
}

void QVConnectController::openRecharge()
{
    // The home panel's "充值", the points shortage and an offer row open the recharge page itself (code 0);
    // the sidebar's recharge entry is the one that passes 1.
    const std::optional<QVUser> record = m_deps.flow.user->user();
    CommonTool::rechargeOrTell(0, record ? record->loginType : 0, QString(),
                               [this](const QString &text) { m_host.showAlert(text); });
}

void QVConnectController::openRoomPage()
{
    m_host.showPage(QString::fromLatin1(MainPages::kRoomList));
}

// Shows the progress of a log-off on the home page; without that page it does nothing. Pending
// sets the waiting look and any other state clears it, so a failure makes the page usable again
// before its message appears.
void QVConnectController::logOffStateChanged(LogOffState state, const QString &error)
{
    if (!m_home)
        return;
    m_home->setLogOffPending(state == LogOffState::Pending);
    if (state == LogOffState::Failed)
        m_host.showAlert(error);
    if (state == LogOffState::Done) {
        m_home->reloadView();
        m_home->setConnectView();
    }
}

void QVConnectController::showSessionSummary()
{
    m_deps.showSummary();
}

// Both directions matter: a match has to undo the display that an earlier mismatch left on the
// home page.
void QVConnectController::packageMismatch(bool mismatch)
{
    if (!m_home)
        return;
    if (mismatch)
        m_home->setIfPackageNotMatch();
    else
        m_home->recoverPopView();
}

// Carries out what a row stands for. The steps do not exclude each other: one row may open the
// recharge page, post a notification, show a message and open an address, in this order.
void QVConnectController::runRowAction(qint64 fid, const QString &url)
{
    const Home::RowAction action = Home::rowAction(fid);
    if (action.recharge)
        openRecharge();
    if (!action.notification.isEmpty())
        Notification_send(action.notification);
    if (!action.message.isEmpty())
        m_host.showAlert(action.message);
    // An address is opened only if safeWebAddress() returns a valid one. The points help passes an
    // empty string, as its rows carry no address.
    const QUrl address = Home::safeWebAddress(url);
    if (address.isValid())
        m_host.openUrl(address);
}

void QVConnectController::showTerms()
{
    // Without a termsLoader the dialog falls back to its own web loader. It also deletes itself
    // when answered, so no pointer is kept.
    auto *dialog = new QVCloudServiceProcolView(m_host.overlayHost(), m_deps.termsLoader);
    dialog->showOverHost();
}

// With checkReminder the reminder is fetched first, and the help opens only if there is none to
// show. For example, a due reminder about points shows the alert, and confirming it calls this
// again with false, which opens the help directly and so cannot loop back to the reminder.
void QVConnectController::showIntegralHelp(bool checkReminder)
{
    const auto showDialog = [this] {
        if (!m_help) {
            m_help = new QVIntegralHelpView(m_host.overlayHost(), m_deps.helpLoader);
            connect(m_help, &QVIntegralHelpView::sourceChosen, this,
                    [this](const Home::HelpSource &source) { runRowAction(source.fid.toLongLong(), QString()); });
        }
        m_help->showOverHost();
    };
    if (!checkReminder) {
        showDialog();
        return;
    }
    const auto reminderLoader = m_deps.reminderLoader ? m_deps.reminderLoader : webReminderLoader();
    // The reply may come after the controller is gone. The check on self also protects showDialog,
    // which holds a plain this.
    QPointer<QVConnectController> self(this);
    reminderLoader(this, [self, showDialog](const std::optional<Home::Reminder> &reminder) {
        if (!self)
            return;
        if (reminder && reminder->shouldShow()) {
            auto *alert = new QVAlert(self->m_host.overlayHost());
            alert->setTitle(QStringLiteral("温馨提示"));
            alert->setContent(reminder->content);
            // A reminder about points leads on to the points help when confirmed; any other only closes.
            if (reminder->content.contains(QStringLiteral("积分"))) {
                alert->setConfirmAction([self] {
                    if (self)
                        self->showIntegralHelp(false);
                });
            }
            alert->showOverHost();
            return;
        }
        showDialog();
    });
}

// Registers the pages and overlays by name. The functions capture nothing and look up the
// controller when called, so one registration serves any host. A host without an overlay widget
// gets a null page, and its overlay requests do nothing.
void registerHomePages()
{
    MainPages::registerPage(QString::fromLatin1(MainPages::kHome), [](IMainHost &host) -> QWidget * {
        QVConnectController *controller = QVConnectController::forHost(host);
        return controller ? controller->makeHomePage() : nullptr;
    });
    MainPages::registerPage(QString::fromLatin1(MainPages::kQueue), [](IMainHost &host) -> QWidget * {
        QVConnectController *controller = QVConnectController::forHost(host);
        return controller ? controller->makeQueuePage() : nullptr;
    });
    // Opened by name, the help skips the reminder, unlike the request from the home page, which
    // passes true.
    MainPages::registerOverlay(QString::fromLatin1(MainPages::kOverlayIntegralHelp), [](IMainHost &host, const QVariantMap &) {
        if (QVConnectController *controller = QVConnectController::forHost(host))
            controller->showIntegralHelp(false);
    });
    MainPages::registerOverlay(QString::fromLatin1(MainPages::kOverlayCloudTerms), [](IMainHost &host, const QVariantMap &) {
        if (QVConnectController *controller = QVConnectController::forHost(host))
            controller->showTerms();
    });
}
