/*
 * Stands in for both sides of a connection under test. Messages for the application are copied
 * into one list, while engine callbacks write their arguments to plain public fields that a test
 * reads back or presets. Two builders produce packet bytes: masked, to feed the connection as
 * server input, and unmasked, to compare with what it relays. Nothing here locks, so callbacks and
 * the reading test must not run at the same time.
 */
#pragma once
// Fakes for driving UC::Connection alone: a virtual engine clock with recorded engine-state
// changes, and a sink that keeps every engine-to-application message.

#include "platform/Net/connection.h"
#include "platform/Net/platformmasks.h"
#include "platform/Net/wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct AppMessage
{
    uint32_t id = 0;
    std::vector<uint8_t> body;

    // Stops at the first zero byte, so a body that isn't empty must contain one.
    std::string text() const { return body.empty() ? std::string() : std::string(reinterpret_cast<const char *>(body.data())); }
};

class RecordingSink : public UC::AppMessageSink
{
public:
    void sendToApp(uint32_t id, const uint8_t *body, size_t length) override
    {
        // The bytes are copied, so a recorded message stays valid after the caller's buffer is
        // gone.
        messages.push_back({id, std::vector<uint8_t>(body, body + length)});
    }
    std::vector<AppMessage> withId(uint32_t id) const
    {
        // Matches keep their arrival order, which lets tests compare whole sequences.
        std::vector<AppMessage> out;
        for (const auto &m : messages)
            if (m.id == id)
                out.push_back(m);
        return out;
    }
    std::vector<std::string> texts(uint32_t id) const
    {
        std::vector<std::string> out;
        for (const auto &m : withId(id))
            out.push_back(m.text());
        return out;
    }
    std::vector<AppMessage> messages;
};

class FakeHooks : public UC::ConnectionHooks
{
public:
    double engineTime() override { return now; }
    void log(const std::string &line) override { logs.push_back(line); }
    uint8_t deviceType() override { return device; }
    void setServiceEndpoint(const std::string &host, int32_t basePort, int32_t key) override
    {
        svcHost = host;
        svcBasePort = basePort;
        validKey = key;
        // Ports are consecutive from the base: 7100 gives 7100 to 7104.
        for (int i = 0; i < 5; ++i)
            servicePorts[i] = basePort + i;
    }
    int notifyConnectSvc() override
    {
        ++connectSvc;
        return 0;
    }
    int notifyDisconnectSvc() override
    {
        ++disconnectSvc;
        return 0;
    }
    void applyStoredSettings(int32_t q, int32_t f, int32_t b) override
    {
        settings.push_back({q, f, b});
    }
    void tunConnect(const std::string &host, int port) override { tunTargets.push_back(host + ":" + std::to_string(port)); }

    bool logged(const std::string &part) const
    {
        for (const auto &l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Time moves only when a test changes this, so a 20-second silence can be played without
    // waiting.
    double now = 100.0;
    uint8_t device = 4;
    std::vector<std::string> logs;
    std::string svcHost;
    int32_t svcBasePort = 0;
    int32_t validKey = 0;
    int32_t servicePorts[5] = {6701, 6702, 6703, 6704, 6705};
    int connectSvc = 0;
    int disconnectSvc = 0;
    std::vector<std::vector<int32_t>> settings;
    std::vector<std::string> tunTargets;
};

// A server-to-client packet as it travels on the wire (masked).
inline std::vector<uint8_t> serverPacket(uint16_t opcode, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out;
    UC::WireWriter w;
    w.put(opcode).put(static_cast<uint16_t>(body.size())).putBytes(body.data(), body.size());
    out = w.bytes();
    // The mask covers the four header bytes as well as the body, so it must come after both are
    // written.
    UC::applyPlatformMask(UC::kPlatformRecvMask, out.data(), out.size());
    return out;
}

// The same layout left unmasked: opcode 305 with no body gives 0x31 0x01 0x00 0x00.
inline std::vector<uint8_t> relayBody(uint16_t opcode, const std::vector<uint8_t> &body)
{
    UC::WireWriter w;
    w.put(opcode).put(static_cast<uint16_t>(body.size())).putBytes(body.data(), body.size());
    return w.bytes();
}

} // namespace testutil
