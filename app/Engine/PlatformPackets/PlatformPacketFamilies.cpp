// Handlers of the packet families that keep lists and records: packages, machine rooms and
// configurations, lines and link id, cloud disk and notices, in-session prompts and the quick game.
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"

#include <QLoggingCategory>

#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Engine/PlatformPackets/PlatformPacketReader.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Manager/QVUserManager.h"

// Decodes the bodies of list and record packets and passes the results on as stored state,
// notifications or both. The reader only moves forward, so the order of the read calls is the wire
// format: swapping, adding or dropping one shifts the fields after it. Lists are read up to the
// announced count or until too little data is left, then saved, then posted, so a listener that
// goes back to the store finds the new data. Package packets other than the full list fetch the
// user's array, change that copy and save it back; packets arrive one at a time on the receive
// thread, so two of these cycles cannot interleave.
Q_LOGGING_CATEGORY(lcFamilies, "qv.engine.platform")

using namespace PlatformPacket;
using namespace EngineNames;

namespace {

// The fewest bytes one record can take (its numbers plus one NUL per string). A count from the packet is
// followed only while that much data is left, so 0xFFFFFFFF phantom records end as soon as the data does.
constexpr qsizetype kMinPackageRecord = 7 * 4 + 2 + 5;   // with "code2"
// 19 bytes: id, port, ping, bandwidth and state byte, then one NUL for each of four strings.
// Change it together with the reads in onRoomList.
constexpr qsizetype kMinRoomRecord = 4 + 2 + 4 + 4 + 1 + 4;
// 23 bytes: five 32-bit numbers, one flag byte and the NULs of two strings.
constexpr qsizetype kMinHwConfigRecord = 4 * 5 + 1 + 2;
// 5 bytes, and exact rather than a minimum, because the entry has no strings.
constexpr qsizetype kMinLineupEntry = 1 + 4;

QString packetIdText(quint16 id)
{
    return QString::number(id);
}

// Reads one package record in wire order. Only the full list carries "code2"; the added and
// updated packets go straight from code to name, so a wrong flag would shift every later field.
// Records read without it have no "code2" key at all.
QVariantMap readPackage(PlatformPacketReader &r, bool withCode2)
{
    QVariantMap p;
    p.insert(QStringLiteral("code"), r.str());
    if (withCode2)
        p.insert(QStringLiteral("code2"), r.str());
    p.insert(QStringLiteral("packageName"), r.str());
    p.insert(QStringLiteral("packageStartDate"), r.str());
    p.insert(QStringLiteral("packageMonths"), r.u32());
    p.insert(QStringLiteral("packageMinutesPM"), r.u32());
    p.insert(QStringLiteral("packageHourStart"), r.u32());
    p.insert(QStringLiteral("packageHourEnd"), r.u32());
    p.insert(QStringLiteral("packageMinutes"), r.u32());
    p.insert(QStringLiteral("packageConfig"), r.u32());
    p.insert(QStringLiteral("packageHourInUsing"), r.u32());
    // Widened so the variant holds an ordinary int instead of an 8-bit type. The byte is signed:
    // 0xFF becomes -1.
    p.insert(QStringLiteral("packageType"), int(r.i8()));
    p.insert(QStringLiteral("currentState"), int(r.i8()));
    p.insert(QStringLiteral("spare"), r.str());
    return p;
}

// A count larger than the records the packet holds (a packet body ends at 65,535 bytes): the records
// that are there are kept, and the shortfall is logged.
void noteShortList(const char *what, qint64 announced, qsizetype read)
{
    // The 64-bit parameter takes signed and unsigned counts without wrapping: an unsigned
    // 0xFFFFFFFF stays 4294967295 and is logged, while a signed -1 stays below any size and passes
    // silently.
    if (announced > read)
        qCWarning(lcFamilies, "%s: %lld announced, %lld in the packet", what, static_cast<long long>(announced),
                  static_cast<long long>(read));
}

// The code is the key that matches packets to stored records. A record without one yields an empty
// string, which also equals a code that was absent or not valid UTF-8.
QString codeOf(const QVariant &package)
{
    return package.toMap().value(QStringLiteral("code")).toString();
}

} // namespace

// ----- packages -----------------------------------------------------------------------------------------

