// Run in several system time zones (see CMakeLists.txt): the Asia/Shanghai and GMT texts must not move.
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "Category/NSDate+Formatter.h"
#include "TestSupport.h"

namespace {

// Expected texts such as "Dec" and "Mar 4, 2020, 22:05:00" are English C-locale texts, and the
// default locale is shared by the whole process. So each test starts from the C locale and hands
// the system's back, even when a test sets another default on its way.
struct Dates : ::testing::Test
{
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Builds the instant from UTC fields, so the inputs stay the same whatever zone the run is in;
    // only the code under test may bring a zone into play.
    static QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    }
};

} // namespace

TEST_F(Dates, ShanghaiTexts)
{
    struct Case
    {
        QDateTime when;
        const char *day;
        const char *time;
    };
    // Shanghai is eight hours ahead of UTC, so 16:00 UTC is its midnight. 15:59:59 on 1 January is
    // still 23:59:59 that day, while 16:30 is 00:30 on the 2nd. The other rows carry the same
    // shift over a year's end and into a leap day.
    const Case cases[] = {
        {utc(2024, 1, 1, 16, 30), "2024-01-02", "2024-01-02 00:30:00"},
        {utc(2024, 1, 1, 15, 59, 59), "2024-01-01", "2024-01-01 23:59:59"},
        {utc(2023, 12, 31, 16, 0), "2024-01-01", "2024-01-01 00:00:00"},
        {utc(2024, 2, 28, 16, 0), "2024-02-29", "2024-02-29 00:00:00"},
        {utc(2024, 3, 10, 7, 30), "2024-03-10", "2024-03-10 15:30:00"}, // a US daylight-saving change
        {utc(2024, 7, 1, 4, 5, 6), "2024-07-01", "2024-07-01 12:05:06"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NSDate::dayString(c.when), QString::fromLatin1(c.day));
        EXPECT_EQ(NSDate::timeString(c.when), QString::fromLatin1(c.time));
        // A time given in another zone is the same instant.
        EXPECT_EQ(NSDate::timeString(c.when.toTimeZone(QTimeZone(QByteArrayLiteral("America/New_York")))),
                  QString::fromLatin1(c.time));
    }
}

TEST_F(Dates, ParsesShanghaiTextsExactly)
{
    // Parsing is the reverse shift: 00:30 on the 2nd minus eight hours is 16:30 UTC on the 1st.
    EXPECT_EQ(NSDate::dateWithTimeString(QStringLiteral("2024-01-02 00:30:00")).toUTC(), utc(2024, 1, 1, 16, 30));
    EXPECT_EQ(NSDate::dateWithDayString(QStringLiteral("2024-01-02")).toUTC(), utc(2024, 1, 1, 16, 0));
    // 02:30 does not exist on that day in New York; in Shanghai it does.
    EXPECT_EQ(NSDate::dateWithTimeString(QStringLiteral("2024-03-10 02:30:00")).toUTC(), utc(2024, 3, 9, 18, 30));
    // Each text breaks the exact form in a way of its own: empty, no time, fields without leading
    // zeros, month 13, 30 February, hour 24, a blank at the end, a letter in front. An invalid
    // QDateTime is the failure signal; nothing may be trimmed or rolled over to a neighbouring
    // date.
    const char *bad[] = {"", "2024-01-01", "2024-1-1 0:0:0", "2024-13-01 00:00:00", "2024-02-30 00:00:00",
                         "2024-01-01 24:00:00", "2024-01-01 00:00:00 ", "x2024-01-01 00:00:00"};
    for (const char *text : bad)
        EXPECT_FALSE(NSDate::dateWithTimeString(QString::fromLatin1(text)).isValid()) << text;
    // The day parser takes the date alone, so a longer text is refused although it begins with a
    // valid day. 2023 has no 29 February.
    EXPECT_FALSE(NSDate::dateWithDayString(QStringLiteral("2024-01-01 00:00:00")).isValid());
    EXPECT_FALSE(NSDate::dateWithDayString(QStringLiteral("2023-02-29")).isValid());
}

TEST_F(Dates, GmtTexts)
{
    // 00:30 in Beijing is still the previous day in GMT.
    const QDateTime beijingHalfPastMidnight =
        QDateTime(QDate(2024, 1, 2), QTime(0, 30), NSDate::shanghaiTimeZone());
    EXPECT_EQ(NSDate::yyyyMMddByLineWithDate(beijingHalfPastMidnight), QStringLiteral("2024-01-01"));
    EXPECT_EQ(NSDate::hhmmssWithDate(beijingHalfPastMidnight), QStringLiteral("16:30:00"));
    // In Shanghai this instant is already 07:59:58 on 1 January 2024, so a formatter that used
    // that zone would give 2024, 01 and Jan here.
    const QDateTime newYear = utc(2023, 12, 31, 23, 59, 58);
    EXPECT_EQ(NSDate::yyyyByDate(newYear), QStringLiteral("2023"));
    EXPECT_EQ(NSDate::yyyyMMByLineWithDate(newYear), QStringLiteral("2023-12"));
    EXPECT_EQ(NSDate::mmByLineWithDate(newYear), QStringLiteral("12"));
    EXPECT_EQ(NSDate::mmmByLineWithDate(newYear), QStringLiteral("Dec"));
    EXPECT_EQ(NSDate::mmmddChineseWithDate(newYear), QStringLiteral("Dec,31"));
}

