/*
 * Sends the requests of the points exchange, turns the replies into models or outcomes, and keeps
 * the delivery data per account. A public request builds its parameters and gives send() two
 * functions: one that reads the parsed body into a result away from the GUI thread, and one that
 * passes this result to the caller's completion. The read functions work on the reply alone, so
 * they need no locking. The client is looked up anew for each request through service(), and the
 * same client names the account under which delivery data is stored.
 */
#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QVariantMap>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ReplyEnvelope.h"
#include "Moudule/LuckyDraw/LuckyDrawRecords.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Network/QVWebService.h"

namespace {

// Not owned. The QPointer turns null when the client is destroyed, and service() then falls back
// to the shared one.
QPointer<QVWebService> g_service;

// Under each of these three keys lies a map from account name to text, not a single text.
const QString kPhoneKey = QStringLiteral("kUserDefaultsKey_PhoneString");
const QString kContactKey = QStringLiteral("kUserDefaultsKey_contanctPeopleString");
const QString kAddressKey = QStringLiteral("kUserDefaultsKey_ReceiveAdrrString");

QString field(const QJsonObject &object, const char *key)
{
    return LuckyDrawJson::text(object.value(QLatin1String(key)));
}

// A number that cannot be read becomes 0, so it cannot be told from a real 0 afterwards.
qint64 signedField(const QJsonObject &object, const char *key)
{
    return LuckyDrawJson::integer(object.value(QLatin1String(key))).value_or(0);
}

quint64 unsignedField(const QJsonObject &object, const char *key)
{
    return LuckyDrawJson::unsignedValue(object.value(QLatin1String(key)));
}

// The failure text of a judged reply, "数据异常" where the rule gave none.
QString failureOf(const QVLuckDrawDataTool::Judged &judged)
{
    // The test is for null, not for empty: a failure text that is empty but not null is passed on
    // as it is.
    return judged.failureText.isNull() ? ReplyEnvelope::dataErrorText() : judged.failureText;
}

// The body as JSON: an object or an array; none when it is not JSON at all.
std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    // QJsonDocument takes only an object or an array at the top, so an empty body or a bare number
    // such as 5 also ends as none.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// One GET whose reply is read off the GUI thread: read gets the parsed body, or none and "网络异常" when
// no readable body came (transport failure text as it is); done gets what read made, on the GUI thread.
template <typename T>
void send(const QString &endpoint, const QVWebParams &params, QVWebService::Credentials credentials, QObject *context,
          std::function<T(const std::optional<QJsonValue> &reply, const QString &failureText)> read,
          std::function<void(const T &)> done)
{
    QVWebService *client = QVIntergralExchangeDataTool::service();
    // Without a client, read and done run at once, before send() returns and on the caller's
    // thread. read is still called, so the failure result is built in the same place as for a
    // request that went out.
    if (!client) {
        if (done)
            done(read(std::nullopt, ReplyEnvelope::networkErrorText()));
        return;
    }
    QVWebService::Call call;
    call.endpoint = endpoint;
    call.params = params;
    call.credentials = credentials;
    client->callRead<T>(
        call, context,
        [read = std::move(read)](const QByteArray &body, const QString &failureText) {
            // Any text that is not null marks a failed transport, even an empty one; the body is
            // not looked at then.
            if (!failureText.isNull())
                return read(std::nullopt, failureText);
            const std::optional<QJsonValue> reply = parseBody(body);
            if (!reply)
                return read(std::nullopt, ReplyEnvelope::networkErrorText());
            return read(reply, QString());
        },
        std::move(done));
}

// Keeps the order of the reply and drops entries that are not objects: [{…}, null, 5, {…}] gives
// two models. The list can therefore be shorter than the array, and positions in the two need not
// match.
template <typename T>
QList<T> mapObjects(const QJsonArray &array)
{
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue &entry : array) {
        if (entry.isObject())
            list.append(T::fromJson(entry.toObject()));
    }
    return list;
}

// An account without an entry gives an empty text, because the map then returns an invalid
// QVariant.
QString storedFor(const QString &key, const QString &account)
{
    return UserDefaults_getDict(key).value(account).toString();
}

// Reads the whole map, changes one entry and writes the map back. Saving only the new entry would
// wipe the texts of the other accounts kept under the same key.
void storeFor(const QString &key, const QString &account, const QString &text)
{
    QVariantMap byAccount = UserDefaults_getDict(key);
    byAccount.insert(account, text);
    UserDefaults_save(byAccount, key);
}

// Empty when there is no client to ask.
QString currentAccount()
{
    QVWebService *client = QVIntergralExchangeDataTool::service();
    return client ? client->credentials().uname : QString();
}

} // namespace

