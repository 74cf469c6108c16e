#pragma once

#include <QStringList>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "support/ui/WebServiceFixture.h"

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

using qvtest::NotificationLog;

// The running draw, as the service describes it (none when it answered none within the limit).
inline std::optional<QVLuckDrawData> runningDraw()
{
    std::optional<QVLuckDrawData> draw;
    bool done = false;
    QObject context;
    QVLuckDrawDataTool::getDrawDataCompletion(&context, [&](const auto &data, const QString &) {
        draw = data;
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
    return draw;
}

// The live test web service with the lucky-draw tool using its client.
struct LiveService : qvtest::WebServiceFixture
{
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        QVLuckDrawDataTool::setService(&client);
    }
    void TearDown() override { QVLuckDrawDataTool::setService(nullptr); }
};

} // namespace luckytest
