#pragma once
// EngineHarness: drives the engine as the application does, through its public entry points and
// the real UC::VoClient: load, connect with the run's token, send commands, and collect every
// engine message on a receive thread for expect()-style checks.

#include "ucengine.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace UC::test {

class ScriptedSession;

struct EngineMessage
{
    VOMessage id = static_cast<VOMessage>(0);
    std::vector<char> body;

    // The body read as one string / one int32 (the shapes of most engine messages).
    std::string text() const;
    int32_t int32() const;
};

class EngineHarness
{
public:
    EngineHarness() = default;
    ~EngineHarness();
    EngineHarness(const EngineHarness &) = delete;
    EngineHarness &operator=(const EngineHarness &) = delete;

    // loadEngine(); the port (or -1).
    int load();
    // Connects the command client to the engine with the run's token and starts receiving.
    bool connect();
    // load() and connect().
    bool start();
    // The application's start-up commands: device type 4, engine version 36, the platform host
    // label, and the request for initial information.
    void sendStartup(const std::string &platformLabel = "g");
    // A session test's start: the engine with scripted platform sessions (latest as in
    // useScriptedSessions), then the application's device type.
    bool startWithScriptedSessions(ScriptedSession *&latest);

    void send(VOMessage id, const ByteStream &body);
    void send(VOMessage id, const char *body = nullptr, int length = 0);
    // The application's platform packet for the engine to relay: opcode, payload length, payload.
    void sendPlatformPacket(uint16_t opcode, const std::vector<uint8_t> &payload);

    // Waits for the next message with this id (messages of other ids stay queued).
    std::optional<EngineMessage> expect(VOMessage id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every message received so far with this id (not removed).
    std::vector<EngineMessage> received(VOMessage id);
    // True once the engine closed the channel.
    bool waitClosed(std::chrono::milliseconds timeout);

    // Closes the command client (the application's end of the channel).
    void disconnect();
    // disconnect() and unloadEngine().
    int unload();
    // Ends the engine with the channel still open and waits for the engine's end of it: once this returns
    // true every message the engine sent is in received(), and nothing more can come.
    bool unloadAndDrain(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    VoClient &client() { return m_client; }
    int port() const { return m_port; }

private:
    void receiveLoop();

    VoClient m_client;
    int m_port = -1;
    bool m_loaded = false;
    std::thread m_receiver;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<EngineMessage> m_queue;
    std::vector<EngineMessage> m_all;
    bool m_closed = false;
};

} // namespace UC::test
