#include "AppLog/QVAppLogTool.h"

#include <QDateTime>

#include "CommonTool/HelpMethod.h"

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

namespace {

bool isNumberZero(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong() == 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() == 0.0;
    default:
        return false; // a text "0" or a boolean is not the number 0
    }
}

} // namespace

void QVAppLogTool::handleResult(const QVariant &reply, const Completion &completion)
{
    if (!completion)
        return;
    if (reply.typeId() != QMetaType::QVariantMap && reply.typeId() != QMetaType::QVariantHash) {
        completion(QVariant(), QStringLiteral("数据异常"));
        return;
    }
    const QVariantMap map = reply.toMap();
    if (isNumberZero(map.value(QStringLiteral("retcode"))) && map.contains(QStringLiteral("result"))) {
        completion(map.value(QStringLiteral("result")), QString());
        return;
    }
    const QVariant message = map.value(QStringLiteral("message"));
    const QString text = message.isNull() ? QString() : message.toString();
    completion(QVariant(), text.isEmpty() && !map.contains(QStringLiteral("message")) ? QStringLiteral("暂无活动") : text);
}

QString QVAppLogTool::getdateString()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
