#pragma once
// UC::Connection: the engine's one link to the platform servers, first the login server, then the
// frontend server the login server names. It frames and masks the platform's packets both ways,
// runs the engine's own handler for an opcode it knows and relays every other packet to the
// application untouched, watches the server's heartbeat, runs the SRP-6 login and keeps the user
// record. Everything it tells the application goes through an AppMessageSink.
//
// It is the engine's PlatformSession: the engine thread's command handlers set its public state
// (account, password, link kind, skip-login mode...) and call its operations.
//
// Threads: the socket, the receive buffer, the handlers and the link state belong to the engine
// thread. The Send...ToUI writers are also called from stream, render and speed-test threads;
// they touch no connection state, and the sink serialises the frames.

#include "connectionhooks.h"
#include "frontenddata.h"
#include "vosocketclient.h"
#include "wire.h"

#include "../Srp6/srp6.h"

#include "platformsession.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace UC {

class Connection : public PlatformSession, public VoSocketClient, public VoSocketListener
{
public:
    enum LinkKind : int32_t
    {
        LinkNone = 0,
        LinkInitialData = 1,
        LinkLogin = 2, // the login link and, after the hand-over, the frontend link
    };

    static constexpr size_t kHandlerCount = 1092;
    static constexpr double kDefaultHeartbeatTimeout = 20.0;
    static constexpr int32_t kInitialClientVersion = 15;
    static constexpr size_t kMaxHostLength = 255;
    static constexpr size_t kDelayTestBytes = 65000;
    // The challenges (300 group, 303 salt and server value) one login answers: its own round and three more
    // of both. A platform that keeps challenging past them is not answered again: the login ends there and
    // its link closes, rather than proving the password over and over.
    static constexpr int kMaxLoginChallenges = 8;
    // The service stop (1065) has no answer of its own. The platform reads a link's packets in order, so an
    // answer to a request written after the stop on the same link proves that it read the stop: the proof is
    // the current-address request (567, answered with 568), which the platform answers in every state.
    static constexpr uint16_t kStopProofRequest = 567;
    static constexpr uint16_t kStopProofAnswer = 568;
    // The session's link id (573, answered with 574): asked before a stop sent again, as the exit asks it.
    static constexpr uint16_t kLinkIdRequest = 573;
    // What a redirected client presents at the frontend it was sent to.
    static constexpr uint16_t kPresentAfterRedirect = 719;

    explicit Connection(ConnectionHooks &hooks);
    ~Connection() override;

    void setMessageSink(AppMessageSink *sink) { m_sink.store(sink); }

    // --- socket client and listener ---------------------------------------------------------
    // Heartbeat watch, then one poll of the socket; -1 when not connected.
    int tick() override;
    // The socket client's open; a login whose link does not open is over.
    int open(const std::string &host, int32_t port) override;
    // Everything this session does happens when its link has data, or at the heartbeat's deadline (checked
    // on each pass; at rest the engine's wait ends at that deadline).
    int restDescriptor() const override { return isConnected() ? descriptor() : -1; }
    // The heartbeat's deadline while connected.
    double secondsToNextCheck() const override;
    void descriptorWaited() override { skipNextWait(); }
    void connected() override;
    void disconnected() override;
    void error(int32_t code) override;
    void readyRead() override;
    // Bytes as if they had arrived from the socket, then framing and dispatch (tests, fuzzing).
    void feedReceived(const uint8_t *bytes, size_t length);

    // --- framing ------------------------------------------------------------------------------
    // Relays the packet being dispatched to the application (message 23); consumes nothing.
    void recvPlatformPacket();
    // One masked packet: header + body. False when the body is too long or the send failed.
    bool SendPacket(uint16_t opcode, const uint8_t *body, size_t length);
    bool SendPacket(uint16_t opcode, const WireWriter &body) { return SendPacket(opcode, body.bytes().data(), body.size()); }
    // A packet the application built (command 24). For 103 the bytes from offset 12 on become
    // the kept settings tail; a 103 body under 12 bytes is dropped.
    bool SendPlatformPacket(uint16_t opcode, const uint8_t *bytes, int32_t length);

    // --- PlatformSession -----------------------------------------------------------------------
    int openLink(const std::string &host, int port) override { return open(host, port); }
    void beginLogin(const std::string &accountName, const std::string &secret) override;
    void closeLink() override { close(); }
    void SendPlatformPacket(uint16_t opcode, const char *payload, uint16_t length) override
    {
        SendPlatformPacket(opcode, reinterpret_cast<const uint8_t *>(payload), static_cast<int32_t>(length));
    }

