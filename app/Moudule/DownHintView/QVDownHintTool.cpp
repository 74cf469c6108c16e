/*
 * Fetches the record of the last connection, sends user feedback, and holds the rules for what to
 * do when a session ends. Both requests go through service() and use callRead with two steps: one
 * turns the reply body into a value or a failure text, the other hands that pair to the caller's
 * completion. The SessionEnd functions are plain calculations without shared state: decide()
 * judges a fetched record, durationText() formats a time that isLongSession() can read, and
 * feedParams() prepares the parameters for getFeedWithDic().
 */
#include "Moudule/DownHintView/QVDownHintTool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Network/QVWebService.h"

namespace {

// A QPointer turns null when the service is destroyed, and service() then falls back to the shared
// one.
QPointer<QVWebService> g_service;
bool g_serviceSet = false;
// Record requests are built and issued one at a time.
QMutex g_linkLock;

// Accepts a JSON number or decimal text. A number loses its fraction, so 12.9 gives 12, and zero
// or less gives 0. Text must be a whole number once trimmed: " 42 " gives 42, but "12.9" gives 0.
quint64 readUnsigned(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        return d > 0 ? static_cast<quint64>(d) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        const quint64 n = value.toString().trimmed().toULongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

QString readText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Seventeen significant digits keep every double distinct and write long whole numbers without
    // an exponent, so 1700000000000 stays "1700000000000". A fraction can show its binary tail:
    // 0.1 becomes "0.10000000000000001".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

} // namespace

// Tolerates missing or oddly typed fields: numbers fall back to 0 and texts to a null string, so a
// caller cannot tell an absent id from 0.
QVlinkModel QVlinkModel::fromJson(const QJsonObject &o)
{
    QVlinkModel m;
    m.id = readUnsigned(o.value(QLatin1String("id")));
    m.hwConfigId = readUnsigned(o.value(QLatin1String("hwConfigId")));
    m.switchId = readUnsigned(o.value(QLatin1String("switchId")));
    m.createDate = readText(o.value(QLatin1String("createDate")));
    m.payCount = readText(o.value(QLatin1String("payCount")));
    m.couponFee = readText(o.value(QLatin1String("couponFee")));
    m.exitDate = readText(o.value(QLatin1String("exitDate")));
    m.exitReason = readText(o.value(QLatin1String("exitReason")));
    m.machineID = readText(o.value(QLatin1String("machineID")));
    m.linkID = readText(o.value(QLatin1String("linkID")));
    return m;
}

void QVDownHintTool::setService(QVWebService *service)
{
    g_service = service;
    g_serviceSet = service != nullptr;
}

QVWebService *QVDownHintTool::service()
{
    if (g_serviceSet && g_service)
        return g_service;
    return QVWebService::share();
}

// Needs a signed-in account and a stored link id, checked in that order. Either lack is answered
// at once, before this method returns, with no record and a failure text.
void QVDownHintTool::getLinkCompletion(QObject *context, LinkCompletion completion)
{
    if (!completion)
        return;
    QVWebService *web = service();
    if (!web->credentials().signedIn()) {
        completion(std::nullopt, QVWebService::kAccountFailure);
        return;
    }
    const QString linkId = UserDefaults_getString(QString::fromLatin1(kLinkIdKey));
    if (linkId.isEmpty()) {
        // Without the session's link id there is no record to ask for.
        completion(std::nullopt, QVWebService::kDataFailure);
        return;
    }
    // Held until this method returns. QMutex is not recursive, so the same thread must not enter
    // here again meanwhile; the early answers above come before the lock, and their completions
    // may call this method again.
    QMutexLocker lock(&g_linkLock);
    QVWebService::Call call;
    call.endpoint = QStringLiteral("linkR");
    call.params = {{QStringLiteral("lid"), linkId}};
    call.method = QVWebService::Method::Get;
    call.credentials = QVWebService::Credentials::Required;
    // Read off the GUI thread, like every reply: a long one must not hold the window.
    using Read = std::pair<std::optional<QVlinkModel>, QString>;
    web->callRead<Read>(
        call, context,
        [](const QByteArray &body, const QString &failure) -> Read {
            // Failure is signalled by a non-null text, so even an empty one counts; success is a
            // null string.
            if (!failure.isNull())
                return {std::nullopt, failure};
            // The record counts only under a numeric retcode 0; a text "0" is a refusal.
            const QJsonDocument doc = QJsonDocument::fromJson(body.trimmed());
            if (!doc.isObject())
                return {std::nullopt, QVWebService::kDataFailure};
            const QJsonObject object = doc.object();
            const QJsonValue code = object.value(QLatin1String("retcode"));
            // Refusals and replies without a result end here with the server's message or the
            // default text. {"retcode": 0} alone gives "暂无活动", while {"retcode": 0, "result":
            // null} passes and is turned down below as a data failure.
            if (!(code.isDouble() && code.toDouble() == 0) || !object.contains(QLatin1String("result"))) {
                const QJsonValue message = object.value(QLatin1String("message"));
                const QString text = message.isString() ? message.toString() : QString();
                return {std::nullopt, text.isEmpty() ? QStringLiteral("暂无活动") : text};
            }
            const QJsonValue result = object.value(QLatin1String("result"));
            if (!result.isObject())
                return {std::nullopt, QVWebService::kDataFailure};
            return {QVlinkModel::fromJson(result.toObject()), QString()};
        },
        [completion](const Read &read) { completion(read.first, read.second); });
}

// Unlike the link request, this makes no sign-in check of its own; it only marks the credentials
// as required on the call.
void QVDownHintTool::getFeedWithDic(const QVWebParams &params, QObject *context, FeedCompletion completion)
{
    if (!completion)
        return;
    QVWebService::Call call;
    call.endpoint = QStringLiteral("uFeed");
    call.params = params;
    call.method = QVWebService::Method::Get;
    call.credentials = QVWebService::Credentials::Required;
    // Read off the GUI thread, like every reply.
    using Answer = std::pair<std::optional<QVFeedReply>, QString>;
    service()->callRead<Answer>(
        call, context,
        [](const QByteArray &body, const QString &failure) -> Answer {
            if (!failure.isNull())
                return Answer{std::nullopt, failure};
            // The caller judges by the message. A body that is no JSON object carries none: the dialog that
            // waits for the answer hears "数据异常".
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            if (!doc.isObject())
                return Answer{std::nullopt, QVWebService::kDataFailure};
            const QJsonObject object = doc.object();
            QVFeedReply reply;
            const QJsonValue message = object.value(QLatin1String("message"));
            // A missing message becomes an empty but non-null string, so the reply still counts as
            // received.
            reply.message = message.isString() ? message.toString() : QString(QLatin1String(""));
            const QJsonValue code = object.value(QLatin1String("retcode"));
            // A refusal is still a reply: the caller gets the message with accepted false, and
            // nullopt is kept for failures.
            reply.accepted = code.isDouble() && code.toDouble() == 0;
            return Answer{reply, QString()};
        },
        [completion](const Answer &answer) { completion(answer.first, answer.second); });
}

namespace SessionEnd {

// Tells whether a duration text stands for three minutes or more. Days or hours settle it at once;
// otherwise the first two characters must be the minutes. This relies on the padding of
// durationText(): " 3分 5秒" gives 3 and true, " 2分59秒" gives false, but an unpadded "3分5秒" fails to
// parse and gives false.
bool isLongSession(const QString &userTime)
{
    if (userTime.contains(QStringLiteral("天")) || userTime.contains(QStringLiteral("小时")))
        return true;
    if (!userTime.contains(QStringLiteral("分")))
        return false;
    bool ok = false;
    const int minutes = userTime.left(2).trimmed().toInt(&ok);
    return ok && minutes >= 3;
}

// The order of the tests matters. A record of another session is ignored whatever it says, and an
// unknown exit reason leads to a reconnect even when switchId is 1.
RecordDecision decide(const std::optional<QVlinkModel> &record, const QString &storedLinkId)
{
    if (!record || record->linkID != storedLinkId)
        return RecordDecision::Ignore;
    if (record->exitReason.contains(QStringLiteral("未知")))
        return RecordDecision::Reconnect;
    if (record->exitReason.contains(QStringLiteral("等待客户端连接超时")) || record->switchId == 1)
        return RecordDecision::NoDialog;
    return RecordDecision::Show;
}

// Starts at the largest unit that is not zero and then writes every smaller one, zeros included.
// 3661 seconds give " 1小时 1分 1秒", 86400 give " 1天 0小时 0分 0秒", and a negative value gives " 0秒".
QString durationText(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    const qint64 secs = seconds % 60;
    // Pads to two places with a space, the layout isLongSession() reads back.
    auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char(' ')); };
    if (days > 0)
        return two(days) + QStringLiteral("天") + two(hours) + QStringLiteral("小时") + two(minutes) +
               QStringLiteral("分") + two(secs) + QStringLiteral("秒");
    if (hours > 0)
        return two(hours) + QStringLiteral("小时") + two(minutes) + QStringLiteral("分") + two(secs) + QStringLiteral("秒");
    if (minutes > 0)
        return two(minutes) + QStringLiteral("分") + two(secs) + QStringLiteral("秒");
    return two(secs) + QStringLiteral("秒");
}

QVWebParams feedParams(const FeedInput &in)
{
    QVWebParams params;
    // A null value leaves the parameter out, while an empty non-null one is sent empty. That is
    // why the link id, mhNum and ping are turned into null strings when empty; ealtype and fbtype
    // are dropped only if they are null themselves.
    auto add = [&params](const char *name, const QString &value) {
        if (!value.isNull())
            params.append({QString::fromLatin1(name), value});
    };
    add("lid", in.linkId.isEmpty() ? QString() : in.linkId);
    add("fBack", CommonTool::base64StringFromText(in.feedback));
    add("mhNum", in.mhNum.isEmpty() ? QString() : in.mhNum);
    add("ealtype", in.ealtype);
    add("fbtype", in.fbtype);
    add("delay", in.ping.isEmpty() ? QString() : in.ping);
    // The score is always sent, rounded to a whole number: 4.6 goes out as "5".
    add("score", QString::asprintf("%.0f", in.score));
    return params;
}

} // namespace SessionEnd
