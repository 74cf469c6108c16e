// The channel's receive path on its own, without a socket: byte streams of packets, garbage and
// refused headers, fed whole and cut into pieces at every offset, must give the same packets
// and the same count of skipped bytes.

#include "cloudstreampeer.h"
#include "fakestreamenv.h"
#include "streamproto.h"
#include "support/process_usage.h"
#include "ucnet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

using namespace UC;
using peer::CloudStreamPeer;

namespace {

struct Packet
{
    uint32_t type;
    uint8_t subtype;
    int32_t sequence;
    std::vector<uint8_t> body;
    bool operator==(const Packet &) const = default;
};

void PrintTo(const Packet &p, std::ostream *os)
{
    *os << "{type " << p.type << ", subtype " << int(p.subtype) << ", seq " << p.sequence << ", " << p.body.size()
        << " bytes}";
}

struct Result
{
    std::vector<Packet> packets;
    std::vector<std::vector<uint8_t>> serviceData;
    long long skipped = 0;
    long long refused = 0;
};

// Feeds the stream in pieces of the given sizes (the last piece takes the rest) to a fresh
// input channel and collects what came out.
Result feed(const std::vector<uint8_t> &stream, const std::vector<std::size_t> &pieces)
{
    streamtest::FakeEnv env;
    Result r;
    {
        UCNet net(UCNetConfig{"", 0, false}, env);
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < stream.size(); ++i) {
            std::size_t n = i < pieces.size() ? pieces[i] : stream.size() - pos;
            n = std::min(n, stream.size() - pos);
            net.processBytes(reinterpret_cast<const char *>(stream.data() + pos), n);
            pos += n;
        }
        for (int t = 0; t < kPacketTypeCount; ++t) {
            while (UCPacket *p = net.getPacketNowait(static_cast<UCPacketType>(t))) {
                r.packets.push_back({p->type(), p->subtype, p->sequence,
                                     std::vector<uint8_t>(p->data(), p->data() + p->length())});
                net.putBackPacket(p);
            }
        }
        r.skipped = net.skippedBytes();
        r.refused = net.refusedHeaders();
    }
    r.serviceData = env.serviceData;
    return r;
}

std::vector<uint8_t> payload(std::size_t size, uint8_t seed)
{
    std::vector<uint8_t> p(size);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 13);
    return p;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> pkt(uint8_t type, uint8_t subtype, uint32_t seq, const std::vector<uint8_t> &body,
                         double sendTime = 0.0)
{
    return CloudStreamPeer::packetBytes(type, subtype, seq, sendTime, body);
}

struct Case
{
    const char *what;
    std::vector<uint8_t> stream;
    std::vector<Packet> packets;
    std::vector<std::vector<uint8_t>> serviceData;
    long long skipped;
    long long refused;
};

std::vector<Case> cases()
{
    using M = CloudStreamPeer;
    const auto cursorBody = M::withMarker(payload(20, 1));
    const auto videoBody = M::withMarker(payload(100, 2)); // past the 64 masked bytes
    const auto smallest = M::withMarker({});
    const auto inner = pkt(0, 0, 9, M::withMarker({1, 2, 3}));
    const auto outerBody = M::withMarker(inner);
    const auto syncBody = M::withMarker({0, 0, 0, 0});
    const auto dataBody = M::withMarker({0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00});
    const auto afterGarbage = M::withMarker(payload(6, 3));
    const auto full = pkt(0, 0, 21, afterGarbage);
    return {
        {"a cursor packet and a video packet longer than the masked part",
         cat({pkt(0, 0, 1, cursorBody), pkt(1, 0, 0x80000002u, videoBody)}),
         {{0, 0, 1, cursorBody}, {1, 0, static_cast<int32_t>(0x80000002u), videoBody}},
         {},
         0,
         0},
        {"the smallest body, the marker alone", cat({pkt(0, 7, 3, smallest), pkt(0, 0, 4, cursorBody)}),
         {{0, 7, 3, smallest}, {0, 0, 4, cursorBody}}, {}, 0, 0},
        {"garbage before a packet", cat({std::vector<uint8_t>(7, 0xEE), pkt(0, 0, 5, cursorBody)}),
         {{0, 0, 5, cursorBody}}, {}, 7, 0},
        {"headers with impossible lengths, then a packet",
         cat({M::rawHeader(0, 0, -1, 6), M::rawHeader(0, 0, 3, 7), M::rawHeader(0, 0, cPacketLens[0], 8),
              M::rawHeader(2, 0, cPacketLens[2], 9), pkt(0, 0, 10, cursorBody)}),
         {{0, 0, 10, cursorBody}}, {}, 4 * 30, 4},
        {"a marker behind a packet type beyond 3", cat({M::rawHeader(4, 0, 40, 11), pkt(0, 0, 12, cursorBody)}),
         {{0, 0, 12, cursorBody}}, {}, 30, 0},
        {"the start of a header, then the whole packet", cat({std::vector<uint8_t>(full.begin(), full.begin() + 20), full}),
         {{0, 0, 21, afterGarbage}}, {}, 20, 0},
        {"a packet inside a body is body data", pkt(0, 0, 13, outerBody), {{0, 0, 13, outerBody}}, {}, 0, 0},
        {"clock sync is queued, service data handed over",
         cat({pkt(0, UCSubtypeClockSync, 14, syncBody, 12.5), pkt(0, UCSubtypeServiceData, 15, dataBody),
              pkt(3, 0, 16, cursorBody)}),
         {{0, UCSubtypeClockSync, 14, syncBody}, {3, 0, 16, cursorBody}}, {dataBody}, 0, 0},
    };
}

