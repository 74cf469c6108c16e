/*
 * Receives the platform's packets, finds the handler for the id in a table and lets it read the
 * fields in wire order, then post notifications, update the user state or send further requests.
 * Logins run as a chain: the first answer stores a number, the scan sends it back, the second
 * answer hands the account to the engine. A redirect closes the link, opens the new one after a
 * delay and presents the account once connected. The pending open and the line-up countdowns
 * outlive their packet, so a mutex guards them together with a generation number that changes when
 * an account ends.
 */
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMutexLocker>

#include "CommonTool/ProcessInstance.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVHwConfigModel.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Engine/PlatformPackets/PlatformPacketReader.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Manager/QVUserManager.h"

Q_LOGGING_CATEGORY(lcDispatch, "qv.engine.platform")

using namespace PlatformPacket;
using namespace EngineNames;

// The catalogue, in the order the ids were historically tested. The ids are distinct, so the order only
// documents the table.
const PlatformPacketDispatcher::Entry PlatformPacketDispatcher::kCatalogue[] = {
    {kCloudDiskServer, &PlatformPacketDispatcher::onCloudDiskServer},
    {kCloudDiskSizes, &PlatformPacketDispatcher::onCloudDiskSizes},
    {kReconnectLine, &PlatformPacketDispatcher::onReconnectLine},
    {kLinkIdPushed, &PlatformPacketDispatcher::onLinkIdPushed},
    {kLinkIdAnswer, &PlatformPacketDispatcher::onLinkIdAnswer},
    {kUserLineResult, &PlatformPacketDispatcher::onUserLineResult},
    {kLineupNum, &PlatformPacketDispatcher::onLineupNum},
    {kCurIP, &PlatformPacketDispatcher::onCurIP},
    {kPackageList, &PlatformPacketDispatcher::onPackageList},
    {kPackageAdded, &PlatformPacketDispatcher::onPackageAdded},
    {kPackageRemoved, &PlatformPacketDispatcher::onPackageRemoved},
    {kPackageUpdated, &PlatformPacketDispatcher::onPackageUpdated},
    {kPackageChangeResult, &PlatformPacketDispatcher::onPackageChangeResult},
    {kRoomList, &PlatformPacketDispatcher::onRoomList},
    {kHwConfigList, &PlatformPacketDispatcher::onHwConfigList},
    {kTestSpeedAccepted, &PlatformPacketDispatcher::onTestSpeedAccepted},
    {kRedirect, &PlatformPacketDispatcher::onRedirect},
    {kFrontendConnected, &PlatformPacketDispatcher::onFrontendConnected},
    {kPointsRunningOut, &PlatformPacketDispatcher::onPointsRunningOut},
    {kFreeTimeRunningOut, &PlatformPacketDispatcher::onFreeTimeRunningOut},
    {kChooseRoom, &PlatformPacketDispatcher::onChooseRoom},
    {kMidLineupNumber, &PlatformPacketDispatcher::onMidLineupNumber},
    {kWeChatFirstAnswer, &PlatformPacketDispatcher::onWeChatFirstAnswer},
    {kWeChatScanned, &PlatformPacketDispatcher::onWeChatScanned},
    {kWeChatSecondAnswer, &PlatformPacketDispatcher::onWeChatSecondAnswer},
    {kQQFirstAnswer, &PlatformPacketDispatcher::onQQFirstAnswer},
    {kQQScanned, &PlatformPacketDispatcher::onQQScanned},
    {kQQSecondAnswer, &PlatformPacketDispatcher::onQQSecondAnswer},
    {kCloudComputerState, &PlatformPacketDispatcher::onCloudComputerState},
    {kIgnoredOneByte, &PlatformPacketDispatcher::onIgnoredOneByte},
    {kQuickGameSecondPwdState, &PlatformPacketDispatcher::onQuickGameSecondPwdState},
    {kQuickGameSetSecondPwd, &PlatformPacketDispatcher::onQuickGameSetSecondPwd},
    {kPlatformMessage, &PlatformPacketDispatcher::onPlatformMessage},
    {kUseTime, &PlatformPacketDispatcher::onUseTime},
    {kHangUpResult, &PlatformPacketDispatcher::onHangUpResult},
    {kQuickGameProgress, &PlatformPacketDispatcher::onQuickGameProgress},
    {kIgnoredFiveStrings, &PlatformPacketDispatcher::onIgnoredFiveStrings},
    {kQuickGameProgress2, &PlatformPacketDispatcher::onQuickGameProgress2},
    {kQuickGameLoginState, &PlatformPacketDispatcher::onQuickGameLoginState},
    {kLineUpTime, &PlatformPacketDispatcher::onLineUpTime},
    {kLineUpClose, &PlatformPacketDispatcher::onLineUpClose},
    {kLineUpSuccess, &PlatformPacketDispatcher::onLineUpSuccess},
    {kCanConnect, &PlatformPacketDispatcher::onCanConnect},
};

