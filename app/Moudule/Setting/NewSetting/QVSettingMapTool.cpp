/*
 * Asks the web service where an IP address lies and which operator serves it, and unpacks the JSON
 * answers for the caller. Both functions build their request with lookup and report through one
 * completion: a null failure text means success, and a non-null one comes without a value.
 * positionText turns the first answer into the line shown to the user.
 */
#include "Moudule/Setting/NewSetting/QVSettingMapTool.h"

#include <QJsonObject>

#include "Network/QVWebService.h"

namespace QVSettingMapTool {

namespace {

QVWebService::Call lookup(const QString &endpoint, const QString &ip)
{
    QVWebService::Call call;
    call.endpoint = endpoint;
    call.params = {{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("ip"), ip}};
    // A GET with the query, as the service's other calls; the client masks the credentials in its logs.
    call.method = QVWebService::Method::Get;
    call.credentials = QVWebService::Credentials::Required;
    return call;
}

// Accepts numbers as well as strings, so 12 becomes "12". Another kind of value, or a missing key,
// gives a null string and does not fail the lookup.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    return QString();
}

} // namespace

void getSettingMapWithId(QVWebService &service, const QString &ip, QObject *context, PositionCompletion completion)
{
    // Without a completion nobody could receive the answer, so no request is sent.
    if (!completion)
        return;
    service.call(lookup(QStringLiteral("region"), ip), context,
                 [completion](const QJsonValue &result, const QString &failure) {
                     // The test is isNull, not isEmpty: an empty but non-null text still counts as
                     // a failure.
                     if (!failure.isNull())
                         return completion(std::nullopt, failure);
                     if (!result.isObject())
                         return completion(std::nullopt, QVWebService::kDataFailure);
                     const QJsonObject o = result.toObject();
                     completion(QVSettingMapPosModel{textOf(o.value(QStringLiteral("province"))),
                                                     textOf(o.value(QStringLiteral("city"))),
                                                     textOf(o.value(QStringLiteral("district")))},
                                QString());
                 });
}

void getSettingIPWithIp(QVWebService &service, const QString &ip, QObject *context, OperatorCompletion completion)
{
    if (!completion)
        return;
    service.call(lookup(QStringLiteral("ip"), ip), context, [completion](const QJsonValue &result, const QString &failure) {
        if (!failure.isNull())
            return completion(QString(), failure);
        // A result that is not an object reads as an empty one, so a wrong type and a missing
        // "operator" both end in the data failure below.
        const QJsonValue op = result.toObject().value(QStringLiteral("operator"));
        if (!op.isString())
            return completion(QString(), QVWebService::kDataFailure);
        completion(op.toString(), QString());
    });
}

QString positionText(const std::optional<QVSettingMapPosModel> &position)
{
    // The district is left out. A missing city leaves the separator in place, as in "湖南省 - ".
    if (!position)
        return QStringLiteral("定位失败");
    return QStringLiteral("%1 - %2").arg(position->province, position->city);
}

} // namespace QVSettingMapTool
