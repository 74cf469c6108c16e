/*
 * Sends GET and POST requests to one base address and turns each reply into a plain struct that a
 * test can inspect. Starting a request returns a shared result at once; a handler on the reply
 * fills it when the request ends, and waiting turns the event loop until then. Most tests use the
 * calls that join both steps. The handler holds its own share of the result, so a caller may drop
 * the result early. A Qt application object has to exist, since the replies arrive through its
 * event loop.
 */
#pragma once
// A plain QNetworkAccessManager client for the web service tests: one request at a time, or a
// started request the test finishes later, run on the test's own loop.

#include "WebServicePeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace wstest {

using Params = QList<QPair<QString, QString>>;

struct HttpResult
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP answer arrived, for example on a refused connection.
    int status = 0;
    QByteArray contentType;
    QByteArray body;

    // A body that is not a JSON object gives an empty object, so callers pick defaults that cannot
    // pass for a good value.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    bool isJsonObject() const { return QJsonDocument::fromJson(body).isObject(); }
};

// Credentials of the default account, in the order the client adds them.
inline Params credentials()
{
    return {{QStringLiteral("uname"), QStringLiteral("tester")},
            {QStringLiteral("type"), QStringLiteral("0")},
            {QStringLiteral("uword"), QStringLiteral("secret-Passw0rd")}};
}

// Encodes as a form does: every byte outside the unreserved set, '+' included, percent-encoded.
inline QByteArray formEncode(const Params &params)
{
    QByteArray out;
    for (const auto &p : params) {
        if (!out.isEmpty())
            out += '&';
        // The pair "a b", "1+1" becomes "a%20b=1%2B1".
        out += QUrl::toPercentEncoding(p.first) + '=' + QUrl::toPercentEncoding(p.second);
    }
    return out;
}

class HttpClient
{
public:
    HttpClient() = default;
    explicit HttpClient(const QUrl &base) : m_base(base) {}
    void setBase(const QUrl &base) { m_base = base; }

    // Starts a request; the result fills in as the loop turns.
    std::shared_ptr<HttpResult> start(const QString &method, const QString &path, const Params &params,
                                      int transferTimeoutMs = 0)
    {
        auto result = std::make_shared<HttpResult>();
        QUrl url = m_base;
        // A question mark in the path would be encoded as part of it, so a query has to come
        // through the parameters.
        url.setPath(path, QUrl::TolerantMode);
        QNetworkRequest request;
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        QNetworkReply *reply = nullptr;
        if (method == QLatin1String("POST")) {
            request.setUrl(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            reply = m_nam.post(request, formEncode(params));
        } else {
            if (!params.isEmpty())
                url.setQuery(QString::fromLatin1(formEncode(params)));
            request.setUrl(url);
            reply = m_nam.get(request);
        }
        // The body is read before the reply is released. Deletion is deferred because this runs
        // inside the reply's own signal.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, result] {
            result->finished = true;
            result->error = reply->error();
            result->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result->contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            result->body = reply->readAll();
            reply->deleteLater();
        });
        return result;
    }

    // Giving up does not abort the request; its result may still fill in later.
    static bool waitFor(const std::shared_ptr<HttpResult> &result, int timeoutMs = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!result->finished && t.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return result->finished;
    }

    // On a timeout the test is marked failed but goes on, with a copy whose status is 0.
    HttpResult run(const QString &method, const QString &path, const Params &params = {}, int transferTimeoutMs = 0)
    {
        auto result = start(method, path, params, transferTimeoutMs);
        EXPECT_TRUE(waitFor(result)) << path.toStdString();
        return *result;
    }

    HttpResult api(const QString &name, const Params &params = {}, const QString &method = QStringLiteral("GET"))
    {
        return run(method, QStringLiteral("/ucenter/app_api/%1.php").arg(name), params);
    }

private:
    QUrl m_base;
    QNetworkAccessManager m_nam;
};

} // namespace wstest
