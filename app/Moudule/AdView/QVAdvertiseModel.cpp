/*
 * Fetches the adverts of a channel, turns the reply into records and picks the one to show.
 * getAdvertiseCompletion splits the work in two: one function reads the envelope into a list and a
 * failure text, the other passes that pair to the caller's completion.
 */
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
    // An element that is not an object reads as an empty one, giving an advert with id 0 and null
    // texts that still keeps its place in the list.
    const QJsonObject object = value.toObject();
    QVAdvertiseModel advert;
    // Going through text() accepts both 42 and "42"; text that is no unsigned number gives 0.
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
    QVWebService::Call call;
    call.endpoint = QStringLiteral("app_advertising");
    call.params = {{QStringLiteral("package"), QStringLiteral("4")}, {QStringLiteral("channel"), channel}};
    // The list is read off the GUI thread: the service may send a long one.
    using Read = std::pair<QList<QVAdvertiseModel>, QString>;
    // The first function runs off the GUI thread and captures nothing, so it must stay free of
    // widgets and shared state.
    service.callJudged<Read>(
        call, context,
        [](const ReplyEnvelope &envelope) -> Read {
            if (!envelope.ok)
                return {{}, envelope.failureText};
            // A successful reply without an array is reported as a data failure, while an empty
            // array is a success with no adverts.
            if (!envelope.result.isArray())
                return {{}, QVWebService::kDataFailure};
            const QJsonArray list = envelope.result.toArray();
            QList<QVAdvertiseModel> adverts;
            adverts.reserve(list.size());
            for (const QJsonValue &element : list)
                adverts.append(fromJson(element));
            return {adverts, QString()};
        },
        [completion](const Read &read) {
            if (completion)
                completion(read.first, read.second);
        });
}

std::optional<QVAdvertiseModel> QVAdvertiseModel::advertToShow(const QList<QVAdvertiseModel> &adverts)
{
    // Emptiness is checked first because first() needs an element. The match is case-sensitive and
    // may fall anywhere: "a.png?v=1" passes, "a.PNG" does not. Later adverts are not tried, so
    // "a.jpg" followed by "b.png" shows nothing.
    if (adverts.isEmpty() || !adverts.first().pic.contains(QLatin1String(".png")))
        return std::nullopt;
    return adverts.first();
}
