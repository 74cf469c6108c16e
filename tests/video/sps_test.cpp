// The SPS reader, the access-unit scan and the decoder's size rules, against parameter sets
// built here by hand and against libx264's own output.

#include "decode_api.h"
#include "videosource.h"
#include "videotest_support.h"

#include <gtest/gtest.h>

namespace {

// Builds H.264 sequence parameter sets bit by bit and runs them, along with hand-made byte runs
// and encoder output, through the size reader, the NAL unit scan and the decoder. A spec of fields
// becomes bytes in makeSps, and each table case pairs one with the return code and the size the
// reader must give. The scan tests copy out what the scan reports and compare it with expected
// lists. The decoder tests keep one decoder across several calls, so the order of those calls is
// part of what they check.
struct SpsSpec
{
    int profile = 66;
    uint64_t id = 0;
    // Sizes are coded as a count of 16-pixel macroblocks less one: (79 + 1) * 16 = 1280, and (44 +
    // 1) * 16 = 720 below.
    uint64_t widthMbsMinus1 = 79; // 1280
    uint64_t heightMapUnitsMinus1 = 44; // 720
    int pocType = 2;
    // This and chromaFormat reach the bytes only for the profiles makeSps lists; pocCycle counts
    // only when pocType is 1.
    bool scalingMatrix = false;
    int chromaFormat = 1;
    int pocCycle = 0;
};

// Fields go out in the order the H.264 syntax fixes. Nothing in the bits names a field, so one
// field added, dropped or moved shifts the meaning of all that follow.
std::vector<uint8_t> makeSps(const SpsSpec &s, bool startCode = true)
{
    vtest::BitWriter w;
    // NAL header: the low five bits of 0x67 are 7, the SPS type.
    w.u(8, 0x67);
    w.u(8, uint64_t(s.profile));
    w.u(8, 0); // constraint flags and reserved bits
    w.u(8, 40); // level 4.0
    w.ue(s.id);
    // Only these profiles carry the chroma, bit depth and scaling fields. With another profile_idc
    // the spec's chromaFormat and scalingMatrix are ignored.
    if (s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 144) {
        w.ue(uint64_t(s.chromaFormat));
        // The separate colour plane flag exists only for 4:4:4.
        if (s.chromaFormat == 3)
            w.u(1, 0);
        // Luma and chroma bit depth less 8, so 8 bits each, then the transform bypass flag, off.
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, s.scalingMatrix ? 1 : 0);
        if (s.scalingMatrix) {
            // Six 4x4 lists come first, then the 8x8 lists: two of them, or six for 4:4:4.
            const int lists = s.chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                // Even lists are sent and odd ones are only flagged absent, so the reader must
                // cope with both kinds in turn.
                const bool present = i % 2 == 0;
                w.u(1, present ? 1 : 0);
                if (!present)
                    continue;
                const int size = i < 6 ? 16 : 64;
                // The syntax starts each list's prediction from 8. For list 0 the values 4, 11, 18
                // are therefore coded as -4, 7, 7.
                int last = 8;
                for (int j = 0; j < size; ++j) {
                    // A value of 0 would end the list's deltas early and the rest of the loop
                    // would write bits the reader doesn't expect. The result stays within 4 to 63.
                    const int value = 4 + (j * 7 + i) % 60; // never 0: every delta is coded
                    int delta = value - last;
                    // Deltas must fit -128 to 127 and wrap modulo 256. Values of 4 to 63 never get
                    // that far, so these two adjustments matter only if the formula above changes.
                    if (delta > 127)
                        delta -= 256;
                    if (delta < -128)
                        delta += 256;
                    w.se(delta);
                    last = value;
                }
            }
        }
    }
    w.ue(0); // log2_max_frame_num_minus4
    w.ue(uint64_t(s.pocType));
    // Each order count type has its own fields. Types 2 and 3 add none, so a type 3 SPS is well
    // formed apart from the type itself.
    if (s.pocType == 0) {
        w.ue(2);
    } else if (s.pocType == 1) {
        w.u(1, 0);
        w.se(-3);
        w.se(5);
        // The cycle length tells the reader how many signed offsets follow; a length of 5 gives
        // -2, -1, 0, 1, 2, covering both signs and zero.
        w.ue(uint64_t(s.pocCycle));
        for (int i = 0; i < s.pocCycle; ++i)
            w.se(i - 2);
    }
    w.ue(1); // max_num_ref_frames
    w.u(1, 0);
    w.ue(s.widthMbsMinus1);
    w.ue(s.heightMapUnitsMinus1);
    // With this flag set a map unit is one macroblock row, so height is simply rows times 16, and
    // no field-coding flag follows.
    w.u(1, 1); // frame_mbs_only_flag
    w.u(1, 1); // direct_8x8_inference_flag
    w.u(1, 0); // frame_cropping_flag
    w.u(1, 0); // vui_parameters_present_flag
    std::vector<uint8_t> out = w.finish();
    // The start code goes on after finish(), which would otherwise break up its zeros with an
    // emulation-prevention byte.
    if (startCode)
        out.insert(out.begin(), {0, 0, 0, 1});
    return out;
}

