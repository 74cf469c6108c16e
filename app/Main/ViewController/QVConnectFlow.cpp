#include "Main/ViewController/QVConnectFlow.h"

#include <QLoggingCategory>
#include <QTime>

#include <utility>

#include "Engine/Events/SessionInterfaces.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "UI/Clock.h"

Q_LOGGING_CATEGORY(lcConnect, "qv.connect")

namespace {

const QString kAutoConnect = QStringLiteral("startConnect");
const QString kReconnect = QStringLiteral("Reconnect");

QVector<Home::Package> sessionPackages(QVUserManager *user)
{
    if (!user)
        return {};
    return Home::packagesFrom(user->getCurrentPackageArray().value_or(QVariantList()));
}

} // namespace

QVConnectFlow::QVConnectFlow(Deps deps, IConnectHost *host, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_host(host)
{
    if (!m_deps.selection)
        m_deps.selection = QVSelectionModel::share();
    if (!m_deps.configs)
        m_deps.configs = [] { return Home::storedHwConfigs(); };
    if (!m_deps.packages)
        m_deps.packages = [user = m_deps.user] { return sessionPackages(user); };
    if (!m_deps.timeOfDay)
        m_deps.timeOfDay = [] { return QTime::currentTime(); };
    // Each main window starts with entering automatically once a machine is free.
    UserDefaults_save(QStringLiteral("1"), kAutoEnterKey);
    if (m_deps.user) {
        // A stop the session window left under way is this window's log-off, not done: its confirmation, when
        // it comes, ends it here as a late one does.
        if (m_deps.user->serviceStopPending())
            m_logOff = LogOffState::Failed;
        // A platform link lost while a machine is confirmed may have taken the confirmation with it.
        connect(m_deps.user, &QVUserManager::reloginRunningChanged, this, [this](bool running) {
            if (!running)
                return;
            if (m_request == Request::Entering)
                m_confirmationLinkLost = true;
            // A package change the lost link carried may or may not have reached the platform: its package is
            // not known until the next change is answered, and a confirmation held for the answer is gone
            // with the link, as a connect request is.
            if (m_packageChangesUnanswered > 0)
                forgetPackageChanges();
            // So is a connect request the platform has not answered: the relogin's words stand for it.
            requestHeardOf();
        });
    }
}

QVConnectFlow::~QVConnectFlow()
{
    if (m_logOffTimer)
        m_logOffTimer->cancel();
    if (m_requestWait)
        m_requestWait->cancel();
    cancelEnterWait();
}

QString QVConnectFlow::freeConnectText(const QString &coin)
{
    const QString minutes = coin.isEmpty() ? QStringLiteral("0") : coin;
    return QStringLiteral("\n您可以持续使用%1分钟，%2分钟后会自动退出，中途退出可以重连\n\n\n确定要开始连接吗？")
        .arg(minutes, minutes);
}

QString QVConnectFlow::packageConnectText(const QString &packageName)
{
    return QStringLiteral("\n您选择了优惠套餐(%1)包次方式\n使用云电脑.\n\n确定要开始连接吗？")
        .arg(packageName.isEmpty() ? QStringLiteral("标准") : packageName);
}

QString QVConnectFlow::freeUsedUpText()
{
    return QStringLiteral("\n\n您的免费体验时间已经用完，关注公众号可以领取更多的免费体验时长哦");
}

QString QVConnectFlow::notEnoughPointsText()
{
    return QStringLiteral("\nTarvik\n\n\n您的Tarvik点不够，请先充值！");
}

QVariantMap QVConnectFlow::record() const
{
    return m_deps.userRecord ? m_deps.userRecord() : QVariantMap();
}

quint64 QVConnectFlow::markedTypeId() const
{
    const quint64 id = m_deps.selection->typeId();
    qCDebug(lcConnect, "typeId: %llu", static_cast<unsigned long long>(id));
    return id;
}

bool QVConnectFlow::isMember() const
{
    return record().value(QStringLiteral("vipLevel")).toString().trimmed().toLongLong() >= 1;
}

std::optional<Home::Package> QVConnectFlow::selectedPackage() const
{
    if (m_selectedPackage)
        return m_selectedPackage;
    return Home::packageInUse(m_deps.packages());
}

void QVConnectFlow::startConnect()
{
    if (m_deps.speedTestRunning && m_deps.speedTestRunning()) {
        m_host->showMessage(QStringLiteral("正在测速中,请稍后"));
        return;
    }
    const unsigned way = m_deps.selection->billingWay();
    const quint64 typeId = markedTypeId();

    if (way == QVSelectionModel::kWayPoints && typeId == QVSelectionModel::kFreeTypeId) {
        const QString coin = record().value(QStringLiteral("coin")).toString().trimmed();
        if (coin.toLongLong() <= 0) {
            m_host->ask({ConnectQuestionKind::FreeTimeUsedUp, freeUsedUpText(), QString(), false});
            return;
        }
        m_host->ask({ConnectQuestionKind::ConnectFree, freeConnectText(coin), QString(), true});
        return;
    }
    if (way == QVSelectionModel::kWayPoints || way == QVSelectionModel::kWayCoins) {
        const auto config = Home::configWithType(m_deps.configs(), typeId);
        if (!config) {
            m_host->showMessage(QStringLiteral("机器配置异常"));
            return;
        }
        m_host->showBillingDialog(*config);
        return;
    }
    if (way == QVSelectionModel::kWayPackage) {
        // A new question: its answer, not one given to an earlier question, decides.
        m_heldPackageConfirmation.clear();
        stopRequestWaitUnlessHeld();
        const auto package = selectedPackage();
        QString name;
        if (package) {
            if (package->isUsedUp()) {
                m_host->showMessage(QStringLiteral("当前套餐时间已用完，无法使用"));
                return;
            }
            if (!package->hourState(m_deps.timeOfDay())) {
                m_host->showMessage(QStringLiteral("当前套餐不在可用时段，无法使用"));
                return;
            }
            // The platform is told which package to use before the user answers.
            changePackageCode(package->code);
            name = package->packageName;
        }
        m_host->ask({ConnectQuestionKind::ConnectPackage, packageConnectText(name), QString(), true});
    }
    // No billing way chosen: the button does nothing.
}

void QVConnectFlow::changePackageCode(const QString &code)
{
    if (m_packageChangesUnanswered > 0 ? code == m_packageAsked : code == m_packageCode)
        return;
    m_packageAsked = code;
    ++m_packageChangesUnanswered;
    m_deps.requests->sendPackageChangeWithCode(code);
}

void QVConnectFlow::answer(ConnectQuestionKind kind, bool confirmed)
{
    if (!confirmed)
        return;
    switch (kind) {
    case ConnectQuestionKind::ConnectFree:
    case ConnectQuestionKind::ConnectPackage: {
        const unsigned way = m_deps.selection->billingWay();
        if (kind == ConnectQuestionKind::ConnectPackage && way == QVSelectionModel::kWayPackage) {
            const auto package = selectedPackage();
            if (package && m_packageChangesUnanswered > 0) {
                // The change the question went with is not answered yet: the session is asked for once the
                // platform says which package it uses (a request now would draw on the one it keeps if it
                // refuses the change).
                m_heldPackageConfirmation = package->code;
                startRequestWait();
                return;
            }
            if (package && package->code != m_packageCode) {
                // The platform answered, while the question was open, that it keeps another package than the
                // one the question named: a session now would draw on that one. The confirmation goes the
                // connect button's way instead: the change is asked for again, and so is the user.
                startConnect();
                return;
            }
        }
        // A confirmed connection arms the hand-over, whatever the checks below decide.
        m_isConfirm = true;
        const quint64 typeId = markedTypeId();
        if (way == QVSelectionModel::kWayPackage) {
            // The session runs on the package's configuration: a configuration left from an earlier
            // session (the free one, say) must not make this one look like it.
            const auto package = selectedPackage();
            sendRequest(way, package && package->packageConfig > 0 ? quint64(package->packageConfig) : typeId);
        } else if (way == QVSelectionModel::kWayPoints) {
            checkPoints(way, typeId);
        } else if (way == QVSelectionModel::kWayCoins) {
            sendRequest(way, typeId);
        }
        break;
    }
    case ConnectQuestionKind::NotEnoughPoints:
        m_host->openRecharge();
        break;
    case ConnectQuestionKind::LogOff:
        downConnect();
        break;
    case ConnectQuestionKind::FreeTimeUsedUp:
    case ConnectQuestionKind::UpdateVersion: // answered by the login window, never asked on this road
        break;
    }
}

void QVConnectFlow::billingAnswer(MoneyType type)
{
    const quint64 typeId = markedTypeId();
    switch (type) {
    case MoneyType::CloudSpot:
        checkPoints(QVSelectionModel::kWayPoints, typeId);
        break;
    case MoneyType::ActivityCoin:
        sendRequest(QVSelectionModel::kWayCoins, typeId);
        break;
    case MoneyType::Cancel:
        break; // nothing is sent
    }
    // Every answer of the dialog counts as a confirmation, "Cancel" included.
    m_isConfirm = true;
}

void QVConnectFlow::checkPoints(unsigned way, quint64 typeId)
{
    const auto config = Home::configWithType(m_deps.configs(), typeId);
    const quint64 price = config ? config->pointsPerHour(isMember()) : 0;
    const qint64 coupon = record().value(QStringLiteral("coupon")).toString().trimmed().toLongLong();
    if (coupon < 0 || quint64(coupon) < price) {
        m_host->ask({ConnectQuestionKind::NotEnoughPoints, notEnoughPointsText(), QString(), false});
        return;
    }
    sendRequest(way, typeId);
}

void QVConnectFlow::forgetUnfinishedStop()
{
    // The user asks for the cloud computer again: a stop left unfinished is not to be reported done later.
    m_deps.user->setServiceStopPending(false);
    if (m_logOff == LogOffState::Failed) {
        m_logOff = LogOffState::Idle;
        m_whenStopped = {};
    }
}

void QVConnectFlow::sendRequest(unsigned way, quint64 typeId)
{
    forgetUnfinishedStop();
    m_isConfirm = true;
    m_request = Request::Waiting;
    m_requestUnanswered = true;
    startRequestWait();
    m_deps.user->setBlType(way);
    m_deps.user->setHwConfig(typeId);
    const QString room = m_deps.selection->roomId();
    bool numeric = false;
    const qint32 mid = room.toInt(&numeric);
    qCDebug(lcConnect, "mid1111: %s, %u, %llu", qPrintable(room), way, static_cast<unsigned long long>(typeId));
    if (room == QVSelectionModel::kAutomaticRoom || !numeric)
        m_deps.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32(way), qint32(typeId));
    else
        m_deps.requests->vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32(way), qint32(typeId), mid);
}

