#pragma once

// Names of the notifications the sidebar, the activity pages and the main window exchange, with the keys of
// their user information, and the user-defaults flags the activity strip writes.
namespace ActivityNames {

// Activity strip -> main window: show that activity's page. From an entry: {key below: bool}; from the
// rotating entry and the activity-coin page: no user information.
inline constexpr const char *kActivityCoin = "kNotificationName_ActivityCoin";
inline constexpr const char *kActivitySign = "kNotificationName_ActivitySign";
inline constexpr const char *kActivityLuckyDrawView = "kNotificationName_ActivityLuckyDrawView";
inline constexpr const char *kLuckyDraw = "kNotificationName_luckyDraw";
inline constexpr const char *kIsActivityCoinView = "isActivityCoinView";
inline constexpr const char *kIsActivitySignView = "isActivitySignView";
inline constexpr const char *kIsActivityLuckyDrawView = "isActivityLuckyDrawView";

// Activity-coin page -> main window.
inline constexpr const char *kActivityExchangeView = "kNotificationName_ActivityExchangeView";
inline constexpr const char *kBackToMain = "kNotificationName_backToMain";
// {"ruleStr": rules text}: the main window lays the rules dialog over its content.
inline constexpr const char *kLoadRuleView = "NotificationLoadRuleView";
inline constexpr const char *kRuleStr = "ruleStr";

// A points exchange succeeded (the shop posts it); the coin page refreshes its balance.
inline constexpr const char *kExchangeSuccess = "kNotificationName_ExchangeSuccess";

// Sign-in page -> main window and coin page: {"cpm": picture address, "resultTitle": reward text}.
inline constexpr const char *kSignSuccess = "kNotificationName_SignSuccess";
inline constexpr const char *kCpm = "cpm";
inline constexpr const char *kResultTitle = "resultTitle";
// Sign-in page -> itself: {"returnCode": the sign-in reply's retcode}; reloads on 0.
inline constexpr const char *kReloadCollectionData = "kNotificationName_ReloadCollectionData";
inline constexpr const char *kReturnCode = "returnCode";
// Sign-in page -> main window: {"rulePic": tab picture, "resultTitle": rules text}.
inline constexpr const char *kPopRuleView = "kNotificationName_PopRuleView";
inline constexpr const char *kRulePic = "rulePic";

// Sidebar -> main window: the cloud-service agreement is still to be accepted.
inline constexpr const char *kCloudPanProcol = "kNotificationName_CloudPanProcol";

// User-defaults flags ("1" / "0") written by the activity strip.
inline constexpr const char *kIsLuckModel = "isLuckModel";
inline constexpr const char *kIsSignActivityModel = "isSignActivityModel";
inline constexpr const char *kIsActivityCoinStatusModel = "isActivityCoinStatusModel";

} // namespace ActivityNames
