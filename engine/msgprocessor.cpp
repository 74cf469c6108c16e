/*
 * Turns the application's commands into actions on the current engine run: its platform session,
 * manager, media side, tunnel and speed tests. A command enters through procMsg(), which either
 * dispatches it at once or queues it while the initial-data answer is awaited;
 * runDeferredCommands() later releases the queue in order. Handlers read their fields from a
 * stream copy of the body and rely on these two entry points having checked that the run, session
 * and manager exist. Speed tests have a queue of their own that spaces out their starts, so
 * startWaitingSpeedTest() and clearTestSpeedClients() need calling again as time passes.
 */
#include "msgprocessor.h"

#include "bytestream.h"
#include "enginecore.h"
#include "misc.h"

#include <algorithm>

namespace UC {

namespace {

// Chinese for "Cannot connect to the server!"; openPlatform() sends it to the application as the
// error text.
constexpr const char *kCannotConnect = "无法连接到服务器!";

// Copies the body, so reading and wiping the stream leave the caller's bytes alone. A null body or
// a length of zero or less gives an empty stream, which spares the handlers that check.
ByteStream bodyStream(const char *body, int length)
{
    ByteStream bs(100);
    if (body != nullptr && length > 0)
        bs.Write(body, static_cast<unsigned>(length));
    return bs;
}

int32_t readInt(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    // Starts at 0 so that a read which stores nothing still yields a defined value.
    int v = 0;
    bs >> v;
    return v;
}

std::string readString(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    std::string s;
    bs >> s;
    return s;
}

// Dereferences without a check, so it may be called only where a run is known to exist, as it is
// below procMsg() and runDeferredCommands().
EngineRun &run() { return *currentRun(); }

// Closes the platform link at the application's command. A link closed on purpose is not lost: the
// engine loop reports only links that drop (by the far end, a failed read or a missed heartbeat), so the
// application's own close before a login, at a hand-over or at log-out brings no "connection lost" text.
void closeLinkOnCommand(PlatformSession &session)
{
    // Cleared before the close, so that at no moment is a closed link still marked as in use.
    session.linkKind.store(0);
    session.closeLink();
}

// Opens the platform link; on failure tells the application. 0 or -1.
int openPlatform(const std::string &host, int port)
{
    EngineRun &r = run();
    if (r.session->openLink(host, port) != 0) {
        r.writer.sendText(MsgErrorMessage, kCannotConnect);
        return -1;
    }
    return 0;
}

// Leaves linkKind to the caller, which sets it only after a 0: 1 for the initial-data link, 2 for
// the links opened for a login or with the login skipped.
int openDefaultPlatform()
{
    return openPlatform(run().manager->platformLinkHost(), run().manager->platformLinkPort());
}

// The initial-data link is open and its answer has not come yet (nor has the wait run out).
bool initialDataPending(EngineRun &r)
{
    if (r.session->linkKind.load() != 1)
        return false;
    if (steadyMs() < r.deferred.deadlineMs)
        return true;
    // A deadline of 0 marks a wait that has already run out. With a deadline of 5000, a call at
    // 4999 still waits, the one at 5000 logs and sets it to 0, and later ones return false without
    // logging again.
    if (r.deferred.deadlineMs != 0) {
        writeToLog("initial data not received in time: held-back commands go on\n");
        r.deferred.deadlineMs = 0;
    }
    return false;
}

} // namespace

bool DeferredCommands::push(VOMessage id, const char *body, int length)
{
    // When the queue is full the newest command is dropped, which keeps the earlier ones and their
    // order.
    if (m_queue.size() >= kMaxCommands) {
        writeToLog("command %u dropped: too many commands wait for the initial data\n", static_cast<unsigned>(id));
        return false;
    }
    Entry e{id, {}};
    // The bytes are copied because the command runs later, when the caller's buffer may be gone.
    if (body != nullptr && length > 0)
        e.body.assign(body, body + length);
    m_queue.push_back(std::move(e));
    return true;
}

void DeferredCommands::clear()
{
    // A held-back login carries its password in the body, so the bytes are overwritten before the
    // memory is given back.
    for (Entry &e : m_queue)
        wipe(e.body);
    m_queue.clear();
}

void DeferredCommands::wipe(std::vector<char> &bytes)
{
    // Overwritten first: clear() sets the size to 0 but leaves the old bytes in the vector's
    // storage.
    wipeBytes(bytes.data(), bytes.size());
    bytes.clear();
}

// The entry point for a command, which is dropped when there is no run, session or manager.
void MsgProcessor::procMsg(VOMessage id, const char *body, int length)
{
    if (currentRun() == nullptr || !run().session || !run().manager)
        return;
    EngineRun &r = run();
    // A non-empty queue holds new commands back even after the wait has ended, so none overtakes
    // an earlier one: a log-out that arrives while a login is still queued goes in behind it.
    if (!r.deferred.empty() || initialDataPending(r)) {
        r.deferred.push(id, body, length);
        return;
    }
    dispatch(id, body, length);
}

void runDeferredCommands()
{
    EngineRun *r = currentRun();
    if (r == nullptr || !r->session || !r->manager)
        return;
    // The wait is checked again before each command, because a queued MsgRequestInitInfo can open
    // a new one; whatever follows it then stays queued until that answer comes or its time runs
    // out.
    while (!r->deferred.empty() && !initialDataPending(*r))
        r->deferred.popFront([](VOMessage id, const char *body, int length) { MsgProcessor::dispatch(id, body, length); });
}

// Runs a command at once, without the check for held-back commands, so calling it from elsewhere
// could overtake the queue.
void MsgProcessor::dispatch(VOMessage id, const char *body, int length)
{
    switch (id) {
    case MsgLogin: procLoginMsg(body, length); break;
    case MsgRequestService: procRequestService(body, length); break;
    case MsgCreateUser: procCreateUser(body, length); break;
    case MsgExitWaitQueue: procExitWaitQueue(body, length); break;
    case MsgClientLogout: procClientLogout(body, length); break;
    case MsgCmdManualBreak: procCmdManualBreak(body, length); break;
    case MsgCmdServiceStop: procCmdServiceStop(body, length); break;
    case MsgRequestInitInfo: procRequestInitInfo(body, length); break;
    case MsgClosePlatformSocket: procClosePlatformSocket(body, length); break;
    case MsgOpenPlatformSocket: procOpenPlatformSocket(body, length); break;
    case MsgOpenFrontendServerSocket: procOpenFrontendServerSocket(body, length); break;
    case MsgChangeQualitySetting: procChangeQualitySetting(body, length); break;
    case MsgChangeFpsSetting: procChangeFpsSetting(body, length); break;
    case MsgChangeBandwidthSetting: procChangeBandwidthSetting(body, length); break;
    case MsgSendPlatformPacket: procSendPlatformPacket(body, length); break;
    case MsgCmdDeviceType: procCmdDeviceType(body, length); break;
    // 4 is the state that the stream environment's connectCancelled() tests for.
    case MsgCmdGameSvcConnectCancel: run().manager->gameSvcState.store(4); break;
    case MsgCmdTestNetQuality: procCmdTestNetQuality(body, length); break;
    case MsgCmdSetSkipLoginProc: procCmdSetSkipLoginProc(body, length); break;
    case MsgCmdSetEngineVersion: procCmdSetEngineVersion(body, length); break;
    case MsgCmdSetAccountName: procCmdSetAccountName(body, length); break;
    case MsgChangeMiceMode: procChangeMiceMode(body, length); break;
    case MsgCmdSetPlatformHostname: procCmdSetPlatformHostname(body, length); break;
    case MsgCmdCancelTestNetQuality: procCmdCancelTestNetQuality(body, length); break;
    case MsgSendToSvcImeString: procSendToSvcImeString(body, length); break;
    default: break; // engine-to-application ids and unknown ids: dropped
    }
}

void MsgProcessor::procLoginMsg(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    std::string account, password;
    bs >> account >> password;
    PlatformSession &s = *run().session;
    // The session has the account and password before the link opens. Only a link that did open is
    // marked as kind 2; a failure has already been reported by openPlatform().
    s.beginLogin(account, password);
    // The session keeps its own copy (and wipes it when the login ends); these copies go now.
    bs.wipe();
    wipeBytes(password.data(), password.size());
    if (openDefaultPlatform() == 0)
        s.linkKind.store(2);
}

void MsgProcessor::procRequestService(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    unsigned char kind = 0, type = 0;
    bs >> kind;
    PlatformSession &s = *run().session;
    s.serviceKind = kind;
    // Only kinds 0 and 2 carry a second byte. A body of 2, 5 sets kind 2 and type 5, while kind 1
    // leaves the type from an earlier request in place.
    if (kind == 0 || kind == 2) {
        bs >> type;
        s.serviceTypeId = type;
    }
    // Takes no arguments, so the kind and type have to be in the session before this call.
    s.RequestGameSvc();
}

void MsgProcessor::procCreateUser(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    std::string name;
    int value = 0;
    bs >> name >> value;
    run().session->SendCreateUser(name, value);
}

void MsgProcessor::procExitWaitQueue(const char *, int) { run().session->SendExitWaitQueue(); }

void MsgProcessor::procClientLogout(const char *, int)
{
    // The stop is written before the link is closed, since it needs the link to go out, and only
    // when a service is connected.
    if (run().manager->svcConnected.load() == 1)
        run().session->performServiceStop();
    closeLinkOnCommand(*run().session);
    // The account ends here: the stop just written, or one owed from before, is not its next sign-in's.
    run().session->forgetOwedStop();
}

void MsgProcessor::procCmdManualBreak(const char *, int)
{
    if (run().manager->svcConnected.load() == 1)
        run().session->performManualBreak();
}

void MsgProcessor::procCmdServiceStop(const char *, int)
{
    // Unlike log-out, this does not ask first whether a service is connected. The tunnel is
    // optional and is reset only when the run has one.
    run().session->performServiceStop();
    if (run().tunnel) {
        run().tunnel->doTunConnect("0.0.0.0", 6703);
        run().tunnel->clearLastState();
    }
}

void MsgProcessor::procRequestInitInfo(const char *, int)
{
    if (openDefaultPlatform() == 0) {
        // Commands are held back only with both in place: initialDataPending() looks for kind 1
        // first and then for a deadline still ahead, so a deadline left at 0 would let them
        // straight through.
        run().session->linkKind.store(1);
        // Until the answer comes, later commands wait (they would take the link away).
        run().deferred.deadlineMs = steadyMs() + TestSettings::scaledMs(DeferredCommands::kInitialDataWaitMs);
    }
    run().session->requestInitInfo();
}

void MsgProcessor::procClosePlatformSocket(const char *, int)
{
    closeLinkOnCommand(*run().session);
    // Takes back the mode that the two commands for opening a link set, so it does not carry over
    // to the next one.
    run().session->skipLoginMode.store(0);
}

// Opens the same default link as a login but hands over no credentials. Both values are set only
// once the link is open, so a failed attempt does not switch the login off.
void MsgProcessor::procOpenPlatformSocket(const char *, int)
{
    if (openDefaultPlatform() == 0) {
        run().session->linkKind.store(2);
        run().session->skipLoginMode.store(1);
    }
}

void MsgProcessor::procOpenFrontendServerSocket(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    std::string host;
    unsigned short port = 0; // the application writes an int32; its low two bytes are the port
    // The low bytes come first: 6800 arrives as 90 1A 00 00 in hex, the first two make 0x1A90,
    // which is 6800, and the other two stay unread.
    bs >> host >> port;
    if (openPlatform(host, port) == 0) {
        run().session->linkKind.store(2);
        run().session->skipLoginMode.store(1);
    }
}

void MsgProcessor::procChangeQualitySetting(const char *body, int length)
{
    // Any non-zero value counts as on. The two handlers below pass their number on as it came,
    // without a range check.
    notifyQuality(readInt(body, length) != 0, true);
}

void MsgProcessor::procChangeFpsSetting(const char *body, int length)
{
    notifyFpsSetting(readInt(body, length), true);
}

void MsgProcessor::procChangeBandwidthSetting(const char *body, int length)
{
    notifyBandwidthSetting(readInt(body, length), true);
}

// The body is a two-byte opcode, a two-byte payload length and then the payload itself.
void MsgProcessor::procSendPlatformPacket(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    unsigned short opcode = 0, payloadLen = 0;
    bs >> opcode >> payloadLen;
    // The payload must really be in the body: never send bytes the application did not give.
    if (length < 4 || payloadLen > length - 4) {
        writeToLog("platform packet %u refused: payload length %u, body %d\n", static_cast<unsigned>(opcode),
                   static_cast<unsigned>(payloadLen), length);
        return;
    }
    // The pointer goes into the application's own body, just past the two header fields. An empty
    // payload is passed as null instead of a pointer to the body's end.
    run().session->SendPlatformPacket(opcode, payloadLen ? body + 4 : nullptr, payloadLen);
}

void MsgProcessor::procCmdDeviceType(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    unsigned char type = 0;
    bs >> type;
    // One byte on the wire, so 0 to 255; the stream environment's deviceType() returns this value
    // to the channels.
    run().manager->deviceType.store(type);
}

void MsgProcessor::procCmdGameSvcConnectCancel(const char *, int) { run().manager->gameSvcState.store(4); }

void MsgProcessor::procCmdTestNetQuality(const char *body, int length)
{
    ByteStream bs = bodyStream(body, length);
    SpeedTestStarts::Start start;
    bs >> start.roomId >> start.host >> start.port;
    EngineRun &r = run();
    const int mid = start.roomId;
    // A room id may stand only once across started and waiting tests, because cancelling finds a
    // test by that id alone. A finished test still counts until clearTestSpeedClients() has
    // removed it.
    const bool running =
        std::any_of(r.testClients.begin(), r.testClients.end(), [mid](const auto &c) { return c->roomId() == mid; });
    if (running || r.testStarts.contains(mid)) {
        writeToLog("Error! The machine room id already exists!(mid: %d)\n", mid);
        return;
    }
    r.testStarts.push(std::move(start));
    // Starts the oldest waiting test if the spacing allows it, which need not be the one just
    // added; otherwise it waits for a later call.
    startWaitingSpeedTest();
}

void MsgProcessor::procCmdCancelTestNetQuality(const char *body, int length)
{
    const int mid = readInt(body, length);
    EngineRun &r = run();
    auto &clients = r.testClients;
    // Counted before anything is removed, so the logged number includes the test being cancelled.
    const int asked = static_cast<int>(clients.size() + r.testStarts.size());
    for (const auto &c : clients) {
        if (c->roomId() == mid) {
            // A started test is only told to stop. It stays in the list until it reports itself
            // finished, because removing it joins its thread.
            c->cancel();
            writeToLog("Test speed has been canceled: mid(%d) qeue %d\n", mid, asked);
            return;
        }
    }
    // A test not started yet ends as a started one does when cancelled: without a result.
    if (r.testStarts.remove(mid)) {
        writeToLog("Test speed has been canceled: mid(%d) qeue %d\n", mid, asked);
        return;
    }
    writeToLog("Test speed object not found: mid(%d) qeue %d\n", mid, asked);
}

void MsgProcessor::procCmdSetSkipLoginProc(const char *body, int length)
{
    // Reduced to 0 or 1, so a 5 from the application is stored as 1.
    run().session->skipLoginMode.store(readInt(body, length) != 0 ? 1 : 0);
}

void MsgProcessor::procCmdSetEngineVersion(const char *body, int length)
{
    run().session->clientVersion = readInt(body, length);
}

void MsgProcessor::procCmdSetAccountName(const char *body, int length)
{
    run().session->account = readString(body, length);
}

void MsgProcessor::procChangeMiceMode(const char *body, int length)
{
    const int mode = readInt(body, length);
    // An unchanged mode sends nothing, so repeating the command costs the service no message.
    if (mode == run().manager->miceMode.load())
        return;
    // Stored before the channel is looked at, so the choice is kept even when there is no video
    // channel to tell.
    run().manager->miceMode.store(mode);
    if (run().media && run().media->hasVideoChannel())
        run().media->sendUserSetting(10, mode);
}

void MsgProcessor::procCmdSetPlatformHostname(const char *body, int length)
{
    run().manager->setPlatformHostname(readString(body, length));
}

void MsgProcessor::procSendToSvcImeString(const char *body, int length)
{
    // Without a video channel the text is dropped, not kept for later.
    if (run().media && run().media->hasVideoChannel())
        run().media->sendImeString(readString(body, length));
}

bool SpeedTestStarts::contains(int roomId) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [roomId](const Start &s) { return s.roomId == roomId; });
}

