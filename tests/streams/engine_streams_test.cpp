// The engine's stream side end to end: the engine runs through the harness, the service
// assignment goes in through the engine's hooks, and the test cloud computer sees the channels,
// the settings, the input reports, and sends cursor records, service data and silence.

#include "cloudstreampeer.h"
#include "cursorrender.h"
#include "engineharness.h"
#include "enginecore.h"
#include "misc.h"
#include "scriptedsession.h"
#include "streamproto.h"
#include "support/engine_log_file.h"
#include "support/eventually.h"
#include "support/lebytes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace UC;
using namespace UC::test;
using peer::ClientMessage;
using peer::CloudStreamPeer;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kKey = 0x00C0FFEE;

using qvtest::eventually;

class NullSurface : public VideoSurface
{
public:
    void configure(int, int) override {}
    void present(std::shared_ptr<const DecodedFrame>) override {}
};

class EngineStreamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Heartbeat 2 s, reconnect pause 1.2 s: quick, yet a loaded machine keeps its channels.
        ::setenv("QV_TEST_TIMEOUT_SCALE", "0.4", 1);
        TestSettings::reload();
        cursor_reset_showing_for_testing();
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(harness.startWithScriptedSessions(scripted));
    }
    void TearDown() override
    {
        harness.unload();
        setSurface(nullptr);
        setPlatformSessionFactoryForTesting({});
        service.stop();
    }

    // The platform assigns the test cloud computer and the session screen sets its surface.
    void assignService()
    {
        ASSERT_TRUE(eventually([&] { return scripted != nullptr; }));
        scripted->assignService("127.0.0.1", service.basePort(), kKey);
        setSurface(&surface);
    }

    // The platform assigns the test cloud computer; the session screen sets its surface; both
    // channels connect and the first video packet puts a picture on the screen.
    void connectService()
    {
        ASSERT_NO_FATAL_FAILURE(assignService());
        ASSERT_TRUE(service.waitAuthenticated(0, 1, 10s));
        ASSERT_TRUE(service.waitAuthenticated(1, 1, 10s));
        ASSERT_EQ(service.pumpVideo(1), 1);
        auto state = harness.expect(MsgGameSvcConnectState, 10s);
        ASSERT_TRUE(state.has_value());
        ASSERT_EQ(state->int32(), 0);
    }

    // Cursor records are served once the video channel has data (channel state 3).
    void waitVideoWorking()
    {
        ASSERT_TRUE(eventually([] {
            EngineRun *run = currentRun();
            return run && run->manager && run->manager->channelState[1].load() == 3;
        }));
    }

    CloudStreamPeer service{kKey};
    EngineHarness harness;
    NullSurface surface;
    ScriptedSession *scripted = nullptr;
};

std::vector<uint8_t> bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

using qvtest::i32s;

std::vector<uint8_t> bodyOf(const EngineMessage &m) { return std::vector<uint8_t>(m.body.begin(), m.body.end()); }

} // namespace

TEST_F(EngineStreamsTest, SettingsGoOutOnConnectAndSilenceGivesTheConnectStateMessages)
{
    connectService();

    // On the video channel, after the key: the settings sync, then the device's cooldown (7).
    ASSERT_TRUE(service.waitFor(1, [](const std::vector<ClientMessage> &ms) {
        bool request = false;
        for (const auto &m : ms) {
            request = request || m.type == UCMsgNeedSPSPPS;
            if (request && m.type == UCMsgCooldown && m.int32() == 7)
                return true;
        }
        return false;
    }, 5s));
    bool cooldown0 = false, fps = false, bandwidth = false;
    for (const auto &m : service.messages(1)) {
        cooldown0 = cooldown0 || (m.type == UCMsgCooldown && m.int32() == 0);
        fps = fps || (m.type == UCMsgFpsSetting && m.int32() == 2);
        bandwidth = bandwidth || (m.type == UCMsgBandwidthSetting && m.int32() == 2);
    }
    EXPECT_TRUE(cooldown0 && fps && bandwidth);

    // Silence: both channels time out, the engine reports the loss, they reconnect, and the next
    // picture reports the session up again.
    auto lost = harness.expect(MsgGameSvcConnectState, 10s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->int32(), 1);
    ASSERT_TRUE(service.waitAuthenticated(0, 2, 10s));
    ASSERT_TRUE(service.waitAuthenticated(1, 2, 10s));
    ASSERT_EQ(service.pumpVideo(1), 1);
    auto up = harness.expect(MsgGameSvcConnectState, 10s);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->int32(), 0);
}

