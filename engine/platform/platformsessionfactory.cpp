// The engine's platform session is the platform connection. Built into the engine library only.

#include "platform/Net/connection.h"

#include "misc.h"
#include "vomessage.h"

#include <memory>

namespace UC {

static_assert(AppMsg::ErrorMessage == MsgErrorMessage && AppMsg::UserInfo == MsgUserInfo
              && AppMsg::InitHwConfigInfo == MsgInitHwConfigInfo && AppMsg::LineUpMessage == MsgLineUpMessage
              && AppMsg::DisconnectMessage == MsgDisconnectMessage && AppMsg::CursorShowing == MsgCursorShowing
              && AppMsg::CursorImage == MsgCursorImage && AppMsg::CursorPos == MsgCursorPos
              && AppMsg::NeedUpdateClient == MsgNeedUpdateClient && AppMsg::RecvPlatformPacket == MsgRecvPlatformPacket
              && AppMsg::GameSvcConnectState == MsgGameSvcConnectState
              && AppMsg::TestNetQualityResult == MsgTestNetQualityResult && AppMsg::DataFromSvc == MsgDataFromSvc,
              "the platform link's message ids must be the command channel's");

std::unique_ptr<PlatformSession> createPlatformSession(AppMessageSink &sink, ConnectionHooks &hooks)
{
    auto conn = std::make_unique<Connection>(hooks);
    conn->setMessageSink(&sink);
    // Tests shrink the engine's time-outs with one factor (1.0 unless a test sets it).
    conn->setHeartbeatTimeout(Connection::kDefaultHeartbeatTimeout * TestSettings::timeoutScale());
    conn->setNeedUpdateCloseDelayMs(TestSettings::scaledMs(100));
    return conn;
}

} // namespace UC
