#pragma once

#include <QString>

// Notification names the bridge posts for engine messages, and the user-defaults keys it writes.
// Other screens observe these names letter for letter ("Decodefailed" included), so they stay as they are.
namespace EngineNames {

// Remote desktop resolution: {"width", "height"}.
inline const QString kNotificationName_CurrentResolution = QStringLiteral("kNotificationName_CurrentResolution");
// The signed-in user's record: the 29-key dictionary.
inline const QString kNotificationName_ReceiveUserInfoUpdate = QStringLiteral("kNotificationName_ReceiveUserInfoUpdate");
// Hardware configurations: {"data": list in the order received}.
inline const QString kNotificationName_HwConfig = QStringLiteral("kNotificationName_HwConfig");
// Queue text: {"message"}; the empty text means the cloud computer is ready to be entered.
inline const QString kNotificationName_LineUpMessage = QStringLiteral("kNotificationName_LineUpMessage");
// Disconnect reason: {"object": the reason's text} (no "object" when the reason has no text).
inline const QString kNotificationName_DisconnectError = QStringLiteral("kNotificationName_DisconnectError");
inline const QString kNotificationName_LineUpClose = QStringLiteral("kNotificationName_LineUpClose");
inline const QString kNotificationName_BreakTimeOut = QStringLiteral("kNotificationName_BreakTimeOut");
inline const QString kNotificationName_WaitTimeout = QStringLiteral("kNotificationName_WaitTimeout");
inline const QString kNotificationName_ForceAppUpdate = QStringLiteral("kNotificationName_ForceAppUpdate");
// Stream connection state: {"isSuccess": 0 connected, 1 lost}.
inline const QString kNotificationName_ConnectSuccess = QStringLiteral("kNotificationName_ConnectSuccess");
inline const QString kNotificationName_QuickGameProgress = QStringLiteral("kNotificationName_QuickGameProgress");

// Remote cursor: {"isShow"}, {"cursorX", "cursorY"}, and {"imageData": QImage (ARGB32 premultiplied, its own
// copy of the pixels), "cursorWith", "cursorHeight", "hotSpotX", "hotSpotY"}.
inline const QString kNotificationName_CursorShow = QStringLiteral("kNotificationName_CursorShow");
inline const QString kNotificationName_CursorPos = QStringLiteral("kNotificationName_CursorPos");
inline const QString kNotificationName_CursorImage = QStringLiteral("kNotificationName_CursorImage");

// Engine error texts: {"message": the text}, except DisconnectService (no userInfo).
inline const QString kNotificationName_LoginError = QStringLiteral("kNotificationName_LoginError");
inline const QString kNotificationName_CannotConnectServer = QStringLiteral("kNotificationName_CannotConnectServer");
inline const QString kNotificationName_ExitComputer = QStringLiteral("kNotificationName_ExitComputer");
inline const QString kNotificationName_LeaveComputer = QStringLiteral("kNotificationName_LeaveComputer");
inline const QString kNotificationName_RecvDecodefailed = QStringLiteral("kNotificationName_RecvDecodefailed");
inline const QString kNotificationName_DisconnectService = QStringLiteral("kNotificationName_DisconnectService");

inline const QString kUserDefaultsKey_IgnoreErrorMessage = QStringLiteral("kUserDefaultsKey_IgnoreErrorMessage");
inline const QString kUserDefaultsKey_HwConfigData = QStringLiteral("kUserDefaultsKey_HwConfigData");

} // namespace EngineNames
