/*
 * Sends requests with credentials attached through a replaceable web service and hands back either
 * the raw body or a parsed envelope. getJudged is built on get, so both share one path for
 * transport failures.
 */
#include "Moudule/Activity/ActivityWeb.h"

#include <QPointer>

#include "Network/QVWebService.h"

namespace {
// Does not own the service; the pointer clears itself when the service is destroyed, and service()
// then falls back to the shared one.
QPointer<QVWebService> g_service;
} // namespace

namespace ActivityWeb {

void setService(QVWebService *service)
{
    g_service = service;
}

QVWebService *service()
{
    return g_service ? g_service.data() : QVWebService::share();
}

QString noMoreRecordsText()
{
    return QStringLiteral("已无更多记录");
}

void get(const QString &endpoint, const QVWebParams &params, QObject *context, RawDone done)
{
    QVWebService *client = service();
    if (!client) {
        // Here the callback runs before get() returns, so callers must be ready for an immediate
        // answer.
        done(nullptr, ReplyEnvelope::networkErrorText());
        return;
    }
    QVWebService::Call call;
    call.endpoint = endpoint;
    call.params = params;
    call.credentials = QVWebService::Credentials::Attach;
    client->callRaw(call, context, [done = std::move(done)](const QByteArray &body, const QString &failureText) {
        // Tests for null, not empty: an empty but non-null text still counts as a failure.
        if (!failureText.isNull()) {
            done(nullptr, failureText);
            return;
        }
        // The pointer refers to the reply's own buffer; a callback that needs the bytes later must
        // copy them.
        done(&body, QString());
    });
}

void getJudged(const QString &endpoint, const QVWebParams &params, QObject *context, JudgedDone done)
{
    get(endpoint, params, context, [done = std::move(done)](const QByteArray *body, const QString &transportFailure) {
        if (!body) {
            ReplyEnvelope failed;
            failed.failureText = transportFailure;
            done(failed, true);
            return;
        }
        done(ReplyEnvelope::parse(*body), false);
    });
}

QString textOr(const ReplyEnvelope &envelope, const QString &fallback)
{
    return envelope.failureText.isEmpty() ? fallback : envelope.failureText;
}

} // namespace ActivityWeb
