/*
 * Turns the quiz service's JSON into question records and a decision, and sends the quiz's two
 * requests. Each request builds a call with a reader and a completion: the reader reduces the raw
 * reply to a small value, which is then handed to the completion. Parsing and deciding use no
 * shared state, so they can run on a worker thread. The one shared variable is the client pointer,
 * looked up again for each request.
 */
#include "ScreenView/TarvikAskAndAnswer/QVQuesModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "Network/QVWebService.h"

namespace {
// Not owned: nothing here deletes it, so whoever sets a client must keep it alive until another,
// or null, is set.
QVWebService *g_service = nullptr;

QVWebService *service()
{
    return g_service ? g_service : QVWebService::share();
}

QString text(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Up to 15 significant digits without trailing zeros: 10 gives "10" and 0.5 gives "0.5", while
    // 1e15 gives "1e+15".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    return QString();
}
} // namespace

QVQuesModel QVQuesModel::fromJson(const QJsonObject &object)
{
    // The values are matched to the fields by position, so this order must follow the declaration;
    // all are strings, and a swap would still compile.
    return {text(object.value(QStringLiteral("ask"))), text(object.value(QStringLiteral("c_answer"))),
            text(object.value(QStringLiteral("w_answer1"))), text(object.value(QStringLiteral("w_answer2"))),
            text(object.value(QStringLiteral("type")))};
}

QVQuesModel QVQuesModel::fromMap(const QVariantMap &map)
{
    return fromJson(QJsonObject::fromVariantMap(map));
}

QVQuesModel::Decision QVQuesModel::decide(const std::optional<QJsonObject> &reply, QList<QVQuesModel> *questions)
{
    if (!reply)
        return Decision::Nothing;
    const QJsonValue retcode = reply->value(QStringLiteral("retcode"));
    // The codes are compared as JSON numbers: a text "0" or "3" is neither.
    if (retcode.isDouble() && retcode.toDouble() == 0) {
        const QJsonValue result = reply->value(QStringLiteral("result"));
        const QJsonValue content = result.toObject().value(QStringLiteral("content"));
        // A code 0 whose result or content has the wrong shape falls through to the final Nothing.
        if (result.isObject() && content.isArray()) {
            QList<QVQuesModel> found;
            // An element that is not an object becomes a question with empty texts, so the list
            // keeps the length of the content.
            for (const QJsonValue &element : content.toArray())
                found.append(fromJson(element.toObject()));
            if (found.isEmpty())
                return Decision::Nothing;
            // The caller's list is written only here; with the other decisions it keeps what it
            // held.
            if (questions)
                *questions = found;
            return Decision::ServerQuestions;
        }
    }
    if (retcode.isDouble() && retcode.toDouble() == 3)
        return Decision::LocalQuestions;
    return Decision::Nothing;
}

void QVQuesModel::getQuestionCompletion(QObject *context, QuestionCompletion completion)
{
    QVWebService::Call call;
    call.endpoint = QStringLiteral("cloud_qa");
    call.params = {{QStringLiteral("typeId"), QStringLiteral("1")}};
    call.method = QVWebService::Method::PostForm;
    call.credentials = QVWebService::Credentials::Required;
    using Read = std::pair<Decision, QList<QVQuesModel>>;
    service()->callRead<Read>(
        call, context,
        [](const QByteArray &body, const QString &failure) -> Read {
            // Success is a null failure text, not merely an empty one.
            if (!failure.isNull())
                return {Decision::Nothing, {}};
            const QJsonDocument document = QJsonDocument::fromJson(body);
            QList<QVQuesModel> questions;
            const Decision decision = decide(document.isObject() ? std::optional<QJsonObject>(document.object())
                                                                 : std::nullopt,
                                             &questions);
            return {decision, questions};
        },
        [completion](const Read &read) {
            // Calling an empty std::function would throw.
            if (completion)
                completion(read.first, read.second);
        });
}

void QVQuesModel::getQuestionRewardCompletion(const QString &uid, QObject *context, RewardCompletion completion)
{
    QVWebService::Call call;
    call.endpoint = QStringLiteral("cloud_reward");
    call.params = {{QStringLiteral("uid"), uid}};
    call.method = QVWebService::Method::PostForm;
    call.credentials = QVWebService::Credentials::Required;
    // Read off the GUI thread, like every reply: a long one must not hold the window.
    service()->callRead<QString>(
        call, context,
        [](const QByteArray &body, const QString &failure) -> QString {
            if (!failure.isNull())
                return QString();
            const QJsonObject reply = QJsonDocument::fromJson(body).object();
            const QJsonValue retcode = reply.value(QStringLiteral("retcode"));
            bool zero = retcode.isDouble() && retcode.toDouble() == 0;
            if (retcode.isString()) {
                bool ok = false;
                // Text codes are trimmed and parsed whole: " 0 " and "00" count as zero, "0.0" and
                // "0x" do not.
                const qint64 code = retcode.toString().trimmed().toLongLong(&ok);
                zero = ok && code == 0;
            }
            // A null text means a failed request or another code; under a zero code, a missing
            // message takes the default instead.
            return zero ? reply.value(QStringLiteral("message")).toString(QStringLiteral("")) : QString();
        },
        [completion](const QString &message) {
            if (completion)
                completion(message);
        });
}

void QVQuesModel::setService(QVWebService *service)
{
    g_service = service;
}
