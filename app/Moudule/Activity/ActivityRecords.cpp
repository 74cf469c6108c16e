/*
 * Turns JSON objects into records whose fields are all text, and offers lenient readers that take
 * numbers and flags out of such text when they are needed. Each fromJson copies its keys through
 * field(), so a missing or oddly typed value gives a null string instead of a failure.
 */
#include "Moudule/Activity/ActivityRecords.h"

#include <QJsonValue>
#include <QRegularExpression>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"

namespace ActivityJson {

QString field(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Null, arrays, objects and a missing key (an undefined value) fall through to the null
    // string.
    if (value.isString() || value.isDouble() || value.isBool())
        return LuckyDrawJson::text(value);
    return QString();
}

qint64 integerValue(const QString &text)
{
    return LuckyDrawJson::leadingInteger(text);
}

double floatValue(const QString &text)
{
    // Accepts a number at the start and ignores what follows: " 12.5px" gives 12.5, "-.5e2x" gives
    // -50 and "px12" gives 0. Static, so the pattern is compiled once.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = leading.match(text);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    // The pattern also admits numbers beyond the range of a double, such as "1e999"; those read as
    // 0, not infinity.
    return ok ? value : 0.0;
}

bool boolValue(const QString &text)
{
    return LuckyDrawJson::boolValue(text);
}

} // namespace ActivityJson

using ActivityJson::field;

QVActivityCoinStatusModel QVActivityCoinStatusModel::fromJson(const QJsonObject &o)
{
    QVActivityCoinStatusModel m;
    m.id = field(o, "id");
    m.switchType = field(o, "switchType");
    m.title = field(o, "title");
    m.startTime = field(o, "startTime");
    m.endTime = field(o, "endTime");
    m.activeCname = field(o, "activeCname");
    m.ico = field(o, "ico");
    m.fid = field(o, "fid");
    m.cmpUse = field(o, "cmpUse");
    return m;
}

bool QVActivityCoinStatusModel::running() const
{
    // Both fields are compared as numbers and both must be 1; any other value in either one means
    // not running.
    return ActivityJson::integerValue(switchType) == 1 && ActivityJson::integerValue(cmpUse) == 1;
}

QVActivityCoinBtnModel QVActivityCoinBtnModel::fromJson(const QJsonObject &o)
{
    QVActivityCoinBtnModel m;
    m.fid = field(o, "fid");
    m.choice = field(o, "choice");
    m.butPic = field(o, "butPic");
    m.butX = field(o, "butX");
    m.butY = field(o, "butY");
    return m;
}

QVActivityCoinModel QVActivityCoinModel::fromJson(const QJsonObject &o)
{
    // Keys are matched letter for letter, "activityCentent" included; a key spelled differently
    // from the object's leaves its field null without any notice.
    QVActivityCoinModel m;
    m.id = field(o, "id");
    m.title = field(o, "title");
    m.basePic = field(o, "basePic");
    m.activityX = field(o, "activityX");
    m.activityY = field(o, "activityY");
    m.activityCoinX = field(o, "activityCoinX");
    m.activityCoinY = field(o, "activityCoinY");
    m.activityCoinPic = field(o, "activityCoinPic");
    m.activityCoinPicX = field(o, "activityCoinPicX");
    m.activityCoinPicY = field(o, "activityCoinPicY");
    m.activityCentent = field(o, "activityCentent");
    m.activeBackground = field(o, "activeBackground");
    return m;
}
