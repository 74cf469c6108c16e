// The session record (linkR) from a source of sessions that really ran: the points a session is
// charged, the record's fields, and the sample record for link ids the source does not know.

#include "httpclient.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>

using namespace wstest;
using peers::SessionRecord;
using peers::WebServicePeer;

namespace {

// The format has whole seconds only, so a time that passes through it loses its milliseconds.
const QString kDateTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

struct ChargeCase
{
    const char *name;
    qint64 seconds;
    int billingWay;
    int typeId;
    int pointsPerQuarter;
    qint64 points;
};

// The time is rounded up to quarters of 900 seconds, with one as the least, and multiplied by the
// rate. 2 h 17 min 5 s is 8225 seconds, or 9.14 quarters, so ten are charged: 10 times 20 gives
// 200. The last cases show that the way of billing or the configuration can make the price zero
// although the rate is 8.
TEST(SessionPoints, EveryStartedQuarterHourIsChargedOnPayByTimeOnly)
{
    const ChargeCase cases[] = {
        {"a few seconds count as a quarter hour", 8, 2, 2, 8, 8},
        {"no time at all still counts as one", 0, 2, 2, 8, 8},
        {"exactly 15 minutes", 900, 2, 2, 8, 8},
        {"one second into the second quarter", 901, 2, 2, 8, 16},
        {"an hour on the senior configuration", 3600, 2, 6, 14, 56},
        {"2 h 17 min 5 s is ten quarters", 2 * 3600 + 17 * 60 + 5, 2, 4, 20, 200},
        {"billing way 6 is pay by time", 600, 6, 2, 8, 8},
        {"the free configuration costs nothing", 1800, 2, 5, 8, 0},
        {"the free billing way costs nothing", 1800, 0, 5, 0, 0},
        {"a package is not paid in points", 1800, 1, 2, 8, 0},
        {"activity coins are not points", 1800, 7, 2, 8, 0},
        {"an end before the start counts as one quarter", -30, 2, 2, 8, 8},
    };
    for (const ChargeCase &c : cases)
        EXPECT_EQ(peers::sessionPoints(c.seconds, c.billingWay, c.typeId, c.pointsPerQuarter), c.points) << c.name;
}

class SessionRecords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBase(peer.baseUrl());
        // Answers from the map the tests fill. The lock covers the map and the list of asked ids,
        // both of which the tests use as well.
        peer.setSessionSource([this](const QString &lid) -> std::optional<SessionRecord> {
            QMutexLocker lock(&mutex);
            // Noted before the lookup, so that ids missing from the map are listed too.
            asked.append(lid);
            if (auto it = sessions.constFind(lid); it != sessions.constEnd())
                return *it;
            return std::nullopt;
        });
    }

    QJsonObject linkR(const QString &lid)
    {
        const QJsonObject reply = client.api(QStringLiteral("linkR"), Params{{QStringLiteral("lid"), lid}} + credentials()).object();
        // The default of -1 makes a reply without a return code fail, where a default of 0 would
        // let it pass.
        EXPECT_EQ(reply[QStringLiteral("retcode")].toInt(-1), 0);
        return reply[QStringLiteral("result")].toObject();
    }
    static QString text(const QJsonObject &o, const char *key) { return o[QLatin1String(key)].toString(); }

    WebServicePeer peer;
    HttpClient client;
    QMutex mutex;
    QHash<QString, SessionRecord> sessions;
    QStringList asked;
};

