/*
 * Asks the account web service for the coin campaign's status, page layout and icon address, and
 * turns each reply into optional records plus a text. Each request is paired with a pure reader
 * that looks at the envelope's ok flag and the JSON type of the result, so a failed reply and one
 * of the wrong shape end the same way: no record and the data-error text as fallback. Status and
 * layout go through getRead, while the icon uses getJudged because it must tell a missing reply
 * from an unusable one.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinTool.h"

#include <QJsonArray>
#include <QJsonObject>

#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"

using ActivityWeb::noMoreRecordsText;
using ActivityWeb::textOr;

std::pair<std::optional<QVActivityCoinStatusModel>, QString>
QVActivityCoinTool::readStatus(const ReplyEnvelope &envelope)
{
    // Only the first entry of the list is used; further entries are ignored.
    if (envelope.ok && envelope.result.isArray()) {
        const QJsonArray list = envelope.result.toArray();
        // An empty list has no campaign to read.
        if (list.isEmpty() || !list.first().isObject())
            return {std::nullopt, textOr(envelope, noMoreRecordsText())};
        return {QVActivityCoinStatusModel::fromJson(list.first().toObject()), textOr(envelope, noMoreRecordsText())};
    }
    return {std::nullopt, textOr(envelope, ReplyEnvelope::dataErrorText())};
}

QVActivityCoinTool::Layout QVActivityCoinTool::readLayout(const ReplyEnvelope &envelope)
{
    Layout layout;
    if (envelope.ok && envelope.result.isObject()) {
        const QJsonObject object = envelope.result.toObject();
        layout.model = QVActivityCoinModel::fromJson(object);
        const QJsonValue buttons = object.value(QLatin1String("btn"));
        // Without a "btn" array the buttons stay none although the model is set; an empty array
        // gives an empty list instead.
        if (buttons.isArray()) {
            QList<QVActivityCoinBtnModel> list;
            // An entry that is not an object is read from an empty object and still takes its
            // slot. The page matches buttons to actions by index, so dropping an entry would shift
            // all the later ones.
            for (const QJsonValue &entry : buttons.toArray())
                list.append(QVActivityCoinBtnModel::fromJson(entry.toObject()));
            layout.buttons = list;
        }
        layout.text = textOr(envelope, noMoreRecordsText());
        return layout;
    }
    layout.text = textOr(envelope, ReplyEnvelope::dataErrorText());
    return layout;
}

std::pair<std::optional<QString>, QString> QVActivityCoinTool::readIcon(const ReplyEnvelope &envelope)
{
    // An empty string is still a valid address here; only a failed envelope or a non-string result
    // gives none.
    if (envelope.ok && envelope.result.isString())
        return {envelope.result.toString(), textOr(envelope, noMoreRecordsText())};
    return {std::nullopt, textOr(envelope, ReplyEnvelope::dataErrorText())};
}

void QVActivityCoinStatusModel::getIActivityCoinStatus(QObject *context, Completion completion)
{
    using Value = std::pair<std::optional<QVActivityCoinStatusModel>, QString>;
    ActivityWeb::getRead<Value>(
        QStringLiteral("activityC"), {{QStringLiteral("typeId"), QStringLiteral("1")}}, context,
        [](const ReplyEnvelope &envelope, bool) { return QVActivityCoinTool::readStatus(envelope); },
        [completion = std::move(completion)](const Value &value) {
            if (completion)
                completion(value.first, value.second);
        });
}

void QVActivityCoinTool::getActivityCoin(QObject *context, CoinCompletion completion)
{
    ActivityWeb::getRead<Layout>(
        QStringLiteral("activityCoin"), {{QStringLiteral("device"), QStringLiteral("PC")}}, context,
        [](const ReplyEnvelope &envelope, bool) { return readLayout(envelope); },
        [completion = std::move(completion)](const Layout &layout) {
            if (completion)
                completion(layout.model, layout.buttons, layout.text);
        });
}

void QVActivityCoinTool::getActivityCoinIcon(QObject *context, IconCompletion completion)
{
    ActivityWeb::getJudged(QStringLiteral("activityIcon"), {{QStringLiteral("device"), QStringLiteral("PC")}},
                           context, [completion = std::move(completion)](const ReplyEnvelope &envelope, bool transport) {
                               if (transport) {
                                   // No reply: the callers get an empty address to show nothing.
                                   completion(QString(QLatin1String("")), envelope.failureText);
                                   return;
                               }
                               const auto [address, text] = readIcon(envelope);
                               completion(address, text);
                           });
}