void PlatformPacketDispatcher::savePackages(quint16 packetId, const QVariantList &packages)
{
    // Saved before the post, so the array is current when the listener runs. The notification
    // carries the whole list, not the change, and the id text tells what caused it, for example
    // "401" for a removal.
    m_deps.user->savePackageArray(packages);
    post(kNotificationName_UpdatePackageData,
         QVariantMap{{QStringLiteral("packetID"), packetIdText(packetId)}, {QStringLiteral("PackageData"), packages}});
}

// Replaces the stored list instead of merging into it. A zero or negative count therefore saves
// and posts an empty list.
void PlatformPacketDispatcher::onPackageList(PlatformPacketReader &r)
{
    const qint16 count = r.i16();
    QVariantList packages;
    // The check covers only the 35-byte minimum, so a last record with long strings can still be
    // cut off inside; its strings past the end read as empty.
    for (qint32 i = 0; i < count && r.canHoldRecord(kMinPackageRecord); ++i)
        packages.append(readPackage(r, true));
    noteShortList("package list", count, packages.size());
    savePackages(kPackageList, packages);
}

// Appends to the stored list, or starts one when none is stored. The code is not compared with
// existing records, so the same package added twice gives two entries.
void PlatformPacketDispatcher::onPackageAdded(PlatformPacketReader &r)
{
    const QVariantMap added = readPackage(r, false);
    QVariantList packages = m_deps.user->getCurrentPackageArray().value_or(QVariantList());
    packages.append(added);
    savePackages(kPackageAdded, packages);
}

// Removes every record with the code. When none matches, the unchanged list is still saved and
// posted.
void PlatformPacketDispatcher::onPackageRemoved(PlatformPacketReader &r)
{
    const QString code = r.str();
    QVariantList packages = m_deps.user->getCurrentPackageArray().value_or(QVariantList());
    packages.removeIf([&code](const QVariant &p) { return codeOf(p) == code; });
    savePackages(kPackageRemoved, packages);
}

// Swaps the matching record in place, which keeps the list order. The record is replaced whole, so
// keys this packet does not carry, such as "code2", go with the old one. An unknown code adds
// nothing, yet the list is still posted.
void PlatformPacketDispatcher::onPackageUpdated(PlatformPacketReader &r)
{
    const QVariantMap updated = readPackage(r, false);
    const QString code = updated.value(QStringLiteral("code")).toString();
    QVariantList packages = m_deps.user->getCurrentPackageArray().value_or(QVariantList());
    for (QVariant &p : packages) {
        if (codeOf(p) == code)
            p = updated;
    }
    savePackages(kPackageUpdated, packages);
}

void PlatformPacketDispatcher::onPackageChangeResult(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const QString code = r.str();
    // Cleared before the result is looked at, so a refused change also ends the "changing" state.
    m_deps.user->setIsChangePackageIng(false);
    // The platform names the current package even when the change failed, so the marks follow it either way.
    QVariantList packages = m_deps.user->getCurrentPackageArray().value_or(QVariantList());
    // With stored codes A, B, C and a packet naming B, the marks become "0", "1", "0"; a code that
    // matches nothing sets them all to "0". The marks are texts here but ints when read from a
    // packet, so consumers must accept both forms.
    for (QVariant &p : packages) {
        // toMap() returns a copy, so the edited record has to be assigned back to the list
        // element.
        QVariantMap record = p.toMap();
        record.insert(QStringLiteral("currentState"), codeOf(p) == code ? QStringLiteral("1") : QStringLiteral("0"));
        p = record;
    }
    // Saved directly rather than through savePackages, so listeners get the success or failure
    // notification and no package-list update.
    m_deps.user->savePackageArray(packages);
    post(result == 0 ? kNotificationName_PackageChangeSuccess : kNotificationName_PackageChangeFailed,
         QVariantMap{{QStringLiteral("packetID"), QStringLiteral("566")},
                     {QStringLiteral("result"), uint(result)},
                     {QStringLiteral("code"), code}});
}

// ----- machine rooms, configurations, lines and link id -------------------------------------------------