TEST_F(SessionRecords, AnEndedSessionIsReportedAsItRan)
{
    struct Case
    {
        const char *lid;
        qint64 room;
        int typeId;
        int billingWay;
        int seconds;
        int fee;
        const char *couponFee;
    };
    // The expected price follows from the time and the rate: 16 minutes are 960 seconds, so two
    // quarters at 14 points give 28. The last case has a rate of 20 and still costs "0", because
    // of its billing way.
    const Case cases[] = {
        {"9001", 101, 2, 2, 8, 8, "8"},
        {"9002", 102, 6, 2, 16 * 60, 14, "28"},
        {"9003", 101, 5, 0, 40 * 60, 0, "0"},
        {"-1204", 103, 4, 7, 5 * 60, 20, "0"},
    };
    // The extra 420 ms must vanish from the record: the first session ends at 09:27:01.420 and is
    // reported as 09:27:01.
    const QDateTime start = QDateTime::fromString(QStringLiteral("2026-03-14 09:26:53"), kDateTime).addMSecs(420);
    for (const Case &c : cases) {
        SessionRecord s;
        s.roomId = c.room;
        s.typeId = c.typeId;
        s.billingWay = c.billingWay;
        s.start = start;
        s.end = start.addSecs(c.seconds);
        s.machine = QStringLiteral("TC-%1-07").arg(c.room);
        s.pointsPerQuarter = c.fee;
        // Held for one insertion only. The source takes the same mutex, which is not recursive, so
        // asking for a record while holding it would block.
        QMutexLocker lock(&mutex);
        sessions.insert(QString::fromLatin1(c.lid), s);
    }
    // All sessions are stored before the first one is asked for, and two of them share room 101,
    // so the record has to be found by its link id.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lid);
        const QJsonObject record = linkR(QString::fromLatin1(c.lid));
        EXPECT_EQ(text(record, "id"), QString::number(c.room)) << "the room, as the client's room list has it";
        EXPECT_EQ(text(record, "hwConfigId"), QString::number(c.typeId));
        EXPECT_EQ(text(record, "createDate"), QStringLiteral("2026-03-14 09:26:53"));
        EXPECT_EQ(text(record, "exitDate"), start.addSecs(c.seconds).toString(kDateTime));
        EXPECT_EQ(text(record, "couponFee"), QString::fromLatin1(c.couponFee));
        EXPECT_EQ(text(record, "machineID"), QStringLiteral("TC-%1-07").arg(c.room));
        EXPECT_EQ(text(record, "linkID"), QString::fromLatin1(c.lid));
        EXPECT_EQ(text(record, "exitReason"), QStringLiteral("用户主动下机"));
        EXPECT_FALSE(text(record, "switchId").isEmpty());
    }
}

TEST_F(SessionRecords, ARunningSessionIsReportedUpToNow)
{
    SessionRecord s;
    s.roomId = 101;
    s.typeId = 2;
    s.billingWay = 2;
    // The session gets a start but no end, which is what marks it as still running.
    s.start = QDateTime::currentDateTime().addSecs(-20 * 60);
    s.machine = QStringLiteral("TC-101-01");
    s.pointsPerQuarter = 8;
    {
        QMutexLocker lock(&mutex);
        sessions.insert(QStringLiteral("9001"), s);
    }
    // One second is taken off because the reported time has no fraction. An exit at 12:00:05.700
    // reads as 12:00:05, which would be earlier than a start of the check at 12:00:05.600.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QJsonObject record = linkR(QStringLiteral("9001"));
    const QDateTime exit = QDateTime::fromString(text(record, "exitDate"), kDateTime);
    ASSERT_TRUE(exit.isValid()) << text(record, "exitDate").toStdString();
    EXPECT_GE(exit, before);
    EXPECT_LE(exit, QDateTime::currentDateTime());
    // 1200 seconds are more than one quarter and less than two, so two are charged at 8 points
    // each.
    EXPECT_EQ(text(record, "couponFee"), QStringLiteral("16")) << "20 minutes so far: two quarters";
}

TEST_F(SessionRecords, ALinkIdTheSourceDoesNotKnowGetsTheSampleRecord)
{
    // The map is empty in this test, so the source returns nothing and the service falls back on
    // its sample.
    const QJsonObject record = linkR(QStringLiteral("4711"));
    EXPECT_EQ(text(record, "id"), QStringLiteral("88231"));
    EXPECT_EQ(text(record, "hwConfigId"), QStringLiteral("6"));
    EXPECT_EQ(text(record, "machineID"), QStringLiteral("HN-CS-0217"));
    // Even the sample carries the link id that was asked for.
    EXPECT_EQ(text(record, "linkID"), QStringLiteral("4711"));
    QMutexLocker lock(&mutex);
    EXPECT_EQ(asked, QStringList{QStringLiteral("4711")}) << "the source is asked with the link id as sent";
}

} // namespace
