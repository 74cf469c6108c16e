#pragma once

#include <QString>

#include <cstdint>

// Packet ids of the platform protocol as the application sees them, and the notification names and
// user-defaults keys the platform packets produce. Several spellings look wrong ("Sucess", "Conputer",
// "pingListVerison", "isEnaled"): other screens match them letter for letter, so they stay as they are.
namespace PlatformPacket {

// Requests the application sends (inside local message 24).
enum Outbound : uint16_t {
    kPackageChange = 565,
    kGetCurIP = 567,
    kGetLineupNum = 569,
    kUserLine = 571,
    kLinkId = 573,
    kGetCDS = 581,
    kCloudStorage = 583,
    kQQFirstStep = 689,
    kQQSecondStep = 691,
    kQQThirdStep = 693,
    kReconnectGameServer = 719,
    kAutoConnect = 722,
    kManualConnect = 732,
    kChangeConnectStyle = 740,
    kRequestUseTime = 745,
    kSetHangUpTime = 747,
    kRequestQuickGameState = 761,
    kConfirmConnection = 769,
    kWeChatFirstStep = 1077,
    kWeChatSecondStep = 1084,
    kWeChatThirdStep = 1088,
    kTestSpeedUpload = 1093,
    kGetHwConfig = 1097,
};

// Packets the platform sends (relayed by the engine in local message 23).
enum Inbound : uint16_t {
    kFrontendConnected = 305,
    kPackageList = 394,
    kPackageAdded = 400,
    kPackageRemoved = 401,
    kPackageUpdated = 402,
    kCloudDiskSizes = 507,
    kIgnoredOneByte = 556,
    kQuickGameSecondPwdState = 558,
    kQuickGameSetSecondPwd = 560,
    kMidLineupNumber = 562,
    kChooseRoom = 564,
    kPackageChangeResult = 566,
    kCurIP = 568,
    kLineupNum = 570,
    kUserLineResult = 572,
    kLinkIdAnswer = 574,
    kLinkIdPushed = 575,
    kReconnectLine = 576,
    kCloudDiskServer = 582,
    kQQFirstAnswer = 690,
    kQQScanned = 694,
    kQQSecondAnswer = 692,
    kRedirect = 718,
    kPointsRunningOut = 738,
    kFreeTimeRunningOut = 739,
    kUseTime = 746,
    kHangUpResult = 748,
    kQuickGameProgress = 758,
    kIgnoredFiveStrings = 763,
    kQuickGameProgress2 = 764,
    kQuickGameLoginState = 765,
    kLineUpTime = 766,
    kLineUpClose = 767,
    kLineUpSuccess = 768,
    kCanConnect = 770,
    kWeChatFirstAnswer = 1078,
    kWeChatSecondAnswer = 1085,
    kWeChatScanned = 1087,
    kCloudComputerState = 1089,
    kRoomList = 1092,
    kTestSpeedAccepted = 1094,
    kHwConfigList = 1098,
    kPlatformMessage = 1488,
};

// Local command-channel messages the platform packets use besides message 24.
enum LocalCommand : uint32_t {
    kMsgClosePlatformSocket = 16,
    kMsgOpenFrontendServerSocket = 18,
    kMsgSendPlatformPacket = 24,
    kMsgSetSkipLoginProc = 30,
    kMsgSetAccountName = 32,
    kMsgChangeMiceMode = 33,
};

} // namespace PlatformPacket

