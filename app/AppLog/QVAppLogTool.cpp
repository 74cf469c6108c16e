/*
 * Makes an application-log record out of the content, the local time and the log id saved in the
 * user defaults, and turns a decoded web reply into a single completion call carrying either a
 * result or a failure text.
 */
#include "AppLog/QVAppLogTool.h"

#include <QDateTime>
#include <QJsonValue>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ReplyEnvelope.h"

QVariantMap QVAppLogTool::appLogRecord(const QString &content)
{
    return QVariantMap{
        {QStringLiteral("type"), QStringLiteral("4")},
        {QStringLiteral("content"), content},
        {QStringLiteral("log_time"), getdateString()},
        {QStringLiteral("log_id"), UserDefaults_getString(QStringLiteral("UserDefaults_logId"))},
    };
}

void QVAppLogTool::getAppLogWithContent(const QString &content, const Completion &completion)
{
    // The record is prepared but nothing is sent, so the completion has nothing to report.
    (void)appLogRecord(content);
    (void)completion;
}

void QVAppLogTool::handleResult(const QVariant &reply, const Completion &completion)
{
    // Calling an empty std::function throws, so a caller that passes none is let off here.
    if (!completion)
        return;
    const ReplyEnvelope envelope = ReplyEnvelope::fromJson(QJsonValue::fromVariant(reply));
    if (envelope.ok)
        completion(envelope.result.toVariant(), QString());
    else
        completion(QVariant(), envelope.failureText);
}

QString QVAppLogTool::getdateString()
{
    // Local wall-clock time, with no zone in the text.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