// Erases at most one entry, which is enough because procCmdTestNetQuality() refuses an id that
// already waits.
bool SpeedTestStarts::remove(int roomId)
{
    const auto it =
        std::find_if(m_waiting.begin(), m_waiting.end(), [roomId](const Start &s) { return s.roomId == roomId; });
    if (it == m_waiting.end())
        return false;
    m_waiting.erase(it);
    return true;
}

// Returns -1 when nothing waits, 0 when a test may start now, and otherwise the milliseconds left.
// Were the spacing 500 and the last start at 10000, a call at 10200 would give 300 and one at
// 10700 would give 0, not -200.
long long SpeedTestStarts::msToNext(long long nowMs) const
{
    if (m_waiting.empty())
        return -1;
    // A separate flag marks the first start, which never waits, so no clock value has to stand for
    // "none yet".
    if (!m_started)
        return 0;
    return std::max(0LL, m_lastStartMs + kSpacingMs - nowMs);
}

bool SpeedTestStarts::takeDue(long long nowMs, Start &start)
{
    // Anything but 0 means not now. That includes the -1 of an empty queue, so front() below
    // always has an entry.
    if (msToNext(nowMs) != 0)
        return false;
    start = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_started = true;
    // The spacing counts from the moment an entry is taken, even if no test can then be made from
    // it.
    m_lastStartMs = nowMs;
    return true;
}

