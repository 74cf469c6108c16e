/*
 * Turns a notification name and its dictionary into a typed Qt signal plus a notification on the
 * bus. One table, built on first use and constant afterwards, pairs each name and its userInfo
 * keys with an emitter that unpacks the dictionary. catalogue() and find() expose the descriptive
 * half of that table, while deliver() and hasListener() run the emitters, found through a hash by
 * name. Events normally enter at post(), which queues deliver() on the application's thread. A new
 * event needs its signal in the class and its row in the table; the lookups then pick it up
 * unaided.
 */
#include "Engine/Events/EngineEvents.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>

#include <functional>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/NotificationBus.h"
#include "CommonTool/ProcessInstance.h"
#include "Engine/Bridge/EngineNotifications.h"

using namespace EngineNames;

namespace {

using Emitter = std::function<void(EngineEvents *, const QVariantMap &)>;

// These three readers never fail: an absent key yields an invalid QVariant, which converts to an
// empty string, 0 or false. hasListener() depends on that when it runs an emitter with an empty
// dictionary.
QString text(const QVariantMap &m, const char *key) { return m.value(QLatin1String(key)).toString(); }
qint64 number(const QVariantMap &m, const char *key) { return m.value(QLatin1String(key)).toLongLong(); }
bool flag(const QVariantMap &m, const char *key) { return m.value(QLatin1String(key)).toBool(); }

// Descriptive only: the emitter for this record forwards the whole dictionary, so a key absent
// from an event is neither filled in nor rejected here. The spellings are the dictionary's own and
// have to stay equal to those the poster uses.
const QStringList kUserRecordKeys = {
    QStringLiteral("userName"),         QStringLiteral("iconId"),          QStringLiteral("coupon"),
    QStringLiteral("coin"),             QStringLiteral("packageMonths"),   QStringLiteral("packageMinuteperMonth"),
    QStringLiteral("packageMinute"),    QStringLiteral("hardWareConfigTypeId"), QStringLiteral("packageStartDate"),
    QStringLiteral("packageHourStart"), QStringLiteral("packageHourEnd"),  QStringLiteral("packageInUsing"),
    QStringLiteral("vipLevel"),         QStringLiteral("freeTrialData"),   QStringLiteral("freeTriaFlag"),
    QStringLiteral("level"),            QStringLiteral("chestTimes"),      QStringLiteral("skillPatch"),
    QStringLiteral("curTitleID"),       QStringLiteral("exp"),             QStringLiteral("totalRMB"),
    QStringLiteral("integral"),         QStringLiteral("totalAssistKillCount"), QStringLiteral("totalFailTimes"),
    QStringLiteral("totalFleeTimes"),   QStringLiteral("totalKillHeroCount"), QStringLiteral("totalKillUnitCount"),
    QStringLiteral("totalWinTimes"),    QStringLiteral("equipPageIndex"),
};

QStringList keys(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *n : names)
        list.append(QString::fromLatin1(n));
    return list;
}

// Pairs what a notification looks like with how it becomes a signal, so both stand in one row and
// can be changed together.
struct Entry
{
    // find() hands out pointers to this member, so it has to stay in place as long as the table
    // lives.
    EngineEvents::Notification spec;
    // Receives the instance as an argument instead of capturing one, which lets the same emitter
    // fire on the real object in deliver() and on a throwaway probe in hasListener().
    Emitter fire;
};

