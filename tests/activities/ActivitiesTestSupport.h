#pragma once

#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Moudule/Activity/ActivityHost.h"
#include "Moudule/Activity/ActivityWeb.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"
#include "support/qtloop.h"

namespace acttest {

// Records what the activity pages ask of their window.
struct RecordingHost : IActivityHost
{
    void showAlertView(const QString &text) override { alerts.append(text); }
    int loginType() const override { return login; }
    quint32 coinCount() const override { return coins; }

    QStringList alerts;
    int login = 0;
    quint32 coins = 12;
};

// Records every post of one notification with its user information, for as long as it lives.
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

// The live test web service on this thread and a client pointed at it, used by the activity, sign-in and
// lucky-draw tools. The default account is signed in.
struct LiveService : ::testing::Test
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
        ActivityWeb::setService(&client);
        QVLuckDrawDataTool::setService(&client);
    }
    void TearDown() override
    {
        ActivityWeb::setService(nullptr);
        QVLuckDrawDataTool::setService(nullptr);
    }

    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }

    static bool waitFor(const std::function<bool()> &pred) { return qvtest::pumpUntil(pred, 20000); }
};

} // namespace acttest
