#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Moudule/PictureLoop/ContentContext.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UrlOpenerSpy.h"

namespace contenttest {

// Counts the posts of one notification (and keeps their user information) for as long as it lives.
class NotificationCounter
{
public:
    explicit NotificationCounter(const char *name) : m_name(QString::fromLatin1(name))
    {
        Notification_register(m_name, this, [this](const QVariantMap &info) {
            ++count;
            infos.append(info);
        });
    }
    ~NotificationCounter() { Notification_remove(m_name, this); }
    NotificationCounter(const NotificationCounter &) = delete;
    NotificationCounter &operator=(const NotificationCounter &) = delete;
    int count = 0;
    QList<QVariantMap> infos;

private:
    QString m_name;
};

// The live test web service on this thread, a client and an image loader on it, a manual clock and an
// opener that records what would open.
struct LiveService : ::testing::Test
{
    ScopedUserDefaults defaults;
    peers::WebServicePeer peer;
    QVWebService client;
    QVImageLoader images{&client};
    qvtest::ManualClock clock;
    qvtest::UrlOpenerSpy opener;

    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
    }

    ContentContext context() { return ContentContext{&client, &images, &opener, &clock}; }

    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }

    // The service's root page as the client forms it ("http://127.0.0.1:<port>/").
    QUrl root() const { return QUrl(peer.baseUrl().toString() + QStringLiteral("/")); }
};

// Lets queued work and paints run for a moment.
inline void settle(int ms = 100)
{
    spinUntil([] { return false; }, ms);
}

} // namespace contenttest