TEST_F(EngineStreamsTest, LocalKeyAndMouseEventsGiveTheseReportsAtTheService)
{
    connectService();
    service.startKeepAlive(100ms);
    waitVideoWorking();
    using Call = std::function<int()>;
    struct Row
    {
        const char *what;
        Call call;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected; // message type, body
    };
    const auto kb = [](std::initializer_list<int> r) { return std::make_pair(uint32_t{UCMsgKeyboard}, bytes(r)); };
    // Mouse report + source position (int16 x, int16 y).
    const auto mouse = [](std::initializer_list<int> r, int x, int y) {
        auto b = bytes(r);
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(x >> 8));
        b.push_back(static_cast<uint8_t>(y));
        b.push_back(static_cast<uint8_t>(y >> 8));
        return std::make_pair(uint32_t{UCMsgMouse}, b);
    };
    const std::vector<Row> rows = {
        {"press A", [] { return keyPressed(0x1E); }, {kb({0, 0, 0x04, 0, 0, 0, 0, 0})}},
        {"press left Shift", [] { return keyPressed(0x2A); }, {kb({0x02, 0, 0x04, 0, 0, 0, 0, 0})}},
        {"release A", [] { return keyReleased(0x1E); }, {kb({0x02, 0, 0, 0, 0, 0, 0, 0})}},
        {"press right Ctrl", [] { return keyPressed(0x9D); }, {kb({0x12, 0, 0, 0, 0, 0, 0, 0})}},
        {"Ctrl+Shift+Esc is swallowed", [] { return keyPressed(0x01); }, {}},
        {"its release too", [] { return keyReleased(0x01); }, {}},
        {"release Shift", [] { return keyReleased(0x2A); }, {kb({0x10, 0, 0, 0, 0, 0, 0, 0})}},
        {"release right Ctrl", [] { return keyReleased(0x9D); }, {kb({0, 0, 0, 0, 0, 0, 0, 0})}},
        {"right GUI and keypad Enter", [] { return keyPressed(0xDC) + keyPressed(0x9C); },
         {kb({0x80, 0, 0, 0, 0, 0, 0, 0}), kb({0x80, 0, 0x58, 0, 0, 0, 0, 0})}},
        {"release them", [] { return keyReleased(0xDC) + keyReleased(0x9C); },
         {kb({0, 0, 0x58, 0, 0, 0, 0, 0}), kb({0, 0, 0, 0, 0, 0, 0, 0})}},
        // Q W E R T Y U I pressed from the highest code down: the six lowest codes fill the slots.
        {"eight keys held",
         [] {
             int r = 0;
             for (int k = 0x17; k >= 0x10; --k)
                 r += keyPressed(k);
             return r;
         },
         {kb({0, 0, 0x0C, 0, 0, 0, 0, 0}), kb({0, 0, 0x18, 0x0C, 0, 0, 0, 0}), kb({0, 0, 0x1C, 0x18, 0x0C, 0, 0, 0}),
          kb({0, 0, 0x17, 0x1C, 0x18, 0x0C, 0, 0}), kb({0, 0, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0}),
          kb({0, 0, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C}), kb({0, 0, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18}),
          kb({0, 0, 0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C})}},
        {"release them",
         [] {
             int r = 0;
             for (int k = 0x10; k <= 0x17; ++k)
                 r += keyReleased(k);
             return r;
         },
         {kb({0, 0, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18}), kb({0, 0, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C}),
          kb({0, 0, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0}), kb({0, 0, 0x17, 0x1C, 0x18, 0x0C, 0, 0}),
          kb({0, 0, 0x1C, 0x18, 0x0C, 0, 0, 0}), kb({0, 0, 0x18, 0x0C, 0, 0, 0, 0}), kb({0, 0, 0x0C, 0, 0, 0, 0, 0}),
          kb({0, 0, 0, 0, 0, 0, 0, 0})}},
        {"move (300, -20) in three steps", [] { return mouseMoved(960, 540, 0, 300, -20); },
         {mouse({0, 100, 0xFA, 0}, 960, 540), mouse({0, 100, 0xFA, 0}, 960, 540), mouse({0, 100, 0xFA, 0}, 960, 540)}},
        {"wheel 240: two notches", [] { return mouseMoved(960, 540, 240, 0, 0); },
         {mouse({0, 0, 0, 1}, 960, 540), mouse({0, 0, 0, 1}, 960, 540)}},
        {"wheel -30: one notch down", [] { return mouseMoved(100, 50, -30, 0, 0); }, {mouse({0, 0, 0, 0xFF}, 100, 50)}},
        {"left press moves by the delta", [] { return mousePressed(110, 45, 0, 0); },
         {mouse({0x01, 10, 0xFB, 0}, 110, 45)}},
        {"right press keeps left held", [] { return mousePressed(110, 45, 0, 1); }, {mouse({0x03, 0, 0, 0}, 110, 45)}},
        {"left release", [] { return mouseReleased(110, 45, 0, 0); }, {mouse({0x02, 0, 0, 0}, 110, 45)}},
        {"right release at the corner: (1809, 1034) in 15 steps", [] { return mouseReleased(1919, 1079, 0, 1); },
         std::vector<std::pair<uint32_t, std::vector<uint8_t>>>(15, mouse({0, 120, 68, 0}, 1919, 1079))},
        {"refused: outside the screen", [] { return mouseMoved(1920, 0, 0, 0, 0); }, {}},
    };
    // Input reports only (the channel also acknowledges the packets the service sends).
    const auto inputs = [this] {
        std::vector<ClientMessage> out;
        for (auto &m : service.messages(0))
            if (m.type == UCMsgKeyboard || m.type == UCMsgMouse)
                out.push_back(m);
        return out;
    };
    std::size_t seen = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        row.call();
        const std::size_t want = seen + row.expected.size();
        ASSERT_TRUE(eventually([&] { return inputs().size() >= want; }, 10s));
        std::this_thread::sleep_for(20ms); // nothing more may arrive
        const auto ms = inputs();
        ASSERT_EQ(ms.size(), want);
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            EXPECT_EQ(ms[seen + i].type, row.expected[i].first) << "report " << i;
            EXPECT_EQ(ms[seen + i].body, row.expected[i].second) << "report " << i;
        }
        seen = want;
    }

    // A 1280 x 720 source (from a hidden cursor record) scales the appended position.
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(0, 0, 1280, 720, 0, 0, 0)));
    ASSERT_TRUE(harness.expect(MsgCursorPos, 10s).has_value());
    mouseMoved(960, 540, 0, 1, 0);
    ASSERT_TRUE(eventually([&] { return inputs().size() > seen; }, 10s));
    EXPECT_EQ(inputs()[seen].body, mouse({0, 1, 0, 0}, 640, 360).second);
}

