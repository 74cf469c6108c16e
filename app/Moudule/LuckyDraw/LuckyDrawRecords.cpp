/*
 * Turns loosely typed JSON replies into lucky-draw records. Each fromJson() passes its values
 * through text() or unsignedValue(), which take a number or a text for the same field and fall
 * back to an empty text or 0, so a bad reply yields default fields, not an error. The pay model
 * differs for a missing key, which becomes "0" because its values go straight into the row texts.
 */
#include "Moudule/LuckyDraw/LuckyDrawRecords.h"

#include <cmath>
#include <limits>

namespace LuckyDrawJson {

QString text(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers in the range of a 64-bit integer print without a fraction or exponent.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e18)
            return QString::number(static_cast<qint64>(number));
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", not
        // "0.30000000000000004".
        return QString::number(number, 'g', 15);
    }
    // Null, arrays, objects and the undefined value of a missing key end here.
    return {};
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Tested before the cast, because converting a double outside the 64-bit range is
        // undefined; 9.2e18 lies just below 2^63. The cast cuts the fraction off: 2.9 gives 2 and
        // -2.9 gives -2.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be a number: "12abc" and "3.5" give none here, while
        // leadingInteger() reads 12 and 3.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

quint64 unsignedValue(const QJsonValue &value)
{
    const std::optional<qint64> number = integer(value);
    // The sign is checked before the cast, since -1 would wrap round to 18446744073709551615.
    return number && *number > 0 ? static_cast<quint64>(*number) : 0;
}

qint64 leadingInteger(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    // One sign at most is taken, so "+-5" has no digits after its sign and gives 0.
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // Tests for overflow before multiplying and saturates instead. With value
        // 922337203685477580, a digit of 7 still fits the maximum exactly; 8 returns the maximum,
        // or the minimum after a minus sign.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool boolValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar first = trimmed.at(0);
    // Only the first letter counts. "false" and "No" fall through to leadingInteger() and give 0,
    // as does "0.5", whose digits end at the point.
    if (first == QLatin1Char('Y') || first == QLatin1Char('y') || first == QLatin1Char('T') || first == QLatin1Char('t'))
        return true;
    return leadingInteger(trimmed) != 0;
}

} // namespace LuckyDrawJson

using namespace LuckyDrawJson;

QVLuckDrawData QVLuckDrawData::fromJson(const QJsonObject &object)
{
    QVLuckDrawData data;
    data.drawId = unsignedValue(object.value(QLatin1String("drawId")));
    data.drawName = text(object.value(QLatin1String("drawName")));
    data.drawContent = text(object.value(QLatin1String("drawContent")));
    data.ico = text(object.value(QLatin1String("ico")));
    data.fid = text(object.value(QLatin1String("fid")));
    return data;
}

QVLuckDrawPrize QVLuckDrawPrize::fromJson(const QJsonObject &object)
{
    QVLuckDrawPrize prize;
    // An id sent as 17 or as "17" ends up as the same number; a missing one becomes 0.
    prize.rewardId = unsignedValue(object.value(QLatin1String("rewardId")));
    prize.rewardGroupId = unsignedValue(object.value(QLatin1String("rewardGroupId")));
    prize.rewardName = text(object.value(QLatin1String("rewardName")));
    prize.rewardType = text(object.value(QLatin1String("rewardType")));
    prize.rewardNum = unsignedValue(object.value(QLatin1String("rewardNum")));
    prize.rewardProbability = text(object.value(QLatin1String("rewardProbability")));
    prize.rewardPicVersion = text(object.value(QLatin1String("rewardPicVersion")));
    return prize;
}

QVLuckDrawRecord QVLuckDrawRecord::fromJson(const QJsonObject &object)
{
    QVLuckDrawRecord record;
    record.luckDate = text(object.value(QLatin1String("luckDate")));
    record.luckRewardName = text(object.value(QLatin1String("luckRewardName")));
    record.luckRewardText = text(object.value(QLatin1String("luckRewardText")));
    record.luckRewardNum = unsignedValue(object.value(QLatin1String("luckRewardNum")));
    record.luckRewardSend = text(object.value(QLatin1String("luckRewardSend")));
    return record;
}

QVLuckyDrawPayModel QVLuckyDrawPayModel::initWithDict(const QJsonObject &draw)
{
    auto field = [&draw](const char *key) {
        const auto it = draw.constFind(QLatin1String(key));
        // Only an absent key gives "0"; a key that is present with null goes through text() and
        // gives an empty text.
        if (it == draw.constEnd())
            return QStringLiteral("0");
        return text(*it);
    };
    QVLuckyDrawPayModel model;
    model.payNumber = field("money");
    model.luckyDrawNumber = field("draw");
    model.coinNumber = field("send");
    return model;
}

QString QVLuckyDrawPayModel::payText() const
{
    // The number is inserted as stored, so an empty payNumber leaves "充值元".
    return QStringLiteral("充值") + payNumber + QStringLiteral("元");
}

QString QVLuckyDrawPayModel::coinText() const
{
    return QStringLiteral("得") + coinNumber + QStringLiteral("Tarvik点");
}

QString QVLuckyDrawPayModel::luckyText() const
{
    return QStringLiteral("抽奖") + luckyDrawNumber + QStringLiteral("次");
}
