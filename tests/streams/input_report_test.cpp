// The virtual keyboard's and mouse's reports as the input device builds them: the key map, the
// modifier bits and the six usage slots, and how large motions and wheel turns are split.

#include "inputdevice_impl.h"

#include <gtest/gtest.h>

using namespace UC;

namespace {

using Report = std::array<uint8_t, 8>;

// Pairs each code with its usage, the form buildKeyboardReport takes. The map sorts by code, so
// the order written in a case has no effect and a repeated key counts once. A code outside the key
// map gets usage 0 instead of being left out, which the 0x54 case relies on.
std::map<uint8_t, uint8_t> held(std::initializer_list<int> keys)
{
    std::map<uint8_t, uint8_t> out;
    const auto &map = vk2hid_maps();
    for (int k : keys) {
        const auto it = map.find(static_cast<uint8_t>(k));
        out[static_cast<uint8_t>(k)] = it == map.end() ? 0 : it->second;
    }
    return out;
}

} // namespace

TEST(InputReports, KeyMapSpotChecks)
{
    const auto &map = vk2hid_maps();
    // The total catches rows added or lost that the spot checks below would miss.
    EXPECT_EQ(map.size(), 134u);
    // Rows where two table entries share a code (the later wins), and extended keys.
    const std::pair<int, int> rows[] = {{0x2B, 0x32}, {0x76, 0x94}, {0xDE, 0x66}, {0xDF, 0x82}, {0xE3, 0x83},
                                        {0xC5, 0x48}, {0xD2, 0x49}, {0xFF, 0x01}, {0xFC, 0x02}, {0x9C, 0x58},
                                        {0xC8, 0x52}, {0xCB, 0x50}, {0xCD, 0x4F}, {0xD0, 0x51}, {0x01, 0x29}};
    for (const auto &[key, usage] : rows) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(map.count(static_cast<uint8_t>(key)));
        EXPECT_EQ(map.at(static_cast<uint8_t>(key)), usage);
    }
    // 0x54 has to stay unmapped: KeyboardReports uses it as its key without a usage.
    EXPECT_FALSE(map.count(0x54));
    EXPECT_FALSE(map.count(0x00));
}

TEST(InputReports, KeyboardReports)
{
    const struct
    {
        const char *what;
        std::map<uint8_t, uint8_t> keys;
        // Byte 0 holds the modifier bits, byte 1 is 0 in each case, and bytes 2 to 7 are the
        // slots. Held keys 0x1E, 0x02, 0xC8 are walked as 0x02, 0x1E, 0xC8, which gives 0x1E,
        // 0x04, 0x52.
        Report report;
    } cases[] = {
        {"nothing held", {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"every modifier sets its bit and takes no slot",
         held({0x1D, 0x2A, 0x38, 0xDB, 0x9D, 0x36, 0xB8, 0xDC}),
         {0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {"right Ctrl alone", held({0x9D}), {0x10, 0, 0, 0, 0, 0, 0, 0}},
        {"slots in ascending key order", held({0x1E, 0x02, 0xC8}), {0, 0, 0x1E, 0x04, 0x52, 0, 0, 0}},
        {"a key not in the map takes a slot with usage 0", held({0x54, 0x1E}), {0, 0, 0x04, 0, 0, 0, 0, 0}},
        {"eight keys: the six lowest codes", held({0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10}),
         {0, 0, 0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C}},
        {"the walk stops at the sixth slot: later modifiers are left out", held({0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xDC}),
         {0, 0, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23}},
        {"a modifier among them", held({0x02, 0x1D, 0x03}), {0x01, 0, 0x1E, 0x1F, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(buildKeyboardReport(c.keys), c.report);
    }
}

// The largest motion or notch count sets the number of reports, and each total is divided by it,
// truncated toward zero. For 300, -20: 300 / 127 rounds up to 3, giving 100 and -6. For -1000, 5:
// 8 reports, giving -125 and 0. A wheel turn of 240 is two notches of 120, so two reports of 1; a
// turn of 30 still makes one.
TEST(InputReports, MouseMotionAndWheelAreSplitIntoReportsOf127AtMost)
{
    const struct
    {
        int buttons, dx, dy, wheel;
        int count;
        std::array<int, 4> report; // buttons, dx, dy, notches
    } cases[] = {
        {0, 0, 0, 0, 1, {0, 0, 0, 0}},
        {0, 127, -127, 0, 1, {0, 127, -127, 0}},
        {0, 300, -20, 0, 3, {0, 100, -6, 0}},
        {0, -128, 0, 0, 2, {0, -64, 0, 0}},
        {0, -1000, 5, 0, 8, {0, -125, 0, 0}},
        {0, 0, 0, 120, 1, {0, 0, 0, 1}},
        {0, 0, 0, 30, 1, {0, 0, 0, 1}},
        {0, 0, 0, -30, 1, {0, 0, 0, -1}},
        {0, 0, 0, 240, 2, {0, 0, 0, 1}},
        {0, 0, 0, -360, 3, {0, 0, 0, -1}},
        {0x85, 10, 0, 0, 1, {0x85, 10, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << ", " << c.dy << ", " << c.wheel);
        const MouseReports r = buildMouseReports(static_cast<uint8_t>(c.buttons), c.dx, c.dy, c.wheel);
        EXPECT_EQ(r.count, c.count);
        // The table is written in signed numbers, but the report holds bytes: -6 is compared as
        // 0xFA.
        const std::array<uint8_t, 4> expected = {static_cast<uint8_t>(c.report[0]), static_cast<uint8_t>(c.report[1]),
                                                 static_cast<uint8_t>(c.report[2]), static_cast<uint8_t>(c.report[3])};
        EXPECT_EQ(r.report, expected);
    }
}