void PlatformPacketDispatcher::onRoomList(PlatformPacketReader &r)
{
    const qint32 userId = r.i32();
    const qint32 version = r.i32();
    const quint8 pingFlag = r.u8();
    const qint32 count = r.i32();
    // "count" is the announced number, not the number read: a packet that announces 50 rooms and
    // holds 40 still puts 50 here.
    const QVariantMap base{{QStringLiteral("userId"), userId},
                           {QStringLiteral("pingListVerison"), version},
                           {QStringLiteral("count"), count}};
    QVariantList rooms;
    // A negative count skips the loop, and the empty list then replaces the stored rooms.
    for (qint32 i = 0; i < count && r.canHoldRecord(kMinRoomRecord); ++i) {
        QVariantMap room;
        room.insert(QStringLiteral("mMid"), r.i32());
        room.insert(QStringLiteral("mName"), r.str());
        room.insert(QStringLiteral("mIP"), r.str());
        // Signed on the wire and in the record; connections use PlatformRoomList::connectPort().
        room.insert(QStringLiteral("mPort"), int(r.i16()));
        room.insert(QStringLiteral("mPing"), r.i32());
        room.insert(QStringLiteral("mBidwidth"), r.i32());
        room.insert(QStringLiteral("mIdcState"), int(r.i8()));
        room.insert(QStringLiteral("mIDC_details"), r.str());
        room.insert(QStringLiteral("mIDC_config"), r.str());
        rooms.append(room);
    }
    noteShortList("room list", count, rooms.size());
    {
        // The speed test rewrites the same list; neither may lose the other's write.
        std::lock_guard<std::recursive_mutex> lock(PlatformRoomList::roomListLock());
        // All four values are written under one hold of the lock, so another thread that takes it
        // sees the base data and the rooms of the same packet.
        UserDefaults_save(base, kUserDefaultsKey_TestSpeedBaseData);
        UserDefaults_save(PlatformRoomList::sortTestSpeedData(rooms), kUserDefaultsKey_TestSpeedData);
        UserDefaults_save(QString::number(pingFlag), kUserDefaultsKey_IsPing);
        UserDefaults_save(QString::number(userId), kUserDefaultsKey_userId);
    }
    // Posted after the lock is released. Only the base data travels with it; the rooms have to be
    // read from user defaults.
    post(kNotificationName_UserUid, base);
}

void PlatformPacketDispatcher::onHwConfigList(PlatformPacketReader &r)
{
    const quint32 count = r.u32();
    QVariantList configs;
    // With 60 bytes left and a count of 5, at most two records are read: 60 leaves 37, then 14,
    // which is below the minimum of 23.
    for (quint32 i = 0; i < count && r.canHoldRecord(kMinHwConfigRecord); ++i) {
        QVariantMap c;
        c.insert(QStringLiteral("typeId"), r.i32());
        c.insert(QStringLiteral("typeName"), r.str());
        c.insert(QStringLiteral("vipFee"), r.i32());
        c.insert(QStringLiteral("guestFee"), r.i32());
        c.insert(QStringLiteral("isEnaled"), int(r.i8()));
        c.insert(QStringLiteral("configuration"), r.str());
        c.insert(QStringLiteral("activeVipFee"), r.i32());
        c.insert(QStringLiteral("activeGuestFee"), r.i32());
        configs.append(c);
    }
    noteShortList("configuration list", count, configs.size());
    m_deps.saveHwConfigData(configs);
    post(kNotificationName_HwConfig, QVariantMap{{QStringLiteral("data"), configs}});
}

// Only result 0 is announced; other results leave no trace.
void PlatformPacketDispatcher::onTestSpeedAccepted(PlatformPacketReader &r)
{
    if (r.u8() == 0)
        post(kNotificationName_TestSpeedDataSuccess);
}

// Posts whatever the result, with an empty array on failure, so a listener gets an answer either
// way.
void PlatformPacketDispatcher::onLineupNum(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    // Not used, but it must be consumed to reach the count.
    r.u32();
    const quint32 count = r.u32();
    QVariantList entries;
    if (result == 0) {
        for (quint32 i = 0; i < count && r.canHoldRecord(kMinLineupEntry); ++i) {
            // Read into locals because the wire has the configuration id first while the map lists
            // "WaitNum" first; reading inside the braces would swap the two fields.
            const int configId = r.i8();
            const quint32 waiting = r.u32();
            entries.append(QVariantMap{{QStringLiteral("WaitNum"), waiting}, {QStringLiteral("ConfigId"), configId}});
        }
    }
    post(kNotificationName_lineupNum,
         QVariantMap{{QStringLiteral("packetID"), QStringLiteral("570")}, {QStringLiteral("lineupNumArray"), entries}});
}

