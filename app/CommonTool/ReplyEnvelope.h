#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// The envelope every account web-service reply comes in: a JSON object {retcode, result, message}.
//
// Success: "retcode" is the JSON number 0 (a text "0" is no success) and the object has a "result"; the
// result is handed on. Any other object fails with its "message" ("暂无活动" when it has none); a body
// that is not a JSON object fails with "数据异常". Transport failures ("网络异常") and requests without
// a signed-in account ("账号异常") never reach the parser: the callers report those themselves.
struct ReplyEnvelope
{
    bool ok = false;
    QJsonValue result{QJsonValue::Undefined}; // the "result" member on success; undefined otherwise
    QString failureText; // empty on success

    // The body of an HTTP reply. Surrounding white space is allowed; any other text around the object
    // makes it "数据异常".
    static ReplyEnvelope parse(const QByteArray &body);
    // A reply already decoded from JSON.
    static ReplyEnvelope fromJson(const QJsonValue &reply);
    // The envelope's test: true for the JSON number 0 only. Texts (also "0"), booleans, null and a
    // missing value are not zero.
    static bool retcodeIsZero(const QJsonValue &retcode);
    // The looser reading of callers that take the retcode as an integer: the number 0, or a text that is
    // the decimal integer 0 (white space around it allowed). A missing value is not zero.
    static bool retcodeReadsAsZero(const QJsonValue &retcode);

    static QString dataErrorText();    // "数据异常"
    static QString noActivityText();   // "暂无活动"
    static QString networkErrorText(); // "网络异常"
    static QString accountErrorText(); // "账号异常"
};