std::string describe(const std::vector<std::size_t> &pieces)
{
    std::ostringstream s;
    s << "pieces";
    for (std::size_t p : pieces)
        s << ' ' << p;
    return s.str();
}

} // namespace

TEST(StreamReassembly, EveryWayOfCuttingTheStreamGivesTheSamePackets)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::size_t>> cuts = {{}, std::vector<std::size_t>(c.stream.size(), 1),
                                                      std::vector<std::size_t>(c.stream.size() / 29 + 1, 29),
                                                      std::vector<std::size_t>(c.stream.size() / 31 + 1, 31)};
        for (std::size_t k = 1; k < c.stream.size(); ++k)
            cuts.push_back({k});
        // Three pieces with a short middle one: a header completed only by the third read.
        for (std::size_t k = 1; k + 3 < c.stream.size(); k += 5)
            cuts.push_back({k, 2});
        for (const auto &pieces : cuts) {
            SCOPED_TRACE(describe(pieces));
            const Result r = feed(c.stream, pieces);
            ASSERT_EQ(r.packets, c.packets);
            ASSERT_EQ(r.serviceData, c.serviceData);
            ASSERT_EQ(r.skipped, c.skipped);
            ASSERT_EQ(r.refused, c.refused);
        }
    }
}

TEST(StreamReassembly, ABodyTooLargeForItsBufferIsNeverCopied)
{
    // A video header announcing more than a video packet holds, followed by that many bytes of
    // filler: the header is refused and the filler skipped byte by byte, never stored.
    streamtest::FakeEnv env;
    UCNet net(UCNetConfig{"", 1, false}, env);
    const auto header = CloudStreamPeer::rawHeader(1, 0, cPacketLens[1], 1);
    net.processBytes(reinterpret_cast<const char *>(header.data()), header.size());
    const std::vector<char> filler(4096, 0x11);
    net.processBytes(filler.data(), filler.size());
    EXPECT_EQ(net.readyCount(UCPacketVideo), 0);
    EXPECT_EQ(net.refusedHeaders(), 1);
    // Everything up to the last 29 bytes (kept as the start of a possible header) was skipped.
    EXPECT_EQ(net.skippedBytes(), static_cast<long long>(header.size() + filler.size() - 29));
    EXPECT_EQ(net.freeCount(UCPacketVideo), net.poolSize());
}

