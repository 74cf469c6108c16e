#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// The checks the sidebar's machine-room button makes before the room page opens (no widgets).
namespace RoomCheck {

// The message shown while a resumable cloud-computer session exists.
QString inUseText(); // "云电脑使用中，不可选区"

// True when a speed test should be started: the stored room list is not empty, no room has a measured
// latency ("mPing" other than -1; a room without "mPing" counts as not measured), and the platform has not
// turned testing off (isPing reads as the integer 0, or is absent).
//
// The platform's "no test" flag is the same one the speed-test run itself obeys (it only re-uploads the
// stored list while the flag is set), so the button asks for a test only when the run will measure.
bool shouldStartSpeedTest(const QVariantList &storedRooms, const QVariant &isPing);

// The list-mode room list the check reads (the machine-room picker's own list: the automatic entry, open,
// with the details of the best open room or none, then the stored rooms in stored order), as dictionaries
// of "mName", "mIdcState" and "mIDC_details" (left out when the room has none).
QVariantList listModeRooms();

// "机房未配置：A, B, \n请联系管理员" for the open rooms (state "1") whose details are the empty text, in list
// order; a room without details is not named. Empty when no room qualifies.
QString unconfiguredRoomsMessage(const QVariantList &listModeRooms);

} // namespace RoomCheck
