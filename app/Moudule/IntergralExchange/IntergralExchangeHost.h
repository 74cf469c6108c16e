#pragma once

#include <QString>

struct QVInterExchangeModel;

// What the points-exchange screens need of the window that hosts them. The main window implements it;
// tests hand in a recorder.
class IIntergralExchangeHost
{
public:
    virtual ~IIntergralExchangeHost() = default;
    // The main window's message box, laid over its view; returns at once.
    virtual void showAlertView(const QString &text) = 0;
    // A modal message box "消息" with the buttons "确定" and "取消" (CommonTool::showAlert).
    virtual void showAlert(const QString &text) = 0;
    // Opens the exchange confirmation dialog of a good over the window's root view
    // (QVIEDetailView::showOver).
    virtual void showIEVirtualDetailView(const QVInterExchangeModel &model) = 0;
};

// Names of the notifications these screens post and hear.
namespace IntergralExchangeNotifications {
// The strip asks the shop to show ({"isIntegralRecordView": true}) or leave the points record.
inline constexpr const char *kIntegralRecord = "kNotificationName_IntegralRecord";
// The strip asks the shop to show ({"isIntegralExchangeRecordView": true}) or leave the exchange record.
inline constexpr const char *kIntegralExchangeRecord = "kNotificationName_IntegralExchangeRecord";
// The strip asks the main window for the delivery-address dialog (QVWriteAddView).
inline constexpr const char *kWriteAddress = "kNotificationName_WriteAddress";
// The strip asks the main window to leave the shop for the home content.
inline constexpr const char *kBackToMain = "kNotificationName_backToMain";
// Posted after a successful points exchange (no user information).
inline constexpr const char *kExchangeSuccess = "kNotificationName_ExchangeSuccess";
} // namespace IntergralExchangeNotifications