// No key is required: an entry that lacks some still becomes a good. Of the numbers, type decides
// isPhysical() and inventory decides soldOut().
QVInterExchangeModel QVInterExchangeModel::fromJson(const QJsonObject &object)
{
    QVInterExchangeModel model;
    model.dsc = field(object, "dsc");
    model.pic = field(object, "pic");
    model.title = field(object, "title");
    model.picName = field(object, "picName");
    model.id = unsignedField(object, "id");
    model.integral = unsignedField(object, "integral");
    model.type = unsignedField(object, "type");
    model.inventory = unsignedField(object, "inventory");
    return model;
}

QVIntegralRecordModel QVIntegralRecordModel::fromJson(const QJsonObject &object)
{
    // The values are matched to the members by position: title, integral, changeTime. All three
    // are texts, so a changed order in the struct would still compile and mix them up.
    return {field(object, "title"), field(object, "integral"), field(object, "changeTime")};
}

// The keys must stay spelled as they are here, "creteTime" included, since a key that does not
// match is simply read as missing. A missing fill gives 0, which means no tracking number yet.
QVIntegralExchangeRecordModel QVIntegralExchangeRecordModel::fromJson(const QJsonObject &object)
{
    QVIntegralExchangeRecordModel model;
    model.id = signedField(object, "id");
    model.fill = signedField(object, "fill");
    model.type = signedField(object, "type");
    model.consigneeAdd = field(object, "consigneeAdd");
    model.consigneeName = field(object, "consigneeName");
    model.consigneePhone = field(object, "consigneePhone");
    model.creteTime = field(object, "creteTime");
    model.message = field(object, "message");
    model.title = field(object, "title");
    model.courier = field(object, "courier");
    model.courierNumber = field(object, "courierNumber");
    return model;
}

// Takes effect with the next request; one already handed to the former client stays with it.
void QVIntergralExchangeDataTool::setService(QVWebService *service)
{
    g_service = service;
}

QVWebService *QVIntergralExchangeDataTool::service()
{
    return g_service ? g_service.data() : QVWebService::share();
}

// Does not go through handleResult as the two record lists do, so a message or retcode in the
// reply plays no part. An empty array is a success: an empty list with a null failure text, which
// is how the caller tells it from an error.
std::pair<QList<QVInterExchangeModel>, QString> QVIntergralExchangeDataTool::readGoods(const QJsonValue &reply)
{
    // Only the result is read: the goods list, or an error with an empty list.
    const QJsonValue result = reply.toObject().value(QLatin1String("result"));
    if (!reply.isObject() || !result.isArray())
        return {{}, ReplyEnvelope::dataErrorText()};
    return {mapObjects<QVInterExchangeModel>(result.toArray()), QString()};
}

// The text is set on success too ("已无更多记录"), so callers must look at the optional, not at the
// text, to learn whether the request worked.
std::pair<std::optional<QList<QVIntegralRecordModel>>, QString>
QVIntergralExchangeDataTool::readIntegralRecords(const QJsonValue &reply)
{
    const QVLuckDrawDataTool::Judged judged = QVLuckDrawDataTool::handleResult(reply);
    if (!judged.result)
        return {std::nullopt, failureOf(judged)};
    if (!judged.result->isObject())
        return {std::nullopt, ReplyEnvelope::dataErrorText()};
    // A result without "Record", or with one that is not an array, gives an empty list and still
    // counts as success.
    const QJsonValue records = judged.result->toObject().value(QLatin1String("Record"));
    return {mapObjects<QVIntegralRecordModel>(records.toArray()), QStringLiteral("已无更多记录")};
}

// Like readIntegralRecords, but here the result itself is the array, with no object around it. The
// text is again set on success.
std::pair<std::optional<QList<QVIntegralExchangeRecordModel>>, QString>
QVIntergralExchangeDataTool::readExchangeRecords(const QJsonValue &reply)
{
    const QVLuckDrawDataTool::Judged judged = QVLuckDrawDataTool::handleResult(reply);
    if (!judged.result)
        return {std::nullopt, failureOf(judged)};
    if (!judged.result->isArray())
        return {std::nullopt, ReplyEnvelope::dataErrorText()};
    return {mapObjects<QVIntegralExchangeRecordModel>(judged.result->toArray()), QStringLiteral("已无更多记录")};
}