    // --- the engine thread's platform commands ------------------------------------------------
    // (The engine's command handlers do the same through openLink and the state fields; these
    // keep the connection usable on its own.)
    // Command 0: stores the credentials and opens the login server.
    void procLogin(const std::string &accountName, const std::string &secret, const std::string &host, int32_t port);
    // Command 15: opens the platform server as the initial-data link and asks for the data.
    void procRequestInitInfo(const std::string &host, int32_t port);
    // Commands 17 and 18: opens a platform or frontend server with the application doing the login.
    void procOpenSkipLoginLink(const std::string &host, int32_t port);
    // Command 16.
    void procCloseLink();
    // The engine loop's platform step: tick, and report a lost link once.
    int serviceLink();

    void RequestGameSvc() override;
    void SendExitWaitQueue() override;
    // 1065 on the frontend link; false when it could not go (no frontend link, a failed write).
    bool SendServiceStopPack();
    // Stops the service. The application hears "svc_stop" only once the platform has the stop: the answer to
    // the proof request written after it on the same link, or the state of the cloud computer (1089) at the
    // next sign-in saying no session runs. A stop whose link goes first is owed: sent again after the
    // relogin while a session still runs there, until the account signs out or a service is asked for again.
    void performServiceStop() override;
    // The account has signed out: a stop it still owed goes with it.
    void forgetOwedStop() override;
    bool stopOwed() const { return m_stopOwed; }
    void performManualBreak() override;
    void requestInitInfo() override;
    void SendCreateUser(const std::string &name, int32_t value) override;
    void sendSaveUserSetting(int32_t quality, int32_t fps, int32_t bandwidth) override;
    void StartTestDelay();
    void ReceiveDelayTestReply();