// Packets the platform sends that this client has no use for: nothing is read.
const quint16 PlatformPacketDispatcher::kIgnored[] = {773, 775, 777, 779, 781, 783, 785, 787,
                                                      790, 792, 794, 797, 555, 546, 799};

PlatformPacketDispatcher::PlatformPacketDispatcher(Deps deps) : m_deps(std::move(deps))
{
    // These two have no default and must be given. The members tested below get the real
    // implementation when left empty, and linkScheduler may stay null because onRedirect falls
    // back to the ordinary scheduler.
    Q_ASSERT(m_deps.requests && m_deps.scheduler);
    if (!m_deps.user)
        m_deps.user = QVUserManager::share();
    if (!m_deps.post)
        m_deps.post = postOnMainQueue;
    if (!m_deps.saveHwConfigData)
        m_deps.saveHwConfigData = QVHwConfigModel::saveHwConfigData;
    // A function rather than a stored text, so that each call gives the local time of that moment.
    if (!m_deps.now)
        m_deps.now = [] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
}

PlatformPacketDispatcher::~PlatformPacketDispatcher()
{
    ProcessInstance<PlatformPacketDispatcher>::uninstall(this);
    // The timer callbacks made here capture the requests object, the user manager and the poster,
    // not this dispatcher. Those objects must therefore outlive any callback that still gets to
    // run.
    QMutexLocker lock(&m_timerMutex);
    if (m_frontendOpen)
        m_frontendOpen->cancel();
    for (const auto &countdown : m_lineUpCountdowns)
        countdown->cancel();
}

bool PlatformPacketDispatcher::isCatalogued(quint16 packetId)
{
    for (const Entry &e : kCatalogue) {
        if (e.id == packetId)
            return true;
    }
    // Ignored ids count as catalogued here, although handleRecvPlatformPacket finds no handler for
    // them and does nothing.
    for (quint16 id : kIgnored) {
        if (id == packetId)
            return true;
    }
    return false;
}

void PlatformPacketDispatcher::handleRecvPlatformPacket(const char *data, int length)
{
    // A view needs a real pointer and a length that is not negative. Length 0 passes this test and
    // is dropped by the header check of the other overload.
    if (!data || length < 0)
        return;
    handleRecvPlatformPacket(QByteArrayView(data, length));
}

void PlatformPacketDispatcher::handleRecvPlatformPacket(QByteArrayView packet)
{
    // The engine always relays the whole 4-byte header; anything shorter is not a packet.
    if (packet.size() < 4) {
        qCDebug(lcDispatch) << "platform packet shorter than its header dropped:" << packet.size() << "bytes";
        return;
    }
    PlatformPacketReader r(packet);
    const quint16 id = r.u16();
    r.u16(); // the body length: each handler reads exactly its fields from what is there
    // An id without an entry, the ignored ones included, runs through the loop and is dropped
    // without a log line.
    for (const Entry &e : kCatalogue) {
        if (e.id == id) {
            (this->*e.handler)(r);
            return;
        }
    }
}

void PlatformPacketDispatcher::post(const QString &name, const QVariantMap &info)
{
    // The countdown callback in onCloudComputerState does not come through here: it holds its own
    // copy of the poster and so needs no dispatcher.
    m_deps.post(name, info);
}

void PlatformPacketDispatcher::replaceTimer(std::shared_ptr<dispatchAfter> &slot, std::shared_ptr<dispatchAfter> next)
{
    // The new timer is already running when this is called, as the caller schedules it to pass it
    // in. Cancelling the old one and storing the new one under one lock keeps endAccount on
    // another thread from seeing a half-done exchange.
    QMutexLocker lock(&m_timerMutex);
    if (slot)
        slot->cancel();
    slot = std::move(next);
}

void PlatformPacketDispatcher::cancelLineUpCountdown()
{
    QMutexLocker lock(&m_timerMutex);
    // Raised under the same lock that clears the list. A countdown that was being prepared for the
    // old account arrives with the old number and is refused by addLineUpCountdown, and a redirect
    // of that account is refused by onFrontendConnected.
    ++m_accountGeneration;
    for (const auto &countdown : m_lineUpCountdowns)
        countdown->cancel();
    m_lineUpCountdowns.clear();
}