QVIntergralExchangeDataTool::ExchangeOutcome QVIntergralExchangeDataTool::readExchange(const QJsonValue &reply)
{
    // replied stays true: a readable body did come, only its shape is wrong.
    if (!reply.isObject())
        return {false, true, ReplyEnvelope::dataErrorText()};
    const QJsonObject object = reply.toObject();
    // The service's message decides and is shown as it is; its retcode is not read.
    const QString message = field(object, "message");
    // The words may stand anywhere in the message, so "恭喜，兑换成功！" counts as success. An empty
    // message cannot contain them and becomes a failure with "数据异常".
    const bool success = message.contains(QStringLiteral("兑换成功"));
    return {success, true, message.isEmpty() ? ReplyEnvelope::dataErrorText() : message};
}

void QVIntergralExchangeDataTool::getPrizeWithSuccess(QObject *context, GoodsCompletion completion)
{
    const QVWebParams params{{QStringLiteral("presentor"), QStringLiteral("269358")},
                             {QStringLiteral("vest"), QStringLiteral("3")},
                             {QStringLiteral("type"), QStringLiteral("1")}};
    using Goods = std::pair<QList<QVInterExchangeModel>, QString>;
    // The result type is spelled out because the compiler cannot deduce it from lambdas passed as
    // std::function.
    send<Goods>(
        QStringLiteral("prize"), params, QVWebService::Credentials::None, context,
        [](const std::optional<QJsonValue> &reply, const QString &failureText) {
            return reply ? readGoods(*reply) : Goods{{}, failureText};
        },
        [completion = std::move(completion)](const Goods &goods) {
            // Calling an empty std::function would throw, so a caller may leave the completion
            // out.
            if (completion)
                completion(goods.first, goods.second);
        });
}

// Both bounds are sent as decimal text just as given, for example startNum=0 and endNum=1000;
// nothing here checks or limits them to kRecordBatch.
void QVIntergralExchangeDataTool::getIntegralRecordBegin(quint64 begin, quint64 end, QObject *context,
                                                         RecordsCompletion completion)
{
    const QVWebParams params{{QStringLiteral("startNum"), QString::number(begin)},
                             {QStringLiteral("endNum"), QString::number(end)}};
    using Records = std::pair<std::optional<QList<QVIntegralRecordModel>>, QString>;
    send<Records>(
        QStringLiteral("integralDetails"), params, QVWebService::Credentials::Attach, context,
        [](const std::optional<QJsonValue> &reply, const QString &failureText) {
            return reply ? readIntegralRecords(*reply) : Records{std::nullopt, failureText};
        },
        [completion = std::move(completion)](const Records &records) {
            if (completion)
                completion(records.first, records.second);
        });
}

void QVIntergralExchangeDataTool::getIntegralExchangeRecordCompletion(QObject *context,
                                                                      ExchangeRecordsCompletion completion)
{
    using Records = std::pair<std::optional<QList<QVIntegralExchangeRecordModel>>, QString>;
    send<Records>(
        QStringLiteral("changeQuery"), {}, QVWebService::Credentials::Attach, context,
        [](const std::optional<QJsonValue> &reply, const QString &failureText) {
            return reply ? readExchangeRecords(*reply) : Records{std::nullopt, failureText};
        },
        [completion = std::move(completion)](const Records &records) {
            if (completion)
                completion(records.first, records.second);
        });
}

void QVIntergralExchangeDataTool::exchange(const QVWebParams &params, QObject *context, ExchangeCompletion completion)
{
    send<ExchangeOutcome>(
        QStringLiteral("exchange"), params, QVWebService::Credentials::Attach, context,
        [](const std::optional<QJsonValue> &reply, const QString &failureText) {
            // replied is false only on this path. Without a readable reply the caller cannot know
            // whether the service carried out the exchange, which is different from a refusal that
            // came with a message.
            return reply ? readExchange(*reply) : ExchangeOutcome{false, false, failureText};
        },
        [completion = std::move(completion)](const ExchangeOutcome &outcome) {
            if (completion)
                completion(outcome);
        });
}

QVDeliveryAddress QVIntergralExchangeDataTool::deliveryAddress()
{
    // The account is read once, so the three texts belong to the same account. They fill the
    // struct by position: phone, contact, address.
    const QString account = currentAccount();
    return {storedFor(kPhoneKey, account), storedFor(kContactKey, account), storedFor(kAddressKey, account)};
}

// Each part is written on its own under its own key. An empty part replaces the stored one; it
// does not leave it as it was.
void QVIntergralExchangeDataTool::saveDeliveryAddress(const QVDeliveryAddress &address)
{
    const QString account = currentAccount();
    storeFor(kPhoneKey, account, address.phone);
    storeFor(kContactKey, account, address.contact);
    storeFor(kAddressKey, account, address.address);
}
