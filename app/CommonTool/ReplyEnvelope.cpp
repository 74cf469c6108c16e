/*
 * Reads a web-service reply into a success value or a text for the user. Raw bytes go through
 * parse(), which decodes them and leaves the verdict to fromJson(), so decoded and undecoded
 * replies are judged by the same rules. The fixed texts are functions because callers also report
 * failures that happen before there is a reply.
 */
#include "CommonTool/ReplyEnvelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

QString ReplyEnvelope::dataErrorText()
{
    return QStringLiteral("数据异常");
}

QString ReplyEnvelope::noActivityText()
{
    return QStringLiteral("暂无活动");
}

QString ReplyEnvelope::networkErrorText()
{
    return QStringLiteral("网络异常");
}

QString ReplyEnvelope::accountErrorText()
{
    return QStringLiteral("账号异常");
}

bool ReplyEnvelope::retcodeIsZero(const QJsonValue &retcode)
{
    // Compared as a double with no truncation, so 0.5 is not zero.
    return retcode.isDouble() && retcode.toDouble() == 0.0;
}

bool ReplyEnvelope::retcodeReadsAsZero(const QJsonValue &retcode)
{
    // The text is compared, not parsed: " 0 " passes, "00" does not.
    if (retcode.isString())
        return retcode.toString().trimmed() == QLatin1String("0");
    return retcodeIsZero(retcode);
}

ReplyEnvelope ReplyEnvelope::fromJson(const QJsonValue &reply)
{
    ReplyEnvelope envelope;
    if (!reply.isObject()) {
        envelope.failureText = dataErrorText();
        return envelope;
    }
    const QJsonObject object = reply.toObject();
    const auto result = object.constFind(QLatin1String("result"));
    // Presence is what counts: a "result" of null still succeeds and is handed on as null.
    if (retcodeIsZero(object.value(QLatin1String("retcode"))) && result != object.constEnd()) {
        envelope.ok = true;
        envelope.result = *result;
        return envelope;
    }
    // A message that is missing, null or empty says nothing: the fixed text stands in for it. A number
    // is shown as its decimal text; any other kind is not a message.
    const QJsonValue message = object.value(QLatin1String("message"));
    QString text;
    if (message.isString())
        text = message.toString();
    else if (message.isDouble())
        text = message.toVariant().toString();
    envelope.failureText = text.isEmpty() ? noActivityText() : text;
    return envelope;
}

ReplyEnvelope ReplyEnvelope::parse(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A null value is not an object, so fromJson() gives the data error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fromJson(QJsonValue());
    return fromJson(document.object());
}