// A non-zero result ends the handler before the numbers are read, and nothing is posted. The room
// id is unsigned, the queue number signed.
void PlatformPacketDispatcher::onMidLineupNumber(PlatformPacketReader &r)
{
    if (r.u8() != 0)
        return;
    const quint32 mid = r.u32();
    const qint32 num = r.i32();
    post(kNotificationName_MidLineupNumber, QVariantMap{{QStringLiteral("mid"), mid}, {QStringLiteral("num"), num}});
}

// Posts only on result 0, so the "result" value a listener receives here is 0 each time.
void PlatformPacketDispatcher::onCurIP(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const QString ip = r.str();
    if (result == 0) {
        post(kNotificationName_CurIP, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("568")},
                                                  {QStringLiteral("result"), uint(result)},
                                                  {QStringLiteral("CurIP"), ip}});
    }
}

void PlatformPacketDispatcher::onReconnectLine(PlatformPacketReader &r)
{
    const qint8 state = r.i8();
    // Skips the string that stands before the address; without this read the wrong text would be
    // posted as "CurIP".
    r.str();
    const QString ip = r.str();
    if (state == 1) {
        post(kNotificationName_reconnectSetUserline,
             QVariantMap{{QStringLiteral("packetID"), QStringLiteral("576")}, {QStringLiteral("CurIP"), ip}});
    }
}

void PlatformPacketDispatcher::onUserLineResult(PlatformPacketReader &r)
{
    r.u8();
}

// Saves the id without a notification. It is stored as signed decimal text, so 4294967295 becomes
// "-1".
void PlatformPacketDispatcher::onLinkIdPushed(PlatformPacketReader &r)
{
    const quint32 linkId = r.u32();
    UserDefaults_save(QString::number(qint32(linkId)), kUserDefaultsKey_linkId);
}

// The id is saved whatever the result, in the same signed form as the pushed one. The result goes
// out with the notification, so the listener has to check it.
void PlatformPacketDispatcher::onLinkIdAnswer(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const quint32 linkId = r.u32();
    UserDefaults_save(QString::number(qint32(linkId)), kUserDefaultsKey_linkId);
    post(kNotificationName_downLinkId, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("574")},
                                                   {QStringLiteral("result"), uint(result)},
                                                   {QStringLiteral("linkId"), qint32(linkId)}});
}

// ----- cloud disk, notices and in-session services ------------------------------------------------------

void PlatformPacketDispatcher::onCloudDiskServer(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const quint32 id = r.u32();
    const QString name = r.str();
    const quint32 mid = r.u32();
    const QString roomName = r.str();
    if (result != 0)
        return;
    post(kNotificationName_cdsInfo, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("582")},
                                                {QStringLiteral("cdsID"), id},
                                                {QStringLiteral("cdsName"), name},
                                                {QStringLiteral("cdsMID"), mid},
                                                {QStringLiteral("cdsMName"), roomName}});
}

// Builds the complete record first and hands it to the user model in one call. Nothing is posted,
// so consumers read it from the model. The two sizes are 64-bit on the wire, the disk ids 32-bit.
void PlatformPacketDispatcher::onCloudDiskSizes(PlatformPacketReader &r)
{
    QVariantMap cds;
    cds.insert(QStringLiteral("packetID"), QStringLiteral("507"));
    cds.insert(QStringLiteral("cloudDiskSize"), r.u64());
    cds.insert(QStringLiteral("cloudDiskUsed"), r.u64());
    cds.insert(QStringLiteral("masterCloudDiskID"), r.u32());
    cds.insert(QStringLiteral("backupsCloudDiskID"), r.u32());
    cds.insert(QStringLiteral("cloudDiskData"), r.str());
    m_deps.user->setCDSDic(cds);
}

void PlatformPacketDispatcher::onPlatformMessage(PlatformPacketReader &r)
{
    // Skipped, but it has to be read because the message id follows it.
    r.str();
    const quint32 id = r.u32();
    const QString title = r.str();
    const qint8 type = r.i8();
    const QString text = r.str();
    const QString sender = r.str();
    const qint8 mode = r.i8();
    const quint32 number = r.u32();
    const QString extra = r.str();
    if (!m_deps.notices) {
        // Only the id is logged; the title and text stay out of the log.
        qCWarning(lcFamilies) << "platform message" << id << "dropped: no notice store";
        return;
    }
    // The notice store keeps its numbers as signed decimal texts.
    m_deps.notices->insetWithId(qint32(id), title, type, text, sender, mode, qint32(number), extra, m_deps.now());
}

