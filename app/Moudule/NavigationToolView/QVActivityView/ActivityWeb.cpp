/*
 * Gives the activity requests their web service and passes replies on together with their
 * transport flag.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"

#include <QPointer>

#include "Network/QVWebService.h"

namespace {
QPointer<QVWebService> g_service;
} // namespace

namespace ActivityWeb {

void setService(QVWebService *service)
{
    g_service = service;
}

QVWebService *service()
{
    // The QPointer turns null when the set service is destroyed, so calls then fall back to the
    // shared one.
    return g_service ? g_service.data() : QVWebService::share();
}

QString noMoreRecordsText()
{
    return QStringLiteral("已无更多记录");
}

void getJudged(const QString &endpoint, const QVWebParams &params, QObject *context, JudgedDone done)
{
    using Judged = std::pair<ReplyEnvelope, bool>;
    // The reader returns a single value, so envelope and flag travel as a pair and are split again
    // for the callback.
    getRead<Judged>(
        endpoint, params, context,
        [](const ReplyEnvelope &envelope, bool transport) { return Judged{envelope, transport}; },
        [done = std::move(done)](const Judged &judged) {
            if (done)
                done(judged.first, judged.second);
        });
}

QString textOr(const ReplyEnvelope &envelope, const QString &fallback)
{
    return envelope.failureText.isEmpty() ? fallback : envelope.failureText;
}

} // namespace ActivityWeb
