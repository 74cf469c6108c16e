#pragma once
// What the platform connection needs from the rest of the engine, as two small interfaces, so the
// connection can run (and be tested) on its own:
//   AppMessageSink  - the local command server's send side: one engine-to-application message;
//   ConnectionHooks - the engine clock, the log and the engine state the platform changes.
// The engine's own implementation sits next to the engine thread; tests and fuzzers fake them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace UC {

// Ids of the messages the engine sends to the application (same values as the command channel's
// message table).
namespace AppMsg {
constexpr uint32_t ErrorMessage = 2;
constexpr uint32_t UserInfo = 4;
constexpr uint32_t InitHwConfigInfo = 5;
constexpr uint32_t LineUpMessage = 6;
constexpr uint32_t DisconnectMessage = 8;
constexpr uint32_t CursorShowing = 12;
constexpr uint32_t CursorImage = 13;
constexpr uint32_t CursorPos = 14;
constexpr uint32_t NeedUpdateClient = 19;
constexpr uint32_t RecvPlatformPacket = 23;
constexpr uint32_t GameSvcConnectState = 27;
constexpr uint32_t TestNetQualityResult = 29;
constexpr uint32_t DataFromSvc = 37;
} // namespace AppMsg

class AppMessageSink
{
public:
    virtual ~AppMessageSink() = default;
    // Called from the engine thread and from stream, render and speed-test threads; the
    // implementation keeps concurrent frames from interleaving.
    virtual void sendToApp(uint32_t id, const uint8_t *body, size_t length) = 0;
};

class ConnectionHooks
{
public:
    virtual ~ConnectionHooks() = default;

    // Engine clock in seconds.
    virtual double engineTime() = 0;
    // Set (from any thread) once the engine is stopping: long work on the link is abandoned and nothing
    // more is sent to the platform. None: the connection is only ever stopped by its own calls.
    virtual const std::atomic<bool> *stopFlag() { return nullptr; }
    // One log line (already formatted, ending in a newline where the engine's lines do).
    virtual void log(const std::string &line) = 0;

    // Engine state read by the login.
    virtual uint8_t deviceType() { return 2; }
    virtual uint8_t loginFlag() { return 0; }

    // The platform assigned a cloud computer: host, base port and access key. The engine state
    // takes svcHost/srcHost, svcBasePort, servicePorts[0..4] = base + 0..4 and validKey.
    virtual void setServiceEndpoint(const std::string &host, int32_t basePort, int32_t accessKey) = 0;
    virtual int notifyConnectSvc() = 0;
    virtual int notifyDisconnectSvc() = 0;
    // Stored stream settings from the platform, applied without saving them back.
    virtual void applyStoredSettings(int32_t quality, int32_t fps, int32_t bandwidth) = 0;
    // Points the tunnel's relay link ("0.0.0.0", 6703 means no destination).
    virtual void tunConnect(const std::string &host, int port) = 0;
};

} // namespace UC
