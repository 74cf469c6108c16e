#pragma once
// The local command channel between the application and the engine: message ids (one id space
// for both directions) and the frame constants both ends share.
//
// Frame: u32 id, u32 total length (8 + body), body; all little-endian. A frame whose body is at
// most kMaxMaskedBody bytes is masked whole with LOCAL_XORKEY (byte k of the frame XOR key[k % 8]);
// a longer frame has only its 8 header bytes masked and its body sent plain.

#include <cstddef>
#include <cstdint>
#include <string.h>

namespace UC {

enum VOMessage : uint32_t {
    // Application to engine.
    MsgLogin = 0,
    MsgRequestService = 1,
    MsgCreateUser = 3,
    MsgExitWaitQueue = 7,
    MsgClientLogout = 9,
    MsgCmdManualBreak = 10,
    MsgCmdServiceStop = 11,
    MsgRequestInitInfo = 15,
    MsgClosePlatformSocket = 16,
    MsgOpenPlatformSocket = 17,
    MsgOpenFrontendServerSocket = 18,
    MsgChangeQualitySetting = 20,
    MsgChangeFpsSetting = 21,
    MsgChangeBandwidthSetting = 22,
    MsgSendPlatformPacket = 24,
    MsgCmdDeviceType = 25,
    MsgCmdGameSvcConnectCancel = 26,
    MsgCmdTestNetQuality = 28,
    MsgCmdSetSkipLoginProc = 30,
    MsgCmdSetEngineVersion = 31,
    MsgCmdSetAccountName = 32,
    MsgChangeMiceMode = 33,
    MsgCmdSetPlatformHostname = 34,
    MsgCmdCancelTestNetQuality = 35,
    MsgSendToSvcImeString = 36,

    // Engine to application.
    MsgErrorMessage = 2,
    MsgUserInfo = 4,
    MsgInitHwConfigInfo = 5,
    MsgLineUpMessage = 6,
    MsgDisconnectMessage = 8,
    MsgCursorShowing = 12,
    MsgCursorImage = 13,
    MsgCursorPos = 14,
    MsgNeedUpdateClient = 19,
    MsgRecvPlatformPacket = 23,
    MsgGameSvcConnectState = 27,
    MsgTestNetQualityResult = 29,
    MsgDataFromSvc = 37,

    // Application to engine, first frame of the connection only: body = the token string that
    // loadEngine's engineToken() returned. Any connection that does not open with it is closed.
    MsgClientHello = 0x51560001,

    // Engine to application: the traffic tunnel's relay link changed. Body: int32, a TunnelLinkState.
    MsgTunnelState = 0x51560002,

    // Engine to application: a service of the traffic tunnel could not listen on its public port (another
    // program holds it; there is no fall-back), so other local programs cannot use it; it still serves the
    // tunnel itself. Body: int32 TunnelService, int32 port, int32 the system's error number.
    MsgTunnelServiceFailed = 0x51560003,
};

// The services MsgTunnelServiceFailed names.
enum TunnelService : int32_t {
    TunnelServiceProxy = 1,   // the local SOCKS5 proxy
    TunnelServiceGateway = 2, // the UDP gateway
};

// Body of MsgTunnelState.
enum TunnelLinkState : int32_t {
    TunnelLinkNone = 0,       // no cloud computer to relay for
    TunnelLinkConnecting = 1, // connecting, or reconnecting after a loss
    TunnelLinkUp = 2,
    TunnelLinkRetrying = 3,   // the relay has not answered for a while; still trying, at a slower pace
};

constexpr unsigned kFrameHeaderSize = 8;
// Bodies up to this size are masked together with their header and sent in one piece.
constexpr unsigned kMaxMaskedBody = 292;
// The largest body either side accepts; a longer one closes the channel.
constexpr unsigned kMaxBody = 65558;

// The channel's scramble mask. A protocol constant, not a secret: it hides nothing.
inline constexpr unsigned char LOCAL_XORKEY[8] = {0x5A, 0x3C, 0x96, 0xE1, 0x27, 0xB4, 0x6D, 0xC8};

// XOR of buf[i] with LOCAL_XORKEY[(start + i) % 8].
inline void maskLocal(char *buf, unsigned len, unsigned start = 0)
{
    for (unsigned i = 0; i < len; ++i)
        buf[i] = static_cast<char>(static_cast<unsigned char>(buf[i]) ^ LOCAL_XORKEY[(start + i) % 8]);
}

// Zeroes n bytes at p in a way the compiler keeps (for buffers that held a secret).
inline void wipeBytes(void *p, std::size_t n)
{
    if (p != nullptr && n > 0)
        ::explicit_bzero(p, n);
}

} // namespace UC