struct SpsCase
{
    // Also becomes the generated test's name, so it must be unique and use only characters
    // GoogleTest accepts there.
    const char *name;
    SpsSpec spec;
    int result;
    int width;
    int height;
};

// GoogleTest finds this by overload lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const SpsCase &c, std::ostream *os) { *os << c.name; }

class SpsReader : public ::testing::TestWithParam<SpsCase>
{
};

TEST_P(SpsReader, ReadsSizeAndId)
{
    const SpsCase &c = GetParam();
    const std::vector<uint8_t> sps = makeSps(c.spec);
    // Starting at -1 shows that the reader sets both sizes even when it refuses: those cases
    // expect 0, not the old value.
    int w = -1;
    int h = -1;
    EXPECT_EQ(UC::getESresolution(sps.data(), sps.size(), w, h), c.result);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
}

// Applies the edits in order to a default spec, so a case states only what differs from 1280 x 720
// baseline.
SpsSpec spec(std::initializer_list<std::function<void(SpsSpec &)>> edits)
{
    SpsSpec s;
    for (const auto &e : edits)
        e(s);
    return s;
}

// The bounds are tested on both sides: 256 * 16 = 4096 and 144 * 16 = 2304 pass, one macroblock
// more fails. The huge codes stand for 0xFFFFFFFF macroblocks, whose pixel size overflows 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpsReader,
    ::testing::Values(
        SpsCase{"baseline720", SpsSpec{}, 0, 1280, 720},
        SpsCase{"lines1080ReadAs1088", spec({[](SpsSpec &s) { s.widthMbsMinus1 = 119; s.heightMapUnitsMinus1 = 67; }}), 0, 1920, 1088},
        SpsCase{"idOneGivesNoSize", spec({[](SpsSpec &s) { s.id = 1; }}), 1, 0, 0},
        SpsCase{"pocType0", spec({[](SpsSpec &s) { s.pocType = 0; }}), 0, 1280, 720},
        SpsCase{"pocType1WithCycle", spec({[](SpsSpec &s) { s.pocType = 1; s.pocCycle = 5; }}), 0, 1280, 720},
        SpsCase{"highWithScalingLists", spec({[](SpsSpec &s) { s.profile = 100; s.scalingMatrix = true; }}), 0, 1280, 720},
        SpsCase{"high444WithTwelveLists", spec({[](SpsSpec &s) { s.profile = 244 - 100; s.chromaFormat = 3; s.scalingMatrix = true; }}), 0, 1280, 720},
        SpsCase{"pocType3Refused", spec({[](SpsSpec &s) { s.pocType = 3; }}), -1, 0, 0},
        SpsCase{"largestAccepted", spec({[](SpsSpec &s) { s.widthMbsMinus1 = 255; s.heightMapUnitsMinus1 = 143; }}), 0, 4096, 2304},
        SpsCase{"widthOverBoundRefused", spec({[](SpsSpec &s) { s.widthMbsMinus1 = 256; }}), -1, 0, 0},
        SpsCase{"heightOverBoundRefused", spec({[](SpsSpec &s) { s.heightMapUnitsMinus1 = 144; }}), -1, 0, 0},
        SpsCase{"hugeCodesRefused", spec({[](SpsSpec &s) { s.widthMbsMinus1 = 0xFFFFFFFEull; s.heightMapUnitsMinus1 = 0xFFFFFFFEull; }}), -1, 0, 0}),
    [](const ::testing::TestParamInfo<SpsCase> &info) { return std::string(info.param.name); });

