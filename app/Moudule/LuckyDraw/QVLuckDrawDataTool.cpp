/*
 * Fetches the lucky draw's data from the account web service and turns each reply into a typed
 * value with a failure text. A getDraw... call builds its parameters and goes through sendRead,
 * directly or by way of send; sendRead checks the account where asked, sends the request, parses
 * the body and has handleResult judge it. A read... function then takes the value out of the
 * judged result, and the completion gets value and text. Failures found before or during the
 * request are wrapped as a Judged too, so the readers treat them like a failed reply. The client
 * in g_service is looked up anew for each call.
 */
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>

#include <algorithm>
#include <limits>

#include "CommonTool/ReplyEnvelope.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"

namespace {

// Does not own the client. When the client is deleted this pointer turns null by itself, and
// service() then falls back to the shared one instead of returning a dangling address.
QPointer<QVWebService> g_service;

const QString &accountFailure()
{
    static const QString text = QStringLiteral("账号异常");
    return text;
}
const QString &networkFailure()
{
    static const QString text = QStringLiteral("网络异常");
    return text;
}
const QString &dataFailure()
{
    static const QString text = QStringLiteral("数据异常");
    return text;
}

// The failure text of a judged reply, "数据异常" where the rule gave none.
QString failureOf(const QVLuckDrawDataTool::Judged &judged)
{
    // Tests for null, not for empty: null is the mark of "no text given", as in a Judged built
    // without one. The readers call this only when result is unset, so a failed read leaves with a
    // text that is not null, which is how completions tell it from success.
    return judged.failureText.isNull() ? dataFailure() : judged.failureText;
}

using Judge = std::function<void(const QVLuckDrawDataTool::Judged &)>;

// One GET: the account check (when asked), the request, and the reply rule. A body that is not JSON at all
// counts as no reply; a JSON body of the wrong kind goes to the rule, which fails it with "数据异常".
// The body is parsed, judged and read (read: the judged reply to what the caller shows) off the GUI
// thread; done takes read's value on the GUI thread.
// maxBytes: the largest reply read.
template <typename T>
void sendRead(const QString &endpoint, const QVWebParams &params, QVWebService::Credentials credentials,
              bool accountCheck, QObject *context, std::function<T(const QVLuckDrawDataTool::Judged &)> read,
              std::function<void(const T &)> done, qint64 maxBytes = QVWebService::kMaxReplyBytes)
{
    QVWebService *client = QVLuckDrawDataTool::service();
    // A missing client counts as a missing account here, so with accountCheck set it gives "账号异常";
    // "网络异常" for a missing client is left to calls that skip the check.
    if (accountCheck && (!client || !client->credentials().signedIn())) {
        // Runs read and done at once, before sendRead returns. A caller must therefore have
        // everything its completion touches ready before it makes the call.
        done(read({std::nullopt, accountFailure()}));
        return;
    }
    if (!client) {
        done(read({std::nullopt, networkFailure()}));
        return;
    }
    QVWebService::Call call;
    call.endpoint = endpoint;
    call.params = params;
    call.credentials = credentials;
    call.maxBytes = maxBytes;
    client->callRead<T>(
        call, context,
        [read = std::move(read)](const QByteArray &body, const QString &failureText) {
            // A failure from the client skips parsing, and its text passes through the reader
            // unchanged. The reader still runs because it alone knows which empty value of T goes
            // with a failure.
            if (!failureText.isNull())
                return read({std::nullopt, failureText});
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(body, &error);
            // An empty body is a parse error as well, so it ends as "网络异常" like an HTML error page
            // would.
            if (error.error != QJsonParseError::NoError || document.isNull())
                return read({std::nullopt, networkFailure()});
            // An array is wrapped rather than refused here, so that handleResult stays the one
            // place that decides on the shape. A body of [1,2] parses well and then fails there as
            // not being an object.
            const QJsonValue reply = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
            return read(QVLuckDrawDataTool::handleResult(reply));
        },
        std::move(done));
}

// A call whose completion takes the judged reply itself (small replies).
void send(const QString &endpoint, const QVWebParams &params, QVWebService::Credentials credentials, bool accountCheck,
          QObject *context, Judge judge, qint64 maxBytes = QVWebService::kMaxReplyBytes)
{
    // The reader only passes the judged reply on, so the value is taken out later, inside the
    // completion on the GUI thread. Calls with long lists use sendRead with a real reader to keep
    // that work off the GUI thread.
    sendRead<QVLuckDrawDataTool::Judged>(
        endpoint, params, credentials, accountCheck, context,
        [](const QVLuckDrawDataTool::Judged &judged) { return judged; }, std::move(judge), maxBytes);
}

// A completion of a value and its text from a reader's pair.
template <typename Value, typename Completion>
std::function<void(const std::pair<Value, QString> &)> unpack(Completion completion)
{
    // callRead delivers a single value, while the completions take a value and a text; this splits
    // the pair. Value has to be named by the caller, since it cannot be deduced from the
    // completion.
    return [completion = std::move(completion)](const std::pair<Value, QString> &read) {
        completion(read.first, read.second);
    };
}

} // namespace

