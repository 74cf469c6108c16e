#pragma once
// The live test web service on this thread and a client pointed at it, for the tests of the pages that talk
// to the account web service (link peer_webservice). The default account is signed in; a fixture of a test
// folder hands `client` to the tools it tests after WebServiceFixture::SetUp().

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"

namespace qvtest {

// Records the posts of one notification with their user information, for as long as it lives.
class NotificationLog
{
public:
    explicit NotificationLog(const char *name) : m_name(QString::fromLatin1(name))
    {
        Notification_register(m_name, this, [this](const QVariantMap &info) { posts.append(info); });
    }
    ~NotificationLog() { Notification_remove(m_name, this); }
    NotificationLog(const NotificationLog &) = delete;
    NotificationLog &operator=(const NotificationLog &) = delete;
    int count() const { return int(posts.size()); }
    QList<QVariantMap> posts;

private:
    QString m_name;
};

struct WebServiceFixture : ::testing::Test
{
    ScopedUserDefaults defaults;
    peers::WebServicePeer peer;
    QVWebService client;
    QVWebCredentials user{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};

    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
        client.setCredentialsProvider([this] { return user; });
    }

    void signOut() { user = QVWebCredentials{QString(), QStringLiteral("0"), QString(), QString()}; }

    // The requests the service received for one endpoint, in order.
    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }

    // A parameter of a request (the first of that name); `present` tells a missing one from an empty one.
    static QString param(const peers::WebServicePeer::Request &request, const QString &name, bool *present = nullptr)
    {
        for (const auto &p : request.params) {
            if (p.first == name) {
                if (present)
                    *present = true;
                return p.second;
            }
        }
        if (present)
            *present = false;
        return {};
    }
};

} // namespace qvtest
