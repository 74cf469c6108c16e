// Reassembly of audio packets from a byte stream, and the AAC payload check.

#include "vo_audio_win/audiopacket.h"

#include "cloudaudiopeer.h"
#include "toneencoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace UC::audio;
using Bytes = std::vector<uint8_t>;

// Feeds byte streams to the packet assembler and compares what it hands to its handler, then
// checks which AAC frames the ADTS test accepts. Recorder copies every packet during the callback,
// so results can be compared after feeding ends. One stream fed whole gives the reference list,
// and the same stream cut in two or fed byte by byte must give that list again. The ADTS cases
// pair a generated header with a chosen real size, and frames from the tone encoder must pass too.
struct Recorder : AudioPacketAssembler::Handler
{
    std::vector<Bytes> packets;
    void onPacket(const uint8_t *p, uint32_t len) override { packets.emplace_back(p, p + len); }
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Builds the start of a packet that never follows: start flag, little-endian length, then filler
// bytes.
Bytes prefix(uint32_t len, size_t filler)
{
    Bytes p(5 + filler, 0x11);
    p[0] = HEADER_START_FLAG;
    writeLe32(p.data() + 1, len);
    return p;
}

std::vector<Bytes> feedWhole(const Bytes &stream)
{
    auto a = std::make_unique<AudioPacketAssembler>();
    Recorder r;
    a->feed(stream.data(), stream.size(), r);
    return r.packets;
}

// A stream with three packets of different sizes, garbage and bad prefixes between them.
Bytes mixedStream()
{
    const Bytes ping = peer::buildAudioPacket(5, Bytes(16, 0xA1));
    const Bytes heartbeat = peer::buildAudioPacket(7, Bytes(8, 0x07));
    const Bytes big = peer::buildAudioPacket(11, Bytes(4096, 0x33));
    // Each bad prefix has a real packet close behind it, so an assembler that skipped ahead by the
    // claimed length would lose that packet. A length of 25 is one short of the 26 bytes that
    // surround a payload.
    return concat({Bytes{1, 2, 3}, ping, prefix(20481, 3), heartbeat, prefix(25, 2), Bytes{0xBC}, big,
                   prefix(0xFFFFFFFFu, 1), ping});
}

TEST(AudioPacketAssembler, FindsEveryPacketOnceAndSkipsWhatIsNotOne)
{
    const std::vector<Bytes> got = feedWhole(mixedStream());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(readLe32(got[0].data() + kCommandOffset), 5u);
    EXPECT_EQ(readLe32(got[1].data() + kCommandOffset), 7u);
    EXPECT_EQ(readLe32(got[2].data() + kCommandOffset), 11u);
    EXPECT_EQ(got[2].size(), 26u + 4096u);
    // The repeated ping comes after the 0xFFFFFFFF prefix, so its arrival shows that this length
    // swallowed nothing.
    EXPECT_EQ(got[3], got[0]);
}

TEST(AudioPacketAssembler, SplitAtEveryOffsetGivesTheSamePackets)
{
    const Bytes stream = mixedStream();
    const std::vector<Bytes> expected = feedWhole(stream);
    auto a = std::make_unique<AudioPacketAssembler>();
    // Both ends are included, so one of the two feeds is empty at the first and last cut.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // One assembler serves all the cuts, so state left over from the previous one must go
        // first.
        a->reset();
        Recorder r;
        a->feed(stream.data(), cut, r);
        a->feed(stream.data() + cut, stream.size() - cut, r);
        ASSERT_EQ(r.packets, expected) << "split at " << cut;
        // The stream ends with a complete packet, so nothing may be left waiting.
        ASSERT_EQ(a->heldBytes(), 0u);
    }
}

TEST(AudioPacketAssembler, ByteByByteDeliveryGivesTheSamePackets)
{
    const Bytes stream = mixedStream();
    auto a = std::make_unique<AudioPacketAssembler>();
    Recorder r;
    // The same variable holds each byte in turn, so the assembler has to store what it is given
    // rather than keep the pointer.
    for (uint8_t b : stream)
        a->feed(&b, 1, r);
    EXPECT_EQ(r.packets, feedWhole(stream));
}

TEST(AudioPacketAssembler, LargestPacketIsTakenAndOneMoreIsNot)
{
    const Bytes largest = peer::buildAudioPacket(11, Bytes(UCAUDIO_BUFRECVDATA - 26, 0x44));
    ASSERT_EQ(largest.size(), UCAUDIO_BUFRECVDATA);
    const Bytes tooLong = peer::buildAudioPacket(11, Bytes(UCAUDIO_BUFRECVDATA - 25, 0x44));
    // The refused packet goes first, which also shows that its body is skipped and the next packet
    // still found.
    const std::vector<Bytes> got = feedWhole(concat({tooLong, largest}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], largest);
}

struct AdtsCase
{
    const char *name;
    Bytes frame;
    bool valid;
};

// The header announces raw + 7 bytes while the frame is actualTotal long, so unequal values make a
// length field that lies: adts(400, 207) announces 407 bytes but has 207.
Bytes adts(size_t raw, size_t actualTotal)
{
    Bytes f = peer::adtsHeader(48000, 2, raw);
    f.resize(actualTotal, 0x55);
    return f;
}

void PrintTo(const AdtsCase &c, std::ostream *os) { *os << c.name; }

class AdtsCheck : public testing::TestWithParam<AdtsCase>
{
};

TEST_P(AdtsCheck, Classifies)
{
    const AdtsCase &c = GetParam();
    EXPECT_EQ(isValidAdtsFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.valid);
}

// RawTooLong has a length field that matches its size, so only the limit on raw bytes can refuse
// it. In WrongLayer, 0xF3 keeps the sync bits but sets the layer bits to 01, where ADTS requires
// 00.
INSTANTIATE_TEST_SUITE_P(
    Table, AdtsCheck,
    testing::Values(AdtsCase{"Typical", adts(350, 357), true}, AdtsCase{"OneRawByte", adts(1, 8), true},
                    AdtsCase{"LargestRaw", adts(kMaxAacRawBytes, kMaxAacRawBytes + 7), true},
                    AdtsCase{"RawTooLong", adts(kMaxAacRawBytes + 1, kMaxAacRawBytes + 8), false},
                    AdtsCase{"HeaderOnly", adts(0, 7), false},
                    AdtsCase{"ShorterThanHeader", Bytes{0xFF, 0xF1, 0x50}, false},
                    AdtsCase{"LengthFieldSaysMore", adts(400, 207), false},
                    AdtsCase{"LengthFieldSaysLess", adts(100, 207), false},
                    AdtsCase{"NoSyncWord", Bytes(300, 0x22), false},
                    AdtsCase{"WrongLayer", [] { Bytes f = adts(100, 107); f[1] = 0xF3; return f; }(), false}),
    [](const testing::TestParamInfo<AdtsCase> &info) { return std::string(info.param.name); });

// Real encoder output guards against a check so strict that it only fits the hand-made headers
// above.
TEST(AdtsCheck, EncoderFramesPass)
{
    peer::ToneEncoder enc;
    ASSERT_TRUE(enc.open());
    for (int i = 0; i < 20; ++i) {
        const Bytes f = enc.nextFrame();
        ASSERT_FALSE(f.empty());
        EXPECT_TRUE(isValidAdtsFrame(f.data(), static_cast<uint32_t>(f.size()))) << "frame " << i;
    }
}

} // namespace
