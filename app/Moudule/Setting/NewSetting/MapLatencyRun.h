#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class IRoomServices;
class dispatchAfter;

namespace UI {
class IClock;
}

// One latency test of the map page: the qualifying rooms of the stored list (open, with details), tested
// one at a time in stored order, each with its own time-out. A run has a generation number and the fixed
// list of rooms it tests; it takes only the result of the room under test (a late answer of a room that
// timed out, or a result of another screen's test, changes nothing), ends when every room of its list
// has an outcome (at once when the list is empty), always clears the bridge's test flag at its end, and
// gives up as a whole when its watchdog fires. Main thread.
class MapLatencyRun : public QObject
{
    Q_OBJECT
public:
    static constexpr double kRoomTimeoutSeconds = 8.0;
    // The watchdog: every room's time-out plus this margin.
    static constexpr double kWatchdogMarginSeconds = 5.0;

    struct Room
    {
        qint32 id = 0;
        QString address;
        QString port;
    };

    // The rooms a run tests: "mIdcState" text "1" and non-empty "mIDC_details", in stored order.
    static QList<Room> qualifying(const QVariantList &stored);

    MapLatencyRun(IRoomServices &services, UI::IClock &clock, QObject *parent = nullptr);
    // A run still active when its owner goes is cancelled: the room under test is cancelled and the flag
    // cleared.
    ~MapLatencyRun() override;

    // Starts a run over the stored room list. With no stored room only the stored results are uploaded.
    // Returns false (nothing happens) while a test flag is set.
    bool start();
    // Stops an active run without a result: the room under test is cancelled and the flag cleared.
    void cancel();
    // A "kNotificationName_singleTestSeepData" userInfo: {ID, delay, speed}.
    void onResult(const QVariantMap &userInfo);

    bool active() const { return m_active; }
    quint64 generation() const { return m_generation; }
    // The room under test (0 when none).
    qint32 roomUnderTest() const { return m_index < m_rooms.size() && m_active ? m_rooms.at(m_index).id : 0; }
    const QList<Room> &rooms() const { return m_rooms; }

signals:
    void roomStarted(qint32 id);
    // delay and speed are -1 for a room that did not answer in time.
    void roomFinished(qint32 id, int delay, int speed);
    void finished();

private:
    void testCurrent();
    void next();
    void finish();
    void cancelTimers();

    IRoomServices &m_services;
    UI::IClock &m_clock;
    QList<Room> m_rooms;
    int m_index = 0;
    bool m_active = false;
    quint64 m_generation = 0;
    std::shared_ptr<dispatchAfter> m_roomTimer;
    std::shared_ptr<dispatchAfter> m_watchdog;
};