TEST(SpsReaderInput, FramingAndNalType)
{
    int w = -1;
    int h = -1;
    // The same SPS without a start code is read from byte 0.
    const std::vector<uint8_t> bare = makeSps(SpsSpec{}, false);
    EXPECT_EQ(UC::getESresolution(bare.data(), bare.size(), w, h), 0);
    EXPECT_EQ(w, 1280);
    // A PPS is not an SPS.
    const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    EXPECT_EQ(UC::getESresolution(pps, sizeof pps, w, h), -2);
    EXPECT_EQ(w, 0);
    // Too short to be anything, and empty.
    const uint8_t tiny[] = {0, 1};
    EXPECT_EQ(UC::getESresolution(tiny, sizeof tiny, w, h), -1);
    EXPECT_EQ(UC::getESresolution(nullptr, 0, w, h), -1);
    // Cut short in the middle: whatever is read, nothing is read past the end (ASan) and the
    // size stays bounded.
    const std::vector<uint8_t> full = makeSps(SpsSpec{});
    // The return code is left unchecked because it depends on where the cut falls.
    for (std::size_t n = 0; n < full.size(); ++n) {
        UC::getESresolution(full.data(), n, w, h);
        EXPECT_LE(w, UC::kMaxVideoWidth);
        EXPECT_LE(h, UC::kMaxVideoHeight);
    }
}

