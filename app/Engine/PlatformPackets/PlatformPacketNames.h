#pragma once

#include <cstdint>

// Packet ids of the platform protocol as the application sees them. The notification names and user-defaults
// keys the packets produce are in Engine/Bridge/EngineNotifications.h; the local command ids are the engine's
// (vomessage.h).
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

} // namespace PlatformPacket
