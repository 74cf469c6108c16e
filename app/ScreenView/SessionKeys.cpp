/*
 * Turns keyboard events into the set-1 scan codes the remote computer takes, and tracks which
 * modifier keys are down. classify sorts an event into a modifier or a key number, by its native
 * code when it has one and by Qt's key otherwise. A key number becomes a scan code through
 * transferScancode; a modifier goes to ModifierTracker::keyEvent, which answers with the presses
 * and releases to send, in order. The tables are searched by bisection, so their rows must be in
 * key order; the tracker's two arrays are the only state that changes between events.
 */
#include "ScreenView/SessionKeys.h"

#include <algorithm>
#include <array>

namespace SessionKeys {

namespace {

// Key number -> set-1 scan code (extended keys 0x80 | code).
const std::vector<std::pair<int, int>> kKeyTable = {
    {0, 0x1E},   {1, 0x1F},   {2, 0x20},   {3, 0x21},   {4, 0x23},   {5, 0x22},   {6, 0x2C},   {7, 0x2D},
    {8, 0x2E},   {9, 0x2F},   {11, 0x30},  {12, 0x10},  {13, 0x11},  {14, 0x12},  {15, 0x13},  {16, 0x15},
    {17, 0x14},  {18, 0x02},  {19, 0x03},  {20, 0x04},  {21, 0x05},  {22, 0x07},  {23, 0x06},  {24, 0x0D},
    {25, 0x0A},  {26, 0x08},  {27, 0x0C},  {28, 0x09},  {29, 0x0B},  {30, 0x1B},  {31, 0x18},  {32, 0x16},
    {33, 0x1A},  {34, 0x17},  {35, 0x19},  {36, 0x1C},  {37, 0x26},  {38, 0x24},  {39, 0x28},  {40, 0x25},
    {41, 0x27},  {42, 0x2B},  {43, 0x33},  {44, 0x35},  {45, 0x31},  {46, 0x32},  {47, 0x34},  {48, 0x0F},
    {49, 0x39},  {50, 0x29},  {51, 0x0E},  {53, 0x01},  {65, 0x34},  {67, 0x37},
    {69, 0x4E}, // keypad +: the keypad's own plus key
    {71, 0x00},  {75, 0x35},  {76, 0x1C},  {78, 0x0C},  {82, 0x0B},  {83, 0x02},  {84, 0x03},  {85, 0x04},
    {86, 0x05},  {87, 0x06},  {88, 0x07},  {89, 0x08},  {91, 0x09},  {92, 0x0A},  {96, 0x3F},  {97, 0x40},
    {98, 0x41},  {99, 0x3D},  {100, 0x42}, {101, 0x43}, {103, 0x57}, {109, 0x44}, {111, 0x58}, {114, 0xD2},
    {115, 0xC7}, {116, 0xC9}, {117, 0xD3}, {118, 0x3E}, {119, 0xCF}, {120, 0x3C}, {121, 0xD1}, {122, 0x3B},
    {123, 0xCB}, {124, 0xCD}, {125, 0xD0}, {126, 0xC8},
};

// evdev code -> key number. Num Lock, Scroll Lock, Print Screen, Pause, Menu, the ISO key beside the left
// Shift and keypad = have no row in the key table and are not listed.
const std::vector<std::pair<int, int>> kFrontTable = {
    {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},
    {9, 28},    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},
    {17, 13},   {18, 14},   {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},
    {25, 35},   {26, 33},   {27, 30},   {28, 36},   {30, 0},    {31, 1},    {32, 2},    {33, 3},
    {34, 5},    {35, 4},    {36, 38},   {37, 40},   {38, 37},   {39, 41},   {40, 39},   {41, 50},
    {43, 42},   {44, 6},    {45, 7},    {46, 8},    {47, 9},    {48, 11},   {49, 45},   {50, 46},
    {51, 43},   {52, 47},   {53, 44},   {55, 67},   {57, 49},   {59, 122},  {60, 120},  {61, 99},
    {62, 118},  {63, 96},   {64, 97},   {65, 98},   {66, 100},  {67, 101},  {68, 109},  {71, 89},
    {72, 91},   {73, 92},   {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},
    {80, 84},   {81, 85},   {82, 82},   {83, 65},   {87, 103},  {88, 111},  {96, 76},   {98, 75},
    {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121},
    {110, 114}, {111, 117},
};

// Binary search for the row whose first number is `key`; the table must be sorted by that number,
// or rows that exist are missed. Returns nullopt for a key without a row.
template <typename V>
std::optional<int> lookup(const V &table, int key)
{
    // Values are never negative, so (key, -1) sorts just before the key's own row and lower_bound
    // lands on it. For a missing key such as 10 in kKeyTable it lands on the next row, 11, which
    // the test below turns down.
    const auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(key, -1));
    if (it == table.end() || it->first != key)
        return std::nullopt;
    return it->second;
}

