/*
 * Turns instants into display text and text back into instants. The fixed-pattern functions go
 * through format(), which takes a zone, or formatSystem(), which uses the system zone; which of
 * the two a function uses decides the day it reports. The parsers read their text as Shanghai
 * wall-clock time, so they pair with dayString() and timeString(). The formatWith... and
 * formatTimeWith... functions share styled(), which picks the zone and then the date, the time or
 * both. Invalid input gives an invalid date or an empty string.
 */
#include "Category/NSDate+Formatter.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace NSDate {

namespace {

QString format(const QDateTime &date, const QTimeZone &zone, const QString &pattern)
{
    if (!date.isValid())
        return QString();
    // The instant stays the same and only its wall-clock reading moves to the zone; month names
    // come from the default locale.
    return QLocale().toString(date.toTimeZone(zone), pattern);
}

QString formatSystem(const QDateTime &date, const QString &pattern)
{
    if (!date.isValid())
        return QString();
    return QLocale().toString(date.toLocalTime(), pattern);
}

// Parses "yyyy-MM-dd" with an optional " HH:mm:ss" by hand, so that the system zone's daylight-saving
// gaps never get in the way of a wall-clock time of another zone.
QDateTime parseIn(const QString &text, bool withTime, const QTimeZone &zone)
{
    static const QRegularExpression dayOnly(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression dayTime(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = (withTime ? dayTime : dayOnly).match(text);
    // The whole text must fit the chosen pattern, so a day with a time after it fails when
    // withTime is false.
    if (!m.hasMatch())
        return QDateTime();
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time = withTime ? QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()) : QTime(0, 0);
    // The patterns check digits only: "2023-02-30" matches and is rejected here, as is an hour of
    // 25.
    if (!day.isValid() || !time.isValid())
        return QDateTime();
    // The fields are wall-clock values of the zone: "1970-01-01 08:00:00" in Shanghai is the Unix
    // epoch.
    return QDateTime(day, time, zone);
}

const QString kDayPattern = QStringLiteral("yyyy-MM-dd");
const QString kTimePattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

QTimeZone shanghaiTimeZone()
{
    // Worked out once, on first use. Without the named zone in the system's data, a fixed offset
    // of 8 * 3600 = 28800 seconds stands in.
    static const QTimeZone zone = [] {
        QTimeZone z(QByteArrayLiteral("Asia/Shanghai"));
        return z.isValid() ? z : QTimeZone(8 * 3600);
    }();
    return zone;
}

QDateTime yesterday()
{
    // Exactly 24 hours back, which is another wall-clock hour when daylight saving changed in
    // between.
    return QDateTime::currentDateTime().addSecs(-86400);
}

QString currentDateStringWithFormat(const QString &pattern)
{
    return formatSystem(QDateTime::currentDateTime(), pattern);
}

QDateTime dateWithSecondsFromNow(qint64 seconds)
{
    return QDateTime::currentDateTime().addSecs(seconds);
}

QDateTime dateWithYear(qint64 year, quint64 month, quint64 day)
{
    // Checked before the casts to int, since a month of 4294967297 would otherwise narrow to 1 and
    // pass. Zeros and days such as 31 April are left to QDate.
    if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max() || month > 12 || day > 31)
        return QDateTime();
    const QDate date{int(year), int(month), int(day)};
    if (!date.isValid())
        return QDateTime();
    // The first moment of the day in the system zone, which also holds where daylight saving skips
    // midnight.
    return date.startOfDay();
}

QDateTime dateWithTimeString(const QString &text)
{
    return parseIn(text, true, shanghaiTimeZone());
}

QDateTime dateWithDayString(const QString &text)
{
    // Midnight in Shanghai, so "2024-01-02" is 2024-01-01 16:00 UTC.
    return parseIn(text, false, shanghaiTimeZone());
}

QString currentDayString()
{
    // Starting from UTC is harmless because dayString() converts to Shanghai: 17:00 UTC on 1
    // January gives 2 January.
    return dayString(QDateTime::currentDateTimeUtc());
}

QString currentTimeString()
{
    return timeString(QDateTime::currentDateTimeUtc());
}

QString dateWithFormat(const QDateTime &date, const QString &pattern)
{
    return formatSystem(date, pattern);
}

// From here to hhmmssWithDate() the date is read in UTC: 00:30 on 2024-01-01 in Shanghai is still
// 2023 here.
QString yyyyByDate(const QDateTime &date) { return format(date, QTimeZone::utc(), QStringLiteral("yyyy")); }
QString yyyyMMByLineWithDate(const QDateTime &date) { return format(date, QTimeZone::utc(), QStringLiteral("yyyy-MM")); }
QString yyyyMMddByLineWithDate(const QDateTime &date) { return format(date, QTimeZone::utc(), kDayPattern); }
QString mmByLineWithDate(const QDateTime &date) { return format(date, QTimeZone::utc(), QStringLiteral("MM")); }
QString mmmByLineWithDate(const QDateTime &date) { return format(date, QTimeZone::utc(), QStringLiteral("MMM")); }
QString mmmddChineseWithDate(const QDateTime &date) { return format(date, QTimeZone::utc(), QStringLiteral("MMM,dd")); }
QString hhmmssWithDate(const QDateTime &date) { return format(date, QTimeZone::utc(), QStringLiteral("HH:mm:ss")); }
// This and the next function use the system zone, so near midnight their day can differ from that
// of yyyyMMddByLineWithDate().
QString mmddByLineWithDate(const QDateTime &date) { return formatSystem(date, QStringLiteral("MM-dd")); }
QString mmddChineseWithDate(const QDateTime &date) { return formatSystem(date, QStringLiteral("MM月dd日")); }
QString dayString(const QDateTime &date) { return format(date, shanghaiTimeZone(), kDayPattern); }
QString timeString(const QDateTime &date) { return format(date, shanghaiTimeZone(), kTimePattern); }

QString morningOrAfterWithHH(const QDateTime &date)
{
    // Hours 1 to 11 in the system zone give the morning greeting; 0 and 12 to 23 give the other.
    // An invalid date formats to empty text, which converts to 0 and so gets the other one too.
    const int hour = formatSystem(date, QStringLiteral("HH")).toInt();
    return (hour >= 1 && hour <= 11) ? QStringLiteral("上午好") : QStringLiteral("下午好");
}

namespace {

enum class Part { DateAndTime, DateOnly, TimeOnly };

// Makes a fixed-offset zone without daylight saving; 19800 gives UTC+05:30.
QTimeZone offsetZone(double secondsFromGmt)
{
    // QTimeZone accepts offsets of at most 14 hours either way.
    double s = std::isnan(secondsFromGmt) ? 0.0 : secondsFromGmt;
    // Clamping comes before the cast to int, which is undefined for values out of range; 100000
    // becomes 50400. NaN would pass through the clamp, hence its replacement by 0 above.
    s = std::clamp(s, -14.0 * 3600, 14.0 * 3600);
    return QTimeZone(int(s));
}

bool chineseLocale()
{
    return QLocale().language() == QLocale::Chinese;
}

// Expects a date already converted to the display zone, and takes today in that same zone.
// Calendar days are compared, not elapsed hours: 23:50 seen at 00:10 is already yesterday.
QString mediumDate(const QDateTime &inZone)
{
    const QDate today = QDateTime::currentDateTime().toTimeZone(inZone.timeZone()).date();
    const QDate day = inZone.date();
    if (day == today)
        return chineseLocale() ? QStringLiteral("今天") : QStringLiteral("Today");
    if (day == today.addDays(-1))
        return chineseLocale() ? QStringLiteral("昨天") : QStringLiteral("Yesterday");
    // Other days, future ones included, are written out without zero padding, as in 2024年1月5日.
    return QLocale().toString(day, chineseLocale() ? QStringLiteral("yyyy年M月d日") : QStringLiteral("MMM d, yyyy"));
}

QString styled(const QDateTime &date, const QTimeZone &zone, Part part)
{
    if (!date.isValid())
        return QString();
    // An invalid zone means the system zone; callers rely on this by passing a default-constructed
    // QTimeZone().
    const QDateTime inZone = zone.isValid() ? date.toTimeZone(zone) : date.toLocalTime();
    const QString time = QLocale().toString(inZone.time(), QLocale::ShortFormat);
    switch (part) {
    case Part::DateOnly:
        return mediumDate(inZone);
    case Part::TimeOnly:
        return time;
    case Part::DateAndTime:
        break;
    }
    // Joins both parts, as in "Today, " followed by the time in the locale's short format.
    return mediumDate(inZone) + QStringLiteral(", ") + time;
}

} // namespace

QString formatWithTimeZone(const QDateTime &date, const QTimeZone &zone)
{
    return styled(date, zone.isValid() ? zone : QTimeZone::systemTimeZone(), Part::DateAndTime);
}
QString formatWithUTCTimeZone(const QDateTime &date) { return styled(date, QTimeZone::utc(), Part::DateAndTime); }
QString formatWithLocalTimeZone(const QDateTime &date) { return styled(date, QTimeZone(), Part::DateAndTime); }
QString formatWithTimeZoneOffset(const QDateTime &date, double secondsFromGmt)
{
    return styled(date, offsetZone(secondsFromGmt), Part::DateAndTime);
}

QString formatWithTimeZoneWithoutTime(const QDateTime &date, const QTimeZone &zone)
{
    return styled(date, zone.isValid() ? zone : QTimeZone::systemTimeZone(), Part::DateOnly);
}
QString formatWithUTCTimeZoneWithoutTime(const QDateTime &date) { return styled(date, QTimeZone::utc(), Part::DateOnly); }
QString formatWithLocalTimeZoneWithoutTime(const QDateTime &date) { return styled(date, QTimeZone(), Part::DateOnly); }
QString formatWithTimeZoneOffsetWithoutTime(const QDateTime &date, double secondsFromGmt)
{
    return styled(date, offsetZone(secondsFromGmt), Part::DateOnly);
}

QString formatTimeWithTimeZone(const QDateTime &date, const QTimeZone &zone)
{
    // An invalid zone is passed on as it is, since styled() then falls back to the system zone.
    return styled(date, zone, Part::TimeOnly);
}
// No zone is given here: the time is the system time zone's, whatever the name says.
QString formatWithUTCWithoutDate(const QDateTime &date) { return styled(date, QTimeZone(), Part::TimeOnly); }
QString formatWithLocalTimeWithoutDate(const QDateTime &date) { return styled(date, QTimeZone(), Part::TimeOnly); }
QString formatWithTimeZoneOffsetWithoutDate(const QDateTime &date, double secondsFromGmt)
{
    // An offset of -18000 shows 12:00 UTC as 07:00, written in the locale's short format.
    return styled(date, offsetZone(secondsFromGmt), Part::TimeOnly);
}

} // namespace NSDate
