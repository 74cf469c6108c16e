#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// The checks the sidebar's machine-room button makes before the room page opens (no widgets).
namespace RoomCheck {

// The message shown while a resumable cloud-computer session exists.
QString inUseText(); // "云电脑使用中，不可选区"

// True when the button asks for a speed test: the stored room list is not empty, every room's "mPing" reads
// as -1 (not measured; a room without "mPing" reads as 0, a measured room, so it asks for none), and the
// platform's flag isPing reads as a non-zero integer ("0" or absent: no test).
//
// With that flag set the run does not measure: it hands the platform the stored list as it is.
bool shouldStartSpeedTest(const QVariantList &storedRooms, const QVariant &isPing);

// The list-mode room list the check reads (the machine-room picker's own list: the automatic entry, open,
// with the details of the best open room or none, then the stored rooms in stored order), as dictionaries
// of "mName", "mIdcState" and "mIDC_details" (left out when the room has none).
QVariantList listModeRooms();

// "机房未配置：A, B, \n请联系管理员" for the open rooms (state "1") whose details are the empty text, in list
// order; a room without details is not named. Empty when no room qualifies.
QString unconfiguredRoomsMessage(const QVariantList &listModeRooms);

} // namespace RoomCheck