// Qt keys of a US layout -> key number (synthesised events carry no native code).
const std::vector<std::pair<int, int>> &qtTable()
{
    static const std::vector<std::pair<int, int>> table = [] {
        std::vector<std::pair<int, int>> t = {
            {Qt::Key_A, 0},          {Qt::Key_S, 1},         {Qt::Key_D, 2},         {Qt::Key_F, 3},
            {Qt::Key_H, 4},          {Qt::Key_G, 5},         {Qt::Key_Z, 6},         {Qt::Key_X, 7},
            {Qt::Key_C, 8},          {Qt::Key_V, 9},         {Qt::Key_B, 11},        {Qt::Key_Q, 12},
            {Qt::Key_W, 13},         {Qt::Key_E, 14},        {Qt::Key_R, 15},        {Qt::Key_Y, 16},
            {Qt::Key_T, 17},         {Qt::Key_1, 18},        {Qt::Key_2, 19},        {Qt::Key_3, 20},
            {Qt::Key_4, 21},         {Qt::Key_6, 22},        {Qt::Key_5, 23},        {Qt::Key_Equal, 24},
            {Qt::Key_9, 25},         {Qt::Key_7, 26},        {Qt::Key_Minus, 27},    {Qt::Key_8, 28},
            {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30}, {Qt::Key_O, 31},    {Qt::Key_U, 32},
            {Qt::Key_BracketLeft, 33}, {Qt::Key_I, 34},      {Qt::Key_P, 35},        {Qt::Key_Return, 36},
            {Qt::Key_L, 37},         {Qt::Key_J, 38},        {Qt::Key_Apostrophe, 39}, {Qt::Key_K, 40},
            {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Comma, 43},   {Qt::Key_Slash, 44},
            {Qt::Key_N, 45},         {Qt::Key_M, 46},        {Qt::Key_Period, 47},   {Qt::Key_Tab, 48},
            {Qt::Key_Backtab, 48},   {Qt::Key_Space, 49},    {Qt::Key_QuoteLeft, 50}, {Qt::Key_Backspace, 51},
            {Qt::Key_Escape, 53},    {Qt::Key_Enter, 76},    {Qt::Key_F1, 122},      {Qt::Key_F2, 120},
            {Qt::Key_F3, 99},        {Qt::Key_F4, 118},      {Qt::Key_F5, 96},       {Qt::Key_F6, 97},
            {Qt::Key_F7, 98},        {Qt::Key_F8, 100},      {Qt::Key_F9, 101},      {Qt::Key_F10, 109},
            {Qt::Key_F11, 103},      {Qt::Key_F12, 111},     {Qt::Key_Insert, 114},  {Qt::Key_Home, 115},
            {Qt::Key_PageUp, 116},   {Qt::Key_Delete, 117},  {Qt::Key_End, 119},     {Qt::Key_PageDown, 121},
            {Qt::Key_Left, 123},     {Qt::Key_Right, 124},   {Qt::Key_Down, 125},    {Qt::Key_Up, 126},
            // Shifted symbols of the US layout: the same physical keys.
            {Qt::Key_Exclam, 18},    {Qt::Key_At, 19},       {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
            {Qt::Key_Percent, 23},   {Qt::Key_AsciiCircum, 22}, {Qt::Key_Ampersand, 26}, {Qt::Key_Asterisk, 28},
            {Qt::Key_ParenLeft, 25}, {Qt::Key_ParenRight, 29}, {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
            {Qt::Key_BraceLeft, 33}, {Qt::Key_BraceRight, 30}, {Qt::Key_Bar, 42},    {Qt::Key_Colon, 41},
            {Qt::Key_QuoteDbl, 39},  {Qt::Key_Less, 43},     {Qt::Key_Greater, 47},  {Qt::Key_Question, 44},
            {Qt::Key_AsciiTilde, 50},
        };
        // The rows are written by keyboard position, not by Qt's key value, so they are put in
        // order once, on the first call, for lookup's sake.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// Keypad keys of a US layout (with the keypad modifier) -> key number.
const std::vector<std::pair<int, int>> &qtKeypadTable()
{
    static const std::vector<std::pair<int, int>> table = [] {
        std::vector<std::pair<int, int>> t = {
            {Qt::Key_0, 82},        {Qt::Key_1, 83},        {Qt::Key_2, 84},     {Qt::Key_3, 85},
            {Qt::Key_4, 86},        {Qt::Key_5, 87},        {Qt::Key_6, 88},     {Qt::Key_7, 89},
            {Qt::Key_8, 91},        {Qt::Key_9, 92},        {Qt::Key_Period, 65}, {Qt::Key_Asterisk, 67},
            {Qt::Key_Plus, 69},     {Qt::Key_Slash, 75},    {Qt::Key_Enter, 76}, {Qt::Key_Minus, 78},
        };
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

} // namespace

// The codes stand in the order of the Modifier enum, which indexes them: a change to the enum's
// order needs the same change here. 0xDB is an extended key, 0x80 | 0x5B.
int modifierScanCode(Modifier modifier)
{
    static constexpr std::array<int, kModifierCount> codes = {0x3A, 0xDB, 0x1D, 0x2A, 0x38};
    return codes[size_t(modifier)];
}

// Test the optional, not the number in it: 0x00 is a real scan code here (key number 71), and is
// not the same as having no row.
std::optional<int> transferScancode(int keyNumber)
{
    return lookup(kKeyTable, keyNumber);
}

// Hands out the table itself, not a copy. It is built during static initialisation, so it should
// not be read from another source file's static initialisers.
const std::vector<std::pair<int, int>> &keyTable()
{
    return kKeyTable;
}

// Key number 0 is a valid answer (evdev 30 gives 0, then scan code 0x1E), so callers must check
// has_value and not the value.
std::optional<int> evdevToKeyNumber(int evdev)
{
    return lookup(kFrontTable, evdev);
}

// Left and right keys give the same modifier; only the evdev code still tells them apart, which is
// why classify keeps it in `physical`.
std::optional<Modifier> evdevModifier(int evdev)
{
    switch (evdev) {
    case 58:
        return Modifier::CapsLock;
    case 125:
    case 126:
        return Modifier::Command;
    case 29:
    case 97:
        return Modifier::Control;
    case 42:
    case 54:
        return Modifier::Shift;
    case 56:
    case 100:
        return Modifier::Option;
    default:
        return std::nullopt;
    }
}

// The keypad flag decides between keys that share a Qt value: Key_5 gives 87 with it and 23
// without.
std::optional<int> qtKeyToKeyNumber(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        // A keypad-flagged key with no keypad row falls through to the main table, so Key_Left
        // with the flag still gives 123.
        if (auto n = lookup(qtKeypadTable(), qtKey))
            return n;
    }
    return lookup(qtTable(), qtKey);
}

// Qt reports one value for the left and right Control, Shift or Alt, so on this path two such keys
// count as one physical key for the tracker.
std::optional<Modifier> qtKeyModifier(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_CapsLock:
        return Modifier::CapsLock;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Modifier::Command;
    case Qt::Key_Control:
        return Modifier::Control;
    case Qt::Key_Shift:
        return Modifier::Shift;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return Modifier::Option;
    default:
        return std::nullopt;
    }
}

// At most one of modifier and keyNumber is set. When both are empty there is nothing to send, but
// `physical` is filled in all the same.
KeyInput classify(const QKeyEvent &event)
{
    KeyInput input;
    const int native = int(event.nativeScanCode());
    // A code of 8 or less cannot be an X keycode with a real evdev code behind it; synthesised
    // events have 0. Keycode 38 becomes evdev 30, and so key number 0.
    if (native > kXKeycodeOffset) {
        const int evdev = native - kXKeycodeOffset;
        input.physical = evdev;
        input.modifier = evdevModifier(evdev);
        // With a native code the Qt key is not consulted, even if the front table has no row: Num
        // Lock (evdev 69) ends with neither field set.
        if (!input.modifier)
            input.keyNumber = evdevToKeyNumber(evdev);
        return input;
    }
    // The offset keeps these identities apart from the small evdev codes: Key_A (0x41) becomes
    // 0x10041.
    input.physical = 0x10000 + event.key();
    input.modifier = qtKeyModifier(event.key());
    if (!input.modifier)
        input.keyNumber = qtKeyToKeyNumber(event.key(), event.modifiers());
    return input;
}

// Updates the held keys and returns what to send, which may be nothing. m_held lists the physical
// keys down for each modifier; m_sent says whether the remote was last told that the modifier is
// down.
std::vector<KeyAction> ModifierTracker::keyEvent(Modifier modifier, int physical, bool press)
{
    std::vector<KeyAction> out;
    // Caps Lock is handled apart, so that pressing it does not send the other modifiers again, and
    // pressing them does not send it.
    if (modifier == Modifier::CapsLock) {
        auto &held = m_held[int(Modifier::CapsLock)];
        if (press) {
            if (std::find(held.begin(), held.end(), physical) == held.end())
                held.push_back(physical);
            // A repeated press is sent again, though the key is listed only once.
            m_sent[int(Modifier::CapsLock)] = true;
            out.push_back({true, modifierScanCode(Modifier::CapsLock)});
        } else if (m_sent[int(Modifier::CapsLock)]) {
            // Reached only if a press was sent before; a stray release, for example after
            // releaseAll, sends nothing.
            held.clear();
            m_sent[int(Modifier::CapsLock)] = false;
            out.push_back({false, modifierScanCode(Modifier::CapsLock)});
        }
        return out;
    }
    auto &held = m_held[int(modifier)];
    const auto it = std::find(held.begin(), held.end(), physical);
    // With left Shift (42) and right Shift (54) down, letting go of 42 leaves 54 in the list and
    // sends nothing; letting go of 54 then empties it and sends the release of 0x2A.
    if (!press) {
        if (it != held.end())
            held.erase(it);
        // Let go: only this modifier's release, once neither of its keys is down.
        if (held.empty() && m_sent[int(modifier)]) {
            m_sent[int(modifier)] = false;
            out.push_back({false, modifierScanCode(modifier)});
        }
        return out;
    }
    if (it == held.end())
        held.push_back(physical);
    // Pressed: every modifier held goes out (again), in the fixed order.
    for (int m = int(Modifier::Command); m < kModifierCount; ++m) {
        // With Control held, pressing Shift gives press 0x1D, then press 0x2A. The loop starts at
        // Command, which leaves Caps Lock out.
        if (!m_held[m].empty()) {
            m_sent[m] = true;
            out.push_back({true, modifierScanCode(Modifier(m))});
        }
    }
    return out;
}

// Sends one release for each modifier marked as sent, in enum order with Caps Lock first. A second
// call in a row returns an empty list.
std::vector<KeyAction> ModifierTracker::releaseAll()
{
    std::vector<KeyAction> out;
    for (int m = 0; m < kModifierCount; ++m) {
        // Cleared even if no release is due: a key left in the list would be pressed again on the
        // remote with the next modifier.
        m_held[m].clear();
        if (m_sent[m]) {
            m_sent[m] = false;
            out.push_back({false, modifierScanCode(Modifier(m))});
        }
    }
    return out;
}

} // namespace SessionKeys