TEST_F(Dates, SystemZoneTexts)
{
    // Without a time spec QDateTime means the system's time zone. Half past midnight is a telling
    // hour: in Shanghai, a detour through GMT would turn 05-06 into 05-05.
    const QDateTime local(QDate(2024, 5, 6), QTime(0, 30));
    EXPECT_EQ(NSDate::mmddByLineWithDate(local), QStringLiteral("05-06"));
    EXPECT_EQ(NSDate::mmddChineseWithDate(local), QStringLiteral("05月06日"));
    EXPECT_EQ(NSDate::dateWithFormat(local, QStringLiteral("yyyy/MM/dd HH:mm")), QStringLiteral("2024/05/06 00:30"));
    // The result is local midnight. Days and months that do not exist must come back invalid, not
    // moved on to 1 March or to the next January.
    EXPECT_EQ(NSDate::dateWithYear(2024, 2, 29), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
    EXPECT_FALSE(NSDate::dateWithYear(2023, 2, 29).isValid());
    EXPECT_FALSE(NSDate::dateWithYear(2023, 13, 1).isValid());
}

TEST_F(Dates, GreetingByLocalHour)
{
    struct Case
    {
        int hour, minute;
        const char *greeting;
    };
    // The rows sit on the borders: hours 1 to 11 are morning, 12 to 23 afternoon, and hour 0 goes
    // with the afternoon.
    const Case cases[] = {{0, 30, "下午好"}, {1, 0, "上午好"}, {11, 59, "上午好"}, {12, 0, "下午好"}, {23, 59, "下午好"}};
    for (const Case &c : cases) {
        const QDateTime local(QDate(2024, 5, 6), QTime(c.hour, c.minute));
        EXPECT_EQ(NSDate::morningOrAfterWithHH(local), QString::fromUtf8(c.greeting)) << c.hour << ":" << c.minute;
    }
}

TEST_F(Dates, NowTexts)
{
    // The clock cannot be fixed, so the text under test is taken between two others. All have the
    // fixed-width form yyyy-MM-dd HH:mm:ss, for which string order is time order.
    const QString before = NSDate::timeString(QDateTime::currentDateTimeUtc());
    const QString now = NSDate::currentTimeString();
    const QString after = NSDate::timeString(QDateTime::currentDateTimeUtc());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(now).hasMatch());
    // The first ten characters are the date. Two dates are accepted because midnight can pass
    // between the readings.
    const QString day = NSDate::currentDayString();
    EXPECT_TRUE(day == before.left(10) || day == after.left(10));
    // Yesterday means 86400 elapsed seconds, not the same clock time one calendar day back, which
    // would be an hour off across a daylight-saving change. The slack covers the time between the
    // two calls.
    const qint64 diff = NSDate::yesterday().secsTo(QDateTime::currentDateTime());
    EXPECT_GE(diff, 86400);
    EXPECT_LE(diff, 86402);
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(NSDate::dateWithSecondsFromNow(3600)), 3600, 2);
}

TEST_F(Dates, StyledTextsNameTheirOwnZone)
{
    // Short times in the C locale carry seconds.
    const QDateTime when = utc(2020, 3, 4, 22, 5);
    EXPECT_EQ(NSDate::formatWithUTCTimeZone(when), QStringLiteral("Mar 4, 2020, 22:05:00"));
    // The offset is a double in seconds and its fraction is dropped: 28800.9 counts as 28800, so
    // 22:05 becomes 06:05:00 on the next day and not 06:05:01.
    EXPECT_EQ(NSDate::formatWithTimeZoneOffset(when, 8 * 3600 + 0.9), QStringLiteral("Mar 5, 2020, 06:05:00"));
    EXPECT_EQ(NSDate::formatWithTimeZone(when, NSDate::shanghaiTimeZone()), QStringLiteral("Mar 5, 2020, 06:05:00"));
    // The time without a date named for UTC gives no zone: it is the system time zone's (run under zones
    // other than UTC, see CMakeLists.txt), whatever zone another caller used before.
    EXPECT_EQ(NSDate::formatWithUTCWithoutDate(when), QLocale::c().toString(when.toLocalTime().time(), QLocale::ShortFormat));
    EXPECT_EQ(NSDate::formatWithUTCTimeZoneWithoutTime(when), QStringLiteral("Mar 4, 2020"));
    EXPECT_EQ(NSDate::formatWithTimeZoneOffsetWithoutDate(when, -3600), QStringLiteral("21:05:00"));
    EXPECT_EQ(NSDate::formatWithLocalTimeWithoutDate(when), QLocale::c().toString(when.toLocalTime().time(), QLocale::ShortFormat));
    // A default-constructed QTimeZone is invalid, and the formatter then falls back to the
    // system's zone.
    EXPECT_EQ(NSDate::formatTimeWithTimeZone(when, QTimeZone()), NSDate::formatWithLocalTimeWithoutDate(when));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(NSDate::formatWithUTCTimeZoneWithoutTime(now), QStringLiteral("Today"));
    EXPECT_EQ(NSDate::formatWithUTCTimeZoneWithoutTime(now.addDays(-1)), QStringLiteral("Yesterday"));
    // The relative words and the date's layout follow the default locale at the time of the call,
    // so a change of language takes effect at once, with nothing kept from the English calls
    // above.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(NSDate::formatWithUTCTimeZoneWithoutTime(now), QStringLiteral("今天"));
    EXPECT_EQ(NSDate::formatWithUTCTimeZoneWithoutTime(when), QStringLiteral("2020年3月4日"));
}