void PlatformPacketDispatcher::endAccount()
{
    // Comes before the block below because it takes the same mutex itself.
    cancelLineUpCountdown();
    bool openPending = false;
    {
        QMutexLocker lock(&m_timerMutex);
        if (m_frontendOpen) {
            // State 0 means the open has not fired yet. Once it has fired, the link may still come
            // up, and then onFrontendConnected clears the moving mark instead.
            openPending = m_frontendOpen->state() == 0;
            m_frontendOpen->cancel();
            m_frontendOpen.reset();
        }
    }
    // The cancelled open can no longer lead to onFrontendConnected, so the mark set by onRedirect
    // has to be taken back here. The call is made after the mutex is released.
    if (openPending)
        m_deps.requests->noteLinkMoving(false);
}

quint64 PlatformPacketDispatcher::accountGeneration()
{
    QMutexLocker lock(&m_timerMutex);
    return m_accountGeneration;
}

void PlatformPacketDispatcher::addLineUpCountdown(quint64 generation, std::shared_ptr<dispatchAfter> countdown)
{
    QMutexLocker lock(&m_timerMutex);
    // The state was read on this thread while the account ended on another: it counts for no one.
    if (generation != m_accountGeneration) {
        countdown->cancel();
        return;
    }
    // Those that fired are forgotten.
    std::erase_if(m_lineUpCountdowns, [](const auto &each) { return each->state() != 0; });
    m_lineUpCountdowns.push_back(std::move(countdown));
}

// ----- queue, redirect and session start ----------------------------------------------------------------

void PlatformPacketDispatcher::onRedirect(PlatformPacketReader &r)
{
    PlatformRequests::Redirect target;
    target.userID = r.i32();
    target.mipStr = r.str();
    target.mPort = r.i32();
    target.rand = r.i32();
    // Read and dropped: the last field of the packet is a text that is not kept.
    r.str();
    // Stored before anything is scheduled, because onFrontendConnected reads the target back from
    // the requests object when the new link is up.
    m_deps.requests->setRedirect(target);
    // Remembers which account was moved. If the generation has changed by the time the frontend
    // answers, that account is over.
    m_redirectAccount = accountGeneration();
    // The mark is set before the old link closes and stays until onFrontendConnected, or
    // endAccount with the open still pending, clears it.
    m_deps.requests->noteLinkMoving(true);
    m_deps.requests->vClienClosePlatformSocket();
    // The engine needs a moment to drop the old link before it opens the new one. A redirect that comes
    // while an open is still pending replaces that open, which then reads the newer address when it fires:
    // a second open would close the link the first had just opened, after the client had presented itself
    // there, and present it again on a new one.
    PlatformRequests *requests = m_deps.requests;
    IPlatformScheduler *timer = m_deps.linkScheduler ? m_deps.linkScheduler : m_deps.scheduler;
    replaceTimer(m_frontendOpen, timer->callLater(kFrontendOpenDelay, [requests] {
        requests->vClienOpenFrontendServerSocket();
    }));
}

void PlatformPacketDispatcher::onFrontendConnected(PlatformPacketReader &)
{
    // The account the redirect moved has ended since (its open had already gone): it is not presented here.
    if (accountGeneration() != m_redirectAccount) {
        qCInfo(lcDispatch, "frontend reached after the account that was redirected ended: not presented");
        // The move is over even though no one is presented, so the mark is cleared before the link
        // is closed.
        m_deps.requests->noteLinkMoving(false);
        m_deps.requests->vClienClosePlatformSocket();
        return;
    }
    // Holds the target stored last, so after two redirects in a row the user id and number of the
    // second one are presented.
    const PlatformRequests::Redirect target = m_deps.requests->redirect();
    m_deps.requests->senderTestSpeedPlatformPacket();
    m_deps.requests->vCliensendRequseReConnectVGameServerWith(target.userID, target.rand);
    m_deps.requests->noteLinkMoving(false);
}

