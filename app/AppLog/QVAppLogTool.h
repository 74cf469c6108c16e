#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The application-log record and the account web service's reply rule shared by every web-calling tool.
class QVAppLogTool
{
public:
    // result: the reply's "result" on success (invalid otherwise); failure: a null QString on success,
    // else the text to show.
    using Completion = std::function<void(const QVariant &result, const QString &failure)>;

    QVAppLogTool() = delete;

    // {"type": "4", "content", "log_time": local now, "log_id": user default "UserDefaults_logId"}.
    static QVariantMap appLogRecord(const QString &content);
    // Builds the record and sends nothing; the completion is never called.
    static void getAppLogWithContent(const QString &content, const Completion &completion);

    // The account web service's reply rule (ReplyEnvelope) on a decoded reply: a dictionary whose "retcode"
    // is zero and which has a "result": success with the result. Another dictionary: its "message", or
    // "暂无活动" without one. Anything else: "数据异常".
    static void handleResult(const QVariant &reply, const Completion &completion);

    // Local now as "yyyy-MM-dd HH:mm:ss".
    static QString getdateString();
};
