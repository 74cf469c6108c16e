#pragma once
// The bridge's command channel for tests that run the real engine in this process (qvapp with
// engine_test_harness).

#include <QByteArray>
#include <QtGlobal>

#include <mutex>
#include <utility>
#include <vector>

#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "engineharness.h"
#include "vomessage.h"

namespace qvtest {

// The bridge's command channel, with the engine behind it: commands go to the engine as they are;
// platform packets (message 24) are kept here, as the platform is not part of these tests.
class EngineLink final : public IPlatformPacketSink
{
public:
    explicit EngineLink(UC::test::EngineHarness &engine) : m_engine(engine) {}
    void sendPlatformPacket(const QByteArray &packet) override
    {
        std::lock_guard g(m_lock);
        m_packets.push_back(packet);
    }
    void sendEngineCommand(quint32 id, const QByteArray &body) override
    {
        {
            std::lock_guard g(m_lock);
            m_commands.push_back({id, body});
        }
        m_engine.send(static_cast<UC::VOMessage>(id), body.constData(), int(body.size()));
    }
    std::vector<QByteArray> packets()
    {
        std::lock_guard g(m_lock);
        return m_packets;
    }
    // Room ids of the commands with this id, in order.
    std::vector<qint32> roomsOf(quint32 id)
    {
        std::lock_guard g(m_lock);
        std::vector<qint32> rooms;
        for (const auto &[cmd, body] : m_commands)
            if (cmd == id && body.size() >= 4)
                rooms.push_back(qint32(quint32(quint8(body[0])) | quint32(quint8(body[1])) << 8 |
                                       quint32(quint8(body[2])) << 16 | quint32(quint8(body[3])) << 24));
        return rooms;
    }

private:
    UC::test::EngineHarness &m_engine;
    std::mutex m_lock;
    std::vector<QByteArray> m_packets;
    std::vector<std::pair<quint32, QByteArray>> m_commands;
};

} // namespace qvtest