// The table is a function-local static: the first caller builds it, concurrent first callers wait,
// and later calls only read it. index() stores addresses of its elements, so it must stay const
// and never be resized. Each emitter has to emit exactly one signal, unconditionally and even for
// an empty dictionary, because hasListener() learns the signal by running it. Two names may share
// a signal, as the two package change results do with packageChanged; a connection to that signal
// then counts as a listener for both.
const std::vector<Entry> &entries()
{
    using E = EngineEvents;
    static const std::vector<Entry> table = {
        // ----- engine messages
        {{kNotificationName_CurrentResolution, keys({"width", "height"}), {}},
         [](E *e, const QVariantMap &m) { emit e->currentResolution(number(m, "width"), number(m, "height")); }},
        {{kNotificationName_ReceiveUserInfoUpdate, kUserRecordKeys, {}},
         [](E *e, const QVariantMap &m) { emit e->userInfoUpdated(m); }},
        {{kNotificationName_HwConfig, keys({"data"}), {}},
         [](E *e, const QVariantMap &m) { emit e->hwConfigReceived(m.value(QStringLiteral("data")).toList()); }},
        {{kNotificationName_LineUpMessage, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->lineUpMessage(text(m, "message")); }},
        {{kNotificationName_DisconnectError, {}, keys({"object"})},
         [](E *e, const QVariantMap &m) {
             // Validity, not emptiness, tells whether a text came along: an empty dictionary gives
             // ("", false), while "object" holding an empty string gives ("", true).
             const QVariant object = m.value(QStringLiteral("object"));
             emit e->disconnectError(object.toString(), object.isValid());
         }},
        {{kNotificationName_LineUpClose, {}, {}}, [](E *e, const QVariantMap &) { emit e->lineUpClose(); }},
        {{kNotificationName_BreakTimeOut, {}, {}}, [](E *e, const QVariantMap &) { emit e->breakTimeOut(); }},
        {{kNotificationName_WaitTimeout, {}, {}}, [](E *e, const QVariantMap &) { emit e->waitTimeout(); }},
        {{kNotificationName_ForceAppUpdate, {}, {}}, [](E *e, const QVariantMap &) { emit e->forceAppUpdate(); }},
        {{kNotificationName_ConnectSuccess, keys({"isSuccess"}), {}},
         [](E *e, const QVariantMap &m) { emit e->connectSuccess(number(m, "isSuccess") == 0); }},
        {{kNotificationName_TunnelState, keys({"state"}), {}},
         [](E *e, const QVariantMap &m) { emit e->tunnelState(int(number(m, "state"))); }},
        {{kNotificationName_TunnelServiceFailed, keys({"service", "port", "error"}), {}},
         [](E *e, const QVariantMap &m) {
             emit e->tunnelServiceFailed(int(number(m, "service")), int(number(m, "port")), int(number(m, "error")));
         }},
        {{kNotificationName_QuickGameProgress, keys({"Schedule", "ScheduleStr", "BreakSwitch", "error"}), {}},
         [](E *e, const QVariantMap &m) { emit e->quickGameProgress(m); }},
        {{kNotificationName_CursorShow, keys({"isShow"}), {}},
         [](E *e, const QVariantMap &m) { emit e->cursorShow(number(m, "isShow") != 0); }},
        {{kNotificationName_CursorPos, keys({"cursorX", "cursorY"}), {}},
         [](E *e, const QVariantMap &m) { emit e->cursorPos(int(number(m, "cursorX")), int(number(m, "cursorY"))); }},
        {{kNotificationName_CursorImage, keys({"imageData", "cursorWith", "cursorHeight", "hotSpotX", "hotSpotY"}), {}},
         [](E *e, const QVariantMap &m) {
             // Without "imageData" the signal carries a null QImage. The key "cursorWith" is
             // spelled as in the row's key list, and correcting it in one place alone would make
             // the width read as 0.
             emit e->cursorImage(m.value(QStringLiteral("imageData")).value<QImage>(), int(number(m, "cursorWith")),
                                 int(number(m, "cursorHeight")), int(number(m, "hotSpotX")),
                                 int(number(m, "hotSpotY")));
         }},
        {{kNotificationName_LoginError, keys({"message"}), keys({"code"})},
         [](E *e, const QVariantMap &m) {
             // An absent code and an empty one are treated alike: both reach the signal as kOther,
             // so a slot never receives an empty code.
             const QString code = text(m, "code");
             emit e->loginError(text(m, "message"), code.isEmpty() ? LoginErrorCode::kOther : code);
         }},
        {{kNotificationName_CannotConnectServer, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->cannotConnectServer(text(m, "message")); }},
        {{kNotificationName_ExitComputer, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->exitComputer(text(m, "message")); }},
        {{kNotificationName_LeaveComputer, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->leaveComputer(text(m, "message")); }},
        {{kNotificationName_RecvDecodefailed, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->decodeFailed(text(m, "message")); }},
        {{kNotificationName_DisconnectService, {}, {}},
         [](E *e, const QVariantMap &) { emit e->disconnectService(); }},
        {{kNotificationName_ServiceEnded, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->serviceEnded(text(m, "message")); }},

        // ----- platform packets
        {{kNotificationName_LineUpTime, keys({"packetID", "pos", "waitTime"}), {}},
         [](E *e, const QVariantMap &m) { emit e->lineUpTime(number(m, "pos"), number(m, "waitTime")); }},
        {{kNotificationName_LineUpSuccess, keys({"time"}), {}},
         [](E *e, const QVariantMap &m) { emit e->lineUpSuccess(number(m, "time")); }},
        {{kNotificationName_CanConnectionConputer, keys({"isError", "message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->canConnectComputer(flag(m, "isError"), text(m, "message")); }},
        {{kNotificationName_ToSelectArea, keys({"packetID", "str", "type", "jsonStr"}), {}},
         [](E *e, const QVariantMap &m) {
             // "packetID" is listed among the keys but not passed to the signal; a listener that
             // needs it has to observe the notification, whose dictionary is complete. Other
             // packet rows do the same.
             emit e->toSelectArea(text(m, "str"), int(number(m, "type")), text(m, "jsonStr"));
         }},
        {{kNotificationName_LoadingSucess, {}, {}}, [](E *e, const QVariantMap &) { emit e->loadingSuccess(); }},
        {{kNotificationName_qqLoginFirstStep, keys({"message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->qqLoginFirstStep(text(m, "message")); }},
        {{kNotificationName_WechatUnionID, keys({"WechatUnionID"}), {}},
         [](E *e, const QVariantMap &m) { emit e->wechatUnionId(text(m, "WechatUnionID")); }},
        {{kNotificationName_QQUnionID, keys({"QQUnionID"}), {}},
         [](E *e, const QVariantMap &m) { emit e->qqUnionId(text(m, "QQUnionID")); }},
        {{kNotificationName_WechatLoginUseAccount, keys({"account"}), {}},
         [](E *e, const QVariantMap &m) { emit e->wechatLoginUseAccount(text(m, "account")); }},
        {{kNotificationName_WechatLoginNeedBind, {}, {}},
         [](E *e, const QVariantMap &) { emit e->wechatLoginNeedBind(); }},
        {{kNotificationName_UpdatePackageData, keys({"packetID", "PackageData"}), {}},
         [](E *e, const QVariantMap &m) { emit e->packageDataUpdated(m.value(QStringLiteral("PackageData")).toList()); }},
        {{kNotificationName_PackageChangeSuccess, keys({"packetID", "result", "code"}), {}},
         [](E *e, const QVariantMap &m) { emit e->packageChanged(true, text(m, "code")); }},
        {{kNotificationName_PackageChangeFailed, keys({"packetID", "result", "code"}), {}},
         [](E *e, const QVariantMap &m) { emit e->packageChanged(false, text(m, "code")); }},
        {{kNotificationName_UserUid, keys({"userId", "pingListVerison", "count"}), {}},
         [](E *e, const QVariantMap &m) {
             emit e->userUid(number(m, "userId"), number(m, "pingListVerison"), number(m, "count"));
         }},
        {{kNotificationName_TestSpeedDataSuccess, {}, {}},
         [](E *e, const QVariantMap &) { emit e->testSpeedDataSuccess(); }},
        {{kNotificationName_lineupNum, keys({"packetID", "lineupNumArray"}), {}},
         [](E *e, const QVariantMap &m) { emit e->lineupNumbers(m.value(QStringLiteral("lineupNumArray")).toList()); }},
        {{kNotificationName_MidLineupNumber, keys({"mid", "num"}), {}},
         [](E *e, const QVariantMap &m) { emit e->midLineupNumber(number(m, "mid"), number(m, "num")); }},
        {{kNotificationName_CurIP, keys({"packetID", "result", "CurIP"}), {}},
         [](E *e, const QVariantMap &m) { emit e->curIp(text(m, "CurIP")); }},
        {{kNotificationName_reconnectSetUserline, keys({"packetID", "CurIP"}), {}},
         [](E *e, const QVariantMap &m) { emit e->reconnectSetUserline(text(m, "CurIP")); }},
        {{kNotificationName_downLinkId, keys({"packetID", "result", "linkId"}), {}},
         [](E *e, const QVariantMap &m) { emit e->linkId(int(number(m, "result")), number(m, "linkId")); }},
        {{kNotificationName_cdsInfo, keys({"packetID", "cdsID", "cdsName", "cdsMID", "cdsMName"}), {}},
         [](E *e, const QVariantMap &m) { emit e->cdsInfo(m); }},
        {{kNotificationName_UseComputerTime, keys({"time"}), {}},
         [](E *e, const QVariantMap &m) { emit e->useComputerTime(text(m, "time").toLongLong()); }},
        {{kNotificationName_SetTimePlaneSuccess, keys({"result", "msg"}), {}},
         [](E *e, const QVariantMap &m) { emit e->setTimePlaneResult(int(number(m, "result")), text(m, "msg")); }},
        {{kNotificationName_738ReceivePay, keys({"packetID", "coupon", "configID"}), {}},
         [](E *e, const QVariantMap &m) { emit e->receivePay(number(m, "coupon"), int(number(m, "configID"))); }},
        {{kNotificationName_739ReceiveChangeStyle, keys({"packetID", "coupon", "configID"}), {}},
         [](E *e, const QVariantMap &m) { emit e->receiveChangeStyle(number(m, "coupon"), number(m, "configID")); }},
        {{kNotificationName_QuickGameSecondPwdState, keys({"isSuccess", "message"}), keys({"state"})},
         [](E *e, const QVariantMap &m) {
             // Presence is reported apart from the value, since flag() alone returns false for
             // both cases: no "state" gives hasState false and state false, whereas "state" =
             // false gives hasState true and state false.
             emit e->quickGameSecondPwdState(flag(m, "isSuccess"), text(m, "message"),
                                             m.contains(QStringLiteral("state")), flag(m, "state"));
         }},
        {{kNotificationName_QuickGameSetSecondPwd, keys({"isSuccess", "message"}), {}},
         [](E *e, const QVariantMap &m) { emit e->quickGameSetSecondPwd(flag(m, "isSuccess"), text(m, "message")); }},
        {{kNotificationName_MouseModeUpdate, keys({"mode"}), {}},
         [](E *e, const QVariantMap &m) { emit e->mouseModeUpdate(int(number(m, "mode"))); }},
        {{kNotificationName_SendPlatformPacket, {}, {}},
         [](E *e, const QVariantMap &) { emit e->speedTestUploadSent(); }},

        // ----- speed-test run
        {{kNotificationName_singleTestSeepData, keys({"delay", "speed", "ID"}), {}},
         [](E *e, const QVariantMap &m) { emit e->singleTestSpeedData(text(m, "delay"), text(m, "speed"), number(m, "ID")); }},
        {{kNotificationName_allTestSeepData, {}, {}}, [](E *e, const QVariantMap &) { emit e->allTestSpeedData(); }},
    };
    return table;
}

// Maps names to rows of the table without copying them. Like the table it is built once and then
// only read, so threads can look names up without a lock.
const QHash<QString, const Entry *> &index()
{
    static const QHash<QString, const Entry *> byName = [] {
        QHash<QString, const Entry *> h;
        // Has to iterate by reference: the address stored must be that of the table's element, not
        // of a loop copy that dies with each round. Should a name occur twice, the later row
        // replaces the earlier one here, though catalogue() would list both.
        for (const Entry &entry : entries())
            h.insert(entry.spec.name, &entry);
        return h;
    }();
    return byName;
}

} // namespace

// Copies the specs out of the table once, in table order, and keeps the emitters private to this
// source. The returned reference stays valid until the process exits.
const std::vector<EngineEvents::Notification> &EngineEvents::catalogue()
{
    static const std::vector<Notification> specs = [] {
        std::vector<Notification> list;
        for (const Entry &entry : entries())
            list.push_back(entry.spec);
        return list;
    }();
    return specs;
}

const EngineEvents::Notification *EngineEvents::find(const QString &name)
{
    // QHash::value() gives a null pointer for an unknown name. The result otherwise points into
    // the table, not into the list catalogue() returns, so compare entries by name and not by
    // address.
    const Entry *entry = index().value(name);
    return entry ? &entry->spec : nullptr;
}

EngineEvents::EngineEvents(QObject *parent) : QObject(parent) {}

// Runs for every instance, including the probe and the catcher that hasListener() creates without
// installing them. Uninstalling therefore has to be by identity: destroying those must not disturb
// the instance share() returns.
EngineEvents::~EngineEvents() { ProcessInstance<EngineEvents>::uninstall(this); }

EngineEvents *EngineEvents::share()
{
    return ProcessInstance<EngineEvents>::get([] {
        auto *events = new EngineEvents;
        // The first call may come from a worker thread, and the new object would then belong to
        // that thread. Moving it is allowed because it was just created on the current thread and
        // has no parent. Without an application object it stays with the thread that made it.
        if (QCoreApplication *app = QCoreApplication::instance())
            events->moveToThread(app->thread());
        return events;
    });
}

void EngineEvents::install(EngineEvents *events) { ProcessInstance<EngineEvents>::install(events); }

void EngineEvents::post(const QString &name, const QVariantMap &userInfo)
{
    // With no application object there is no event loop to queue on, so listeners run on the
    // caller's thread before post() returns. Otherwise they run later, even if the caller is
    // already on the GUI thread.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        deliver(name, userInfo);
        return;
    }
    // Queued calls to one receiver run in the order they were queued: events keep their posting order, also
    // relative to the other tasks the bridge queues on the application object.
    QPointer<EngineEvents> self(this);
    // The call's context is the application object, not this one, so Qt does not drop it when this
    // instance is destroyed; the QPointer takes over that duty. Name and dictionary are captured
    // by value and outlive the caller's variables.
    QMetaObject::invokeMethod(
        app,
        [self, name, userInfo] {
            // Skips events still queued when the instance went away. The check holds only if the
            // instance is destroyed on the application's thread; elsewhere it could vanish between
            // the test and the call.
            if (self)
                self->deliver(name, userInfo);
        },
        Qt::QueuedConnection);
}

void EngineEvents::deliver(const QString &name, const QVariantMap &userInfo)
{
    // One way for each kind of listener: the typed signal for those connected to it, the name on the
    // notification bus for the screens that observe it by name.
    if (const Entry *entry = index().value(name))
        entry->fire(this, userInfo);
    // Sent for names outside the table too, so such an event still reaches observers by name, just
    // without a typed signal.
    Notification_send(name, userInfo);
}

// Asks the bus first, as that is one count. Only when nobody observes the name does it find the
// typed signal, which costs two temporary objects and a connection per signal on each call, so it
// is not meant for tight loops.
bool EngineEvents::hasListener(const QString &name) const
{
    if (Notification_observerCount(name) > 0)
        return true;
    const Entry *entry = index().value(name);
    if (!entry)
        return false;
    // Which typed signal the name fires: the catalogue's emitter is run on a probe whose every signal
    // reaches only a catcher, never the client.
    EngineEvents probe;
    // Both temporaries belong to the calling thread, so their connections are direct and
    // probeHit() has run by the time fire() returns. Their connections end with them.
    EngineEvents catcher;
    const QMetaObject &meta = staticMetaObject;
    // Looked up by its text signature, so renaming the slot or giving it parameters requires
    // changing this string. Having no parameters is what lets one slot accept every signal,
    // whatever its arguments.
    const QMetaMethod hit = meta.method(meta.indexOfSlot("probeHit()"));
    // Starting at methodOffset() leaves out the signals inherited from QObject, such as
    // destroyed(), which the probe emits when it dies.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            QObject::connect(&probe, method, &catcher, hit);
    }
    entry->fire(&probe, QVariantMap());
    // The index recorded on the catcher is valid for this object as well, since both are of the
    // same class. The question is put to this instance, so the probe's own connections do not
    // count. For example, if the emitter fired lineUpClose, the answer is whether lineUpClose is
    // connected here; an index of -1 means that nothing fired, and the answer is false.
    return catcher.m_probeSignal >= 0 && isSignalConnected(meta.method(catcher.m_probeSignal));
}

void EngineEvents::probeHit()
{
    // Keeps the first signal only. senderSignalIndex() is meaningful just while a signal is
    // calling this slot, so the index is stored now for hasListener() to read afterwards.
    if (m_probeSignal < 0)
        m_probeSignal = senderSignalIndex();
}
