#pragma once
// MsgProcessor: dispatch of every command the application sends, by message id. Runs on the
// engine thread, one command after another; ids without an action are dropped without a reply.

#include "vosvrsocket.h"

namespace UC {

class MsgProcessor : public SocketMessageProcessor
{
public:
    void procMsg(VOMessage id, const char *body, int length) override;

    // One handler per command; each parses its own copy of the body (a short body leaves the
    // missing fields at 0 or empty).
    static void procLoginMsg(const char *body, int length);
    static void procRequestService(const char *body, int length);
    static void procCreateUser(const char *body, int length);
    static void procExitWaitQueue(const char *body, int length);
    static void procClientLogout(const char *body, int length);
    static void procCmdManualBreak(const char *body, int length);
    static void procCmdServiceStop(const char *body, int length);
    static void procRequestInitInfo(const char *body, int length);
    static void procClosePlatformSocket(const char *body, int length);
    static void procOpenPlatformSocket(const char *body, int length);
    static void procOpenFrontendServerSocket(const char *body, int length);
    static void procChangeQualitySetting(const char *body, int length);
    static void procChangeFpsSetting(const char *body, int length);
    static void procChangeBandwidthSetting(const char *body, int length);
    static void procSendPlatformPacket(const char *body, int length);
    static void procCmdDeviceType(const char *body, int length);
    static void procCmdGameSvcConnectCancel(const char *body, int length);
    static void procCmdTestNetQuality(const char *body, int length);
    static void procCmdCancelTestNetQuality(const char *body, int length);
    static void procCmdSetSkipLoginProc(const char *body, int length);
    static void procCmdSetEngineVersion(const char *body, int length);
    static void procCmdSetAccountName(const char *body, int length);
    static void procChangeMiceMode(const char *body, int length);
    static void procCmdSetPlatformHostname(const char *body, int length);
    static void procSendToSvcImeString(const char *body, int length);
};

// Removes at most one finished speed test per call (start of every engine loop pass).
void clearTestSpeedClients();

} // namespace UC