void PlatformPacketDispatcher::onCloudComputerState(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const quint8 state = r.u8();
    // Any result other than 0 leaves the user state as it was, and no link id is sent.
    if (result != 0)
        return;
    quint8 billingWay = 0;
    quint8 typeId = 0;
    quint32 milliseconds = 0;
    // Only states 1 to 3 carry more fields: two bytes, then four more bytes for state 2 or one
    // unused byte for state 3. For any other state the billing way and configuration stay
    // unchanged, but the reconnect and line-up flags below are still reset.
    if (state >= 1 && state <= 3) {
        billingWay = r.u8();
        typeId = r.u8();
        if (state == 2)
            milliseconds = r.u32();
        else if (state == 3)
            r.u8();
    }
    QVUserManager &user = *m_deps.user;
    if (state >= 1 && state <= 3) {
        if (billingWay == 0) {
            // Pay by time on the free configuration.
            user.setBlType(2);
            user.setHwConfig(5);
        } else {
            // Way 6 is stored as 2, like way 0, but keeps the configuration it came with: way 6
            // with type 3 gives 2 and 3, way 0 gives 2 and 5.
            user.setBlType(billingWay == 6 ? 2 : billingWay);
            user.setHwConfig(typeId);
        }
    }
    user.setReconnect(state == 3);
    user.setLineUp(state == 1);
    if (!user.reconnect()) {
        user.saveCloudComputerReloadState(false);
        post(kNotificationName_LoadingSucess);
    }
    // Sent for every accepted state, after the user state has been brought up to date.
    m_deps.requests->sendLinkID();
    if (state == 2) {
        // Whole seconds, rounded down: 61999 ms count as 61. The comparison below must stay ahead
        // of the subtraction, which is unsigned and would wrap to a huge time left.
        const quint32 seconds = milliseconds / 1000;
        if (seconds > kLineUpCountdownDeduction) {
            // Later packets do not cancel it: the main window judges the success when it comes. Only a connect
            // request sent meanwhile does: the machine reserved here is not the one that request waits for. It
            // counts for the account signed in: the end of that account (or a new login) cancels it, and a
            // state read after the sign-out offers nothing while no one is signed in.
            NotificationPoster poster = m_deps.post;
            QVUserManager *userManager = m_deps.user;
            // Taken before the timer is created. If the account ends in between,
            // addLineUpCountdown sees an older number and cancels the countdown.
            const quint64 generation = accountGeneration();
            const quint64 requests = user.connectRequests();
            const quint32 left = seconds - kLineUpCountdownDeduction;
            addLineUpCountdown(generation, m_deps.scheduler->callLater(kLineUpCountdownDelay, [poster, userManager, requests, left] {
                if (userManager->connectRequests() != requests || !userManager->login())
                    return;
                poster(kNotificationName_LineUpSuccess, QVariantMap{{QStringLiteral("time"), left}});
            }));
        }
    }
}

void PlatformPacketDispatcher::onChooseRoom(PlatformPacketReader &r)
{
    const QString text = r.str();
    const quint8 type = r.u8();
    const QString json = r.str();
    // Cleared for every packet of this kind, also for those dropped by the next test.
    m_deps.user->setLineUp(false);
    if (text.isEmpty() || type != 1)
        return;
    // Saved before the notification goes out, so the room data is in place when a receiver reacts
    // to it.
    PlatformRoomList::saveTestSpeedDataWithJsonStr(json);
    post(kNotificationName_ToSelectArea, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("564")},
                                                     {QStringLiteral("str"), text},
                                                     {QStringLiteral("type"), uint(type)},
                                                     {QStringLiteral("jsonStr"), json}});
}

void PlatformPacketDispatcher::onLineUpTime(PlatformPacketReader &r)
{
    const quint32 position = r.u32();
    const quint32 seconds = r.u32();
    // Rounds up to whole minutes: 60 seconds give 1, 61 give 2 and 0 stays 0. Adding the remainder
    // test instead of 59 seconds avoids an overflow near the 32-bit limit.
    const quint32 minutes = seconds / 60 + (seconds % 60 ? 1 : 0);
    post(kNotificationName_LineUpTime, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("766")},
                                                   {QStringLiteral("pos"), position},
                                                   {QStringLiteral("waitTime"), minutes}});
}

void PlatformPacketDispatcher::onLineUpClose(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    // The text is read but not passed on, and a result other than 0 posts nothing at all.
    r.str();
    if (result != 0)
        return;
    post(kNotificationName_LineUpClose);
}

void PlatformPacketDispatcher::onLineUpSuccess(PlatformPacketReader &r)
{
    const quint32 seconds = r.u32() / 1000;
    // One second is held back from the time announced: 5000 ms give 4. Below 2000 ms nothing is
    // posted, so the time sent is at least 1 and the unsigned subtraction cannot wrap.
    if (seconds > 1)
        post(kNotificationName_LineUpSuccess, QVariantMap{{QStringLiteral("time"), seconds - 1}});
}

