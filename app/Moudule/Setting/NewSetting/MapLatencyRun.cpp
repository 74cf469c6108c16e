/*
 * Tests the latency of the stored rooms one after another. start() takes a snapshot of the
 * qualifying rooms, testCurrent() requests one test, and either onResult() or the room's timeout
 * moves on through next() until finish(). Timer callbacks carry the run's generation, and the
 * room's also its index, so a stale one does nothing. The services' testing flag is set for the
 * length of a run and cleared by both finish() and cancel().
 */
#include "Moudule/Setting/NewSetting/MapLatencyRun.h"

#include <QLoggingCategory>

#include "CommonTool/HelpMethod.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Moudule/Setting/RoomRecord.h"
#include "Moudule/Setting/RoomServices.h"
#include "UI/Clock.h"

namespace {
Q_LOGGING_CATEGORY(lcMapRun, "qv.rooms.latency")

QString textOf(const QVariant &v)
{
    // Whole doubles go through an integer, so 1000000.0 reads "1000000" and never takes exponent
    // form, which would break the comparisons of ids and states.
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
    }
    return v.toString();
}
} // namespace

// Keeps the stored order. A missing state or details entry reads as empty text, so such a room is
// left out.
QList<MapLatencyRun::Room> MapLatencyRun::qualifying(const QVariantList &stored)
{
    QList<Room> rooms;
    for (const QVariant &value : stored) {
        const QVariantMap room = value.toMap();
        if (textOf(room.value(QStringLiteral("mIdcState"))) != QLatin1String("1"))
            continue;
        if (textOf(room.value(QStringLiteral("mIDC_details"))).isEmpty())
            continue;
        rooms.append(Room{RoomRules::intValue(textOf(room.value(QStringLiteral("mMid")))),
                          textOf(room.value(QStringLiteral("mIP"))),
                          // The stored port keeps the wire's signed 16 bits; this is the one to connect to.
                          QString::number(PlatformRoomList::connectPort(room))});
    }
    return rooms;
}

MapLatencyRun::MapLatencyRun(IRoomServices &services, UI::IClock &clock, QObject *parent)
    : QObject(parent), m_services(services), m_clock(clock)
{
}

MapLatencyRun::~MapLatencyRun() { cancel(); }

void MapLatencyRun::cancel()
{
    // When this run is idle the testing flag may belong to another test, so it must not be
    // cleared. A cancelled run doesn't emit finished().
    if (!m_active)
        return;
    cancelTimers();
    if (m_index < m_rooms.size())
        m_services.cancelRoomTest(m_rooms.at(m_index).id);
    m_active = false;
    m_services.setTesting(false);
}

bool MapLatencyRun::start()
{
    // False means only that a test is already under way. With nothing to test, finished() is
    // emitted before start() returns true, so listeners must be connected beforehand.
    if (m_active || m_services.isTesting())
        return false;
    const QVariantList stored = UserDefaults_getArray(RoomKeys::kTestSpeedData);
    if (stored.isEmpty()) {
        m_services.uploadResults();
        ++m_generation;
        emit finished();
        return true;
    }
    m_rooms = qualifying(stored);
    m_index = 0;
    ++m_generation;
    m_active = true;
    m_services.setTesting(true);
    if (m_rooms.isEmpty()) {
        finish();
        return true;
    }
    const quint64 generation = m_generation;
    // Allows every room its full timeout plus a margin: five rooms get five timeouts and the
    // margin. It therefore steps in only when the rooms' own timers have not ended the run.
    m_watchdog = m_clock.callLater(kRoomTimeoutSeconds * double(m_rooms.size()) + kWatchdogMarginSeconds, [this, generation] {
        if (!m_active || generation != m_generation)
            return;
        qCWarning(lcMapRun) << "latency run" << generation << "stopped by its watchdog";
        if (m_index < m_rooms.size())
            m_services.cancelRoomTest(m_rooms.at(m_index).id);
        finish();
    });
    testCurrent();
    return true;
}

void MapLatencyRun::testCurrent()
{
    const Room room = m_rooms.at(m_index);
    const quint64 generation = m_generation;
    const int index = m_index;
    m_services.testRoom(room.id, room.address, room.port);
    m_roomTimer = m_clock.callLater(kRoomTimeoutSeconds, [this, generation, index] {
        // The index tells rooms of one run apart: a timer set for index 2 does nothing once index
        // 3 is being tested.
        if (!m_active || generation != m_generation || index != m_index)
            return;
        const qint32 id = m_rooms.at(m_index).id;
        m_services.cancelRoomTest(id);
        // A timeout is reported as -1 for both delay and speed.
        emit roomFinished(id, -1, -1);
        next();
    });
    emit roomStarted(room.id);
}

void MapLatencyRun::onResult(const QVariantMap &userInfo)
{
    if (!m_active || m_index >= m_rooms.size())
        return;
    const QString id = textOf(userInfo.value(QStringLiteral("ID")));
    const Room &room = m_rooms.at(m_index);
    // A late answer from a room that timed out must not count for the current one: while room 12
    // is tested, a result for room 7 is dropped and room 12's timer runs on.
    if (id != QString::number(room.id)) {
        qCDebug(lcMapRun) << "result for room" << id << "ignored; testing" << room.id;
        return;
    }
    if (m_roomTimer)
        m_roomTimer->cancel();
    const int delay = RoomRules::intValue(textOf(userInfo.value(QStringLiteral("delay"))));
    const int speed = RoomRules::intValue(textOf(userInfo.value(QStringLiteral("speed"))));
    emit roomFinished(room.id, delay, speed);
    next();
}

void MapLatencyRun::next()
{
    // A listener to roomFinished() may have cancelled the run.
    if (!m_active)
        return;
    ++m_index;
    if (m_index >= m_rooms.size()) {
        finish();
        return;
    }
    testCurrent();
}

void MapLatencyRun::finish()
{
    cancelTimers();
    // Cleared before finished() is emitted, so that a listener can call start() again at once.
    m_active = false;
    m_services.setTesting(false);
    emit finished();
}

// Can run inside a timer's own callback, as when the last room times out and next() calls
// finish().
void MapLatencyRun::cancelTimers()
{
    if (m_roomTimer)
        m_roomTimer->cancel();
    if (m_watchdog)
        m_watchdog->cancel();
    m_roomTimer.reset();
    m_watchdog.reset();
}