void QVConnectFlow::reconnect()
{
    // Gated on the billing way chosen on the panel; the request carries the way of the running session.
    if (!QVSelectionModel::isValidWay(m_deps.selection->billingWay()))
        return;
    forgetUnfinishedStop();
    m_deps.commands->vClienSendRequestServiceWithBillingWay(int(m_deps.user->blType()),
                                                            int(markedTypeId()));
    UserDefaults_save(kReconnect, kConnectTypeKey);
    m_host->handOver(kReconnect);
}

bool QVConnectFlow::adoptPlatformPlace()
{
    if (m_request != Request::None)
        return true;
    const std::optional<QString> leftBy = m_deps.user->queueLeftBy();
    if (leftBy && *leftBy == m_deps.user->account()) {
        qCInfo(lcConnect, "queue announcement after the user left the queue: not entered");
        return false;
    }
    // The platform holds it for this user: it is entered like a place this window asked for, and the
    // session window follows it.
    m_isConfirm = true;
    m_request = Request::Waiting;
    return true;
}

void QVConnectFlow::onLineUpTime(qint64 position, qint64 waitMinutes)
{
    requestHeardOf();
    if (m_request == Request::Entering) {
        // The platform queues the user again: the confirmation did not take, the place waits as before.
        cancelEnterWait();
        m_request = Request::Waiting;
    }
    if (!adoptPlatformPlace())
        return;
    bool hideAutoEnter = false;
    if (m_queuePanelReleased) {
        m_queuePanelReleased = false;
        if (markedTypeId() == QVSelectionModel::kFreeTypeId) {
            UserDefaults_save(QStringLiteral("0"), kAutoEnterKey);
            hideAutoEnter = true;
        }
    }
    m_deps.user->setLineUp(true);
    m_host->showQueue(position, waitMinutes, hideAutoEnter);
}

