#include "connection.h"

#include "platformmasks.h"
#include "../Srp6/srpgroup.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <thread>

namespace UC {

namespace {

const char *const kTextCannotConnect = "无法连接到服务器!";
const char *const kTextLinkLost = "与服务器的连接已断开!";

// A text of at most maxBytes bytes, cut back to a UTF-8 character boundary.
std::string truncateUtf8(const std::string &text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

Connection::Connection(ConnectionHooks &hooks) : m_hooks(hooks)
{
    clientVersion = kInitialClientVersion;
    RegisterPacketHandle();
    setListener(this);
    setStopFlag(m_hooks.stopFlag());
}

Connection::~Connection()
{
    setListener(nullptr);
    close();
    endLoginAttempt();
}

void Connection::logLine(const std::string &line)
{
    m_hooks.log(line);
}

void Connection::log(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    m_hooks.log(line);
}

void Connection::dropPacket(const char *what)
{
    log("platform packet %u dropped: %s\n", static_cast<unsigned>(m_curOpcode), what);
}

bool Connection::isAcceptableHost(const std::string &host)
{
    if (host.empty() || host.size() > kMaxHostLength)
        return false;
    for (unsigned char c : host) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

void Connection::beginLogin(const std::string &accountName, const std::string &secret)
{
    // A new login replaces the one before it: that one's secret goes now.
    endLoginAttempt();
    account = accountName;
    password = secret;
    m_attempt = LoginAttempt::Pending;
    m_challenges = 0;
}

bool Connection::challengeAllowed()
{
    if (++m_challenges <= kMaxLoginChallenges)
        return true;
    abandonLogin("the platform challenged the login again too often");
    return false;
}

void Connection::endLoginAttempt()
{
    srpWipeString(password);
    m_srp.wipePassword();
    m_attempt = LoginAttempt::None;
}

void Connection::abandonLogin(const char *why)
{
    log("platform packet %u unusable: %s; the login link is closed\n", static_cast<unsigned>(m_curOpcode), why);
    endLoginAttempt();
    close();
}

void Connection::setRequestedService(uint8_t kind, uint8_t typeId)
{
    serviceKind = kind;
    if (kind == 0 || kind == 2)
        serviceTypeId = typeId;
}

// ---- handler table ------------------------------------------------------------------------------

void Connection::RegisterPacketHandle()
{
    m_handlers.fill(nullptr);
    m_handlers[300] = &Connection::LCSrpConstantsHandle;
    m_handlers[302] = &Connection::LCLoginErrorTypeHandle;
    m_handlers[303] = &Connection::LCLoginSendSrpDataHandle;
    m_handlers[304] = &Connection::LCBestFESInfoHandle;
    m_handlers[305] = &Connection::FCConnectOKHandle;
    m_handlers[306] = &Connection::WCCreateUserErrorHandle;
    m_handlers[307] = &Connection::FCUserInfoTypeHandle;
    m_handlers[341] = &Connection::GCOperateResultHandle;
    m_handlers[363] = &Connection::LCNetDelayerTestHandle;
    m_handlers[384] = &Connection::FCSelfSettingHandle;
    m_handlers[392] = &Connection::FCSelfMercenaryHandle;
    m_handlers[476] = &Connection::WCSystemNoticeHandle;
    m_handlers[478] = &Connection::LCServerStateHandle;
    m_handlers[601] = &Connection::SCHeartBeatHandle;
    m_handlers[1057] = &Connection::FCRequestGameSvcResultHandle;
    m_handlers[1059] = &Connection::FCDisconnectGSToCHandle;
    m_handlers[1061] = &Connection::FCWaitQueueInfoHandle;
    m_handlers[1091] = &Connection::LCInitHwConfigInfoHandle;
    m_handlers[kStopProofAnswer] = &Connection::FCCurrentAddressHandle;
    m_handlers[770] = &Connection::FCCanConnectHandle;
    m_handlers[1089] = &Connection::FCCloudComputerStateHandle;
}

Connection::Handler Connection::GetPacketHandle(uint16_t opcode) const
{
    return opcode < kHandlerCount ? m_handlers[opcode] : nullptr;
}

// ---- socket callbacks and framing ---------------------------------------------------------------

double Connection::secondsToNextCheck() const
{
    if (!isConnected())
        return -1.0;
    return std::max(0.0, m_lastHeartbeat + m_heartbeatTimeout.load() - m_hooks.engineTime());
}

int Connection::tick()
{
    if (isConnected() && m_hooks.engineTime() - m_lastHeartbeat > m_heartbeatTimeout.load())
        close();
    return VoSocketClient::tick();
}

int Connection::open(const std::string &host, int32_t port)
{
    const int rc = VoSocketClient::open(host, port);
    if (rc != 0 && m_attempt != LoginAttempt::None)
        endLoginAttempt();
    return rc;
}

void Connection::connected()
{
    // The login's own link: its attempt lasts as long as this link (an older link closed before it opened).
    if (m_attempt == LoginAttempt::Pending)
        m_attempt = LoginAttempt::OnLink;
    m_lastHeartbeat = m_hooks.engineTime();
    m_onFrontend = false;
    // Nothing asked on an earlier link is answered on this one.
    m_addressAnswersOwed = 0;
    // A new link starts framing from scratch.
    m_headerPending = false;
    log("*** platform connected! ***\n");
}

void Connection::disconnected()
{
    m_onFrontend = false;
    if (m_attempt == LoginAttempt::OnLink)
        endLoginAttempt();
    log("*** platform disconnected! ***\n");
}

void Connection::error(int32_t code)
{
    (void)code;
}

void Connection::feedReceived(const uint8_t *bytes, size_t length)
{
    appendReceived(bytes, length);
    readyRead();
}

void Connection::readyRead()
{
    const uint64_t generation = linkGeneration();
    for (;;) {
        if (!m_headerPending) {
            if (GetCanReadLen() < kPlatformHeaderLength)
                return;
            uint8_t *h = readPtr();
            applyPlatformMask(kPlatformRecvMask, h, kPlatformHeaderLength);
            m_curOpcode = static_cast<uint16_t>(h[0] | (h[1] << 8));
            m_curLen = static_cast<uint16_t>(h[2] | (h[3] << 8));
            m_headerPending = true;
            consume(kPlatformHeaderLength);
        }
        if (GetCanReadLen() < m_curLen)
            return;

        uint8_t *body = readPtr();
        applyPlatformMask(kPlatformRecvMask, body, m_curLen, kPlatformHeaderLength);
        m_curBody = body;
        const uint16_t len = m_curLen;
        WireReader reader(body, len);
        if (Handler h = GetPacketHandle(m_curOpcode))
            (this->*h)(reader);
        else
            recvPlatformPacket();
        m_curBody = nullptr;
        m_headerPending = false;

        // A handler that closed the link (a refusal, a failed server state, the initial data, a login
        // packet it cannot use) or moved it to the frontend ends this batch: the client is done with that
        // link, so nothing the server sent behind that packet is acted on, whether it came in the same
        // receive or not. (Read on, a hand-over behind a refusal would sign the refused login in.)
        if (linkGeneration() != generation) {
            resetBuffer();
            return;
        }
        consume(len);
    }
}

void Connection::recvPlatformPacket()
{
    if (m_sink.load() == nullptr || m_curBody == nullptr)
        return;
    WireWriter w;
    w.put(m_curOpcode).put(m_curLen).putBytes(m_curBody, m_curLen);
    sendToApp(AppMsg::RecvPlatformPacket, w);
}

bool Connection::SendPacket(uint16_t opcode, const uint8_t *body, size_t length)
{
    if (length > kPlatformMaxBody) {
        log("platform packet %u not sent: body of %zu bytes is too long\n", static_cast<unsigned>(opcode), length);
        return false;
    }
    if (stopRequested()) {
        // The application is quitting: the platform hears nothing more from this client.
        log("platform packet %u not sent: the engine is stopping\n", static_cast<unsigned>(opcode));
        return false;
    }
    std::vector<uint8_t> packet(kPlatformHeaderLength + length);
    packet[0] = static_cast<uint8_t>(opcode);
    packet[1] = static_cast<uint8_t>(opcode >> 8);
    packet[2] = static_cast<uint8_t>(length);
    packet[3] = static_cast<uint8_t>(length >> 8);
    if (length > 0)
        std::copy(body, body + length, packet.begin() + kPlatformHeaderLength);
    applyPlatformMask(kPlatformSendMask, packet.data(), packet.size());
    const bool ok = send(packet.data(), packet.size()) == 0;
    // Login proofs and account data pass through here: leave no copy behind.
    OPENSSL_cleanse(packet.data(), packet.size());
    return ok;
}

bool Connection::SendPlatformPacket(uint16_t opcode, const uint8_t *bytes, int32_t length)
{
    if (length < 0 || (length > 0 && bytes == nullptr))
        return false;
    if (opcode == 103) {
        // Settings: three int32 values after a 2-byte count, then the tail the platform keeps.
        if (length < 12) {
            log("platform packet 103 from the application dropped: body of %d bytes is under 12\n", length);
            return false;
        }
        m_settingsTail.assign(bytes + 12, bytes + length);
    }
    // A connect request (automatic or chosen room) or the confirmation of the machine it was given asks for
    // the service whose result (1057) comes later.
    if (opcode == 722 || opcode == 732 || opcode == 769) {
        m_serviceWanted = true;
        forgetOwedStop();
    }
    const bool sent = SendPacket(opcode, bytes, static_cast<size_t>(length));
    if (sent && opcode == kStopProofRequest)
        ++m_addressAnswersOwed;
    // A redirected client has presented itself at its new frontend: a stop still owed (its link went with the
    // redirect before its proof came) goes again there, where no sign-in's state (1089) will ask for it.
    if (sent && opcode == kPresentAfterRedirect && m_stopOwed) {
        log("service stop owed: it goes again at the frontend of the redirect\n");
        sendOwedStopAgain();
    }
    return sent;
}

// ---- links --------------------------------------------------------------------------------------

bool Connection::openPlatformLink(const std::string &host, int32_t port)
{
    if (open(host, port) != 0) {
        SendErrorMessageToUI(kTextCannotConnect);
        return false;
    }
    return true;
}

void Connection::procLogin(const std::string &accountName, const std::string &secret, const std::string &host,
                           int32_t port)
{
    beginLogin(accountName, secret);
    if (openPlatformLink(host, port))
        linkKind.store(LinkLogin);
}

void Connection::procRequestInitInfo(const std::string &host, int32_t port)
{
    if (openPlatformLink(host, port))
        linkKind.store(LinkInitialData);
    requestInitInfo();
}

void Connection::procOpenSkipLoginLink(const std::string &host, int32_t port)
{
    if (openPlatformLink(host, port)) {
        linkKind.store(LinkLogin);
        skipLoginMode.store(1);
    }
}

void Connection::procCloseLink()
{
    close();
    skipLoginMode.store(0);
}

int Connection::serviceLink()
{
    const int rc = tick();
    if (rc == -1 && (linkKind.load() == LinkInitialData || linkKind.load() == LinkLogin)) {
        linkKind.store(LinkNone);
        manualBreak.store(false);
        SendErrorMessageToUI(kTextLinkLost);
    }
    return rc;
}

// ---- engine operations --------------------------------------------------------------------------

void Connection::RequestGameSvc()
{
    if (manualBreak.load()) {
        // The cloud computer is still ours: reconnect to it instead of queueing again.
        m_hooks.notifyConnectSvc();
        manualBreak.store(false);
        return;
    }
    WireWriter w;
    w.put(static_cast<uint8_t>(serviceKind));
    if (serviceKind == 0 || serviceKind == 2)
        w.put(serviceTypeId);
    m_serviceWanted = true;
    // The user wants the cloud computer again: a stop still owed is not sent after this.
    forgetOwedStop();
    SendPacket(1056, w);
}

void Connection::SendExitWaitQueue()
{
    // The request that was queued is given up: a service result still on its way belongs to it.
    m_serviceWanted = false;
    SendPacket(1062, nullptr, 0);
    SendLineUpMessageToUI("");
    m_queueRefTime = 0;
    m_queueLastPos = 0;
}

bool Connection::SendServiceStopPack()
{
    // The cloud computer is ours no longer: a service result still on its way belongs to the session that
    // ends here.
    m_serviceWanted = false;
    // Only the frontend stops a session: a stop written to a login link, or to no link, reaches no one.
    if (!m_onFrontend) {
        log("service stop not sent: no frontend link\n");
        return false;
    }
    return SendPacket(1065, nullptr, 0);
}

void Connection::performServiceStop()
{
    if (m_stopOwed && m_stopProofLink != 0 && m_stopProofLink == linkGeneration()) {
        // A stop is on its way on this link with its proof: that answer proves this stop as well.
        m_serviceWanted = false;
    } else {
        m_stopOwed = true;
        if (!sendStopWithProof())
            log("service stop not delivered: owed until the platform can be told\n");
    }
    manualBreak.store(false);
    m_hooks.notifyDisconnectSvc();
}

bool Connection::sendStopWithProof()
{
    m_stopProofLink = 0;
    if (!SendServiceStopPack() || !SendPacket(kStopProofRequest, nullptr, 0))
        return false;
    // The application's own requests written before it are answered first.
    m_stopProofAhead = m_addressAnswersOwed++;
    m_stopProofLink = linkGeneration();
    return true;
}

void Connection::stopTaken()
{
    m_stopOwed = false;
    m_stopProofLink = 0;
    // The application shows the session as ended on this text: the cloud computer bills until the platform
    // has the stop.
    SendErrorMessageToUI("svc_stop");
}

void Connection::forgetOwedStop()
{
    m_stopOwed = false;
    m_stopProofLink = 0;
}

void Connection::performManualBreak()
{
    manualBreak.store(true);
    m_hooks.notifyDisconnectSvc();
    SendErrorMessageToUI("svc_manual_break");
}

void Connection::requestInitInfo()
{
    SendPacket(1090, nullptr, 0);
}

void Connection::SendCreateUser(const std::string &name, int32_t value)
{
    WireWriter w;
    w.putString(name).put(value);
    SendPacket(101, w);
}

void Connection::sendSaveUserSetting(int32_t quality, int32_t fps, int32_t bandwidth)
{
    WireWriter w;
    w.put(static_cast<uint16_t>(12 + m_settingsTail.size())).put(quality).put(fps).put(bandwidth);
    w.putBytes(m_settingsTail.data(), m_settingsTail.size());
    SendPacket(103, w);
}

void Connection::StartTestDelay()
{
    static std::minstd_rand rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::vector<uint8_t> body(kDelayTestBytes);
    for (auto &b : body)
        b = static_cast<uint8_t>(rng());
    log("--------------------------------------------------------------------\n");
    log("开始测试延时 %d byte.\n", static_cast<int>(kDelayTestBytes));
    m_delayTestStart = m_hooks.engineTime();
    SendPacket(102, body.data(), body.size());
}

void Connection::ReceiveDelayTestReply()
{
    log("延时 %f ms.\n", (m_hooks.engineTime() - m_delayTestStart) * 1000.0);
    log("--------------------------------------------------------------------\n");
}

// ---- messages to the application ----------------------------------------------------------------

void Connection::sendToApp(uint32_t id, const uint8_t *body, size_t length)
{
    if (AppMessageSink *sink = m_sink.load())
        sink->sendToApp(id, body, length);
}

void Connection::SendErrorMessageToUI(const std::string &text)
{
    WireWriter w;
    w.putString(text);
    sendToApp(AppMsg::ErrorMessage, w);
}

void Connection::SendUserInfoToUI()
{
    const std::vector<uint8_t> body = m_user.serialize();
    if (body.size() > kMaxUserInfoBody) {
        log("user record of %zu bytes not sent\n", body.size());
        return;
    }
    sendToApp(AppMsg::UserInfo, body.data(), body.size());
}

void Connection::SendInitHwConfigInfoToUI(const uint8_t *bytes, size_t length)
{
    sendToApp(AppMsg::InitHwConfigInfo, bytes, length);
}

void Connection::SendLineUpMessageToUI(const std::string &text)
{
    WireWriter w;
    w.putString(truncateUtf8(text, 255));
    sendToApp(AppMsg::LineUpMessage, w);
}

void Connection::SendDisconnectMessageToUI(uint8_t reason)
{
    WireWriter w;
    w.put(reason);
    sendToApp(AppMsg::DisconnectMessage, w);
}

void Connection::SendCursorShowing(uint8_t shown)
{
    WireWriter w;
    w.put(shown);
    sendToApp(AppMsg::CursorShowing, w);
}

void Connection::SendCursorImage(const uint8_t *bytes, int32_t length, int32_t width, int32_t height, int32_t hotX,
                                 int32_t hotY)
{
    // The cursor message area holds a 16-byte head and at most 65528 cursor bytes.
    if (length < 0 || length > 65528 || (length > 0 && bytes == nullptr)) {
        log("cursor image of %d bytes not sent\n", length);
        return;
    }
    WireWriter w;
    w.put(width).put(height).put(hotX).put(hotY).putBytes(bytes, static_cast<size_t>(length));
    sendToApp(AppMsg::CursorImage, w);
}

void Connection::SendCursorPos(int32_t x, int32_t y)
{
    WireWriter w;
    w.put(x).put(y);
    sendToApp(AppMsg::CursorPos, w);
}

void Connection::SendNeedUpdateClientMessageToUI(uint32_t version)
{
    WireWriter w;
    w.put(version);
    sendToApp(AppMsg::NeedUpdateClient, w);
}

void Connection::sendGameSvcConnectSuccess(int32_t state)
{
    WireWriter w;
    w.put(state);
    sendToApp(AppMsg::GameSvcConnectState, w);
}

void Connection::sendTestNetQualityResult(int32_t roomId, float delay, float speed)
{
    char d[64];
    char s[64];
    std::snprintf(d, sizeof d, "%f", static_cast<double>(delay));
    std::snprintf(s, sizeof s, "%f", static_cast<double>(speed));
    WireWriter w;
    w.put(roomId).putString(d).putString(s);
    sendToApp(AppMsg::TestNetQualityResult, w);
}

void Connection::SendDataFromSVCToUI(const uint8_t *bytes, int32_t length)
{
    if (length < 0 || (length > 0 && bytes == nullptr))
        return;
    sendToApp(AppMsg::DataFromSvc, bytes, static_cast<size_t>(length));
}

// ---- packet handlers ----------------------------------------------------------------------------

void Connection::LCSrpConstantsHandle(WireReader &r)
{
    // Only a safe group gets the login request (and later A and the proof): with a weak one the server
    // could recover the password from them. A refused group ends the login and closes the link at once,
    // which the application hears as the lost connection of a login; a text longer than the 2,048
    // hexadecimal digits of the largest group the client accepts is such a group.
    auto refuse = [this](const char *why, int bytesOfN) {
        if (bytesOfN >= 0)
            log("SRP group refused (N of %d bytes): %s\n", bytesOfN, why);
        else
            log("SRP group refused: %s\n", why);
        m_srp.cleanUp();
        endLoginAttempt();
        close();
    };
    if (!challengeAllowed())
        return;
    // (The body is at most 65,535 bytes, so the texts are read whole and their length judged after.)
    const size_t whole = r.remaining();
    std::string n, g, k;
    if (!r.readString(n, whole) || !r.readString(g, whole) || !r.readString(k, whole)) {
        abandonLogin("SRP constants cut off");
        return;
    }
    const size_t maxDigits = BigNumber::kMaxHexDigits;
    if (n.size() > maxDigits || g.size() > maxDigits || k.size() > maxDigits) {
        refuse("a constant is longer than 2048 digits", -1);
        return;
    }
    SRPConstants c;
    if (!c.N.SetHexStr(n.c_str()) || !c.g.SetHexStr(g.c_str()) || !c.k.SetHexStr(k.c_str())) {
        refuse("the constants are not hexadecimal", -1);
        return;
    }
    // The proof of an unpublished group (asked first as it starts, then between its rounds) stops as soon
    // as the engine does: nothing is sent then.
    bool proving = false;
    const SRPGroup::Verdict verdict = SRPGroup::check(c, [this, &proving, &c] {
        if (!proving) {
            proving = true;
            log("SRP group of no published table (N of %d bytes): proving N a safe prime\n", c.N.GetNumBytes());
        }
        return stopRequested();
    });
    if (verdict == SRPGroup::Verdict::Abandoned) {
        log("SRP group check abandoned: the engine is stopping\n");
        m_srp.cleanUp();
        endLoginAttempt();
        close();
        return;
    }
    if (verdict != SRPGroup::Verdict::Accepted) {
        refuse(SRPGroup::describe(verdict), c.N.GetNumBytes());
        return;
    }
    m_srp.setConstants(c);
    m_srp.setPassword(password);

    WireWriter w;
    w.putString(account).put(m_hooks.deviceType()).put(clientVersion).putString(m_loginExtra);
    SendPacket(4, w);
}

void Connection::LCLoginErrorTypeHandle(WireReader &r)
{
    uint8_t index = 0;
    if (!r.read(index)) {
        abandonLogin("no refusal index");
        return;
    }
    const std::string site = kProductSiteAddress;
    std::string text;
    switch (index) {
    case 0: text = "无效用户"; break;
    case 1: text = "密码错误"; break;
    case 2: text = "版本错误，请到官网" + site + "下载最新版本！"; break;
    case 3: text = "没有合适的前端服务器"; break;
    case 4: text = "用户未成年"; break;
    case 5: text = "帐号未激活，请到官网(" + site + ")查看公告了解详情。"; break;
    case 6: text = "不是GM帐号"; break;
    case 7: text = "当前帐户禁止登入"; break;
    default: {
        // No text of its own: a generic refusal still ends the login visibly.
        char buf[64];
        std::snprintf(buf, sizeof buf, "登录失败(%u)", static_cast<unsigned>(index));
        text = buf;
        break;
    }
    }
    SendErrorMessageToUI(text);
    log("登录失败: %s\n", text.c_str());
    close();
}

void Connection::LCLoginSendSrpDataHandle(WireReader &r)
{
    if (!challengeAllowed())
        return;
    std::string sHex, bHex;
    if (!r.readString(sHex, BigNumber::kMaxHexDigits) || !r.readString(bHex, BigNumber::kMaxHexDigits)) {
        abandonLogin("salt or server value cut off or longer than 2048 digits");
        return;
    }
    BigNumber s, B;
    s.SetHexStr(sHex.c_str());
    B.SetHexStr(bHex.c_str());
    // The SRP state gives up its copy of the password with every proof: a server that asks again with a
    // new salt alone (no new group first) gets a proof over the login's password all the same.
    if (!m_srp.hasPassword())
        m_srp.setPassword(password);
    if (!m_srp.calcSRPVerifierValue(s, B))
        log("SRP proof could not be computed\n");

    WireWriter w;
    w.putString(m_srp.A().AsHexStr()).putString(m_srp.M1().AsHexStr()).putString(m_srp.M2().AsHexStr());
    w.put(m_hooks.loginFlag());
    SendPacket(2, w);
}

void Connection::LCBestFESInfoHandle(WireReader &r)
{
    std::string host;
    int32_t port = 0, userId = 0, key = 0;
    // (A host longer than any acceptable one is read whole and refused below, as any bad host is.)
    if (!r.readString(host, kPlatformMaxBody) || !r.read(port) || !r.read(userId) || !r.read(key)) {
        abandonLogin("frontend address cut off");
        return;
    }
    m_userId = userId;
    m_frontendKey = key;
    close();
    if (!isAcceptableHost(host) || port <= 0 || port > 65535) {
        log("frontend address refused (host of %zu bytes, port %d)\n", host.size(), port);
        SendErrorMessageToUI("无法连接到前端服务器！");
        return;
    }
    if (open(host, port) != 0)
        SendErrorMessageToUI("无法连接到前端服务器！");
}

void Connection::FCConnectOKHandle(WireReader &r)
{
    (void)r;
    m_onFrontend = true;
    if (skipLoginMode.load() != 0) {
        recvPlatformPacket();
        return;
    }
    WireWriter w;
    w.putString(account).put(m_userId);
    SendPacket(100, w);
}

void Connection::WCCreateUserErrorHandle(WireReader &r)
{
    // Like every field, a kind the body does not carry reads as zero: an empty 306 says the account is used
    // elsewhere.
    uint8_t kind = 0;
    (void)r.read(kind);
    m_hooks.notifyDisconnectSvc();
    SendErrorMessageToUI(kind != 0 ? "世界服已满！" : "此账号已经在别处登录！");
}

void Connection::FCUserInfoTypeHandle(WireReader &r)
{
    static const char *const kTexts[] = {"没有角色信息", "角色名已经被用", "创建角色失败", "创建角色成功"};
    uint8_t index = 0;
    if (!r.read(index)) {
        dropPacket("no role index");
        return;
    }
    const char *text = index < 4 ? kTexts[index] : "未知错误";
    SendErrorMessageToUI(text);
    log("检查角色: %s\n", text);
}

void Connection::GCOperateResultHandle(WireReader &r)
{
    uint16_t code = 0;
    if (!r.read(code)) {
        dropPacket("no result code");
        return;
    }
    const char *text = "未知错误";
    switch (code) {
    case 68: text = "名字长度不符合要求，长度应该大于等于2，并且小于等于16"; break;
    case 42: text = "名字不符合要求"; break;
    case 51: text = "未知图标ID"; break;
    default: break;
    }
    SendErrorMessageToUI(text);
    log("检查角色: %s\n", text);
}

void Connection::LCNetDelayerTestHandle(WireReader &r)
{
    (void)r;
    ReceiveDelayTestReply();
}

void Connection::FCSelfSettingHandle(WireReader &r)
{
    recvPlatformPacket();
    uint16_t n = 0;
    if (!r.read(n)) {
        dropPacket("no settings count");
        return;
    }
    if (n == 0)
        return;
    int32_t quality = 0, fps = 0, bandwidth = 0;
    if (!r.read(quality) || !r.read(fps) || !r.read(bandwidth)) {
        dropPacket("settings cut off");
        return;
    }
    if (n >= 13 && r.remaining() < static_cast<size_t>(n - 12)) {
        dropPacket("settings tail cut off");
        return;
    }
    m_hooks.applyStoredSettings(quality, fps, bandwidth);
    if (n >= 13)
        m_settingsTail.assign(r.current(), r.current() + (n - 12));
}

void Connection::FCSelfMercenaryHandle(WireReader &r)
{
    FCSelfMercenaryAttr attr;
    if (!attr.Read(r)) {
        dropPacket("user record update malformed");
        return;
    }
    if (const int refused = attr.applyTo(m_user); refused > 0)
        log("user record update: %d text(s) refused, the record's message would pass %zu bytes\n", refused,
            kMaxUserInfoBody);
    // The account and the user's name are not for the log (no line names who is signed in).
    log("-------------- the user's coupon is: %u ---------------\n", m_user.coupon);
    SendUserInfoToUI();
}

void Connection::WCSystemNoticeHandle(WireReader &r)
{
    std::string text;
    if (!r.readString(text, kPlatformMaxBody)) {
        dropPacket("notice text without end");
        return;
    }
    SendErrorMessageToUI("[[s]]" + text);
}

void Connection::LCServerStateHandle(WireReader &r)
{
    if (skipLoginMode.load() != 0) {
        recvPlatformPacket();
        return;
    }
    // The initial-data link pays no heed to the server state.
    if (linkKind.load() == LinkInitialData)
        return;
    uint8_t state = 0;
    int32_t required = 0;
    if (!r.read(state) || !r.read(required)) {
        abandonLogin("server state cut off");
        return;
    }
    std::string text;
    if (state != 0 && !r.readString(text, kPlatformMaxBody)) {
        abandonLogin("server state text without end");
        return;
    }
    if (static_cast<uint32_t>(required) > static_cast<uint32_t>(clientVersion)) {
        SendNeedUpdateClientMessageToUI(static_cast<uint32_t>(required));
        std::this_thread::sleep_for(std::chrono::milliseconds(m_needUpdateCloseDelayMs));
        close();
    } else if (state != 0) {
        SendErrorMessageToUI(text);
        log("(Ver: %d): %s\n", required, text.c_str());
        close();
    } else {
        SendPacket(3, nullptr, 0);
    }
}

void Connection::SCHeartBeatHandle(WireReader &r)
{
    (void)r;
    m_lastHeartbeat = m_hooks.engineTime();
    SendPacket(601, nullptr, 0);
    log("heartbeat\n");
}

void Connection::FCRequestGameSvcResultHandle(WireReader &r)
{
    std::string host;
    int32_t basePort = 0, key = 0;
    if (!r.readString(host, kMaxHostLength) || !r.read(basePort) || !r.read(key)) {
        dropPacket("service address cut off");
        return;
    }
    // The five service ports run from base + 0 to base + 4.
    if (!isAcceptableHost(host) || basePort <= 0 || basePort > 65535 - 4) {
        log("service address refused (host of %zu bytes, base port %d)\n", host.size(), basePort);
        return;
    }
    if (!m_serviceWanted) {
        // A result that crossed the service stop or the leave of the queue: the user ended that session or gave
        // the request up; it must not start (behind the main window) now.
        log("service result dropped: no service asked for since the last stop or leave\n");
        return;
    }
    m_queueRefTime = 0;
    m_queueLastPos = 0;
    m_svcHost = host;
    m_svcBasePort = basePort;
    m_svcKey = key;
    m_hooks.setServiceEndpoint(host, basePort, key);
    log("get game svc info: %s %d\n", host.c_str(), basePort);
    serviceReady.store(true);
    m_hooks.notifyConnectSvc();
}

void Connection::FCDisconnectGSToCHandle(WireReader &r)
{
    uint8_t reason = 0;
    if (!r.read(reason)) {
        dropPacket("no reason");
        return;
    }
    manualBreak.store(false);
    m_hooks.tunConnect("0.0.0.0", 6703);
    SendDisconnectMessageToUI(reason);
}

void Connection::FCWaitQueueInfoHandle(WireReader &r)
{
    uint32_t position = 0;
    if (!r.read(position)) {
        dropPacket("no queue position");
        return;
    }
    const double t = m_hooks.engineTime();
    uint32_t shown = 0;
    if (m_queueRefTime == 0) {
        m_queueLastPos = position;
        m_queueRefTime = static_cast<int32_t>(t);
        m_waitTime = 300;
        shown = 300;
    } else if (position == m_queueLastPos) {
        const uint32_t w = m_waitTime;
        m_waitTime = w > 3 ? w - 3 : 0;
        if (m_waitTime != 0) {
            shown = m_waitTime;
        } else {
            shown = 0;
            if (m_waitCount >= 5) {
                m_waitTime = 300;
                m_waitCount = 0;
                shown = 300;
            } else {
                ++m_waitCount;
            }
        }
    } else {
        // Clamped so that a far-off position cannot overflow the estimate.
        const double estimate = static_cast<double>(position) * (t - m_queueRefTime);
        m_waitTime = estimate <= 0.0 ? 0u : estimate >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(estimate);
        m_queueLastPos = position;
        m_queueRefTime = static_cast<int32_t>(t);
        shown = m_waitTime;
    }
    char text[255];
    std::snprintf(text, sizeof text, "服务器已满，您目前位于队列第%d位，预计需要等待%d秒。", static_cast<int>(position),
                  static_cast<int>(shown));
    log("%s\n", text);
    SendLineUpMessageToUI(text);
}

void Connection::FCCurrentAddressHandle(WireReader &r)
{
    (void)r;
    if (m_addressAnswersOwed > 0)
        --m_addressAnswersOwed;
    if (m_stopProofLink != 0 && m_stopProofLink == linkGeneration()) {
        if (m_stopProofAhead == 0) {
            // The proof's own answer (nobody in the application asked): the platform read the stop before it.
            log("service stop taken by the platform\n");
            stopTaken();
            return;
        }
        --m_stopProofAhead;
    }
    recvPlatformPacket();
}

void Connection::FCCanConnectHandle(WireReader &r)
{
    uint8_t isError = 0;
    if (r.read(isError) && isError == 1 && m_serviceWanted) {
        // The platform refused the confirmed machine: a service result that follows belongs to no entry.
        log("the platform refused the confirmation: a service result that follows is dropped\n");
        m_serviceWanted = false;
    }
    recvPlatformPacket();
}

void Connection::FCCloudComputerStateHandle(WireReader &r)
{
    // The application reads the state first, then hears of a stop it settles.
    recvPlatformPacket();
    uint8_t result = 0, state = 0;
    if (!m_stopOwed || !r.read(result) || !r.read(state) || result != 0)
        return;
    if (state == 0) {
        log("service stop owed: the platform runs no session for the account\n");
        stopTaken();
    } else {
        log("service stop owed: the platform still holds the cloud computer (state %u); the stop goes again\n",
            static_cast<unsigned>(state));
        sendOwedStopAgain();
    }
}

void Connection::sendOwedStopAgain()
{
    if (m_stopProofLink != 0 && m_stopProofLink == linkGeneration())
        return;
    // As the session's exit sends it: the link-id request first, so that the application knows the session
    // the stop ends (its summary) before it hears of the stop.
    SendPacket(kLinkIdRequest, nullptr, 0);
    if (!sendStopWithProof())
        log("service stop not delivered: owed until the platform can be told\n");
}

void Connection::LCInitHwConfigInfoHandle(WireReader &r)
{
    SendInitHwConfigInfoToUI(r.current(), r.remaining());
    linkKind.store(LinkNone);
    // Said first, so that the disconnect line that follows is not read as a lost link.
    log("initial data received: the link that asked for it is closed\n");
    close();
}

} // namespace UC