TEST(AccessUnitScan, FindsParameterSetsWhereverTheySit)
{
    peer::VideoSource source;
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    ASSERT_TRUE(source.open(options));
    bool key = false;
    const std::vector<uint8_t> first = source.nextUnit(&key);
    ASSERT_TRUE(key);
    const std::vector<uint8_t> second = source.nextUnit(&key);
    ASSERT_FALSE(key);

    EXPECT_TRUE(UC::inspectAccessUnit(first.data(), first.size()).keyFrame());
    EXPECT_FALSE(UC::inspectAccessUnit(second.data(), second.size()).keyFrame());

    // An access unit delimiter in front, and 3-byte start codes throughout.
    std::vector<uint8_t> withAud = {0, 0, 0, 1, 0x09, 0xF0};
    withAud.insert(withAud.end(), first.begin(), first.end());
    // The sps pointer in the result points into withAud, so that vector must stay alive and
    // unchanged while it is used.
    const UC::AccessUnitInfo aud = UC::inspectAccessUnit(withAud.data(), withAud.size());
    EXPECT_TRUE(aud.keyFrame());
    EXPECT_TRUE(aud.hasIdr);
    int w = 0;
    int h = 0;
    EXPECT_EQ(UC::getESresolution(aud.sps, aud.spsLen, w, h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    std::vector<uint8_t> short3;
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Turns 00 00 00 01 67 into 00 00 01 67. The index test keeps the look-ahead inside the
        // buffer.
        if (i + 3 < first.size() && first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 0 && first[i + 3] == 1)
            continue; // drop the leading zero of each 4-byte start code
        short3.push_back(first[i]);
    }
    EXPECT_TRUE(UC::inspectAccessUnit(short3.data(), short3.size()).keyFrame());

    // Only an SPS, or only a PPS, is no key frame.
    const std::vector<uint8_t> noPps = peer::withoutNalType(first, 8);
    EXPECT_FALSE(UC::inspectAccessUnit(noPps.data(), noPps.size()).keyFrame());
    const std::vector<uint8_t> noSps = peer::withoutNalType(first, 7);
    EXPECT_FALSE(UC::inspectAccessUnit(noSps.data(), noSps.size()).keyFrame());
}

// The NAL units forEachNalUnit reports for hand-made byte runs: start codes at either end, 01 bytes
// that are no start code, trailing zeros, empty NAL units and runs too short for a start code.
struct NalScanCase
{
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> nals;
};

// Copies each reported unit, header byte included and start code excluded. Reading nal[0] relies
// on the scan never reporting an empty unit.
std::vector<std::vector<uint8_t>> scanNals(const std::vector<uint8_t> &bytes)
{
    std::vector<std::vector<uint8_t>> out;
    UC::forEachNalUnit(bytes.data(), bytes.size(), [&out](int type, const uint8_t *nal, std::size_t len) {
        EXPECT_EQ(type, nal[0] & 0x1F);
        out.emplace_back(nal, nal + len);
        return true;
    });
    return out;
}

TEST(AccessUnitScan, NalUnitBoundaries)
{
    const std::vector<NalScanCase> cases = {
        {"empty", {}, {}},
        {"no start code", {0x65, 0x01, 0x01, 0x00, 0x01}, {}},
        {"start code only", {0, 0, 1}, {}},
        {"too short", {0, 1}, {}},
        {"4-byte start", {0, 0, 0, 1, 0x67, 0x42}, {{0x67, 0x42}}},
        {"3-byte start", {0, 0, 1, 0x68, 0xCE}, {{0x68, 0xCE}}},
        {"01 bytes inside",
         {0, 0, 1, 0x65, 0x01, 0x00, 0x01, 0x01, 0x00, 0x02, 0x01},
         {{0x65, 0x01, 0x00, 0x01, 0x01, 0x00, 0x02, 0x01}}},
        {"leading junk", {0x01, 0x01, 0x00, 0x01, 0, 0, 1, 0x41, 0x9A}, {{0x41, 0x9A}}},
        {"two units", {0, 0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68, 0x22}, {{0x67, 0x11}, {0x68, 0x22}}},
        {"trailing zeros dropped",
         {0, 0, 1, 0x06, 0x05, 0, 0, 0, 0, 1, 0x65, 0x88, 0, 0},
         {{0x06, 0x05}, {0x65, 0x88}}},
        {"empty unit between", {0, 0, 1, 0, 0, 1, 0x41, 0x01}, {{0x41, 0x01}}},
        {"start code at the very end", {0, 0, 1, 0x41, 0x07, 0, 0, 1}, {{0x41, 0x07}}},
        {"00 00 01 across a 01 run", {0, 0, 1, 0x41, 0x01, 0x01, 0, 0, 1, 0x01}, {{0x41, 0x01, 0x01}, {0x01}}},
    };
    for (const NalScanCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanNals(c.bytes), c.nals);
    }

    // A long run of coded-looking bytes with start codes far apart, as in a 1080p unit.
    std::vector<uint8_t> big = {0, 0, 0, 1, 0x41};
    // The filler is 01 or 0x80 to 0xE3, never 00, so no start code can arise inside it while the
    // many 01 bytes still tempt the scan.
    for (int i = 0; i < 100000; ++i)
        big.push_back(uint8_t(i % 7 == 0 ? 1 : 0x80 + i % 100));
    const std::size_t second = big.size();
    big.insert(big.end(), {0, 0, 1, 0x01, 0x33});
    const auto nals = scanNals(big);
    ASSERT_EQ(nals.size(), 2u);
    // Only the 4-byte start code is taken off: 100005 - 4 leaves the header byte and 100000 bytes
    // of filler.
    EXPECT_EQ(nals[0].size(), second - 4);
    EXPECT_EQ(nals[1], (std::vector<uint8_t>{0x01, 0x33}));
}

