#pragma once
// MsgProcessor: dispatch of every command the application sends, by message id. Runs on the
// engine thread, one command after another; ids without an action are dropped without a reply.

#include "vosvrsocket.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace UC {

// Commands that arrive while the initial-data exchange is still open. The platform has one link:
// a login (or any other link command) run at once would replace the initial-data link before its
// answer came, so every command waits, in order, until the answer arrived, the link was lost or
// the wait ran out. Bodies (a login carries the password) are wiped when they go.
class DeferredCommands
{
public:
    static constexpr std::size_t kMaxCommands = 256;
    static constexpr int kInitialDataWaitMs = 5000; // scaled by the test time-out scale

    DeferredCommands() = default;
    ~DeferredCommands() { clear(); }
    DeferredCommands(const DeferredCommands &) = delete;
    DeferredCommands &operator=(const DeferredCommands &) = delete;

    // false (and the command dropped, logged) when kMaxCommands already wait.
    bool push(VOMessage id, const char *body, int length);
    bool empty() const { return m_queue.empty(); }
    // Takes the oldest command out; its body is handed to fn, then wiped.
    template <typename Fn>
    void popFront(Fn &&fn)
    {
        Entry e = std::move(m_queue.front());
        m_queue.pop_front();
        fn(e.id, e.body.empty() ? nullptr : e.body.data(), static_cast<int>(e.body.size()));
        wipe(e.body);
    }
    void clear();

    // When the open initial-data exchange stops holding commands back (steady ms).
    long long deadlineMs = 0;

private:
    struct Entry
    {
        VOMessage id;
        std::vector<char> body;
    };
    static void wipe(std::vector<char> &bytes);
    std::deque<Entry> m_queue;
};

// Machine-room speed tests asked for and not started yet. A run asks for up to a hundred rooms at once; their
// probes start kSpacingMs apart so that they do not all reach the line together. The spacing is kept by the
// engine loop's passes (one start a pass once the spacing is up), never by a sleep on the engine thread, so
// a command that comes behind the tests (a stop of the service, a leave of the queue) is handled at once.
class SpeedTestStarts
{
public:
    static constexpr long long kSpacingMs = 10;

    struct Start
    {
        int roomId = 0;
        std::string host;
        int port = 0;
    };

    void push(Start start) { m_waiting.push_back(std::move(start)); }
    bool contains(int roomId) const;
    // Takes the room's start out; false when none waits.
    bool remove(int roomId);
    bool empty() const { return m_waiting.empty(); }
    std::size_t size() const { return m_waiting.size(); }
    // Milliseconds until the next start is due at nowMs (0 when due); -1 when none waits.
    long long msToNext(long long nowMs) const;
    // The oldest start when it is due at nowMs (taken out, the spacing counted from nowMs); false otherwise.
    bool takeDue(long long nowMs, Start &start);
    void clear() { m_waiting.clear(); }

private:
    std::deque<Start> m_waiting;
    bool m_started = false;
    long long m_lastStartMs = 0;
};

class MsgProcessor : public SocketMessageProcessor
{
public:
    // Runs the command now, or holds it back while the initial-data exchange is open.
    void procMsg(VOMessage id, const char *body, int length) override;
    // Runs one command at once.
    static void dispatch(VOMessage id, const char *body, int length);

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

// Runs the held-back commands, in order, once the initial-data exchange is over (every engine
// loop pass, after the platform step).
void runDeferredCommands();

// Removes at most one finished speed test per call (start of every engine loop pass).
void clearTestSpeedClients();

// Starts the oldest waiting speed test once the spacing since the last start is up (every engine loop pass,
// and when a test is asked for).
void startWaitingSpeedTest();

} // namespace UC
