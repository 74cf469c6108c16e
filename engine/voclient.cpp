#include "voclient.h"

#include "misc.h"
#include "netio.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace UC {

namespace {

// Once a frame has started, the rest must follow within this long.
constexpr int kFrameIdleMs = 5000;
// A send that cannot move a byte for this long fails (the engine stopped reading).
constexpr int kSendIdleMs = 1000;

uint32_t readU32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

VoClient::VoClient() : m_recvBuffer(kFrameHeaderSize + kMaxBody) {}

VoClient::~VoClient()
{
    close();
    m_released.store(true);
}

void VoClient::setToken(const std::string &token) { m_token = token; }

int VoClient::connect()
{
    int fd = -1;
    if (fast_connect(fd, m_host.c_str(), m_port) != 0)
        return -1;
    net::setNoDelay(fd);
    {
        std::lock_guard guard(m_sendLock);
        const int old = m_socket.exchange(fd);
        if (old >= 0)
            ::close(old);
    }
    m_connected.store(true);
    return 0;
}

int VoClient::open(std::string host, int port)
{
    m_host = std::move(host);
    m_port = port;
    m_stop.store(false);
    m_connected.store(false);

    bool ok = false;
    for (int attempt = 0; attempt < 3 && !m_stop.load(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (connect() == 0) {
            ok = true;
            break;
        }
    }
    if (!ok)
        return -1;
    // The engine accepts only a connection that opens with its token.
    sendMsg(MsgClientHello, m_token.c_str(), static_cast<int>(m_token.size() + 1));
    writeToLog("*** Client socket connected! ***\n");
    return 0;
}

int VoClient::close()
{
    m_stop.store(true);
    // shutdown first: it wakes a receive thread blocked on this socket; the descriptor is freed
    // only once that thread has left recvMsg (lock order: receive lock, then send lock).
    {
        std::lock_guard guard(m_sendLock);
        const int fd = m_socket.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    std::lock_guard recvGuard(m_recvLock);
    std::lock_guard guard(m_sendLock);
    const int old = m_socket.exchange(-1);
    if (old >= 0) {
        ::close(old);
        m_connected.store(false);
        writeToLog("*** Client socket disconnected! ***\n");
    }
    return 0;
}

void VoClient::notify_stop() { m_stop.store(true); }

int VoClient::send(const char *data, int len)
{
    const int fd = m_socket.load();
    if (fd < 0 || len < 0)
        return -1;
    if (net::sendAll(fd, data, static_cast<std::size_t>(len), kSendIdleMs) != net::IoResult::Ok) {
        writeToLog("Client socket send err: %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

void VoClient::sendMsg(VOMessage id, const char *body, int length)
{
    if (length < 0 || (length > 0 && body == nullptr))
        return;
    if (static_cast<unsigned>(length) > kMaxBody) {
        writeToLog("Local client sendMsg(%u) refused: body of %d bytes\n", static_cast<unsigned>(id), length);
        return;
    }
    std::lock_guard guard(m_sendLock);
    if (m_socket.load() < 1)
        return;
    sendFrameLocked(id, body, length);
}

bool VoClient::sendFrameLocked(VOMessage id, const char *body, int length)
{
    const uint32_t total = static_cast<uint32_t>(length) + kFrameHeaderSize;
    const uint32_t rawId = id;
    std::memcpy(m_frame, &rawId, 4);
    std::memcpy(m_frame + 4, &total, 4);
    int result;
    if (static_cast<unsigned>(length) <= kMaxMaskedBody) {
        if (length > 0)
            std::memcpy(m_frame + kFrameHeaderSize, body, static_cast<std::size_t>(length));
        maskLocal(m_frame, total);
        result = send(m_frame, static_cast<int>(total));
        // The mask hides nothing: a login frame would keep the password here until a longer frame came.
        wipeBytes(m_frame, total);
    } else {
        maskLocal(m_frame, kFrameHeaderSize);
        result = send(m_frame, kFrameHeaderSize);
        if (result == 0)
            result = send(body, length);
    }
    if (result != 0) {
        writeToLog("Local client sendMsg(%u) fail: %d\n", static_cast<unsigned>(id), errno);
        // A frame cut in the middle leaves nothing the engine could frame again.
        const int fd = m_socket.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    return true;
}

int VoClient::recvMsg(VOMessage &id, char **body, int &length)
{
    std::lock_guard recvGuard(m_recvLock);
    const int fd = m_socket.load();
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
    }
    char *buf = m_recvBuffer.data();
    // The header may take as long as it takes; close() wakes this wait through shutdown().
    net::IoResult io = net::recvAll(fd, buf, kFrameHeaderSize, -1);
    if (io != net::IoResult::Ok) {
        close();
        return -1;
    }
    maskLocal(buf, kFrameHeaderSize);
    const uint32_t rawId = readU32(buf);
    const uint32_t total = readU32(buf + 4);
    if (total == 0)
        return 0;
    const uint32_t bodyLen = total - kFrameHeaderSize;
    if (bodyLen > kMaxBody) {
        writeToLog("Local client recv wrong packet length: %d\n", static_cast<int>(bodyLen));
        close();
        return -1;
    }
    char *data = buf + kFrameHeaderSize;
    if (bodyLen > 0) {
        io = net::recvAll(fd, data, bodyLen, kFrameIdleMs);
        if (io != net::IoResult::Ok) {
            close();
            return -1;
        }
        if (bodyLen <= kMaxMaskedBody)
            maskLocal(data, bodyLen, kFrameHeaderSize);
    }
    id = static_cast<VOMessage>(rawId);
    *body = bodyLen ? data : nullptr;
    length = static_cast<int>(bodyLen);
    return 0;
}

} // namespace UC