TEST(StreamReassembly, PacketsKeepTheirPlaceWhenTheConsumerHoldsThemAll)
{
    // Every packet of the type is in a consumer's hands: the next bodies are read and dropped, and
    // the stream stays in step for the packets after them.
    streamtest::FakeEnv env;
    UCNet net(UCNetConfig{"", 0, false}, env);
    const int pool = net.poolSize();
    std::vector<UCPacket *> held;
    uint32_t seq = 0;
    for (int i = 0; i < pool; ++i) {
        const auto bytes = pkt(0, 0, ++seq, CloudStreamPeer::withMarker(payload(8, static_cast<uint8_t>(i))));
        net.processBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        UCPacket *p = net.getPacketNowait(UCPacketCursor);
        ASSERT_NE(p, nullptr);
        held.push_back(p);
    }
    EXPECT_EQ(net.freeCount(UCPacketCursor), 0);
    for (int i = 0; i < 3; ++i) {
        const auto bytes = pkt(0, 0, ++seq, CloudStreamPeer::withMarker(payload(40, 9)));
        net.processBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    EXPECT_EQ(net.droppedPackets(), 3);
    EXPECT_EQ(net.readyCount(UCPacketCursor), 0);
    EXPECT_EQ(net.skippedBytes(), 0);

    net.putBackPacket(held.back());
    held.pop_back();
    const auto last = CloudStreamPeer::withMarker(payload(5, 7));
    const auto bytes = pkt(0, 0, ++seq, last);
    net.processBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    UCPacket *p = net.getPacketNowait(UCPacketCursor);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p->data(), p->data() + p->length()), last);
    net.putBackPacket(p);
    for (UCPacket *h : held)
        net.putBackPacket(h);
    EXPECT_EQ(net.freeCount(UCPacketCursor), pool);
}

TEST(StreamPackets, AVideoChannelHoldsWhatItsPicturesNeed)
{
    // Twenty pictures of 100 KB, each held by the renderer side: about 2 MB of packets, where buffers of
    // the largest body every packet type allows would take some 75 MB for the channel's pools.
    std::vector<uint8_t> stream;
    for (uint32_t seq = 1; seq <= 20; ++seq) {
        const auto bytes = pkt(1, 0, seq, CloudStreamPeer::withMarker(payload(100000, static_cast<uint8_t>(seq))));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const long long before = qvtest::statusKb("VmRSS");
    ASSERT_GT(before, 0);
    streamtest::FakeEnv env;
    UCNet net(UCNetConfig{"", 1, false}, env);
    std::vector<UCPacket *> held;
    std::size_t at = 0;
    for (int i = 0; i < 20; ++i) {
        const std::size_t size = 26 + 100004;
        net.processBytes(reinterpret_cast<const char *>(stream.data() + at), size);
        at += size;
        UCPacket *p = net.getPacketNowait(UCPacketVideo);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->length(), 100004);
        held.push_back(p);
    }
    const long long grown = qvtest::statusKb("VmRSS") - before;
    EXPECT_LT(grown, 12 * 1024) << "kB";
    for (UCPacket *p : held)
        net.putBackPacket(p);
}

// A consumer waiting for packets is woken for its own stop or reset without waiting its wait out; the wake
// is kept for a consumer that is not waiting yet, it is for its own type alone, and it loses no packet.
TEST(StreamPackets, AnInterruptEndsTheWaitOfItsTypeAtOnceAndKeepsThePackets)
{
    streamtest::FakeEnv env;
    UCNet net(UCNetConfig{"", 1, false}, env);
    const auto waitFor = [&net](UCPacketType type) {
        return std::async(std::launch::async, [&net, type] { return net.getPacket(type, 60'000); });
    };

    // While it waits.
    auto waiting = waitFor(UCPacketVideo);
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    net.interruptWait(UCPacketVideo);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);

    // Before it waits: the next wait ends at once, and only that one.
    net.interruptWait(UCPacketVideo);
    EXPECT_EQ(net.getPacket(UCPacketVideo, 60'000), nullptr);
    auto second = waitFor(UCPacketVideo);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // Another type's interrupt leaves this wait alone; a packet still ends it, whole.
    net.interruptWait(UCPacketCursor);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const auto body = CloudStreamPeer::withMarker(payload(300, 5));
    const auto bytes = pkt(1, 0, 1, body);
    net.processBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    UCPacket *p = second.get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p->data(), p->data() + p->length()), body);
    net.putBackPacket(p);

    // An interrupt with a packet waiting hands the packet over.
    net.processBytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    net.interruptWait(UCPacketVideo);
    p = net.getPacket(UCPacketVideo, 60'000);
    ASSERT_NE(p, nullptr);
    net.putBackPacket(p);
    // The cursor's interrupt from above is still kept for the cursor's consumer.
    EXPECT_EQ(net.getPacket(UCPacketCursor, 60'000), nullptr);
}