    // --- messages to the application ----------------------------------------------------------
    void SendErrorMessageToUI(const std::string &text);
    void SendUserInfoToUI();
    void SendInitHwConfigInfoToUI(const uint8_t *bytes, size_t length);
    void SendLineUpMessageToUI(const std::string &text);
    void SendDisconnectMessageToUI(uint8_t reason);
    void SendCursorShowing(uint8_t shown);
    void SendCursorImage(const uint8_t *bytes, int32_t length, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
    void SendCursorPos(int32_t x, int32_t y);
    void SendNeedUpdateClientMessageToUI(uint32_t version);
    void sendGameSvcConnectSuccess(int32_t state);
    void sendTestNetQualityResult(int32_t roomId, float delay, float speed);
    void SendDataFromSVCToUI(const uint8_t *bytes, int32_t length);

    // --- state (the rest is PlatformSession's public state) -----------------------------------
    void setRequestedService(uint8_t kind, uint8_t typeId);
    const FrontendData &userRecord() const { return m_user; }
    const std::vector<uint8_t> &keptSettingsTail() const { return m_settingsTail; }
    int32_t userId() const { return m_userId; }
    int32_t frontendKey() const { return m_frontendKey; }
    const std::string &serviceHost() const { return m_svcHost; }
    int32_t serviceBasePort() const { return m_svcBasePort; }
    int32_t serviceAccessKey() const { return m_svcKey; }
    // Seconds without a heartbeat after which the link is closed (tests shorten it).
    void setHeartbeatTimeout(double seconds) { m_heartbeatTimeout = seconds; }
    // Pause between the need-update message and closing the link.
    void setNeedUpdateCloseDelayMs(int ms) { m_needUpdateCloseDelayMs = ms; }
    SRPClientSession &srpSession() { return m_srp; }

    // A host name from the platform is used only when it is 1..255 bytes of printable text.
    static bool isAcceptableHost(const std::string &host);

protected:
    void logLine(const std::string &line) override;

private:
    using Handler = void (Connection::*)(WireReader &);

    void RegisterPacketHandle();
    Handler GetPacketHandle(uint16_t opcode) const;
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void sendToApp(uint32_t id, const uint8_t *body, size_t length);
    void sendToApp(uint32_t id, const WireWriter &w) { sendToApp(id, w.bytes().data(), w.size()); }
    void dropPacket(const char *what);
    // Opens host:port for the given link kind; "无法连接到服务器!" on failure.
    bool openPlatformLink(const std::string &host, int32_t port);
    // The login attempt is over: the password and the SRP state's copy of it are wiped.
    void endLoginAttempt();
    // A login packet the client cannot use (cut off, too long): the login ends and its link closes at once,
    // so the application hears of the lost connection now rather than from the heartbeat watch.
    void abandonLogin(const char *why);
    // Counts a challenge of the login under way; false (the login abandoned) past kMaxLoginChallenges.
    bool challengeAllowed();

    // Handlers, by opcode.
    void LCSrpConstantsHandle(WireReader &r);       // 300
    void LCLoginErrorTypeHandle(WireReader &r);     // 302
    void LCLoginSendSrpDataHandle(WireReader &r);   // 303
    void LCBestFESInfoHandle(WireReader &r);        // 304
    void FCConnectOKHandle(WireReader &r);          // 305
    void WCCreateUserErrorHandle(WireReader &r);    // 306
    void FCUserInfoTypeHandle(WireReader &r);       // 307
    void GCOperateResultHandle(WireReader &r);      // 341
    void LCNetDelayerTestHandle(WireReader &r);     // 363
    void FCSelfSettingHandle(WireReader &r);        // 384
    void FCSelfMercenaryHandle(WireReader &r);      // 392
    void WCSystemNoticeHandle(WireReader &r);       // 476
    void LCServerStateHandle(WireReader &r);        // 478
    void SCHeartBeatHandle(WireReader &r);          // 601
    void FCRequestGameSvcResultHandle(WireReader &r); // 1057
    void FCDisconnectGSToCHandle(WireReader &r);    // 1059
    void FCWaitQueueInfoHandle(WireReader &r);      // 1061
    void LCInitHwConfigInfoHandle(WireReader &r);   // 1091
    // Read here and relayed to the application as well.
    void FCCurrentAddressHandle(WireReader &r);     // 568
    void FCCanConnectHandle(WireReader &r);         // 770
    void FCCloudComputerStateHandle(WireReader &r); // 1089

    // The stop and its proof request on the frontend link; false when they could not be written.
    bool sendStopWithProof();
    // An owed stop again, after the link-id request, with its proof, on this link (unless it went on this link
    // already).
    void sendOwedStopAgain();
    // The platform has the stop: the application hears it.
    void stopTaken();

    ConnectionHooks &m_hooks;
    std::atomic<AppMessageSink *> m_sink{nullptr};

    // A login attempt runs from the login command, which stores the password, until the link it opened
    // closes (a refusal, the hand-over to the frontend, a drop, the application's close, the engine's stop),
    // that link fails to open, or a new login replaces it. The password is kept that long, so that a server
    // that challenges again on the same link gets a proof over it, and no longer.
    enum class LoginAttempt
    {
        None,
        Pending, // credentials stored, the login link not open yet (an older link may still close first)
        OnLink,  // the login link is open
    };
    LoginAttempt m_attempt = LoginAttempt::None;
    int m_challenges = 0; // answered in the login under way
    // The link is a frontend's (its greeting 305 came on it): the link a session is stopped on.
    bool m_onFrontend = false;
    // A service was asked for (1056, or the application's connect request or confirmation) and neither
    // stopped nor left in the queue since: only then does a service result (1057) start the service connection.
    bool m_serviceWanted = false;
    // A stop the platform has not been seen to take (performServiceStop), the link its proof request went on
    // (0: none under way), and the current-address answers on that link that come before the proof's own
    // (those of the application's requests written before it).
    bool m_stopOwed = false;
    uint64_t m_stopProofLink = 0;
    int m_stopProofAhead = 0;
    // Current-address requests written on this link and not answered yet.
    int m_addressAnswersOwed = 0;

    std::string m_loginExtra; // always empty: sent as the last field of the login request
    int32_t m_userId = 0;
    int32_t m_frontendKey = 0;
    SRPClientSession m_srp;
    double m_lastHeartbeat = 0.0;
    std::atomic<double> m_heartbeatTimeout{kDefaultHeartbeatTimeout}; // set by tests from their own thread
    int m_needUpdateCloseDelayMs = 100;
    double m_delayTestStart = 0.0;
    int32_t m_queueRefTime = 0;
    uint32_t m_queueLastPos = 0;
    uint32_t m_waitTime = 0;
    int32_t m_waitCount = 0;

    // The packet being framed: its header has been read and unmasked, its body may still be
    // arriving. (A flag rather than opcode 0xFFFF as the marker: 0xFFFF is a valid opcode.)
    bool m_headerPending = false;
    uint16_t m_curOpcode = 0;
    uint16_t m_curLen = 0;
    const uint8_t *m_curBody = nullptr;

    std::array<Handler, kHandlerCount> m_handlers{};
    FrontendData m_user;
    std::string m_svcHost;
    int32_t m_svcBasePort = 0;
    int32_t m_svcKey = 0;
    std::vector<uint8_t> m_settingsTail;
};

// The product web site named in two of the login refusal texts.
inline constexpr const char *kProductSiteAddress = "www.tarvik.example";

} // namespace UC
