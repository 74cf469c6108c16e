// Feeds arbitrary bytes, in arbitrary pieces, to the platform connection's framing and packet
// handlers, exactly as the socket path does. No network: opening a link always fails.
//
// Input: byte 0 picks the piece size pattern and the link state; the rest is the stream as it
// would arrive from the server (masked).

#include "platform/Net/connection.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class NullHooks : public UC::ConnectionHooks
{
public:
    double engineTime() override { return now += 0.25; }
    void log(const std::string &) override {}
    void setServiceEndpoint(const std::string &host, int32_t, int32_t) override
    {
        // The host reaching here must be the validated one.
        if (!UC::Connection::isAcceptableHost(host))
            __builtin_trap();
    }
    int notifyConnectSvc() override { return 0; }
    int notifyDisconnectSvc() override { return 0; }
    void applyStoredSettings(int32_t, int32_t, int32_t) override {}
    void tunConnect(const std::string &, int) override {}

    double now = 100.0;
};

class CheckingSink : public UC::AppMessageSink
{
public:
    void sendToApp(uint32_t id, const uint8_t *body, size_t length) override
    {
        // A relayed packet is its 4-byte header and exactly the body it announces.
        if (id == UC::AppMsg::RecvPlatformPacket) {
            if (length < 4 || static_cast<size_t>(body[2] | (body[3] << 8)) != length - 4)
                __builtin_trap();
        }
        if (id == UC::AppMsg::UserInfo && length > UC::kMaxUserInfoBody)
            __builtin_trap();
        if (id == UC::AppMsg::LineUpMessage && length > 256)
            __builtin_trap();
    }
};

class OfflineConnection : public UC::Connection
{
public:
    using UC::Connection::Connection;
    int open(const std::string &, int32_t) override { return -1; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    NullHooks hooks;
    CheckingSink sink;
    OfflineConnection conn(hooks);
    conn.setMessageSink(&sink);
    conn.setNeedUpdateCloseDelayMs(0);
    const uint8_t mode = data[0];
    conn.skipLoginMode.store(mode & 1);
    conn.linkKind.store((mode >> 1) % 3);
    conn.beginLogin("fuzz", "pw");
    ++data;
    --size;
    // Piece sizes 1..16, or everything at once.
    const size_t piece = (mode >> 3) == 0 ? size : (mode >> 3) % 16 + 1;
    for (size_t off = 0; off < size; off += piece) {
        const size_t n = size - off < piece ? size - off : piece;
        conn.feedReceived(data + off, n);
    }
    return 0;
}
