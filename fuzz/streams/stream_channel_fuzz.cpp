// Feeds arbitrary bytes to a stream channel's receive path, exactly as the channel thread does
// after each read, in pieces of varying size, with a consumer that takes, holds and gives back
// packets. Cursor packets go on through the cursor layer. No network: the channel has no socket.
//
// Input: byte 0 picks the channel type (bit 0), the piece pattern (bits 1..3) and the consumer
// (bits 4..5); the rest is the byte stream as it would arrive from the service.
//
// Checked for every input:
// - a packet or service-data body handed out holds 4 or more bytes, fits below its buffer and
//   starts with the unmasked marker 00 00 00 01;
// - every packet is in exactly one place: at the end, free + queued + held = pool size per type;
// - cursor records become messages of the sizes the application relies on;
// - when nothing was dropped, the stream fed whole and fed in pieces gives the same packets.

#include "cursorrender.h"
#include "streamproto.h"
#include "ucnet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

void checkBody(const uint8_t *data, int length, int bufferSize)
{
    if (length < 4 || length >= bufferSize || data == nullptr)
        fail();
    if (std::memcmp(data, UC::kStartCode, 4) != 0)
        fail();
}

class FuzzEnv final : public UC::StreamEnvironment
{
public:
    bool serviceConnected() override { return false; }
    bool connectCancelled() override { return false; }
    UC::ServiceEndpoint endpoint(int) override { return {}; }
    int deviceType() override { return 4; }
    double now() override { return t += 0.01; }
    void channelWorking(int) override {}
    void clockSample(double) override {}
    void resetClockOffset() override {}
    void channelConnected(int) override {}
    void channelFailed() override {}
    void dataFromService(const uint8_t *data, int length) override
    {
        checkBody(data, length, UC::cPacketLens[UC::kPacketTypeCount - 1] + 1);
        serviceData.emplace_back(data, data + length);
    }
    void pointerSourcePosition(int &x, int &y) override { x = y = 0; }

    double t = 0.0;
    std::vector<std::vector<uint8_t>> serviceData;
};

// The cursor messages must have the sizes the application reads.
class CheckingSink final : public UC::AppMessageSink
{
public:
    void sendToApp(uint32_t id, const uint8_t *body, size_t length) override
    {
        switch (id) {
        case UC::AppMsg::CursorShowing:
            if (length != 1 || body[0] > 1)
                fail();
            break;
        case UC::AppMsg::CursorPos:
            if (length != 8)
                fail();
            break;
        case UC::AppMsg::CursorImage: {
            if (length < 17 || length > 16 + 65528)
                fail();
            int32_t w = 0, h = 0;
            std::memcpy(&w, body, 4);
            std::memcpy(&h, body + 4, 4);
            // A picture of kind 0 holds every pixel its size promises.
            if (body[16] == 0 && (w <= 0 || h <= 0 || length - 17 < static_cast<size_t>(w) * static_cast<size_t>(h) * 4))
                fail();
            break;
        }
        default:
            fail();
        }
    }
};

struct Delivered
{
    uint32_t type;
    uint8_t subtype;
    int32_t sequence;
    std::vector<uint8_t> body;
    bool operator==(const Delivered &) const = default;
};

struct Outcome
{
    std::vector<Delivered> packets;
    std::vector<std::vector<uint8_t>> serviceData;
    long long skipped = 0;
    long long dropped = 0;
};

enum Consumer { DrainEachPiece = 0, DrainAtEnd = 1, HoldEverything = 2, HoldAFew = 3 };

std::size_t pieceSize(int pattern, std::size_t index, std::size_t remaining)
{
    static const std::size_t cycle[] = {1, 30, 2, 29, 31, 3};
    switch (pattern) {
    case 0: return remaining;
    case 1: return 1;
    case 2: return 2;
    case 3: return 7;
    case 4: return 29;
    case 5: return 30;
    case 6: return 31;
    default: return cycle[index % std::size(cycle)];
    }
}

Outcome run(int channelType, const uint8_t *stream, std::size_t size, int pattern, Consumer consumer)
{
    FuzzEnv env;
    CheckingSink sink;
    Outcome out;
    std::vector<UC::UCPacket *> held;
    {
        UC::UCNet net(UC::UCNetConfig{"", channelType, false}, env);
        const auto take = [&](std::size_t limit) {
            for (int t = 0; t < UC::kPacketTypeCount; ++t) {
                const auto type = static_cast<UC::UCPacketType>(t);
                while (UC::UCPacket *p = net.getPacketNowait(type)) {
                    if (p->type() != type)
                        fail();
                    checkBody(p->data(), p->length(), p->bufferSize());
                    out.packets.push_back({p->type(), p->subtype, p->sequence,
                                           std::vector<uint8_t>(p->data(), p->data() + p->length())});
                    if (type == UC::UCPacketCursor && p->subtype != UC::UCSubtypeClockSync) {
                        UC::CursorRecord r;
                        if (UC::parseCursorRecord(p->data(), p->length(), r)) {
                            if (r.flag != 0)
                                UC::cursor_render(sink, r.picture, r.pictureLength, r.x, r.y, static_cast<int>(r.width),
                                                  static_cast<int>(r.height), 1, r.p, r.q);
                            else
                                UC::cursor_render(sink, nullptr, 0, 0, 0, 0, 0, 0, r.p, r.q);
                        }
                    }
                    if (type == UC::UCPacketVideo)
                        (void)p->hasSPSPPS();
                    if (held.size() < limit)
                        held.push_back(p);
                    else
                        net.putBackPacket(p);
                }
            }
        };
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < size; ++i) {
            const std::size_t n = std::min(pieceSize(pattern, i, size - pos), size - pos);
            net.processBytes(reinterpret_cast<const char *>(stream + pos), n);
            pos += n;
            switch (consumer) {
            case DrainEachPiece: take(0); break;
            case DrainAtEnd: break;
            case HoldEverything: take(SIZE_MAX); break;
            case HoldAFew: take(3); break;
            }
        }
        take(0);
        // The packet being filled goes back too: then every packet must be free or held.
        net.resetReceiveState();
        for (int t = 0; t < UC::kPacketTypeCount; ++t) {
            const auto type = static_cast<UC::UCPacketType>(t);
            std::size_t inHand = 0;
            for (const UC::UCPacket *p : held)
                inHand += p->type() == type;
            if (net.readyCount(type) != 0 || static_cast<std::size_t>(net.freeCount(type)) + inHand
                                                     != static_cast<std::size_t>(net.poolSize()))
                fail();
        }
        for (UC::UCPacket *p : held)
            net.putBackPacket(p);
        out.skipped = net.skippedBytes();
        out.dropped = net.droppedPackets();
    }
    out.serviceData = std::move(env.serviceData);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int channelType = data[0] & 1;
    const int pattern = (data[0] >> 1) & 7;
    const auto consumer = static_cast<Consumer>((data[0] >> 4) & 3);
    ++data;
    --size;

    const Outcome pieces = run(channelType, data, size, pattern, consumer);
    if (consumer == DrainAtEnd && pattern != 0 && pieces.dropped == 0) {
        const Outcome whole = run(channelType, data, size, 0, DrainAtEnd);
        if (whole.dropped == 0
            && (whole.packets != pieces.packets || whole.serviceData != pieces.serviceData
                || whole.skipped != pieces.skipped))
            fail();
    }
    return 0;
}
