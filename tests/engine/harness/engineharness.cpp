/*
 * Runs an engine inside the test process and talks to it over its own message channel. Loading
 * yields a port, connecting starts a receive thread, and that thread files each incoming message
 * twice: in a queue that waiting calls consume and in a history that is kept. One mutex guards
 * both and the closed flag, and one condition variable wakes the waiters. Shutdown either cuts the
 * client first or lets the engine finish sending before the client closes.
 */
#include "engineharness.h"

#include "scriptedsession.h"

namespace UC::test {

namespace {
// An id no message uses, to tell "nothing arrived" from a frame.
constexpr auto kNoMessage = static_cast<VOMessage>(0xFFFFFFFFu);
} // namespace

std::string EngineMessage::text() const
{
    ByteStream bs(body.data(), static_cast<unsigned>(body.size()));
    std::string s;
    bs >> s;
    return s;
}

int32_t EngineMessage::int32() const
{
    ByteStream bs(body.data(), static_cast<unsigned>(body.size()));
    int v = 0;
    bs >> v;
    return v;
}

EngineHarness::~EngineHarness() { unload(); }

int EngineHarness::load()
{
    m_port = loadEngine();
    // Only a positive port counts as loaded, so after a failed load unload() returns 0 without
    // calling unloadEngine().
    m_loaded = m_port > 0;
    return m_port;
}

bool EngineHarness::connect()
{
    m_client.setToken(engineToken());
    if (m_client.open("localhost", m_port) != 0)
        return false;
    m_receiver = std::thread([this] { receiveLoop(); });
    return true;
}

bool EngineHarness::start() { return load() > 0 && connect(); }

bool EngineHarness::startWithScriptedSessions(ScriptedSession *&latest)
{
    // The factory goes in before the engine starts, so that the sessions it creates are scripted
    // ones.
    useScriptedSessions(latest);
    if (!start())
        return false;
    ByteStream device(100);
    device << static_cast<unsigned char>(4);
    send(MsgCmdDeviceType, device);
    return true;
}

void EngineHarness::sendStartup(const std::string &platformLabel)
{
    ByteStream device(100);
    device << static_cast<unsigned char>(4);
    send(MsgCmdDeviceType, device);
    ByteStream version(100);
    version << 36;
    send(MsgCmdSetEngineVersion, version);
    ByteStream host(100);
    host << platformLabel;
    send(MsgCmdSetPlatformHostname, host);
    send(MsgRequestInitInfo);
}

void EngineHarness::send(VOMessage id, const ByteStream &body)
{
    m_client.sendMsg(id, body.data(), static_cast<int>(body.size()));
}

void EngineHarness::send(VOMessage id, const char *body, int length) { m_client.sendMsg(id, body, length); }

void EngineHarness::sendPlatformPacket(uint16_t opcode, const std::vector<uint8_t> &payload)
{
    // A payload of three bytes goes out as the opcode, the 16-bit value 3, then the bytes; the
    // length field limits a payload to 65535 bytes.
    ByteStream body(100);
    body << opcode << static_cast<uint16_t>(payload.size());
    if (!payload.empty())
        body.Write(reinterpret_cast<const char *>(payload.data()), static_cast<unsigned>(payload.size()));
    send(MsgSendPlatformPacket, body);
}

void EngineHarness::receiveLoop()
{
    while (!m_client.stoped()) {
        VOMessage id = kNoMessage;
        char *body = nullptr;
        int length = 0;
        if (m_client.recvMsg(id, &body, length) != 0)
            break;
        // A successful receive that left the id untouched carried no message.
        if (id == kNoMessage)
            continue;
        EngineMessage msg;
        msg.id = id;
        if (body && length > 0)
            msg.body.assign(body, body + length);
        {
            std::lock_guard guard(m_lock);
            // Copy first, move second: the other order would queue an emptied message.
            m_queue.push_back(msg);
            m_all.push_back(std::move(msg));
        }
        m_cv.notify_all();
    }
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    m_cv.notify_all();
}

std::optional<EngineMessage> EngineHarness::expect(VOMessage id, std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    std::optional<EngineMessage> found;
    // The predicate runs under the lock and removes the oldest match itself, so a message already
    // queued returns at once and a time-out leaves the result empty.
    m_cv.wait_for(guard, timeout, [&] {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->id == id) {
                found = *it;
                m_queue.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<EngineMessage> EngineHarness::received(VOMessage id)
{
    std::lock_guard guard(m_lock);
    std::vector<EngineMessage> out;
    for (const auto &m : m_all)
        if (m.id == id)
            out.push_back(m);
    return out;
}

bool EngineHarness::waitClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    return m_cv.wait_for(guard, timeout, [&] { return m_closed; });
}

void EngineHarness::disconnect()
{
    // Closing comes before the join because the receive loop ends only once the client stops or a
    // receive fails.
    m_client.close();
    if (m_receiver.joinable())
        m_receiver.join();
}

bool EngineHarness::unloadAndDrain(std::chrono::milliseconds timeout)
{
    if (m_loaded) {
        // Cleared so that the destructor's unload() does not unload the engine again.
        m_loaded = false;
        unloadEngine();
    }
    const bool closed = waitClosed(timeout);
    disconnect();
    return closed;
}

int EngineHarness::unload()
{
    disconnect();
    if (!m_loaded)
        return 0;
    m_loaded = false;
    return unloadEngine();
}

} // namespace UC::test
