#pragma once

#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityHost.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "support/qtloop.h"
#include "support/ui/WebServiceFixture.h"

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

using qvtest::NotificationLog;

// The live test web service with the activity, sign-in and lucky-draw tools using its client.
struct LiveService : qvtest::WebServiceFixture
{
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        ActivityWeb::setService(&client);
        QVLuckDrawDataTool::setService(&client);
    }
    void TearDown() override
    {
        ActivityWeb::setService(nullptr);
        QVLuckDrawDataTool::setService(nullptr);
    }

    static bool waitFor(const std::function<bool()> &pred) { return qvtest::pumpUntil(pred, 20000); }
};

} // namespace acttest
