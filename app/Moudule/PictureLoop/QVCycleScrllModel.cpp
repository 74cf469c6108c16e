/*
 * Requests the home content and turns the JSON reply into banner, video and news records. The body
 * is parsed in the first function given to callRead, which yields either the content or an error
 * text; the second hands that result to the matching handler. Reading is lenient below the top
 * level: a missing or mistyped part becomes empty text or a list with ok false, and does not fail
 * the request.
 */
#include "Moudule/PictureLoop/QVCycleScrllModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

#include "Network/QVWebService.h"

namespace {

// The text of a scalar field; objects, arrays, null and a missing key give the empty text.
QString field(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        // Goes through QVariant because QJsonValue::toString gives an empty text for anything but
        // a string; the number 5 becomes "5" and true becomes "true".
        return value.toVariant().toString();
    default:
        return {};
    }
}

template <typename Record>
ContentList<Record> listAt(const QJsonObject &content, const char *key)
{
    ContentList<Record> list;
    const QJsonValue value = content.value(QLatin1String(key));
    if (!value.isArray())
        return list;
    // Set before the elements are looked at, so an array whose elements are all skipped still
    // counts as held by the reply.
    list.ok = true;
    for (const QJsonValue &element : value.toArray()) {
        if (element.isObject())
            list.items.append(Record::fromJson(element));
    }
    return list;
}

} // namespace

QVCycleScrllModel QVCycleScrllModel::fromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    return {field(object, "pic"), field(object, "url")};
}

QVVideoModel QVVideoModel::fromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    // The values follow the order of the struct's fields; all four are QString, so a swapped pair
    // would still compile.
    return {field(object, "pic"), field(object, "describe"), field(object, "url"), field(object, "picName")};
}

QVHomeContent QVHomeContent::fromReply(const QJsonValue &reply)
{
    // toObject gives an empty object for any other value, so a missing level ends in three lists
    // with ok false.
    const QJsonObject content = reply.toObject().value(QLatin1String("rest")).toObject()
                                    .value(QLatin1String("content")).toObject();
    QVHomeContent result;
    result.banners = listAt<QVCycleScrllModel>(content, "banner");
    result.videos = listAt<QVVideoModel>(content, "video");
    result.news = listAt<QVVideoModel>(content, "news");
    return result;
}

namespace QVHomeContentRequest {

void getVersion(QVWebService &service, QObject *context, Success success, Failure failure)
{
    QVWebService::Call call;
    call.endpoint = QStringLiteral("pcVersion/index");
    call.folder = QVWebService::Folder::Ucenter;
    call.method = QVWebService::Method::Get;
    call.credentials = QVWebService::Credentials::None;
    call.params = {{QStringLiteral("version"), QString()},
                   {QStringLiteral("presentor"), QStringLiteral("269358")},
                   {QStringLiteral("vest"), QStringLiteral("3")},
                   {QStringLiteral("type"), QStringLiteral("1")}};
    // The reply is parsed and its lists read off the GUI thread: the service may send long ones.
    using Read = std::pair<std::optional<QVHomeContent>, QString>;
    service.callRead<Read>(
        call, context,
        [](const QByteArray &body, const QString &failureText) -> Read {
            // Tests for null, not for empty: a failure text that is empty but not null still
            // counts as a failure.
            if (!failureText.isNull())
                return {std::nullopt, failureText};
            const QJsonDocument document = QJsonDocument::fromJson(body);
            // A malformed body gives a null document, so this one test covers it as well as a
            // top-level array.
            if (!document.isObject())
                return {std::nullopt, QVWebService::kDataFailure};
            return {QVHomeContent::fromReply(document.object()), QString()};
        },
        [success, failure](const Read &read) {
            if (read.first) {
                // Without a success handler the content is dropped; the failure handler is not
                // called in its place.
                if (success)
                    success(*read.first);
            } else if (failure) {
                failure(read.second);
            }
        });
}

} // namespace QVHomeContentRequest