void QVLuckDrawDataTool::setService(QVWebService *service)
{
    g_service = service;
}

QVWebService *QVLuckDrawDataTool::service()
{
    // The result can be null if the shared client is, so callers test it before use.
    return g_service ? g_service.data() : QVWebService::share();
}

QVLuckDrawDataTool::Judged QVLuckDrawDataTool::handleResult(const QJsonValue &reply)
{
    if (!reply.isObject())
        return {std::nullopt, dataFailure()};
    const QJsonObject object = reply.toObject();
    const QJsonValue retcode = object.value(QLatin1String("retcode"));
    // Looked up with constFind because a missing entry and a null one mean different things:
    // {"retcode":0,"result":null} succeeds with a null value, {"retcode":0} fails. The reader then
    // decides whether the value has the right shape.
    const auto result = object.constFind(QLatin1String("result"));
    if (retcode.isDouble() && retcode.toDouble() == 0.0 && result != object.constEnd())
        return {*result, QString()};
    const QString message = LuckyDrawJson::text(object.value(QLatin1String("message")));
    // Also reached by a reply with retcode 0 but no result, so its message is used as the failure
    // text.
    return {std::nullopt, message.isEmpty() ? ReplyEnvelope::noActivityText() : message};
}

// A count of 0 comes back both for "none left" and for a failure; only the text tells them apart,
// so it has to be looked at first.
std::pair<quint64, QString> QVLuckDrawDataTool::readDrawCount(const Judged &judged)
{
    if (!judged.result)
        return {0, failureOf(judged)};
    const std::optional<qint64> count = LuckyDrawJson::integer(*judged.result);
    // The count must fit 32 signed bits. For example, -3 is accepted and becomes 0 with a null
    // text, while 3000000000 lies above 2147483647 and fails with "数据异常".
    if (!count || *count < std::numeric_limits<qint32>::min() || *count > std::numeric_limits<qint32>::max())
        return {0, dataFailure()};
    // A count below zero means none left.
    return {*count > 0 ? quint64(*count) : 0, QString()};
}

std::pair<std::optional<QVLuckDrawData>, QString> QVLuckDrawDataTool::readDrawData(const Judged &judged)
{
    if (!judged.result)
        return {std::nullopt, failureOf(judged)};
    // Only the outer shape is tested here; what single fields hold is left to
    // QVLuckDrawData::fromJson.
    if (!judged.result->isObject())
        return {std::nullopt, dataFailure()};
    return {QVLuckDrawData::fromJson(judged.result->toObject()), QString()};
}

std::pair<std::optional<QList<QVLuckDrawPrize>>, QString> QVLuckDrawDataTool::readPrizes(const Judged &judged)
{
    if (!judged.result)
        return {std::nullopt, failureOf(judged)};
    // toObject() gives an empty object for a value of another kind, so the lookup can stand before
    // the shape test: it yields undefined, which is not an array.
    const QJsonValue rewards = judged.result->toObject().value(QLatin1String("reward"));
    if (!judged.result->isObject() || !rewards.isArray())
        return {std::nullopt, dataFailure()};
    QList<QVLuckDrawPrize> prizes;
    for (const QJsonValue &entry : rewards.toArray()) {
        // Entries that are not objects are skipped without failing the reply, so the list can be
        // shorter than the array. An empty array is a success with an empty list, unlike the
        // nullopt of a failure.
        if (entry.isObject())
            prizes.append(QVLuckDrawPrize::fromJson(entry.toObject()));
    }
    return {prizes, QString()};
}

std::pair<std::optional<QList<QVLuckyDrawPayModel>>, QString> QVLuckDrawDataTool::readTiers(const Judged &judged)
{
    if (!judged.result)
        return {std::nullopt, failureOf(judged)};
    const QJsonValue activities = judged.result->toObject().value(QLatin1String("activities"));
    if (!judged.result->isObject() || !activities.isArray())
        return {std::nullopt, dataFailure()};
    QList<QVLuckyDrawPayModel> tiers;
    for (const QJsonValue &activity : activities.toArray()) {
        // The tier sits one level down, in the activity's "draw" object. An activity without one
        // adds no row.
        const QJsonValue draw = activity.toObject().value(QLatin1String("draw"));
        if (draw.isObject())
            tiers.append(QVLuckyDrawPayModel::initWithDict(draw.toObject()));
    }
    // Sorted by number because text order would put "100" before "20". The sort is stable, so
    // tiers with equal leading integers keep the order of the reply.
    std::stable_sort(tiers.begin(), tiers.end(), [](const QVLuckyDrawPayModel &a, const QVLuckyDrawPayModel &b) {
        return LuckyDrawJson::leadingInteger(a.payNumber) < LuckyDrawJson::leadingInteger(b.payNumber);
    });
    return {tiers, QString()};
}