void QVConnectFlow::onLineUpSuccess(qint64 seconds)
{
    requestHeardOf();
    // A machine is confirmed once: a second success while the first confirmation is answered confirms
    // nothing more (a second confirmation could start a second session); the entry's wait bounds it.
    if (m_request == Request::Entering) {
        if (!m_confirmationLinkLost) {
            qCInfo(lcConnect, "line-up success while entering: already confirmed");
            return;
        }
        // The link that carried the confirmation went, and the platform, signed in to again, still holds the
        // machine for the user: the confirmation never reached it. Confirmed again, once, within the entry's
        // wait, as a machine held at a sign-in is.
        qCInfo(lcConnect, "the machine is still reserved after the relogin: confirmed again");
        m_confirmationLinkLost = false;
        m_deps.requests->vClienSettingConfirmConnection();
        return;
    }
    // A success after the user left the queue in this process (one that crossed the leave on its way) would
    // start a session that no session window shows: the cloud computer would run, sound and all, behind the
    // main window and be charged. A machine the platform reserved for this user otherwise (before this
    // sign-in) is the user's.
    if (!adoptPlatformPlace())
        return;
    if (UserDefaults_getBool(kAutoEnterKey)) {
        confirmMachine();
        return;
    }
    // A start of 0 or less expires at once: the countdown says the queue was cancelled and the home panel
    // comes back beneath it.
    m_host->showCountdown(seconds);
}

