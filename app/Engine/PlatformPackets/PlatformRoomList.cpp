/*
 * Maintains the stored list of speed-test rooms and turns it into the upload packet. Room states
 * arriving as JSON are merged into the stored rooms, and the upload is built from those rooms
 * together with the stored base data and ping flag. The stored values are read and rewritten under
 * roomListLock(), and code elsewhere that changes the list must hold it too, or one of two updates
 * is lost. The overload of buildTestSpeedUpload that takes values, like the sort, works on its
 * arguments alone.
 */
#include "Engine/PlatformPackets/PlatformRoomList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

#include "CommonTool/HelpMethod.h"
#include "Engine/PlatformPackets/PlatformPacketBuilder.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Platform/UserDefaultsStore.h"

Q_LOGGING_CATEGORY(lcRoomList, "qv.engine.rooms")

namespace PlatformRoomList {

namespace {

qint64 integerOf(const QVariant &v)
{
    return UserDefaultsStore::toInteger(v);
}

// A JSON number that holds an integer stays an integer in the stored list.
QVariant fromJson(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 3.0 becomes the integer 3, while 3.5 stays a double. The bound lies just below 2^53, up
        // to which a double holds every integer exactly, and keeps the cast within range.
        if (std::floor(d) == d && std::fabs(d) < 9.0e15)
            return QVariant(qint64(d));
    }
    return value.toVariant();
}

} // namespace

std::recursive_mutex &roomListLock()
{
    // Created on first use, which the language makes thread-safe. It is recursive so that a caller
    // already holding it can call the functions here that lock it again.
    static std::recursive_mutex lock;
    return lock;
}

QVariantList sortTestSpeedData(const QVariantList &rooms)
{
    QVariantList sorted = rooms;
    // Stable, so rooms with equal pings keep their stored order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return integerOf(a.toMap().value(QStringLiteral("mPing"))) < integerOf(b.toMap().value(QStringLiteral("mPing")));
    });
    QVariantList front;
    QVariantList back;
    for (const QVariant &room : sorted) {
        const QVariant ping = room.toMap().value(QStringLiteral("mPing"));
        // A ping of 0, or none at all, would sort to the front, so such rooms are moved behind the
        // rest: pings 40, 0, 25 sort to 0, 25, 40 and come out as 25, 40, 0.
        const QString text = ping.isValid() ? UserDefaultsStore::toString(ping) : QStringLiteral("0");
        (text == QLatin1String("0") ? back : front).append(room);
    }
    return front + back;
}

void saveTestSpeedDataWithJsonStr(const QString &json)
{
    if (json.isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        qCInfo(lcRoomList) << "room states are not a JSON array; stored rooms keep their state";
        return;
    }
    const QJsonArray states = doc.array();
    qCDebug(lcRoomList).noquote() << "dataArray:" << QString::fromUtf8(QJsonDocument(states).toJson(QJsonDocument::Compact));
    // Held from the read to the save, so that no change made in between is overwritten; the
    // parsing above needs no lock.
    std::lock_guard<std::recursive_mutex> lock(roomListLock());
    const QVariantList rooms = UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData);
    if (rooms.isEmpty())
        return;
    QVariantList merged;
    merged.reserve(rooms.size());
    for (const QVariant &roomValue : rooms) {
        QVariantMap room = roomValue.toMap();
        const qint64 mid = integerOf(room.value(QStringLiteral("mMid")));
        for (const QJsonValue &entryValue : states) {
            if (!entryValue.isObject())
                continue;
            const QJsonObject entry = entryValue.toObject();
            if (integerOf(fromJson(entry.value(QStringLiteral("mid")))) == mid) {
                room.insert(QStringLiteral("mIdcState"), fromJson(entry.value(QStringLiteral("state"))));
                // The first entry with the room's mid wins; later duplicates are ignored.
                break;
            }
        }
        // Rooms without a matching entry are kept unchanged, so the list keeps its length and
        // order, and entries for unknown rooms add nothing.
        merged.append(room);
    }
    UserDefaults_save(merged, EngineNames::kUserDefaultsKey_TestSpeedData);
}

quint16 connectPort(const QVariantMap &room)
{
    // The cast also restores a port stored as a signed 16-bit number: -15536 gives 50000.
    return static_cast<quint16>(integerOf(room.value(QStringLiteral("mPort"))));
}

QByteArray buildTestSpeedUpload()
{
    // Covers all three reads, so that base data, flag and rooms belong together.
    std::lock_guard<std::recursive_mutex> lock(roomListLock());
    return buildTestSpeedUpload(UserDefaults_getValue(EngineNames::kUserDefaultsKey_TestSpeedBaseData),
                                UserDefaults_getValue(EngineNames::kUserDefaultsKey_IsPing),
                                UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData));
}

QByteArray buildTestSpeedUpload(const QVariant &baseData, const QVariant &isPing, const QVariantList &rooms)
{
    if (rooms.isEmpty())
        return QByteArray();
    qint32 userId = 0;
    qint32 version = 0;
    quint8 ping = 0;
    qint32 count = 0;
    // Unless both values are stored, all four leading fields stay 0.
    if (baseData.isValid() && isPing.isValid()) {
        const QVariantMap base = baseData.toMap();
        userId = qint32(integerOf(base.value(QStringLiteral("userId"))));
        version = qint32(integerOf(base.value(QStringLiteral("pingListVerison"))));
        count = qint32(integerOf(base.value(QStringLiteral("count"))));
        ping = quint8(integerOf(isPing));
    }
    PacketWriter body;
    body.i32(userId).i32(version).u8(ping).i32(count);
    int left = 0;
    for (const QVariant &roomValue : rooms) {
        const QVariantMap room = roomValue.toMap();
        // Built apart from the body, so its size is known before it is added and a room goes in
        // whole or not at all.
        PacketWriter record;
        record.i32(qint32(integerOf(room.value(QStringLiteral("mMid")))))
            .str(room.value(QStringLiteral("mName")).toString())
            .str(room.value(QStringLiteral("mIP")).toString())
            .i16(qint16(integerOf(room.value(QStringLiteral("mPort")))))
            .i32(qint32(integerOf(room.value(QStringLiteral("mPing")))))
            .i32(qint32(integerOf(room.value(QStringLiteral("mBidwidth")))));
        if (PlatformPacketBuilder::kHeaderSize + body.size() + record.size() > kTestSpeedUploadBuffer) {
            ++left;
            // Goes on instead of stopping, because a later room with shorter texts may still fit.
            continue;
        }
        body.bytes(record.data());
    }
    if (left > 0)
        qCWarning(lcRoomList, "speed-test upload: %d rooms left out, the packet is limited to %lld bytes", left,
                  static_cast<long long>(kTestSpeedUploadBuffer));
    return PlatformPacketBuilder::framePacket(PlatformPacket::kTestSpeedUpload, body.data(), kTestSpeedUploadBuffer,
                                              "senderTestSpeedPlatformPacket")
        .value_or(QByteArray());
}

void sendTestSpeedUpload(IPlatformPacketSink &sink, const NotificationPoster &post)
{
    const QByteArray packet = buildTestSpeedUpload();
    if (packet.isEmpty())
        return;
    // An empty packet has been sorted out above, so the notification is posted only after a packet
    // was handed to the sink.
    sink.sendPlatformPacket(packet);
    post(EngineNames::kNotificationName_SendPlatformPacket, QVariantMap());
}

} // namespace PlatformRoomList