std::pair<quint64, QString> QVLuckDrawDataTool::readDrawResult(const Judged &judged)
{
    if (!judged.result)
        return {0, failureOf(judged)};
    // The result itself is the prize id, not an object around it. As with the count, 0 is also the
    // value returned on failure, so the text decides.
    const std::optional<qint64> id = LuckyDrawJson::integer(*judged.result);
    if (!id)
        return {0, dataFailure()};
    return {static_cast<quint64>(*id), QString()};
}

std::pair<std::optional<QList<QVLuckDrawRecord>>, QString> QVLuckDrawDataTool::readRecords(const Judged &judged)
{
    if (!judged.result)
        return {std::nullopt, failureOf(judged)};
    // Same rules as in readPrizes: a missing or wrongly shaped "details" fails the whole reply, a
    // single entry that is not an object is left out.
    const QJsonValue details = judged.result->toObject().value(QLatin1String("details"));
    if (!judged.result->isObject() || !details.isArray())
        return {std::nullopt, dataFailure()};
    QList<QVLuckDrawRecord> records;
    for (const QJsonValue &entry : details.toArray()) {
        if (entry.isObject())
            records.append(QVLuckDrawRecord::fromJson(entry.toObject()));
    }
    return {records, QString()};
}

std::pair<QString, QString> QVLuckDrawDataTool::readPictureText(const Judged &judged)
{
    if (!judged.result)
        return {QString(), failureOf(judged)};
    if (!judged.result->isObject())
        return {QString(), dataFailure()};
    const QJsonValue picture = judged.result->toObject().value(QLatin1String("rewardPic"));
    // A missing or null picture is no failure at this step: both value and text come back null,
    // and the caller sees an empty picture text.
    if (picture.isUndefined() || picture.isNull())
        return {QString(), QString()};
    if (!picture.isString())
        return {QString(), dataFailure()};
    return {picture.toString(), QString()};
}

namespace {

// The bytes of a Base64 picture text; none, with the reason, when there is no text or it is too long.
std::optional<QByteArray> pictureBytes(const QString &base64, QString *reason)
{
    // The length is tested before the text is converted and decoded, which bounds both copies. The
    // limit of 8388608 characters decodes to at most 6291456 bytes, as four characters carry three
    // bytes.
    if (base64.isEmpty() || base64.size() > QVLuckDrawDataTool::kMaxPictureBase64) {
        if (reason)
            *reason = base64.isEmpty() ? QStringLiteral("no picture") : QStringLiteral("the picture text is too long");
        return std::nullopt;
    }
    return QByteArray::fromBase64(base64.toLatin1());
}

} // namespace

QImage QVLuckDrawDataTool::decodePicture(const QString &base64, QString *reason, QSize shown)
{
    const std::optional<QByteArray> bytes = pictureBytes(base64, reason);
    // The reason comes from whichever step failed, pictureBytes or the loader. This works on the
    // calling thread and blocks it, whereas getDrawPrizeImageWithGroupId uses decodeLater.
    return bytes ? QVImageLoader::decode(*bytes, reason, shown) : QImage();
}

QList<QPair<QString, QString>> QVLuckDrawDataTool::payModelParams()
{
    QVWebService *client = service();
    const QVWebCredentials user = client ? client->credentials() : QVWebCredentials{};
    // A union id marks a third-party account: type is then "1" and the id is sent. Otherwise type
    // is "0" and unionid stays in the list with an empty value, so there are six parameters either
    // way.
    const bool thirdParty = !user.unionid.isEmpty();
    return {{QStringLiteral("uname"), user.uname},
            {QStringLiteral("pwd"), user.uword},
            {QStringLiteral("stanum"), QStringLiteral("0")},
            {QStringLiteral("endnum"), QStringLiteral("1000")},
            {QStringLiteral("type"), thirdParty ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("unionid"), thirdParty ? user.unionid : QString()}};
}

void QVLuckDrawDataTool::getDrawNumberCompletion(QObject *context, CountCompletion completion)
{
    // Without a completion nobody could take the answer, so no request is sent. The other calls do
    // the same.
    if (!completion)
        return;
    send(QStringLiteral("draw_num"), {}, QVWebService::Credentials::Attach, true, context,
         [completion](const Judged &judged) {
             const auto [count, text] = readDrawCount(judged);
             completion(count, text);
         });
}

