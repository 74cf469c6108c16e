#pragma once

#include <QStringList>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"

namespace luckytest {

// Records what the screens ask of their window.
struct RecordingHost : ILuckyDrawHost
{
    void showAlertView(const QString &text) override { alerts.append(text); }
    void showAlert(const QString &text) override { modalAlerts.append(text); }
    void showLuckyRecordView() override { ++recordViews; }

    QStringList alerts;
    QStringList modalAlerts;
    int recordViews = 0;
};

// Counts the posts of one notification for as long as it lives.
class NotificationCounter
{
public:
    explicit NotificationCounter(const char *name) : m_name(QString::fromLatin1(name))
    {
        Notification_register(m_name, this, [this](const QVariantMap &) { ++count; });
    }
    ~NotificationCounter() { Notification_remove(m_name, this); }
    NotificationCounter(const NotificationCounter &) = delete;
    NotificationCounter &operator=(const NotificationCounter &) = delete;
    int count = 0;

private:
    QString m_name;
};

// The live test web service on this thread, a client pointed at it and the lucky-draw tool using that
// client. The default account is signed in.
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
        QVLuckDrawDataTool::setService(&client);
    }
    void TearDown() override { QVLuckDrawDataTool::setService(nullptr); }

    void signOut() { user = QVWebCredentials{QString(), QStringLiteral("0"), QString(), QString()}; }

    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }
};

} // namespace luckytest