namespace PlatformNames {

// Notifications.
inline const QString kNotificationName_LineUpTime = QStringLiteral("kNotificationName_LineUpTime");
inline const QString kNotificationName_LineUpClose = QStringLiteral("kNotificationName_LineUpClose");
inline const QString kNotificationName_LineUpSuccess = QStringLiteral("kNotificationName_LineUpSuccess");
inline const QString kNotificationName_CanConnectionConputer = QStringLiteral("kNotificationName_CanConnectionConputer");
inline const QString kNotificationName_ToSelectArea = QStringLiteral("kNotificationName_ToSelectArea");
inline const QString kNotificationName_LoadingSucess = QStringLiteral("kNotificationName_LoadingSucess");
inline const QString kNotificationName_LoginError = QStringLiteral("kNotificationName_LoginError");
inline const QString kNotificationName_qqLoginFirstStep = QStringLiteral("kNotificationName_qqLoginFirstStep");
inline const QString kNotificationName_WechatUnionID = QStringLiteral("kNotificationName_WechatUnionID");
inline const QString kNotificationName_QQUnionID = QStringLiteral("kNotificationName_QQUnionID");
inline const QString kNotificationName_WechatLoginUseAccount = QStringLiteral("kNotificationName_WechatLoginUseAccount");
inline const QString kNotificationName_WechatLoginNeedBind = QStringLiteral("kNotificationName_WechatLoginNeedBind");
inline const QString kNotificationName_UpdatePackageData = QStringLiteral("kNotificationName_UpdatePackageData");
inline const QString kNotificationName_PackageChangeSuccess = QStringLiteral("kNotificationName_PackageChangeSuccess");
inline const QString kNotificationName_PackageChangeFailed = QStringLiteral("kNotificationName_PackageChangeFailed");
inline const QString kNotificationName_UserUid = QStringLiteral("kNotificationName_UserUid");
inline const QString kNotificationName_HwConfig = QStringLiteral("kNotificationName_HwConfig");
inline const QString kNotificationName_TestSpeedDataSuccess = QStringLiteral("kNotificationName_TestSpeedDataSuccess");
inline const QString kNotificationName_lineupNum = QStringLiteral("kNotificationName_lineupNum");
inline const QString kNotificationName_MidLineupNumber = QStringLiteral("kNotificationName_MidLineupNumber");
inline const QString kNotificationName_CurIP = QStringLiteral("kNotificationName_CurIP");
inline const QString kNotificationName_reconnectSetUserline = QStringLiteral("kNotificationName_reconnectSetUserline");
inline const QString kNotificationName_downLinkId = QStringLiteral("kNotificationName_downLinkId");
inline const QString kNotificationName_cdsInfo = QStringLiteral("kNotificationName_cdsInfo");
inline const QString kNotificationName_UseComputerTime = QStringLiteral("kNotificationName_UseComputerTime");
inline const QString kNotificationName_SetTimePlaneSuccess = QStringLiteral("kNotificationName_SetTimePlaneSuccess");
inline const QString kNotificationName_738ReceivePay = QStringLiteral("kNotificationName_738ReceivePay");
inline const QString kNotificationName_739ReceiveChangeStyle = QStringLiteral("kNotificationName_739ReceiveChangeStyle");
inline const QString kNotificationName_QuickGameProgress = QStringLiteral("kNotificationName_QuickGameProgress");
inline const QString kNotificationName_QuickGameSecondPwdState = QStringLiteral("kNotificationName_QuickGameSecondPwdState");
inline const QString kNotificationName_QuickGameSetSecondPwd = QStringLiteral("kNotificationName_QuickGameSetSecondPwd");
inline const QString kNotificationName_MouseModeUpdate = QStringLiteral("kNotificationName_MouseModeUpdate");
inline const QString kNotificationName_SendPlatformPacket = QStringLiteral("kNotificationName_SendPlatformPacket");

// User-defaults keys.
inline const QString kUserDefaultsKey_IgnoreErrorMessage = QStringLiteral("kUserDefaultsKey_IgnoreErrorMessage");
inline const QString kUserDefaultsKey_TestSpeedBaseData = QStringLiteral("kUserDefaultsKey_TestSpeedBaseData");
inline const QString kUserDefaultsKey_TestSpeedData = QStringLiteral("kUserDefaultsKey_TestSpeedData");
inline const QString kUserDefaultsKey_IsPing = QStringLiteral("kUserDefaultsKey_IsPing");
inline const QString kUserDefaultsKey_userId = QStringLiteral("kUserDefaultsKey_userId");
inline const QString kUserDefaultsKey_linkId = QStringLiteral("kUserDefaultsKey_linkId");
inline const QString kUserDefaultsKey_HwConfigData = QStringLiteral("kUserDefaultsKey_HwConfigData");

} // namespace PlatformNames