TEST_F(EngineStreamsTest, CursorRecordsGiveMessages12_13And14)
{
    qvtest::EngineLogFile log("cursor-log");
    ASSERT_NO_FATAL_FAILURE(assignService());
    ASSERT_TRUE(service.waitAuthenticated(0, 1, 10s));
    ASSERT_TRUE(service.waitAuthenticated(1, 1, 10s));
    // The cursor thread is in its loop (it starts after its pauses).
    ASSERT_TRUE(eventually([&] { return log.count("0 render initialize ok, enter loop.\n") == 1; }, 10s)) << log.text();
    // Before the video side works, cursor records are given back unread.
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(5, 5, 1920, 1080, 0, 0, 1)));
    // Queued (acknowledged), then served by the cursor thread, which wakes on every new packet.
    ASSERT_TRUE(service.waitCount(0, UCMsgRenderedPacketSN, 1, 10s));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(service.pumpVideo(1), 1);
    ASSERT_TRUE(harness.expect(MsgGameSvcConnectState, 10s).has_value());
    service.startKeepAlive(100ms);
    waitVideoWorking();

    // Shown, no picture: a position only (the cursor starts shown, so no message 12).
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(100, 200, 1920, 1080, 0, 0, 1)));
    auto pos = harness.expect(MsgCursorPos, 10s);
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(bodyOf(*pos), i32s({100, 200}));

    // Hidden: position (0, 0), the source size from the record, and message 12 {0}.
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(300, 400, 1280, 720, 9, 9, 0)));
    pos = harness.expect(MsgCursorPos, 10s);
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(bodyOf(*pos), i32s({0, 0}));
    auto shown = harness.expect(MsgCursorShowing, 10s);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(bodyOf(*shown), bytes({0}));
    EXPECT_EQ(get_src_screen_width(), 1280);
    EXPECT_EQ(get_src_screen_height(), 720);

    // Shown with a 2 x 1 picture: message 13 with the hot spot, then 12 {1}; no position.
    const std::vector<uint8_t> picture = {0, 0, 0, 255, 255, 255, 0, 0, 255};
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(7, 8, 1, 0, 2, 1, 1, picture)));
    auto image = harness.expect(MsgCursorImage, 10s);
    ASSERT_TRUE(image.has_value());
    std::vector<uint8_t> expected = i32s({2, 1, 1, 0});
    expected.insert(expected.end(), picture.begin(), picture.end());
    EXPECT_EQ(bodyOf(*image), expected);
    shown = harness.expect(MsgCursorShowing, 10s);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(bodyOf(*shown), bytes({1}));

    // A 200-pixel-wide cursor keeps its width (sizes are unsigned).
    std::vector<uint8_t> wide(1 + 200 * 1 * 4, 0x40);
    wide[0] = 0;
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(0, 0, 3, 4, 200, 1, 1, wide)));
    image = harness.expect(MsgCursorImage, 10s);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(std::vector<uint8_t>(image->body.begin(), image->body.begin() + 16), i32s({200, 1, 3, 4}));
    EXPECT_EQ(image->body.size(), 16 + wide.size());

    // A picture shorter than its size says is not passed on; a 15-byte record is a position.
    std::vector<uint8_t> shortPicture(1 + 4 * 4 * 4 - 1, 0);
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(0, 0, 0, 0, 4, 4, 1, shortPicture)));
    ASSERT_TRUE(service.sendCursor(CloudStreamPeer::cursorRecord(11, 12, 1920, 1080, 4, 4, 1)));
    pos = harness.expect(MsgCursorPos, 10s);
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(bodyOf(*pos), i32s({11, 12}));
    EXPECT_EQ(harness.received(MsgCursorImage).size(), 2u);
    EXPECT_EQ(harness.received(MsgCursorPos).size(), 3u); // the record before the video never counted
    EXPECT_EQ(harness.received(MsgCursorShowing).size(), 2u);

    // Service data (subtype 5) reaches the application unchanged as message 37.
    const auto data = CloudStreamPeer::withMarker({0x11, 0x22, 0x02, 0x00, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0});
    ASSERT_TRUE(service.sendPacket(0, 0, UCSubtypeServiceData, data));
    auto relayed = harness.expect(MsgDataFromSvc, 10s);
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(bodyOf(*relayed), data);
}