void QVConnectFlow::enterMachine()
{
    if (m_request != Request::Waiting) {
        qCInfo(lcConnect, "enter pressed with no request waiting here: nothing is confirmed");
        return;
    }
    confirmMachine();
}

void QVConnectFlow::confirmMachine()
{
    m_request = Request::Entering;
    m_confirmationLinkLost = false;
    m_deps.user->setLineUp(false);
    m_deps.requests->vClienSettingConfirmConnection();
    cancelEnterWait();
    UI::IClock &clock = m_deps.clock ? *m_deps.clock : UI::mainClock();
    QPointer<QVConnectFlow> self(this);
    m_enterWait = clock.callLater(kEnterWaitSeconds, [self] {
        if (!self || self->m_request != Request::Entering)
            return;
        qCInfo(lcConnect, "the confirmed machine was not ready in time: the entry ends");
        self->sendLeave();
        self->endEntry(kEnterFailedText);
    });
}

void QVConnectFlow::onRoomRefused()
{
    requestHeardOf();
}

void QVConnectFlow::startRequestWait()
{
    if (m_requestWait)
        m_requestWait->cancel();
    UI::IClock &clock = m_deps.clock ? *m_deps.clock : UI::mainClock();
    QPointer<QVConnectFlow> self(this);
    m_requestWait = clock.callLater(kRequestWaitSeconds, [self] {
        if (self)
            self->requestWaitEnded();
    });
}

void QVConnectFlow::requestWaitEnded()
{
    m_requestWait.reset();
    const bool held = !m_heldPackageConfirmation.isEmpty();
    const bool unanswered = m_requestUnanswered && m_request == Request::Waiting;
    m_requestUnanswered = false;
    if (!held && !unanswered)
        return;
    qCInfo(lcConnect, "the platform said nothing of the %s in time", held ? "package change" : "connect request");
    // No session is asked for on a change that may not have been made; the next connect sends it again.
    if (held)
        forgetPackageChanges();
    // The platform may yet hold a place for the request: the user, told it failed, is not left in a queue.
    if (unanswered)
        sendLeave();
    m_host->showMessage(kRequestUnansweredText);
}

