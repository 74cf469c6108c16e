#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "CommonTool/ReplyEnvelope.h"
#include "Network/QVWebCredentials.h"
#include "Network/QVWebService.h"

// The road the activity and sign-in tools share to the account web service: a GET of
// <base>/ucenter/app_api/<endpoint>.php with the call's own parameters followed by the signed-in user's
// credentials (sent as they are; these calls do not check for an account first). No retries.
namespace ActivityWeb {

// The client every activity and sign-in call uses: the one given here, else QVWebService::share().
// Null restores that.
void setService(QVWebService *service);
QVWebService *service();

// The text a successful call hands on with its record.
QString noMoreRecordsText(); // "已无更多记录"

// A GET whose reply is read off the GUI thread (lists may be long): read(replyBody, transportFailure) runs
// on the web client's reader thread, replyBody null when no reply arrived (transportFailure then holds
// "网络异常", or "数据异常" for a body over the size limit) and otherwise the body exactly as received;
// done takes read's value on the GUI thread.
template <typename T>
void getReadBody(const QString &endpoint, const QVWebParams &params, QObject *context,
                 std::function<T(const QByteArray *replyBody, const QString &transportFailure)> read,
                 std::function<void(const T &)> done)
{
    QVWebService *client = service();
    if (!client) {
        if (done)
            done(read(nullptr, ReplyEnvelope::networkErrorText()));
        return;
    }
    QVWebService::Call call;
    call.endpoint = endpoint;
    call.params = params;
    call.credentials = QVWebService::Credentials::Attach;
    client->callRead<T>(
        call, context,
        [read = std::move(read)](const QByteArray &body, const QString &failureText) {
            return failureText.isNull() ? read(&body, QString()) : read(nullptr, failureText);
        },
        std::move(done));
}

// The same with the reply judged by the envelope rule and turned into what the caller shows (read);
// transport failures come as a failed envelope whose text is "网络异常" and `transport` set.
template <typename T>
void getRead(const QString &endpoint, const QVWebParams &params, QObject *context,
             std::function<T(const ReplyEnvelope &envelope, bool transport)> read, std::function<void(const T &)> done)
{
    getReadBody<T>(
        endpoint, params, context,
        [read = std::move(read)](const QByteArray *body, const QString &transportFailure) {
            if (!body) {
                ReplyEnvelope failed;
                failed.failureText = transportFailure;
                return read(failed, true);
            }
            return read(ReplyEnvelope::parse(*body), false);
        },
        std::move(done));
}

// getRead handing the judged envelope itself on.
using JudgedDone = std::function<void(const ReplyEnvelope &envelope, bool transport)>;
void getJudged(const QString &endpoint, const QVWebParams &params, QObject *context, JudgedDone done);

// The text a conversion hands on: the envelope's own text, or `fallback` when it gave none.
QString textOr(const ReplyEnvelope &envelope, const QString &fallback);

} // namespace ActivityWeb
