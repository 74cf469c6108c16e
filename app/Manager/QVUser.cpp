/*
 * Builds a QVUser from the platform's user-information dictionary and works out package dates. One
 * table pairs dictionary keys with the members they fill; recordKeys() and fromDictionary() both
 * walk it, so an entry added there reaches both. Values pass through textOf(), and a single one
 * that has no text form rejects the whole record. The date helpers take and return text in one
 * pattern and answer an empty string when the start cannot be read.
 */
#include "Manager/QVUser.h"

#include <QDateTime>

namespace {

const QString kDatePattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");

struct FieldRef
{
    const char *key;
    QString QVUser::*field;
};

// The identity members (loginType, uid, account, pwd, wechatUid, qqUid) have no entry, so a parsed
// record comes back with their defaults and the caller has to fill them in.
const FieldRef kFields[] = {
    {"userName", &QVUser::userName},
    {"iconId", &QVUser::iconId},
    {"coupon", &QVUser::coupon},
    {"coin", &QVUser::coin},
    {"packageMonths", &QVUser::packageMonths},
    {"packageMinuteperMonth", &QVUser::packageMinuteperMonth},
    {"packageMinute", &QVUser::packageMinute},
    {"hardWareConfigTypeId", &QVUser::hardWareConfigTypeId},
    {"packageStartDate", &QVUser::packageStartDate},
    {"packageHourStart", &QVUser::packageHourStart},
    {"packageHourEnd", &QVUser::packageHourEnd},
    {"packageInUsing", &QVUser::packageInUsing},
    {"vipLevel", &QVUser::vipLevel},
    {"freeTrialData", &QVUser::freeTrialData},
    {"freeTriaFlag", &QVUser::freeTriaFlag},
    {"level", &QVUser::level},
    {"chestTimes", &QVUser::chestTimes},
    {"totalFleeTimes", &QVUser::totalFleeTimes},
    {"skillPatch", &QVUser::skillPatch},
    {"curTitleID", &QVUser::curTitleID},
    {"exp", &QVUser::exp},
    {"totalRMB", &QVUser::totalRMB},
    {"integral", &QVUser::integral},
    {"totalAssistKillCount", &QVUser::totalAssistKillCount},
    {"totalFailTimes", &QVUser::totalFailTimes},
    {"totalKillHeroCount", &QVUser::totalKillHeroCount},
    {"totalKillUnitCount", &QVUser::totalKillUnitCount},
    {"totalWinTimes", &QVUser::totalWinTimes},
    {"equipPageIndex", &QVUser::equipPageIndex},
};

// The text of one value: texts as they are, integers in decimal (small integer types included), none for
// anything else.
std::optional<QString> textOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    // Booleans need their own case: QVariant would turn them into "true" or "false", while the
    // record holds numbers as text.
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    // Unsigned types go through the unsigned conversion, so a value above the signed 64-bit
    // maximum does not turn negative.
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble());
    default:
        return std::nullopt;
    }
}

} // namespace

const QStringList &QVUser::recordKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const FieldRef &f : kFields)
            list << QString::fromLatin1(f.key);
        return list;
    }();
    return keys;
}

std::optional<QVUser> QVUser::fromDictionary(const QVariant &dictionary)
{
    if (dictionary.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = dictionary.toMap();
    QVUser user;
    for (const FieldRef &f : kFields) {
        const auto it = map.constFind(QString::fromLatin1(f.key));
        // This test must come before textOf(): a null value has no text form and would otherwise
        // reject the whole record instead of leaving one field empty.
        if (it == map.constEnd() || it->isNull())
            continue;
        const std::optional<QString> text = textOf(*it);
        if (!text)
            return std::nullopt;
        user.*(f.field) = *text;
    }
    return user;
}

QString QVUser::thirdUid() const
{
    if (loginType == 1)
        return wechatUid;
    if (loginType == 2)
        return qqUid;
    return QString();
}

QString QVUser::packageStopDate() const
{
    if (packageStartDate.isEmpty())
        return QString();
    bool ok = false;
    // Text that is not a number counts as 0 months, which makes the stop date equal the start
    // date.
    const int months = packageMonths.trimmed().toInt(&ok);
    return timeYear(0, ok ? months : 0, 0, packageStartDate);
}

QString QVUser::timeYear(int years, int months, int days, const QString &time)
{
    const QDateTime start = QDateTime::fromString(time, kDatePattern);
    if (!start.isValid())
        return QString();
    // Years and months first (a day past the month's end falls back to its last day), then days.
    const QDate moved = start.date().addYears(years).addMonths(months).addDays(days);
    // The time of day is kept. Each calendar step falls back by itself: 2024-02-29 moved by 1 year
    // and 1 month goes to 2025-02-28 and then to 2025-03-28.
    return QDateTime(moved, start.time()).toString(kDatePattern);
}