void PlatformPacketDispatcher::onCanConnect(PlatformPacketReader &r)
{
    const quint8 state = r.u8();
    const QString message = r.str();
    // Posted for every state. Only 1 is flagged as an error, and the message goes along either
    // way.
    post(kNotificationName_CanConnectionConputer,
         QVariantMap{{QStringLiteral("isError"), state == 1}, {QStringLiteral("message"), message}});
}

// ----- WeChat and QQ login ------------------------------------------------------------------------------

void PlatformPacketDispatcher::onWeChatFirstAnswer(PlatformPacketReader &r) { firstAnswer(r, false); }
// Both login ways share one function for each step, and the flag is true for QQ. A change to a
// step therefore affects both.
void PlatformPacketDispatcher::onQQFirstAnswer(PlatformPacketReader &r) { firstAnswer(r, true); }
void PlatformPacketDispatcher::onWeChatScanned(PlatformPacketReader &r) { scanned(r, false); }
void PlatformPacketDispatcher::onQQScanned(PlatformPacketReader &r) { scanned(r, true); }
void PlatformPacketDispatcher::onWeChatSecondAnswer(PlatformPacketReader &r) { secondAnswer(r, false); }
void PlatformPacketDispatcher::onQQSecondAnswer(PlatformPacketReader &r) { secondAnswer(r, true); }

void PlatformPacketDispatcher::firstAnswer(PlatformPacketReader &r, bool qq)
{
    const quint8 result = r.u8();
    const qint32 rand = r.i32();
    if (result != 0) {
        m_deps.requests->vClienClosePlatformSocket();
        post(kNotificationName_LoginError, QVariantMap{{QStringLiteral("message"), QStringLiteral("登录失败")}});
        return;
    }
    // Kept in the requests object until scanned sends it back. There is one place for both login
    // ways, so a later first answer replaces the number of an earlier one.
    m_deps.requests->setRandNum(rand);
    // Only QQ announces this step; a WeChat login goes on without a notification until the code is
    // scanned.
    if (qq)
        post(kNotificationName_qqLoginFirstStep, QVariantMap{{QStringLiteral("message"), QStringLiteral("登录成功")}});
}

void PlatformPacketDispatcher::scanned(PlatformPacketReader &r, bool qq)
{
    const QString unionId = r.str();
    const QString identify = r.str();
    if (qq)
        post(kNotificationName_QQUnionID, QVariantMap{{QStringLiteral("QQUnionID"), unionId}});
    else
        post(kNotificationName_WechatUnionID, QVariantMap{{QStringLiteral("WechatUnionID"), unionId}});
    // The number comes from the first answer, not from this packet, so that answer must have been
    // handled before the second step is sent.
    const qint32 rand = m_deps.requests->randNum();
    if (qq)
        m_deps.requests->qqSecondSendRandNum(rand, unionId, identify);
    else
        m_deps.requests->wetchatSecondSendRandNum(rand, unionId, identify);
}

void PlatformPacketDispatcher::secondAnswer(PlatformPacketReader &r, bool qq)
{
    const quint8 result = r.u8();
    // Read for every result but used only for 0.
    const QString account = r.str();
    switch (result) {
    case 0:
        // Signed in: confirm, tell the login window, hand the engine the account and let its own
        // platform session take over the login packets again.
        if (qq)
            m_deps.requests->qqThird();
        else
            m_deps.requests->wetchatThird();
        // Posted for QQ logins as well, despite its name; the same holds for the notification of
        // result 1.
        post(kNotificationName_WechatLoginUseAccount, QVariantMap{{QStringLiteral("account"), account}});
        m_deps.requests->vClienSettingAccount(account);
        m_deps.requests->vClienSetSkipLoginProc(0);
        break;
    case 1:
        // Nothing is sent and the link stays open, so the login can go on from here.
        post(kNotificationName_WechatLoginNeedBind);
        break;
    case 2:
        m_deps.requests->vClienCmdClosePlatformSocket();
        post(kNotificationName_LoginError, QVariantMap{{QStringLiteral("message"), QStringLiteral("登录失败")}});
        break;
    // Other results change nothing: no notification, and the link is left as it is.
    default:
        break;
    }
}

// ----- read and dropped ---------------------------------------------------------------------------------

void PlatformPacketDispatcher::onIgnoredOneByte(PlatformPacketReader &r)
{
    // The reader belongs to this one packet, so reading here has no effect on later ones.
    r.u8();
}

void PlatformPacketDispatcher::onIgnoredFiveStrings(PlatformPacketReader &r)
{
    for (int i = 0; i < 5; ++i)
        r.str();
}