// Result 0 posts the time as signed decimal text, for example "90"; any other result is dropped.
void PlatformPacketDispatcher::onUseTime(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const quint32 time = r.u32();
    if (result == 0)
        post(kNotificationName_UseComputerTime, QVariantMap{{QStringLiteral("time"), QString::number(qint32(time))}});
}

// Posted for failures too, despite the notification's name, so a listener must look at "result".
void PlatformPacketDispatcher::onHangUpResult(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const QString message = r.str();
    post(kNotificationName_SetTimePlaneSuccess, QVariantMap{{QStringLiteral("result"), uint(result)}, {QStringLiteral("msg"), message}});
}

void PlatformPacketDispatcher::onPointsRunningOut(PlatformPacketReader &r)
{
    const quint32 coupon = r.u32();
    // One signed byte here, whereas packet 739 sends its configuration id as 32 bits; the two
    // handlers cannot share their reads.
    const int configId = r.i8();
    post(kNotificationName_738ReceivePay, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("738")},
                                                      {QStringLiteral("coupon"), coupon},
                                                      {QStringLiteral("configID"), configId}});
}

void PlatformPacketDispatcher::onFreeTimeRunningOut(PlatformPacketReader &r)
{
    const quint32 coupon = r.u32();
    const qint32 configId = r.i32();
    post(kNotificationName_739ReceiveChangeStyle, QVariantMap{{QStringLiteral("packetID"), QStringLiteral("739")},
                                                              {QStringLiteral("coupon"), coupon},
                                                              {QStringLiteral("configID"), configId}});
}

// ----- quick game ---------------------------------------------------------------------------------------

void PlatformPacketDispatcher::quickGameProgress(quint32 code, const QString &text)
{
    // Other codes are dropped without a notification. Code 1 posts "BreakSwitch" "1" with error
    // "3", and code 2 posts "2" with error "4".
    if (code != 1 && code != 2)
        return;
    post(kNotificationName_QuickGameProgress, QVariantMap{{QStringLiteral("Schedule"), QString(QLatin1String(""))},
                                                          {QStringLiteral("ScheduleStr"), text},
                                                          {QStringLiteral("BreakSwitch"), QString::number(code)},
                                                          {QStringLiteral("error"), code == 1 ? QStringLiteral("3") : QStringLiteral("4")}});
}

void PlatformPacketDispatcher::onQuickGameProgress(PlatformPacketReader &r)
{
    const quint32 code = r.u32();
    const QString text = r.str();
    quickGameProgress(code, text);
}

// Same outcome as the first progress packet, but this layout has one more string between the code
// and the text, which is read and dropped.
void PlatformPacketDispatcher::onQuickGameProgress2(PlatformPacketReader &r)
{
    const quint32 code = r.u32();
    r.str();
    const QString text = r.str();
    quickGameProgress(code, text);
}

void PlatformPacketDispatcher::onQuickGameLoginState(PlatformPacketReader &r)
{
    // qCDebug does not evaluate its arguments while debug output is off, so the string may stay
    // unread. That does no harm as the last read; a field added after it would need this read
    // moved out of the log statement.
    qCDebug(lcFamilies) << "quick-game login state:" << r.str();
    m_deps.requests->sendRequestQuickGameState();
}

// "state" is put in only on success, so a missing key means unknown, not false. Result 0 with
// state 1 gives true, result 0 with state 2 gives false, and result 1 leaves the key out.
void PlatformPacketDispatcher::onQuickGameSecondPwdState(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const QString message = r.str();
    const quint8 state = r.u8();
    QVariantMap info{{QStringLiteral("isSuccess"), result == 0}, {QStringLiteral("message"), message}};
    if (result == 0)
        info.insert(QStringLiteral("state"), state == 1);
    post(kNotificationName_QuickGameSecondPwdState, info);
}

// Success and failure go out under the same notification, told apart by "isSuccess"; the
// platform's message is passed along in both cases.
void PlatformPacketDispatcher::onQuickGameSetSecondPwd(PlatformPacketReader &r)
{
    const quint8 result = r.u8();
    const QString message = r.str();
    post(kNotificationName_QuickGameSetSecondPwd,
         QVariantMap{{QStringLiteral("isSuccess"), result == 0}, {QStringLiteral("message"), message}});
}