// No unit is decoded here, so the null sink is never needed. Each check builds on the size left by
// the call before.
TEST(VideoDecoderSize, NewStreamAdaptsAndIgnoresUnreadable)
{
    UC::VideoDecoder decoder(nullptr);
    EXPECT_EQ(decoder.textureWidth(), 1920);
    EXPECT_EQ(decoder.textureHeight(), 1080);
    decoder.decode_newstream(1920, 1088); // 1080 lines as the SPS reports them
    EXPECT_EQ(decoder.textureHeight(), 1080);
    decoder.decode_newstream(1280, 720);
    EXPECT_EQ(decoder.textureWidth(), 1280);
    EXPECT_EQ(decoder.textureHeight(), 720);
    decoder.decode_newstream(0, 0); // unreadable SPS: nothing changes
    EXPECT_EQ(decoder.textureWidth(), 1280);
    EXPECT_EQ(decoder.textureHeight(), 720);
}

// The decoder takes each unit when it is handed over: the caller's buffer is overwritten right
// after every call, units grow and shrink (key frames are the largest), and the pictures the sink
// keeps stay intact while decoding goes on.
TEST(VideoDecoderInput, UnitsAreTakenWhenHandedOverAndKeptPicturesStayIntact)
{
    peer::VideoSource source;
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    options.keyInterval = 10;
    options.moving = true;
    ASSERT_TRUE(source.open(options));

    // Declared before the decoder, whose sink refers to it, so it is destroyed after the decoder.
    std::vector<std::shared_ptr<const UC::DecodedFrame>> kept;
    UC::VideoDecoder decoder([&](std::shared_ptr<const UC::DecodedFrame> frame) { kept.push_back(std::move(frame)); });
    std::vector<uint8_t> scratch;
    constexpr int kUnits = 30;
    for (int i = 0; i < kUnits; ++i) {
        const std::vector<uint8_t> unit = source.nextUnit();
        ASSERT_FALSE(unit.empty());
        scratch.assign(unit.begin(), unit.end());
        UC::VideoUnitInfo info;
        info.sequence = i;
        EXPECT_EQ(decoder.decode_render(scratch.data(), scratch.size(), info), 0) << "unit " << i;
        std::fill(scratch.begin(), scratch.end(), uint8_t(0xA5)); // the caller reuses its memory
    }
    // One picture per unit: the decoder must hold none back for reordering or delay.
    ASSERT_EQ(kept.size(), std::size_t(kUnits));
    for (int i = 0; i < kUnits; ++i) {
        const UC::DecodedFrame &f = *kept[std::size_t(i)];
        EXPECT_EQ(f.sequence, i);
        // The number read back from the luma plane must match the unit's index, which shows that
        // later decoding didn't overwrite a kept picture.
        EXPECT_EQ(peer::readFrameNumber(f.planes[0], f.strides[0], f.width, f.height), i) << "picture " << i;
    }
}

TEST(VideoDecoderInput, RefusesEmptyAndGarbage)
{
    int pictures = 0;
    UC::VideoDecoder decoder([&](std::shared_ptr<const UC::DecodedFrame>) { pictures++; });
    UC::VideoUnitInfo info;
    EXPECT_EQ(decoder.decode_render(nullptr, 0, info), -1);
    std::vector<uint8_t> junk(4000);
    // The step 131 is odd, so the bytes run through all 256 values before repeating and two zeros
    // never meet: the junk holds no start code.
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 131 + 7);
    decoder.decode_render(junk.data(), junk.size(), info);
    EXPECT_EQ(pictures, 0);
}

} // namespace
