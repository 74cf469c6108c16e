#pragma once
// ScriptedSession: a platform session for engine tests that reach past the platform. It speaks to
// no platform server; the test posts actions (such as assigning a cloud computer through the
// engine's connection hooks) that run on the engine thread during the session's tick.

#include "platformsession.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace UC::test {

class ScriptedSession : public PlatformSession
{
public:
    ScriptedSession(AppMessageSink &, ConnectionHooks &h) : hooks(h) {}
    int tick() override
    {
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard guard(lock);
            actions.swap(pending);
        }
        for (auto &a : actions)
            a();
        return -1;
    }
    int openLink(const std::string &, int) override { return -1; }
    void closeLink() override {}
    void requestInitInfo() override {}
    void RequestGameSvc() override {}
    void SendCreateUser(const std::string &, int32_t) override {}
    void SendExitWaitQueue() override {}
    void performServiceStop() override {}
    void performManualBreak() override {}
    void SendPlatformPacket(uint16_t, const char *, uint16_t) override {}
    void sendSaveUserSetting(int32_t, int32_t, int32_t) override {}

    // Runs action on the engine thread at the next tick.
    void post(std::function<void()> action)
    {
        std::lock_guard guard(lock);
        pending.push_back(std::move(action));
    }
    // What the platform does when it assigns a cloud computer: the service endpoint, then the
    // service connect.
    void assignService(const std::string &host, int basePort, int32_t key)
    {
        post([this, host, basePort, key] {
            hooks.setServiceEndpoint(host, basePort, key);
            hooks.notifyConnectSvc();
        });
    }

    ConnectionHooks &hooks;
    std::mutex lock;
    std::vector<std::function<void()>> pending;
};

// Makes the engine create ScriptedSessions; latest points at the newest one (set on the engine
// thread). Undo with setPlatformSessionFactoryForTesting({}).
inline void useScriptedSessions(ScriptedSession *&latest)
{
    setPlatformSessionFactoryForTesting([&latest](AppMessageSink &s, ConnectionHooks &h) {
        auto session = std::make_unique<ScriptedSession>(s, h);
        latest = session.get();
        return session;
    });
}

} // namespace UC::test
