#pragma once

#include <QString>

// The one table of the notification names the bridge posts (engine messages, platform packets, the
// speed-test run) and of the user-defaults keys it writes. Screens observe these names letter for letter,
// misspellings included ("Decodefailed", "Sucess", "Conputer"), so they stay as they are. The keys each
// notification carries are listed beside it and, for tests, in EngineEvents' catalogue.
namespace EngineNames {

// ----- Engine messages --------------------------------------------------------------------------------------
// Remote desktop resolution: {"width", "height"}.
inline const QString kNotificationName_CurrentResolution = QStringLiteral("kNotificationName_CurrentResolution");
// The signed-in user's record: the 29-key dictionary.
inline const QString kNotificationName_ReceiveUserInfoUpdate = QStringLiteral("kNotificationName_ReceiveUserInfoUpdate");
// Hardware configurations: {"data": list in the order received} (engine message 5 and platform packet 1098).
inline const QString kNotificationName_HwConfig = QStringLiteral("kNotificationName_HwConfig");
// Queue text: {"message"}; the empty text means the cloud computer is ready to be entered.
inline const QString kNotificationName_LineUpMessage = QStringLiteral("kNotificationName_LineUpMessage");
// Disconnect reason: {"object": the reason's text} (no "object" when the reason has no text).
inline const QString kNotificationName_DisconnectError = QStringLiteral("kNotificationName_DisconnectError");
// No userInfo (disconnect reasons 5 and 6, and platform packet 767).
inline const QString kNotificationName_LineUpClose = QStringLiteral("kNotificationName_LineUpClose");
inline const QString kNotificationName_BreakTimeOut = QStringLiteral("kNotificationName_BreakTimeOut");
inline const QString kNotificationName_WaitTimeout = QStringLiteral("kNotificationName_WaitTimeout");
inline const QString kNotificationName_ForceAppUpdate = QStringLiteral("kNotificationName_ForceAppUpdate");
// Stream connection state: {"isSuccess": 0 connected, 1 lost}.
inline const QString kNotificationName_ConnectSuccess = QStringLiteral("kNotificationName_ConnectSuccess");
// {"Schedule", "ScheduleStr", "BreakSwitch", "error"}.
// Traffic tunnel's relay link: {"state": 0 none, 1 connecting, 2 up, 3 retrying slowly (UC::TunnelLinkState)}.
inline const QString kNotificationName_TunnelState = QStringLiteral("kNotificationName_TunnelState");
// A traffic tunnel service could not start, its port held by another program: {"service": 1 the local
// proxy, 2 the UDP gateway (UC::TunnelService), "port", "error": the system's error number}.
inline const QString kNotificationName_TunnelServiceFailed = QStringLiteral("kNotificationName_TunnelServiceFailed");
inline const QString kNotificationName_QuickGameProgress = QStringLiteral("kNotificationName_QuickGameProgress");

// Remote cursor: {"isShow"}, {"cursorX", "cursorY"}, and {"imageData": QImage (ARGB32 premultiplied, its own
// copy of the pixels), "cursorWith", "cursorHeight", "hotSpotX", "hotSpotY"}.
inline const QString kNotificationName_CursorShow = QStringLiteral("kNotificationName_CursorShow");
inline const QString kNotificationName_CursorPos = QStringLiteral("kNotificationName_CursorPos");
inline const QString kNotificationName_CursorImage = QStringLiteral("kNotificationName_CursorImage");

// Engine error texts: {"message": the text}, except DisconnectService (no userInfo). A platform's login
// refusal adds "code" (LoginErrorCode, Engine/Events/EngineEvents.h). LoginError also comes from the failed
// WeChat and QQ steps, {"message": "登录失败"} with no code.
inline const QString kNotificationName_LoginError = QStringLiteral("kNotificationName_LoginError");
inline const QString kNotificationName_CannotConnectServer = QStringLiteral("kNotificationName_CannotConnectServer");
inline const QString kNotificationName_ExitComputer = QStringLiteral("kNotificationName_ExitComputer");
inline const QString kNotificationName_LeaveComputer = QStringLiteral("kNotificationName_LeaveComputer");
inline const QString kNotificationName_RecvDecodefailed = QStringLiteral("kNotificationName_RecvDecodefailed");
inline const QString kNotificationName_DisconnectService = QStringLiteral("kNotificationName_DisconnectService");
// The platform ended the cloud computer's service during a session and said why (its world server is full):
// {"message": the platform's text}. The picture does not come back by itself after it.
inline const QString kNotificationName_ServiceEnded = QStringLiteral("kNotificationName_ServiceEnded");

// ----- Platform packets ---------------------------------------------------------------------------------------
// {"packetID": "766", "pos", "waitTime"}.
inline const QString kNotificationName_LineUpTime = QStringLiteral("kNotificationName_LineUpTime");
// {"time": seconds}.
inline const QString kNotificationName_LineUpSuccess = QStringLiteral("kNotificationName_LineUpSuccess");
// {"isError", "message"}.
inline const QString kNotificationName_CanConnectionConputer = QStringLiteral("kNotificationName_CanConnectionConputer");
// {"packetID": "564", "str", "type", "jsonStr"}.
inline const QString kNotificationName_ToSelectArea = QStringLiteral("kNotificationName_ToSelectArea");
// No userInfo.
inline const QString kNotificationName_LoadingSucess = QStringLiteral("kNotificationName_LoadingSucess");
// {"message": "登录成功"}.
inline const QString kNotificationName_qqLoginFirstStep = QStringLiteral("kNotificationName_qqLoginFirstStep");
// {"WechatUnionID"} and {"QQUnionID"}.
inline const QString kNotificationName_WechatUnionID = QStringLiteral("kNotificationName_WechatUnionID");
inline const QString kNotificationName_QQUnionID = QStringLiteral("kNotificationName_QQUnionID");
// {"account"}.
inline const QString kNotificationName_WechatLoginUseAccount = QStringLiteral("kNotificationName_WechatLoginUseAccount");
// No userInfo.
inline const QString kNotificationName_WechatLoginNeedBind = QStringLiteral("kNotificationName_WechatLoginNeedBind");
// {"packetID", "PackageData"}.
inline const QString kNotificationName_UpdatePackageData = QStringLiteral("kNotificationName_UpdatePackageData");
// {"packetID": "566", "result", "code"}.
inline const QString kNotificationName_PackageChangeSuccess = QStringLiteral("kNotificationName_PackageChangeSuccess");
inline const QString kNotificationName_PackageChangeFailed = QStringLiteral("kNotificationName_PackageChangeFailed");
// {"userId", "pingListVerison", "count"}.
inline const QString kNotificationName_UserUid = QStringLiteral("kNotificationName_UserUid");
// No userInfo.
inline const QString kNotificationName_TestSpeedDataSuccess = QStringLiteral("kNotificationName_TestSpeedDataSuccess");
// {"packetID": "570", "lineupNumArray": [{"WaitNum", "ConfigId"}]}.
inline const QString kNotificationName_lineupNum = QStringLiteral("kNotificationName_lineupNum");
// {"mid", "num"}.
inline const QString kNotificationName_MidLineupNumber = QStringLiteral("kNotificationName_MidLineupNumber");
// {"packetID": "568", "result", "CurIP"}.
inline const QString kNotificationName_CurIP = QStringLiteral("kNotificationName_CurIP");
// {"packetID": "576", "CurIP"}.
inline const QString kNotificationName_reconnectSetUserline = QStringLiteral("kNotificationName_reconnectSetUserline");
// {"packetID": "574", "result", "linkId"}.
inline const QString kNotificationName_downLinkId = QStringLiteral("kNotificationName_downLinkId");
// {"packetID": "582", "cdsID", "cdsName", "cdsMID", "cdsMName"}.
inline const QString kNotificationName_cdsInfo = QStringLiteral("kNotificationName_cdsInfo");
// {"time": used milliseconds as "%d" text}.
inline const QString kNotificationName_UseComputerTime = QStringLiteral("kNotificationName_UseComputerTime");
// {"result", "msg"}.
inline const QString kNotificationName_SetTimePlaneSuccess = QStringLiteral("kNotificationName_SetTimePlaneSuccess");
// {"packetID": "738" / "739", "coupon", "configID"}.
inline const QString kNotificationName_738ReceivePay = QStringLiteral("kNotificationName_738ReceivePay");
inline const QString kNotificationName_739ReceiveChangeStyle = QStringLiteral("kNotificationName_739ReceiveChangeStyle");
// {"isSuccess", "message", and "state" on success} / {"isSuccess", "message"}.
inline const QString kNotificationName_QuickGameSecondPwdState = QStringLiteral("kNotificationName_QuickGameSecondPwdState");
inline const QString kNotificationName_QuickGameSetSecondPwd = QStringLiteral("kNotificationName_QuickGameSetSecondPwd");
// {"mode"}: posted synchronously on the caller's thread by the mouse-mode command.
inline const QString kNotificationName_MouseModeUpdate = QStringLiteral("kNotificationName_MouseModeUpdate");
// No userInfo: the speed-test upload was sent.
inline const QString kNotificationName_SendPlatformPacket = QStringLiteral("kNotificationName_SendPlatformPacket");

// ----- Speed-test run -----------------------------------------------------------------------------------------
// {"delay", "speed", "ID"} per room, and no userInfo when the whole run has ended.
inline const QString kNotificationName_singleTestSeepData = QStringLiteral("kNotificationName_singleTestSeepData");
inline const QString kNotificationName_allTestSeepData = QStringLiteral("kNotificationName_allTestSeepData");

// ----- User-defaults keys -------------------------------------------------------------------------------------
inline const QString kUserDefaultsKey_IgnoreErrorMessage = QStringLiteral("kUserDefaultsKey_IgnoreErrorMessage");
inline const QString kUserDefaultsKey_HwConfigData = QStringLiteral("kUserDefaultsKey_HwConfigData");
inline const QString kUserDefaultsKey_TestSpeedBaseData = QStringLiteral("kUserDefaultsKey_TestSpeedBaseData");
inline const QString kUserDefaultsKey_TestSpeedData = QStringLiteral("kUserDefaultsKey_TestSpeedData");
inline const QString kUserDefaultsKey_IsPing = QStringLiteral("kUserDefaultsKey_IsPing");
inline const QString kUserDefaultsKey_userId = QStringLiteral("kUserDefaultsKey_userId");
inline const QString kUserDefaultsKey_linkId = QStringLiteral("kUserDefaultsKey_linkId");

// ----- Session state manager (posted on the notification bus, not by the bridge) -------------------------------
// No userInfo: the signed-in user's record was replaced by a later one from the platform.
inline const QString kNotificationName_UserInfoUpdate = QStringLiteral("kNotificationName_UserInfoUpdate");
// No userInfo: the platform ended the free configuration (the session screen posts it).
inline const QString kNotificationName_ConfigFreeDown = QStringLiteral("kNotificationName_ConfigFreeDown");

} // namespace EngineNames