void QVConnectFlow::requestHeardOf()
{
    m_requestUnanswered = false;
    stopRequestWaitUnlessHeld();
}

void QVConnectFlow::stopRequestWaitUnlessHeld()
{
    if (m_requestUnanswered || !m_heldPackageConfirmation.isEmpty() || !m_requestWait)
        return;
    m_requestWait->cancel();
    m_requestWait.reset();
}

void QVConnectFlow::forgetPackageChanges()
{
    m_packageCode.clear();
    m_packageChangesUnanswered = 0;
    m_heldPackageConfirmation.clear();
}

void QVConnectFlow::cancelEnterWait()
{
    if (m_enterWait)
        m_enterWait->cancel();
    m_enterWait.reset();
}

void QVConnectFlow::sendLeave()
{
    // No hand-over follows a leave: the engine's empty queue text that answers it must not open a session
    // window.
    const bool entering = m_request == Request::Entering;
    cancelEnterWait();
    clearLineUp();
    m_request = Request::None;
    m_queuePanelReleased = true;
    requestHeardOf();
    m_deps.user->setQueueLeftBy(m_deps.user->account());
    m_deps.commands->vClienSendExitLineUp();
    if (entering)
        m_deps.commands->vClienCmdServiceStop();
}

void QVConnectFlow::endEntry(const QString &words)
{
    cancelEnterWait();
    m_request = Request::None;
    m_deps.user->setLineUp(false);
    m_host->closeCountdown();
    m_host->showHome();
    if (!words.isEmpty())
        m_host->showMessage(words);
}

void QVConnectFlow::onCanConnect(bool isError, const QString &message)
{
    // The platform refused the confirmed machine: no session comes, the user is told and is back home; a
    // service result that follows opens no session window.
    if (isError && m_request == Request::Entering) {
        m_isConfirm = false;
        endEntry(message.trimmed().isEmpty() ? kEnterFailedText : message);
    }
}

void QVConnectFlow::clearLineUp()
{
    m_isConfirm = false;
    m_deps.user->setLineUp(false);
}

void QVConnectFlow::onLineUpClose()
{
    requestHeardOf();
    // The user no longer waits in a queue (the room pages refuse while one is marked); the hand-over stays
    // armed as it was.
    cancelEnterWait();
    m_request = Request::None;
    m_deps.user->setLineUp(false);
    m_host->closeCountdown();
    m_host->showHome();
}

void QVConnectFlow::onLineUpMessage(const QString &message)
{
    qCDebug(lcConnect, "noti_message: %s", qPrintable(message));
    if (!m_isConfirm || !message.isEmpty())
        return;
    m_isConfirm = false;
    m_request = Request::None;
    cancelEnterWait();
    UserDefaults_save(kAutoConnect, kConnectTypeKey);
    m_host->handOver(kAutoConnect);
}

void QVConnectFlow::leaveQueue(bool switchRoom)
{
    // Always a way out, also once the machine is confirmed (its answer may never come): the confirmation may
    // have started the session, so a leave then stops it too, and no session window follows.
    if (switchRoom)
        m_host->openRoomPage();
    sendLeave();
    m_host->showHome();
}

void QVConnectFlow::leaveForSignOut()
{
    if (m_request == Request::None && !m_deps.user->lineUp())
        return;
    sendLeave();
}

void QVConnectFlow::requestLogOff()
{
    if (m_logOff == LogOffState::Pending)
        return;
    m_host->ask({ConnectQuestionKind::LogOff, QStringLiteral("确定要下机吗?"), QStringLiteral("Tarvik"), false});
}

