#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Fixed-pattern date texts. Every function makes its own formatter and names its zone, so the result
// does not depend on an earlier caller. Patterns are Unicode date-field patterns in the user's locale.
namespace NSDate {

// "Asia/Shanghai" (UTC+8 without daylight saving when the zone database lacks it).
QTimeZone shanghaiTimeZone();

QDateTime yesterday();
// Now in the system time zone with the pattern.
QString currentDateStringWithFormat(const QString &pattern);
QDateTime dateWithSecondsFromNow(qint64 seconds);
// Start of that day in the system time zone; invalid for a date that does not exist.
QDateTime dateWithYear(qint64 year, quint64 month, quint64 day);

// The text read as "yyyy-MM-dd HH:mm:ss" / "yyyy-MM-dd" in Asia/Shanghai; invalid when it does not fit.
QDateTime dateWithTimeString(const QString &text);
QDateTime dateWithDayString(const QString &text);
// Now as "yyyy-MM-dd" / "yyyy-MM-dd HH:mm:ss" in Asia/Shanghai.
QString currentDayString();
QString currentTimeString();

// Operations on a date.
QString dateWithFormat(const QDateTime &date, const QString &pattern); // system time zone
QString yyyyByDate(const QDateTime &date);                              // "yyyy", GMT
QString yyyyMMByLineWithDate(const QDateTime &date);                    // "yyyy-MM", GMT
QString yyyyMMddByLineWithDate(const QDateTime &date);                  // "yyyy-MM-dd", GMT
QString mmByLineWithDate(const QDateTime &date);                        // "MM", GMT
QString mmmByLineWithDate(const QDateTime &date);                       // "MMM", GMT
QString mmmddChineseWithDate(const QDateTime &date);                    // "MMM,dd", GMT
QString hhmmssWithDate(const QDateTime &date);                          // "HH:mm:ss", GMT
QString mmddByLineWithDate(const QDateTime &date);                      // "MM-dd", system time zone
QString mmddChineseWithDate(const QDateTime &date);                     // "MM月dd日", system time zone
QString dayString(const QDateTime &date);                               // "yyyy-MM-dd", Asia/Shanghai
QString timeString(const QDateTime &date);                              // "yyyy-MM-dd HH:mm:ss", Asia/Shanghai
// "上午好" for hours 1 to 11 of the system time zone, else "下午好".
QString morningOrAfterWithHH(const QDateTime &date);

// Styled texts: a medium date ("Jan 2, 2024" / "2024年1月2日", with "Today" / "今天" and "Yesterday" /
// "昨天" for those days) and a short time, in the user's locale. Each call names its own zone; nothing
// carries over from one caller to the next. Offsets are seconds east of GMT, truncated to whole seconds.
QString formatWithTimeZone(const QDateTime &date, const QTimeZone &zone);
QString formatWithUTCTimeZone(const QDateTime &date);
QString formatWithLocalTimeZone(const QDateTime &date);
QString formatWithTimeZoneOffset(const QDateTime &date, double secondsFromGmt);
// The date part only.
QString formatWithTimeZoneWithoutTime(const QDateTime &date, const QTimeZone &zone);
QString formatWithUTCTimeZoneWithoutTime(const QDateTime &date);
QString formatWithLocalTimeZoneWithoutTime(const QDateTime &date);
QString formatWithTimeZoneOffsetWithoutTime(const QDateTime &date, double secondsFromGmt);
// The time part only; an invalid zone means the system time zone.
QString formatTimeWithTimeZone(const QDateTime &date, const QTimeZone &zone);
// No zone given: the system time zone's time, not UTC's.
QString formatWithUTCWithoutDate(const QDateTime &date);
QString formatWithLocalTimeWithoutDate(const QDateTime &date);
QString formatWithTimeZoneOffsetWithoutDate(const QDateTime &date, double secondsFromGmt);

} // namespace NSDate
