// The video render loop with the real decoder: libx264 test streams in, a recording surface that
// reads back every picture's drawn frame number.

#include "decode_api.h"
#include "enginecore.h"
#include "recordingsurface.h"
#include "support/eventually.h"
#include "videorender.h"
#include "videosource.h"
#include "videotest_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Unit
{
    std::vector<uint8_t> bytes;
    bool key = false;
};

std::vector<Unit> encode(const peer::VideoSourceOptions &options, int frames)
{
    peer::VideoSource source;
    EXPECT_TRUE(source.open(options));
    std::vector<Unit> out;
    for (int i = 0; i < frames; ++i) {
        Unit u;
        u.bytes = source.nextUnit(&u.key);
        EXPECT_FALSE(u.bytes.empty());
        out.push_back(std::move(u));
    }
    return out;
}

// The NAL units of an Annex-B unit (header byte first, no start codes).
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t> &unit)
{
    std::vector<std::vector<uint8_t>> out;
    UC::forEachNalUnit(unit.data(), unit.size(), [&](int, const uint8_t *nal, std::size_t len) {
        out.emplace_back(nal, nal + len);
        return true;
    });
    return out;
}

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>> &nals, bool threeByteCodes)
{
    std::vector<uint8_t> out;
    for (const auto &n : nals) {
        if (!threeByteCodes)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// An SEI with one user-data payload of the given size (pushes the NAL units behind it far back).
std::vector<uint8_t> seiUnit(int payloadBytes)
{
    std::vector<uint8_t> sei = {0x06, 0x05, uint8_t(16 + payloadBytes)};
    for (int i = 0; i < 16; ++i)
        sei.push_back(uint8_t(0xA0 + i)); // uuid
    sei.insert(sei.end(), std::size_t(payloadBytes), 0x11);
    sei.push_back(0x80);
    return sei;
}

// Access unit delimiter in front, and SEI units before the PPS and before the first slice.
std::vector<uint8_t> withAudAndSei(const std::vector<uint8_t> &unit)
{
    std::vector<std::vector<uint8_t>> out = {{0x09, 0xF0}};
    for (auto &nal : nalUnits(unit)) {
        const int type = nal[0] & 0x1F;
        if (type == 8 || type == 5)
            out.push_back(seiUnit(type == 8 ? 60 : 100));
        out.push_back(std::move(nal));
    }
    return join(out, false);
}

// A renderer on a fake packet source, drawing into a recording surface, served by a thread of the rig as the
// video channel's thread serves it: a turn after each arrival, and one at least every tenth of a second.
struct Rig
{
    explicit Rig(UC::VideoRenderOptions options = {})
    {
        slot.set(&surface);
        render = std::make_unique<UC::UCVideoRender>(source, slot, std::move(options));
    }
    ~Rig()
    {
        stop();
        render.reset();
        slot.set(nullptr);
    }
    void start()
    {
        serving = std::thread([this] {
            for (long long seen = 0; !stopping.load();) {
                seen = source.waitForArrival(seen, 100);
                render->serve(0);
                ++turns;
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (serving.joinable())
            serving.join();
    }
    void push(const std::vector<Unit> &units, std::size_t from = 0, std::size_t to = SIZE_MAX)
    {
        for (std::size_t i = from; i < units.size() && i < to; ++i)
            source.push(units[i].bytes);
    }

    vtest::FakeVideoSource source;
    peer::RecordingSurface surface;
    UC::SurfaceSlot slot;
    std::unique_ptr<UC::UCVideoRender> render;
    std::atomic<bool> stopping{false};
    std::atomic<long long> turns{0}; // turns served
    std::thread serving;
};

std::vector<int64_t> range(int64_t from, int64_t count)
{
    std::vector<int64_t> out;
    for (int64_t i = 0; i < count; ++i)
        out.push_back(from + i);
    return out;
}

using qvtest::eventually;

// ---- every frame, in order, whatever the unit's layout ----

struct LayoutCase
{
    const char *name;
    int slices;
    std::vector<uint8_t> (*transform)(const std::vector<uint8_t> &);
    bool moving = false; // the picture that changes everywhere at peer::kMovingBitRate (the benches' load)
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> asEncoded(const std::vector<uint8_t> &u) { return u; }
std::vector<uint8_t> threeByteStartCodes(const std::vector<uint8_t> &u) { return join(nalUnits(u), true); }

class EveryFrame : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(EveryFrame, HundredTwentyFramesAt720pArriveInOrder)
{
    const LayoutCase &c = GetParam();
    peer::VideoSourceOptions options = peer::movingOptions(1280, 720, 30, 50, c.slices);
    options.moving = c.moving;
    if (!c.moving)
        options.bitRate = 0;
    std::vector<Unit> units = encode(options, 120);
    for (auto &u : units)
        u.bytes = c.transform(u.bytes);
    if (c.moving) {
        // Really the heavy picture: near its bit rate, where the still card needs a small part of it.
        double bits = 0;
        for (const auto &u : units)
            bits += 8.0 * double(u.bytes.size());
        EXPECT_GT(bits / (120.0 / options.fps), double(peer::kMovingBitRate) / 2);
    }
    if (c.slices > 1) {
        const std::vector<int> types = peer::nalTypes(units[1].bytes);
        ASSERT_GE(std::count(types.begin(), types.end(), 1), c.slices); // really several slices
    }

    Rig rig;
    rig.push(units);
    rig.start();
    ASSERT_TRUE(rig.surface.waitForFrames(120, 60000)) << rig.surface.frameCount() << " pictures";
    ASSERT_TRUE(eventually([&] { return rig.source.givenBack() == 120; }));
    EXPECT_EQ(rig.surface.numbers(), range(0, 120));
    for (const auto &r : rig.surface.records()) {
        ASSERT_EQ(r.width, 1280);
        ASSERT_EQ(r.height, 720);
    }
    EXPECT_EQ(rig.surface.configured(), (std::vector<std::pair<int, int>>{{1280, 720}}));
    EXPECT_EQ(rig.render->keyFrameRequests(), 0);
    EXPECT_EQ(rig.render->unitsDropped(), 0);
    EXPECT_TRUE(rig.render->pictureOnScreen());
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryFrame,
                         ::testing::Values(LayoutCase{"oneSlice", 1, asEncoded},
                                           LayoutCase{"fourSlices", 4, asEncoded},
                                           LayoutCase{"audAndSeiAroundParameterSets", 1, withAudAndSei},
                                           LayoutCase{"threeByteStartCodesFourSlices", 4, threeByteStartCodes},
                                           LayoutCase{"movingPictureFourSlices", 4, asEncoded, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- key-frame gating ----

TEST(VideoRenderGate, MidGroupStartWaitsAsksForAKeyFrameAndRecovers)
{
    peer::VideoSource encoder;
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    options.keyInterval = 100000; // no key frame unless asked
    ASSERT_TRUE(encoder.open(options));
    encoder.nextUnit(); // the group's key frame goes missing: the stream starts mid-group

    Rig rig;
    std::atomic<int> produced{0};
    // Units are encoded on demand on the serving thread, so a request takes effect at once.
    rig.source.produce = [&]() -> std::optional<std::vector<uint8_t>> {
        if (produced.load() >= 200)
            return std::nullopt;
        produced++;
        return encoder.nextUnit();
    };
    rig.source.onKeyRequest = [&] { encoder.requestKeyFrame(); };
    rig.start();

    ASSERT_TRUE(rig.surface.waitForFrames(20, 60000));
    rig.stop();
    // Frames 1..151 were skipped; the 151st skip asked for a key frame, and frame 152 was one.
    EXPECT_EQ(rig.source.keyRequests.load(), 1);
    EXPECT_EQ(rig.render->keyFrameRequests(), 1);
    EXPECT_EQ(rig.render->skipnum(), 0);
    const std::vector<int64_t> numbers = rig.surface.numbers();
    ASSERT_GE(numbers.size(), 20u);
    EXPECT_EQ(std::vector<int64_t>(numbers.begin(), numbers.begin() + 20), range(152, 20));
}

TEST(VideoRenderGate, StallDropsTheChannelThenWaitsForTheNextKeyFrame)
{
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    options.keyInterval = 10;
    const std::vector<Unit> units = encode(options, 30);
    ASSERT_TRUE(units[10].key);

    std::atomic<double> clock{100.0};
    UC::VideoRenderOptions ro;
    ro.clock = [&] { return clock.load(); };
    Rig rig(ro);
    rig.push(units, 0, 5);
    rig.start();
    ASSERT_TRUE(rig.surface.waitForFrames(5, 20000));
    // Given back means done with: the unit's time was taken before the clock moves.
    ASSERT_TRUE(eventually([&] { return rig.source.givenBack() == 5; }));
    EXPECT_TRUE(rig.render->streaming());

    // Quiet, but not for long enough.
    clock = 102.9;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.source.disconnects.load(), 0);
    EXPECT_TRUE(rig.render->streaming());

    // Over three seconds without a unit: the channel is dropped once.
    clock = 103.2;
    ASSERT_TRUE(eventually([&] { return rig.source.disconnects.load() == 1; }));
    EXPECT_FALSE(rig.render->streaming());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.source.disconnects.load(), 1);

    // The rest of the group is skipped; the stream picks up at the next key frame.
    rig.push(units, 5, 30);
    ASSERT_TRUE(rig.surface.waitForFrames(5 + 20, 20000));
    ASSERT_TRUE(eventually([&] { return rig.source.givenBack() == 30; }));
    std::vector<int64_t> expected = range(0, 5);
    const std::vector<int64_t> tail = range(10, 20);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(rig.surface.numbers(), expected);
    EXPECT_EQ(rig.render->unitsDropped(), 5);
}

TEST(VideoRenderGate, SizeChangeFrom1080pTo720p)
{
    peer::VideoSource encoder;
    peer::VideoSourceOptions options;
    options.width = 1920;
    options.height = 1080;
    options.keyInterval = 1000;
    ASSERT_TRUE(encoder.open(options));
    Rig rig;
    for (int i = 0; i < 30; ++i)
        rig.source.push(encoder.nextUnit());
    ASSERT_TRUE(encoder.setSize(1280, 720));
    for (int i = 0; i < 30; ++i)
        rig.source.push(encoder.nextUnit());
    rig.start();

    ASSERT_TRUE(rig.surface.waitForFrames(60, 60000)) << rig.surface.frameCount();
    EXPECT_EQ(rig.surface.numbers(), range(0, 60));
    const auto records = rig.surface.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].width, i < 30 ? 1920 : 1280);
        EXPECT_EQ(records[i].height, i < 30 ? 1080 : 720);
    }
    EXPECT_EQ(rig.surface.configured(), (std::vector<std::pair<int, int>>{{1920, 1080}, {1280, 720}}));
}

// ---- surface changes, resets and failures ----

TEST(VideoRenderSurface, DetachReplaceAndResetEachWaitForAKeyFrame)
{
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    options.keyInterval = 5;
    const std::vector<Unit> units = encode(options, 40);

    Rig rig;
    rig.push(units, 0, 3);
    rig.start();
    ASSERT_TRUE(rig.surface.waitForFrames(3, 20000));

    // No surface: units wait in the channel, none is taken.
    rig.slot.set(nullptr);
    rig.push(units, 3, 7);
    const long long turns = rig.turns.load();
    ASSERT_TRUE(eventually([&] { return rig.turns.load() >= turns + 2; })); // turns after their arrival
    EXPECT_EQ(rig.source.pending(), 4u);
    EXPECT_EQ(rig.source.givenBack(), 3);

    // A new surface: it is configured, and pictures start again at the first key frame that waited (unit 5).
    peer::RecordingSurface second;
    rig.slot.set(&second);
    rig.push(units, 7, 20);
    ASSERT_TRUE(second.waitForFrames(15, 20000));
    ASSERT_TRUE(eventually([&] { return rig.source.givenBack() == 20; }));
    EXPECT_EQ(second.configured(), (std::vector<std::pair<int, int>>{{320, 240}}));
    EXPECT_EQ(second.numbers(), range(5, 15));
    EXPECT_EQ(rig.render->unitsDropped(), 2); // units 3 and 4, before it
    EXPECT_EQ(rig.surface.frameCount(), 3u); // the old surface saw nothing more

    // A reset: the decoder is torn down and the next key frame (unit 25) starts it again.
    ASSERT_TRUE(rig.render->requestReset(10000));
    EXPECT_FALSE(rig.render->pictureOnScreen());
    rig.push(units, 21, 31);
    ASSERT_TRUE(second.waitForFrames(20, 20000));
    const std::vector<int64_t> numbers = second.numbers();
    EXPECT_EQ(std::vector<int64_t>(numbers.begin() + 15, numbers.begin() + 20), range(25, 5));
    EXPECT_TRUE(rig.render->pictureOnScreen());
    rig.stop();
    rig.slot.set(nullptr);
}

// Units that wait for a surface hold nothing up: a reset meanwhile is done at once, and the surface's coming
// shows every one of them from the key frame that starts them.
TEST(VideoRenderSurface, UnitsWaitForASurfaceAndAResetMeanwhileDropsNone)
{
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    const std::vector<Unit> units = encode(options, 8);
    Rig rig;
    rig.slot.set(nullptr);
    rig.push(units);
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.turns.load() >= 2; }));
    EXPECT_TRUE(rig.render->requestReset(20000));
    EXPECT_EQ(rig.source.pending(), 8u);
    rig.slot.set(&rig.surface);
    ASSERT_TRUE(rig.surface.waitForFrames(8, 20000));
    EXPECT_EQ(rig.surface.numbers(), range(0, 8));
    EXPECT_EQ(rig.render->unitsDropped(), 0);
}

TEST(VideoRenderFailure, KeyFramesWithoutPicturesAreReportedOnce)
{
    peer::VideoSourceOptions options;
    options.width = 320;
    options.height = 240;
    options.keyInterval = 1;
    const std::vector<Unit> units = encode(options, 6);

    std::atomic<int> reports{0};
    UC::VideoRenderOptions ro;
    ro.decodeFailed = [&] { reports++; };
    Rig rig(ro);
    // Parameter sets without their picture, five times: a key frame by its look, no picture.
    for (int i = 0; i < 5; ++i)
        rig.source.push(peer::withoutNalType(units[size_t(i)].bytes, 5));
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.source.givenBack() == 5; }));
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(rig.surface.frameCount(), 0u);
    EXPECT_FALSE(rig.render->pictureOnScreen());

    // A whole key frame decodes again.
    rig.source.push(units[5].bytes);
    ASSERT_TRUE(rig.surface.waitForFrames(1, 20000));
    EXPECT_EQ(rig.surface.numbers(), range(5, 1));
}

TEST(VideoRenderFailure, PicturesBeyondTheSizeBoundAreNeverPresented)
{
    // A genuine stream wider than any accepted picture: the decoder's output is refused.
    peer::VideoSourceOptions options;
    options.width = UC::kMaxVideoWidth + 64;
    options.height = 64;
    options.keyInterval = 1;
    peer::VideoSource encoder;
    if (!encoder.open(options))
        GTEST_SKIP() << "the encoder refuses " << options.width << " x " << options.height;
    Rig rig;
    for (int i = 0; i < 4; ++i)
        rig.source.push(encoder.nextUnit());
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.source.givenBack() == 4; }));
    EXPECT_EQ(rig.surface.frameCount(), 0u);
    EXPECT_TRUE(rig.surface.configured().empty());
}

} // namespace
