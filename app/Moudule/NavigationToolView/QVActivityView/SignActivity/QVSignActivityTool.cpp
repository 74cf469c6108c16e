/*
 * Asks the account web service for the sign-in data and turns each reply into a record, or none,
 * with a text. The four reading calls go through judged(), which lets ActivityWeb parse the
 * envelope, runs the matching read function on it and hands the resulting pair to the completion.
 * Signing in goes through getReadBody() and readSignIn() instead, so its caller sees the reply's
 * own retcode. The read functions work on their arguments alone, which allows them to run off the
 * GUI thread.
 */
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"

using ActivityWeb::noMoreRecordsText;
using ActivityWeb::textOr;

namespace {

// A record needs both an accepted envelope and an object as its result. An accepted reply that
// holds a list, say, gives none, with the envelope's text or the data error text.
template <typename T>
std::pair<std::optional<T>, QString> fromObject(const ReplyEnvelope &envelope)
{
    if (envelope.ok && envelope.result.isObject())
        return {T::fromJson(envelope.result.toObject()), textOr(envelope, noMoreRecordsText())};
    return {std::nullopt, textOr(envelope, ReplyEnvelope::dataErrorText())};
}

// The transport flag is dropped because a transport failure already arrives as a failed envelope,
// whose text the read functions pass on. When there is no web client, the completion runs before
// this call returns.
template <typename T, typename Read>
void judged(const QString &endpoint, const QVWebParams &params, QObject *context,
            QVSignActivityTool::Completion<T> completion, Read read)
{
    // Read off the GUI thread: a list reply may be long.
    using Value = std::pair<std::optional<T>, QString>;
    ActivityWeb::getRead<Value>(
        endpoint, params, context, [read](const ReplyEnvelope &envelope, bool) { return read(envelope); },
        [completion = std::move(completion)](const Value &value) {
            // A caller may pass an empty completion; the request is still sent and its answer
            // ignored.
            if (completion)
                completion(value.first, value.second);
        });
}

} // namespace

// Only the first element of the list is used. An accepted but empty list gives no record together
// with the success text, whereas a result that is not a list falls through to the data error text.
std::pair<std::optional<QVSignActivityModel>, QString> QVSignActivityTool::readActivity(const ReplyEnvelope &envelope)
{
    if (envelope.ok && envelope.result.isArray()) {
        const QJsonArray list = envelope.result.toArray();
        // An empty list has no activity to read.
        if (list.isEmpty() || !list.first().isObject())
            return {std::nullopt, textOr(envelope, noMoreRecordsText())};
        return {QVSignActivityModel::fromJson(list.first().toObject()), textOr(envelope, noMoreRecordsText())};
    }
    return {std::nullopt, textOr(envelope, ReplyEnvelope::dataErrorText())};
}

std::pair<std::optional<QVSignPicModel>, QString> QVSignActivityTool::readPictures(const ReplyEnvelope &envelope)
{
    return fromObject<QVSignPicModel>(envelope);
}

std::pair<std::optional<QVSignInNDaysModel>, QString> QVSignActivityTool::readProgress(const ReplyEnvelope &envelope)
{
    return fromObject<QVSignInNDaysModel>(envelope);
}

std::pair<std::optional<QList<QVSignInToRewardModel>>, QString>
QVSignActivityTool::readRewards(const ReplyEnvelope &envelope)
{
    if (envelope.ok && envelope.result.isArray()) {
        QList<QVSignInToRewardModel> list;
        // toObject() gives an empty object for an entry of another type. Such an entry still adds
        // a record, so the days after it keep their positions. An empty array gives an empty list,
        // which callers can tell from none.
        for (const QJsonValue &entry : envelope.result.toArray())
            list.append(QVSignInToRewardModel::fromJson(entry.toObject()));
        return {list, textOr(envelope, noMoreRecordsText())};
    }
    return {std::nullopt, textOr(envelope, ReplyEnvelope::dataErrorText())};
}

QVSignActivityTool::SignInReply QVSignActivityTool::readSignIn(const QByteArray *body, const QString &transportFailure)
{
    if (!body)
        return {QString(), QString(), transportFailure};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*body, &error);
    // A body that cannot be parsed leaves the retcode null, just as a missing reply does.
    // signInAction() tests for exactly that and shows the failure text.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {QString(), QString(), ReplyEnvelope::dataErrorText()};
    const QJsonObject reply = document.object();
    // The failure text is filled in even when a retcode is present, because signInAction() falls
    // back on it when a refusal comes without a message.
    return {ActivityJson::field(reply, "retcode"), ActivityJson::field(reply, "message"),
            ReplyEnvelope::dataErrorText()};
}

void QVSignActivityTool::getSignStatusCompletion(QObject *context, Completion<QVSignActivityModel> completion)
{
    judged<QVSignActivityModel>(QStringLiteral("signA"), {{QStringLiteral("typeId"), QStringLiteral("1")}}, context,
                                std::move(completion), &readActivity);
}

void QVSignActivityTool::getSignPicDataCompletion(QObject *context, Completion<QVSignPicModel> completion)
{
    judged<QVSignPicModel>(QStringLiteral("signPic"), {{QStringLiteral("device"), QStringLiteral("PC")}}, context,
                           std::move(completion), &readPictures);
}

void QVSignActivityTool::getSignInNDaysCompletion(QObject *context, Completion<QVSignInNDaysModel> completion)
{
    judged<QVSignInNDaysModel>(QStringLiteral("signInNDays"), {}, context, std::move(completion), &readProgress);
}

void QVSignActivityTool::getSignToRewardWithActivityId(const QString &activityId, QObject *context,
                                                       Completion<QList<QVSignInToRewardModel>> completion)
{
    // The page has no id when no activity record was read; the request then goes out with
    // activityId=0.
    const QString id = activityId.isEmpty() ? QStringLiteral("0") : activityId;
    judged<QList<QVSignInToRewardModel>>(QStringLiteral("signInToReward"), {{QStringLiteral("activityId"), id}},
                                         context, std::move(completion), &readRewards);
}

void QVSignActivityTool::getSignInCompletion(QObject *context, SignInCompletion completion)
{
    // The body is read by readSignIn() off the GUI thread; the lambda merely unpacks its three
    // fields for the completion.
    ActivityWeb::getReadBody<SignInReply>(QStringLiteral("signIn"), {}, context, &readSignIn,
                                          [completion = std::move(completion)](const SignInReply &reply) {
                                              if (completion)
                                                  completion(reply.retcode, reply.message, reply.failure);
                                          });
}
