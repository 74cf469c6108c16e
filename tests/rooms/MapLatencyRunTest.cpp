// The map's latency run: rooms one at a time in stored order, the 8 s time-out, late and foreign results,
// the end of a run (also with no room to test), the lock always cleared, the watchdog.
#include "Moudule/Setting/NewSetting/MapLatencyRun.h"
#include "RoomsTestSupport.h"

using namespace roomstest;

namespace {

struct Outcome
{
    qint32 id;
    int delay;
    int speed;
    bool operator==(const Outcome &) const = default;
};

struct RunFixture : RoomsFixture
{
    std::unique_ptr<MapLatencyRun> run;
    QList<qint32> started;
    QList<Outcome> outcomes;
    int finished = 0;

    void make()
    {
        run = std::make_unique<MapLatencyRun>(services, clock);
        QObject::connect(run.get(), &MapLatencyRun::roomStarted, [this](qint32 id) { started.append(id); });
        QObject::connect(run.get(), &MapLatencyRun::roomFinished,
                         [this](qint32 id, int d, int s) { outcomes.append({id, d, s}); });
        QObject::connect(run.get(), &MapLatencyRun::finished, [this] { ++finished; });
    }
    void result(const QVariant &id, const QString &delay, const QString &speed = QStringLiteral("100"))
    {
        run->onResult(QVariantMap{{QStringLiteral("ID"), id}, {QStringLiteral("delay"), delay}, {QStringLiteral("speed"), speed}});
    }
};

} // namespace

TEST_F(RunFixture, TestsQualifyingRoomsOneAtATimeAndTimesOutAfterEightSeconds)
{
    QVariantMap noDetails = room(104, QStringLiteral("D"), 0, 1);
    noDetails.insert(QStringLiteral("mIDC_details"), QString());
    storeRooms({room(101, QStringLiteral("A"), 0, 1), room(102, QStringLiteral("B"), 0, 0), room(103, QStringLiteral("C"), 0, 2),
                noDetails, room(105, QStringLiteral("E"), 0, 1), room(106, QStringLiteral("F"), 0, 1)});
    make();
    ASSERT_TRUE(run->start());
    EXPECT_TRUE(services.testing);
    ASSERT_EQ(services.tested.size(), 1u);
    EXPECT_EQ(services.tested[0].id, 101);
    EXPECT_EQ(services.tested[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(services.tested[0].port, QStringLiteral("7001"));
    // A port above 32767 is stored in the wire's signed form; the test goes to the real port.
    QVariantList stored = UserDefaults_getArray(RoomKeys::kTestSpeedData);
    QVariantMap high = stored[0].toMap();
    high.insert(QStringLiteral("mPort"), int(qint16(43255)));
    EXPECT_EQ(MapLatencyRun::qualifying({high}).first().port, QStringLiteral("43255"));

    // A foreign result and a result of a room not under test change nothing.
    result(105, QStringLiteral("5"));
    result(999, QStringLiteral("5"));
    EXPECT_TRUE(outcomes.isEmpty());
    result(101, QStringLiteral("12"), QStringLiteral("340"));
    EXPECT_EQ(outcomes, (QList<Outcome>{{101, 12, 340}}));
    ASSERT_EQ(services.tested.size(), 2u);
    EXPECT_EQ(services.tested[1].id, 105);

    // 105 stays silent: cancelled and reported "-1" after 8 s, not before.
    clock.advance(7.9);
    EXPECT_EQ(outcomes.size(), 1);
    clock.advance(0.2);
    EXPECT_EQ(services.cancelled, QList<qint32>{105});
    EXPECT_EQ(outcomes.last(), (Outcome{105, -1, -1}));
    EXPECT_EQ(services.tested.back().id, 106);

    // The late answer of 105 is ignored; 106 answers (its id as text) and the run ends.
    result(105, QStringLiteral("9"));
    EXPECT_EQ(outcomes.size(), 2);
    result(QStringLiteral("106"), QStringLiteral("80"));
    EXPECT_EQ(started, (QList<qint32>{101, 105, 106}));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(services.testing);
    EXPECT_FALSE(run->active());
    result(106, QStringLiteral("1"));
    EXPECT_EQ(outcomes.size(), 3);
    // No timer of the finished run fires later.
    clock.advance(60);
    EXPECT_EQ(clock.pending(), 0);
    EXPECT_EQ(finished, 1);
}

TEST_F(RunFixture, RunsWithoutRoomsEndAtOnceAndClearTheLock)
{
    make();
    // Nothing stored: only the stored results go up.
    ASSERT_TRUE(run->start());
    EXPECT_EQ(services.uploads, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(services.testing);

    // Rooms stored, none qualifies.
    storeRooms({room(101, QStringLiteral("A"), 0, 0), room(102, QStringLiteral("B"), 0, 2)});
    ASSERT_TRUE(run->start());
    EXPECT_TRUE(services.tested.empty());
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(services.testing);
}

TEST_F(RunFixture, RefusedWhileAnotherTestRunsAndCancelledWithItsOwner)
{
    storeRooms({room(101, QStringLiteral("A"), 0, 1), room(102, QStringLiteral("B"), 0, 1)});
    make();
    services.testing = true;
    EXPECT_FALSE(run->start());
    EXPECT_TRUE(services.tested.empty());
    services.testing = false;

    ASSERT_TRUE(run->start());
    EXPECT_FALSE(run->start());
    run.reset();
    EXPECT_EQ(services.cancelled, QList<qint32>{101});
    EXPECT_FALSE(services.testing);
    clock.advance(100);
    EXPECT_EQ(services.tested.size(), 1u);
}

TEST_F(RunFixture, GenerationsKeepAnOldTimeOutOutOfTheNextRun)
{
    storeRooms({room(101, QStringLiteral("A"), 0, 1)});
    make();
    ASSERT_TRUE(run->start());
    const quint64 first = run->generation();
    result(101, QStringLiteral("10"));
    ASSERT_TRUE(run->start());
    EXPECT_GT(run->generation(), first);
    clock.advance(4);
    result(101, QStringLiteral("11"));
    EXPECT_EQ(outcomes, (QList<Outcome>{{101, 10, 100}, {101, 11, 100}}));
    clock.advance(30);
    EXPECT_EQ(outcomes.size(), 2);
    EXPECT_EQ(finished, 2);
}
