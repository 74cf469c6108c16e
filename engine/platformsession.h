#pragma once
// UC::PlatformSession: what the engine thread and the command handlers use of the platform
// session (the platform link, its login exchange and packet handlers). The platform code's
// UC::Connection derives from it.
//
// The platform code (engine/platform/platformsessionfactory.cpp) defines UC::createPlatformSession()
// below. The engine calls the factory once per run from loadEngine, with the engine's message writer
// and hooks, and destroys the session during teardown on the engine thread.
//
// Threads: every operation runs on the engine thread, except the message writer, which any
// thread may use.

#include "platform/Net/connectionhooks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace UC {

class PlatformSession
{
public:
    virtual ~PlatformSession() = default;

    // One platform step of the engine loop: closes the link when the server's heartbeat has been
    // missing too long, waits up to 1 ms for data and runs the packet handlers. Returns -1 when
    // the link is not connected, else 0.
    virtual int tick() = 0;
    // What the engine loop may wait on while the engine is at rest: the descriptor the platform's data
    // arrives on (-1 while the link is down), or kHasOwnWork for a session that needs every pass of the loop
    // (its tick does work of its own that no descriptor announces).
    static constexpr int kHasOwnWork = -2;
    virtual int restDescriptor() const { return kHasOwnWork; }
    // While at rest: the seconds until the session's next timed check is due (the server's heartbeat
    // deadline), or a negative value when it has none. The loop's wait ends then rather than on a period.
    virtual double secondsToNextCheck() const { return -1.0; }
    // The engine loop has just waited on restDescriptor() itself: the next tick need not wait for data again.
    virtual void descriptorWaited() {}
    // Opens the platform link to (host, port). 0 connected, -1 failed.
    virtual int openLink(const std::string &host, int port) = 0;
    virtual void closeLink() = 0;

    // Command 0: a new login with these credentials; the platform link is opened next. The platform code
    // keeps the password only while this login lasts.
    virtual void beginLogin(const std::string &accountName, const std::string &secret)
    {
        account = accountName;
        password = secret;
    }

    virtual void requestInitInfo() = 0;
    virtual void RequestGameSvc() = 0;
    virtual void SendCreateUser(const std::string &name, int32_t value) = 0;
    virtual void SendExitWaitQueue() = 0;
    virtual void performServiceStop() = 0;
    // The account signs out: a service stop the platform has not been seen to take is not sent again for it.
    virtual void forgetOwedStop() {}
    virtual void performManualBreak() = 0;
    // payload holds exactly length bytes (the command handler checked it against the body).
    virtual void SendPlatformPacket(uint16_t opcode, const char *payload, uint16_t length) = 0;
    virtual void sendSaveUserSetting(int32_t quality, int32_t fps, int32_t bandwidth) = 0;

    // Session state the engine's command handlers and loop set. Written on the engine thread.
    std::atomic<int> linkKind{0};         // 0 none, 1 initial-data link, 2 login or frontend link
    std::atomic<bool> manualBreak{false}; // the session was broken off by the user
    std::atomic<int> skipLoginMode{0};
    std::atomic<bool> serviceReady{false}; // send the empty line-up text when the service starts
    std::string account;
    std::string password;
    int32_t clientVersion = 0;
    uint8_t serviceKind = 0;
    uint8_t serviceTypeId = 0;
};

// Creates this run's session. Defined by the platform code.
std::unique_ptr<PlatformSession> createPlatformSession(AppMessageSink &sink, ConnectionHooks &hooks);

// Tests: replaces the factory for the following loadEngine calls; an empty function restores it.
using PlatformSessionFactory =
    std::function<std::unique_ptr<PlatformSession>(AppMessageSink &, ConnectionHooks &)>;
void setPlatformSessionFactoryForTesting(PlatformSessionFactory factory);

} // namespace UC
