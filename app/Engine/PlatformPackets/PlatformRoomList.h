#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>

#include "Engine/PlatformPackets/PlatformPacketServices.h"

// The stored machine-room list (user default "kUserDefaultsKey_TestSpeedData") as the platform packets
// see it: the order rule, the merge of the platform's room states and the upload packet 1093.
// Room records: "mMid", "mName", "mIP", "mPort", "mPing", "mBidwidth", "mIdcState", "mIDC_details",
// "mIDC_config".
namespace PlatformRoomList {

// Every read-modify-write of the stored room list (this file, the room-list packet, the speed test)
// happens under this lock. Re-entrant, so a writer may call a helper that takes it again.
std::recursive_mutex &roomListLock();

// Stable sort by "mPing" ascending, then the rooms whose "mPing" text is "0" (or missing) moved to the end
// in their sorted order: measured rooms first, fastest first.
QVariantList sortTestSpeedData(const QVariantList &rooms);

// Merges a JSON array of {"mid", "state"} into "mIdcState" of the stored rooms (first matching entry
// wins; order kept, no re-sort). Empty or unparsable text, or no stored rooms: nothing changes.
void saveTestSpeedDataWithJsonStr(const QString &json);

// The rooms keep the signed 16-bit port of the wire ("mPort" of a port above 32767 is negative); this is
// the port to connect to.
quint16 connectPort(const QVariantMap &room);

// The upload is copied into a send buffer of this many bytes (header included): the platform takes no
// larger packet 1093.
constexpr qsizetype kTestSpeedUploadBuffer = 2048;

// Packet 1093 from the stored base data, ping flag and rooms; empty when no room is stored. Rooms that
// would push the packet past kTestSpeedUploadBuffer are left out, with a log line.
QByteArray buildTestSpeedUpload();
// The same from explicit values (base data {"userId", "pingListVerison", "count"} and IsPing are used
// only when both are present, else zeros).
QByteArray buildTestSpeedUpload(const QVariant &baseData, const QVariant &isPing, const QVariantList &rooms);

// Sends packet 1093 from the stored list through the sink (nothing when no room is stored), then posts
// "kNotificationName_SendPlatformPacket". The speed test's end and the platform's request both send it so.
void sendTestSpeedUpload(IPlatformPacketSink &sink, const NotificationPoster &post);

} // namespace PlatformRoomList
