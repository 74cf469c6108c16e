#include "Moudule/AdView/QVAdvertiseModel.h"

#include <QJsonArray>
#include <QJsonObject>

#include "Network/QVWebService.h"

namespace {

QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() || value.isDouble() || value.isBool() ? value.toVariant().toString() : QString();
}

} // namespace

QVAdvertiseModel QVAdvertiseModel::fromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    QVAdvertiseModel advert;
    advert.id = text(object, "id").toULongLong();
    advert.pic = text(object, "pic");
    advert.url = text(object, "url");
    advert.type = text(object, "type");
    advert.standby = text(object, "standby");
    advert.standby1 = text(object, "standby1");
    advert.switchKey = text(object, "switchKey");
    advert.key = text(object, "key");
    return advert;
}

void QVAdvertiseModel::getAdvertiseCompletion(QVWebService &service, const QString &channel, QObject *context,
                                              Completion completion)
{
    const QVWebParams params = {{QStringLiteral("package"), QStringLiteral("4")}, {QStringLiteral("channel"), channel}};
    service.get(QStringLiteral("app_advertising"), params, context,
                [completion](const QJsonValue &result, const QString &failureText) {
                    if (!completion)
                        return;
                    if (!failureText.isNull()) {
                        completion({}, failureText);
                        return;
                    }
                    if (!result.isArray()) {
                        completion({}, QVWebService::kDataFailure);
                        return;
                    }
                    QList<QVAdvertiseModel> adverts;
                    for (const QJsonValue &element : result.toArray())
                        adverts.append(fromJson(element));
                    completion(adverts, QString());
                });
}

std::optional<QVAdvertiseModel> QVAdvertiseModel::advertToShow(const QList<QVAdvertiseModel> &adverts)
{
    if (adverts.isEmpty() || !adverts.first().pic.contains(QLatin1String(".png")))
        return std::nullopt;
    return adverts.first();
}