// Starts at most one test per call; the others stay queued until a later call finds the spacing
// over.
void startWaitingSpeedTest()
{
    EngineRun *r = currentRun();
    SpeedTestStarts::Start start;
    if (r == nullptr || !r->testStarts.takeDue(steadyMs(), start))
        return;
    std::unique_ptr<SpeedTestClient> test = makeSpeedTest(start.roomId);
    // The entry has already left the queue, so when no client can be made this start is given up
    // and not tried again.
    if (!test)
        return;
    test->start(start.host, start.port);
    // Logged before the move below, after which test would be null and the address lost.
    writeToLog("begin test speed: %d %p\n", start.roomId, static_cast<void *>(test.get()));
    r->testClients.push_back(std::move(test));
}

// Removes at most one finished test per call, so several that end together take several calls.
void clearTestSpeedClients()
{
    EngineRun *r = currentRun();
    if (r == nullptr)
        return;
    auto &clients = r->testClients;
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        // Only a finished test is removed, so the join need not wait out a running measurement.
        // The return that follows also matters because erase() has made the iterator invalid.
        if ((*it)->finished()) {
            writeToLog("Test speed client num: %d", static_cast<int>(clients.size()));
            clients.erase(it); // joins the test's thread
            writeToLog("Remove test speed client: %d", static_cast<int>(clients.size()));
            return;
        }
    }
}

} // namespace UC
