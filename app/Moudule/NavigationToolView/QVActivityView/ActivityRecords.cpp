/*
 * Turns reply objects into the campaign's records, keeping every field as text. Each fromJson()
 * passes a table of keys and members to record(), which reads them through field(). Numbers and
 * flags are interpreted only when a caller asks, as running() does.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"

#include <QJsonValue>
#include <QRegularExpression>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"

namespace ActivityJson {

QString field(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key, a JSON null, an array or an object fails all three tests and ends as a null
    // text.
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
    // Group 1 leaves out leading white space, and anything after the number is ignored: "12.5%"
    // gives 12.5, ".5" gives 0.5, "abc" gives 0.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = leading.match(text);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    // A number too large for a double, such as "1e999", matches the pattern but fails the
    // conversion and gives 0.
    return ok ? value : 0.0;
}

bool boolValue(const QString &text)
{
    return LuckyDrawJson::boolValue(text);
}

} // namespace ActivityJson

QVActivityCoinStatusModel QVActivityCoinStatusModel::fromJson(const QJsonObject &o)
{
    using M = QVActivityCoinStatusModel;
    // A field left out of this table stays null, so a new member needs its entry here too.
    return ActivityJson::record<M>(o, {
        {"id", &M::id}, {"switchType", &M::switchType}, {"title", &M::title}, {"startTime", &M::startTime},
        {"endTime", &M::endTime}, {"activeCname", &M::activeCname}, {"ico", &M::ico}, {"fid", &M::fid},
        {"cmpUse", &M::cmpUse}});
}

bool QVActivityCoinStatusModel::running() const
{
    // Both flags are compared as numbers, so a field absent from the reply reads as 0 and the
    // campaign does not run.
    return ActivityJson::integerValue(switchType) == 1 && ActivityJson::integerValue(cmpUse) == 1;
}

QVActivityCoinBtnModel QVActivityCoinBtnModel::fromJson(const QJsonObject &o)
{
    using M = QVActivityCoinBtnModel;
    return ActivityJson::record<M>(o, {
        {"fid", &M::fid}, {"choice", &M::choice}, {"butPic", &M::butPic}, {"butX", &M::butX},
        {"butY", &M::butY}});
}

QVActivityCoinModel QVActivityCoinModel::fromJson(const QJsonObject &o)
{
    using M = QVActivityCoinModel;
    return ActivityJson::record<M>(o, {
        {"id", &M::id}, {"title", &M::title}, {"basePic", &M::basePic}, {"activityX", &M::activityX},
        {"activityY", &M::activityY}, {"activityCoinX", &M::activityCoinX},
        {"activityCoinY", &M::activityCoinY}, {"activityCoinPic", &M::activityCoinPic},
        {"activityCoinPicX", &M::activityCoinPicX}, {"activityCoinPicY", &M::activityCoinPicY},
        {"activityCentent", &M::activityCentent}, {"activeBackground", &M::activeBackground}});
}