void QVConnectFlow::downConnect(std::function<void()> whenStopped)
{
    if (m_logOff == LogOffState::Pending) {
        if (whenStopped)
            m_whenStopped = std::move(whenStopped);
        return;
    }
    m_whenStopped = std::move(whenStopped);
    m_logOff = LogOffState::Pending;
    m_host->logOffStateChanged(m_logOff, QString());
    m_deps.commands->vClienCmdServiceStop();
    if (record().value(QStringLiteral("packageMinute")).toLongLong() > 0) {
        const unsigned way = m_deps.selection->billingWay();
        if (way != QVSelectionModel::kWayPackage && way != QVSelectionModel::kWayPoints)
            m_deps.selection->setBillingWay(QVSelectionModel::kNone);
    }
    UI::IClock &clock = m_deps.clock ? *m_deps.clock : UI::mainClock();
    if (m_logOffTimer)
        m_logOffTimer->cancel();
    QPointer<QVConnectFlow> self(this);
    m_logOffTimer = clock.callLater(kLogOffTimeoutSeconds, [self] {
        if (!self || self->m_logOff != LogOffState::Pending)
            return;
        self->m_logOff = LogOffState::Failed;
        self->m_host->logOffStateChanged(LogOffState::Failed, QStringLiteral("下机未完成，请稍后重试"));
    });
}

void QVConnectFlow::onExitComputer()
{
    // Only a stop this window asked for ends here; a late confirmation after a time-out still counts.
    if (m_logOff == LogOffState::Pending || m_logOff == LogOffState::Failed)
        exitSuccess();
}

void QVConnectFlow::exitSuccess()
{
    if (m_logOffTimer)
        m_logOffTimer->cancel();
    const unsigned way = m_deps.selection->billingWay();
    const quint64 typeId = markedTypeId();
    m_deps.user->setReconnect(false);
    m_deps.user->setBlType(~quint64(0));
    m_deps.user->setHwConfig(0);
    m_logOff = LogOffState::Done;
    m_host->logOffStateChanged(m_logOff, QString());
    if (typeId != QVSelectionModel::kFreeTypeId && way == QVSelectionModel::kWayPoints)
        m_host->showSessionSummary();
    if (auto whenStopped = std::exchange(m_whenStopped, {}))
        whenStopped();
}

void QVConnectFlow::selectPackage(const Home::Package &package)
{
    m_selectedPackage = package;
    m_deps.selection->setPackage(package.code, unsigned(std::max<qint64>(0, package.packageConfig)));
    if (m_deps.selection->billingWay() == QVSelectionModel::kWayPackage)
        checkRoomMatchesPackage();
}

void QVConnectFlow::onPackageChanged(const QString &code)
{
    m_packageCode = code;
    QString name;
    for (const Home::Package &package : m_deps.packages()) {
        if (package.code == code) {
            name = package.packageName;
            break;
        }
    }
    qCDebug(lcConnect, "当前使用 %s", qPrintable(name));
    if (m_packageChangesUnanswered > 0 && --m_packageChangesUnanswered == 0 && !m_heldPackageConfirmation.isEmpty()) {
        // The confirmation waited for this answer; it goes on as a confirmation given now would (a session on
        // the package if the platform uses it, the question again if not), unless the user has turned the
        // carousel to another package since.
        const QString confirmed = std::exchange(m_heldPackageConfirmation, QString());
        stopRequestWaitUnlessHeld();
        const auto package = selectedPackage();
        if (package && package->code == confirmed && m_deps.selection->billingWay() == QVSelectionModel::kWayPackage)
            answer(ConnectQuestionKind::ConnectPackage, true);
    }
}

void QVConnectFlow::checkRoomMatchesPackage()
{
    const QString room = m_deps.selection->roomId();
    if (room == QVSelectionModel::kAutomaticRoom)
        return; // no room of the stored list is the automatic choice
    if (!m_deps.roomConfig)
        return;
    const auto config = m_deps.roomConfig(room);
    if (!config)
        return;
    const auto accepts = Home::roomAcceptsConfig(*config, m_selectedPackage ? m_selectedPackage->packageConfig : -1);
    if (!accepts) {
        if (!m_deps.packages().isEmpty())
            m_host->packageMismatch(true);
        return;
    }
    if (m_selectedPackage)
        m_host->packageMismatch(!*accepts);
}