void QVLuckDrawDataTool::getDrawDataCompletion(QObject *context, DataCompletion completion)
{
    if (!completion)
        return;
    using Value = std::optional<QVLuckDrawData>;
    // Needs no signed-in account, so the running draw can be asked for before anyone has signed
    // in.
    sendRead<std::pair<Value, QString>>(QStringLiteral("draw_content"), {{QStringLiteral("typeId"), QStringLiteral("1")}},
                                        QVWebService::Credentials::None, false, context, &readDrawData,
                                        unpack<Value>(std::move(completion)));
}

void QVLuckDrawDataTool::getDrawPrizeDataWithId(quint64 drawId, QObject *context, PrizesCompletion completion)
{
    if (!completion)
        return;
    using Value = std::optional<QList<QVLuckDrawPrize>>;
    sendRead<std::pair<Value, QString>>(QStringLiteral("turntable"), {{QStringLiteral("drawid"), QString::number(drawId)}},
                                        QVWebService::Credentials::None, true, context, &readPrizes,
                                        unpack<Value>(std::move(completion)));
}

void QVLuckDrawDataTool::getDrawPayModelCompletion(QObject *context, TiersCompletion completion)
{
    if (!completion)
        return;
    QVWebService *client = service();
    // Tested here although sendRead tests it again: payModelParams() is an argument and so is
    // evaluated before sendRead starts. This keeps the parameters from being built out of empty
    // credentials.
    if (!client || !client->credentials().signedIn()) {
        completion(std::nullopt, accountFailure());
        return;
    }
    using Value = std::optional<QList<QVLuckyDrawPayModel>>;
    // The account travels inside payModelParams(), hence Credentials::None.
    sendRead<std::pair<Value, QString>>(QStringLiteral("activity_list_two"), payModelParams(),
                                        QVWebService::Credentials::None, true, context, &readTiers,
                                        unpack<Value>(std::move(completion)));
}

void QVLuckDrawDataTool::getDrawResultWithId(quint64 drawId, QObject *context, CountCompletion completion)
{
    if (!completion)
        return;
    send(QStringLiteral("draw_u"), {{QStringLiteral("drawid"), QString::number(drawId)}},
         QVWebService::Credentials::Attach, true, context, [completion](const Judged &judged) {
             const auto [id, text] = readDrawResult(judged);
             completion(id, text);
         });
}

void QVLuckDrawDataTool::getDrawRecordBegin(quint64 begin, quint64 end, QObject *context, RecordsCompletion completion)
{
    if (!completion)
        return;
    using Value = std::optional<QList<QVLuckDrawRecord>>;
    sendRead<std::pair<Value, QString>>(
        QStringLiteral("draw_u_select"),
        {{QStringLiteral("start"), QString::number(begin)}, {QStringLiteral("end"), QString::number(end)}},
        QVWebService::Credentials::Attach, true, context, &readRecords, unpack<Value>(std::move(completion)));
}

void QVLuckDrawDataTool::getDrawPrizeImageWithGroupId(quint64 groupId, quint64 prizeId, const QString &version,
                                                      QObject *context, PictureCompletion completion, QSize shown)
{
    Q_UNUSED(version) // the service keys its pictures by group and prize alone
    if (!completion)
        return;
    // The request may outlive the page. The lambda keeps this guard instead of the bare pointer,
    // so that decodeLater is handed null rather than a dead address if the page has gone.
    const QPointer<QObject> guard(context);
    // Passes its own reply limit, 8388608 + 262144 + 65536 = 8716288 bytes, so that a picture text
    // of the largest allowed length still fits with its envelope.
    send(
        QStringLiteral("draw_u_pic"),
        {{QStringLiteral("rewardgroupid"), QString::number(groupId)}, {QStringLiteral("rewardid"), QString::number(prizeId)}},
        QVWebService::Credentials::Attach, false, context,
        [completion, guard, shown](const Judged &judged) {
            const std::pair<QString, QString> read = readPictureText(judged);
            const QString text = read.first;
            if (!read.second.isNull()) {
                completion(QImage(), read.second);
                return;
            }
            // Decoded as every picture from a server is; the answer comes back on the GUI thread, also for a
            // failure, unless the page has gone meanwhile.
            QVImageLoader::decodeLater(
                [text] { return pictureBytes(text, nullptr).value_or(QByteArray()); }, shown, guard.data(),
                [completion](const QImage &picture, const QString &) {
                    // The decoder's own reason is dropped. A missing, overlong or unreadable
                    // picture that yields a null image is reported as "数据异常".
                    completion(picture, picture.isNull() ? dataFailure() : QString());
                });
        },
        kMaxPictureReplyBytes);
}
