#pragma once

#include <QString>

// What the lucky-draw screens need of the window that hosts them. The main window implements it; tests
// hand in a recorder.
class ILuckyDrawHost
{
public:
    virtual ~ILuckyDrawHost() = default;
    // The main window's message box, laid over its view; returns at once.
    virtual void showAlertView(const QString &text) = 0;
    // A modal message box "消息" with the buttons "确定" and "取消" (CommonTool::showAlert).
    virtual void showAlert(const QString &text) = 0;
    // Shows the prize record page in place of the lucky-draw page.
    virtual void showLuckyRecordView() = 0;
};

// Names of the notifications these screens post and hear.
namespace LuckyDrawNotifications {
// Posted once for every draw the service answered (no user information).
inline constexpr const char *kLuckyDraw = "kLuckyDrawNotification";
// Posted by the prize record page's back button: the main window shows the lucky-draw page again.
inline constexpr const char *kBackToDrawView = "kNotificationName_backToDrawView";
// Posted after a successful points exchange: the draws left are reloaded.
inline constexpr const char *kExchangeSuccess = "kNotificationName_ExchangeSuccess";
} // namespace LuckyDrawNotifications
