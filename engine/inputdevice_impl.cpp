/*
 * Turns key and mouse calls into fixed-size HID reports and sends them through the UCNet pointer.
 * A key call changes the held-key map and sends a report rebuilt from the whole map, so a release
 * shows simply as a key no longer listed. A button call changes the button array, whose bits
 * travel with the movement in a mouse report. The free functions build reports from their
 * arguments alone, while the members hold m_lock across both the state change and the send, which
 * keeps reports in the order of the changes. With no channel set, the state still changes but
 * nothing is sent.
 */
#include "inputdevice_impl.h"

#include "ucnet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace UC {

namespace {

// Set-1 make code (E0 keys as 0x80 | code) -> HID keyboard usage, as the scan-code table of the
// HID usage tables yields it: where two rows share a code the later row wins.
const std::pair<uint8_t, uint8_t> kKeyMap[] = {
    {0x01, 0x29}, {0x02, 0x1E}, {0x03, 0x1F}, {0x04, 0x20}, {0x05, 0x21}, {0x06, 0x22}, {0x07, 0x23},
    {0x08, 0x24}, {0x09, 0x25}, {0x0A, 0x26}, {0x0B, 0x27}, {0x0C, 0x2D}, {0x0D, 0x2E}, {0x0E, 0x2A},
    {0x0F, 0x2B}, {0x10, 0x14}, {0x11, 0x1A}, {0x12, 0x08}, {0x13, 0x15}, {0x14, 0x17}, {0x15, 0x1C},
    {0x16, 0x18}, {0x17, 0x0C}, {0x18, 0x12}, {0x19, 0x13}, {0x1A, 0x2F}, {0x1B, 0x30}, {0x1C, 0x28},
    {0x1D, 0xE0}, {0x1E, 0x04}, {0x1F, 0x16}, {0x20, 0x07}, {0x21, 0x09}, {0x22, 0x0A}, {0x23, 0x0B},
    {0x24, 0x0D}, {0x25, 0x0E}, {0x26, 0x0F}, {0x27, 0x33}, {0x28, 0x34}, {0x29, 0x35}, {0x2A, 0xE1},
    {0x2B, 0x32}, {0x2C, 0x1D}, {0x2D, 0x1B}, {0x2E, 0x06}, {0x2F, 0x19}, {0x30, 0x05}, {0x31, 0x11},
    {0x32, 0x10}, {0x33, 0x36}, {0x34, 0x37}, {0x35, 0x38}, {0x36, 0xE5}, {0x37, 0x55}, {0x38, 0xE2},
    {0x39, 0x2C}, {0x3A, 0x39}, {0x3B, 0x3A}, {0x3C, 0x3B}, {0x3D, 0x3C}, {0x3E, 0x3D}, {0x3F, 0x3E},
    {0x40, 0x3F}, {0x41, 0x40}, {0x42, 0x41}, {0x43, 0x42}, {0x44, 0x43}, {0x45, 0x53}, {0x46, 0x47},
    {0x47, 0x5F}, {0x48, 0x60}, {0x49, 0x61}, {0x4A, 0x56}, {0x4B, 0x5C}, {0x4C, 0x5D}, {0x4D, 0x5E},
    {0x4E, 0x57}, {0x4F, 0x59}, {0x50, 0x5A}, {0x51, 0x5B}, {0x52, 0x62}, {0x53, 0x63}, {0x56, 0x64},
    {0x57, 0x44}, {0x58, 0x45}, {0x59, 0x67}, {0x5C, 0x8C}, {0x64, 0x68}, {0x65, 0x69}, {0x66, 0x6A},
    {0x67, 0x6B}, {0x68, 0x6C}, {0x69, 0x6D}, {0x6A, 0x6E}, {0x6B, 0x6F}, {0x6C, 0x70}, {0x6D, 0x71},
    {0x6E, 0x72}, {0x70, 0x88}, {0x73, 0x87}, {0x76, 0x94}, {0x77, 0x93}, {0x78, 0x92}, {0x79, 0x8A},
    {0x7B, 0x8B}, {0x7D, 0x89}, {0x7E, 0x85}, {0x9C, 0x58}, {0x9D, 0xE4}, {0xB5, 0x54}, {0xB7, 0x46},
    {0xB8, 0xE6}, {0xC5, 0x48}, {0xC7, 0x4A}, {0xC8, 0x52}, {0xC9, 0x4B}, {0xCB, 0x50}, {0xCD, 0x4F},
    {0xCF, 0x4D}, {0xD0, 0x51}, {0xD1, 0x4E}, {0xD2, 0x49}, {0xD3, 0x4C}, {0xDB, 0xE3}, {0xDC, 0xE7},
    {0xDD, 0x65}, {0xDE, 0x66}, {0xDF, 0x82}, {0xE3, 0x83}, {0xF1, 0x91}, {0xF2, 0x90}, {0xFC, 0x02},
    {0xFF, 0x01},
};

// Modifier keys set a bit of report byte 0 instead of taking a usage slot.
int modifierBit(uint8_t key)
{
    switch (key) {
    case 0x1D: return 0x01; // left Ctrl
    case 0x2A: return 0x02; // left Shift
    case 0x38: return 0x04; // left Alt
    case 0xDB: return 0x08; // left GUI
    case 0x9D: return 0x10; // right Ctrl
    case 0x36: return 0x20; // right Shift
    case 0xB8: return 0x40; // right Alt
    case 0xDC: return 0x80; // right GUI
    default: return 0;
    }
}

// Rounds away from zero.
int biasVal(double x) { return static_cast<int>(x > 0 ? std::ceil(x) : std::floor(x)); }

} // namespace

const std::map<uint8_t, uint8_t> &vk2hid_maps()
{
    // This constructor keeps the first of two equal keys, not the later one, so each code must
    // have just one row in kKeyMap.
    static const std::map<uint8_t, uint8_t> map(std::begin(kKeyMap), std::end(kKeyMap));
    return map;
}

std::array<uint8_t, 8> buildKeyboardReport(const std::map<uint8_t, uint8_t> &pressed)
{
    // Byte 0 collects the modifier bits, byte 1 stays 0 and bytes 2 to 7 take the usages. Holding
    // 0x1D and 0x1E gives 01 00 04 00 00 00 00 00.
    std::array<uint8_t, 8> r{};
    std::size_t slot = 2;
    // Ascending key order: with more than six ordinary keys held, the lowest codes win.
    for (const auto &[key, usage] : pressed) {
        const int bit = modifierBit(key);
        if (bit != 0) {
            r[0] = static_cast<uint8_t>(r[0] | bit);
            continue;
        }
        r[slot++] = usage;
        if (slot == r.size())
            break;
    }
    return r;
}

// Builds one report that is to be sent count times, because a movement outside -127..127 does not
// fit a signed byte.
MouseReports buildMouseReports(uint8_t buttons, int dx, int dy, int wheel)
{
    MouseReports out;
    int n = 1;
    const auto inRange = [](int v) { return v >= -127 && v <= 127; };
    if (!inRange(dx) || !inRange(dy) || !inRange(wheel)) {
        const int m = std::max({std::abs(dx), std::abs(dy), std::abs(wheel)});
        // Rounds m / 127 up, so that every share fits. With dx 300 and dy -10, m is 300, n is 426
        // / 127 = 3, and each report carries 100 and -3.
        n = (m + 126) / 127;
        dx /= n;
        dy /= n;
        wheel /= n;
    }
    out.report[0] = buttons;
    out.report[1] = static_cast<uint8_t>(static_cast<int8_t>(dx));
    out.report[2] = static_cast<uint8_t>(static_cast<int8_t>(dy));
    // Dividing by 120.0 keeps the fraction for biasVal, so a small turn is not lost: 30 gives 0.25
    // and goes out as 1, -30 as -1.
    out.report[3] = static_cast<uint8_t>(static_cast<int8_t>(biasVal(wheel / 120.0)));
    out.count = n;
    return out;
}

// Held keys and buttons survive a change of channel. Nothing is sent here; a new channel learns of
// the held keys with the next key event.
void Vo_vusb_system::setInputNetEngine(UCNet *net)
{
    std::lock_guard guard(m_lock);
    m_net = net;
}

// Reads m_pressed, so the caller must hold m_lock. Callers ask before touching the map, which
// keeps a filtered Escape press out of it.
bool Vo_vusb_system::filterHotKey(int key) const
{
    // Ctrl+Shift+Escape never reaches the cloud computer.
    if (key != 0x01)
        return false;
    const bool ctrl = m_pressed.count(0x1D) || m_pressed.count(0x9D);
    const bool shift = m_pressed.count(0x2A) || m_pressed.count(0x36);
    return ctrl && shift;
}

// Call with m_lock held; the mutex is not recursive, so locking it again here would be an error.
void Vo_vusb_system::sendKbEvent()
{
    const auto report = buildKeyboardReport(m_pressed);
    if (m_net)
        m_net->sendInputMsg(UCMsgKeyboard, reinterpret_cast<const char *>(report.data()), 8);
}

void Vo_vusb_system::sendMiceEvent(int dx, int dy, int wheel)
{
    // Entry i is 0 or 1 and becomes bit i: with buttons 0 and 2 held the byte is 0x05.
    uint8_t buttons = 0;
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        buttons = static_cast<uint8_t>(buttons | (m_buttons[i] << i));
    const MouseReports r = buildMouseReports(buttons, dx, dy, wheel);
    for (int i = 0; i < r.count && m_net; ++i)
        m_net->sendInputMsg(UCMsgMouse, reinterpret_cast<const char *>(r.report.data()), 4);
}

int Vo_vusb_system::keyPressed(int key)
{
    // The range check must come before the cast to uint8_t, which would turn 0x11D into 0x1D, the
    // left Ctrl key.
    if (key < 0 || key > 255)
        return 0;
    std::lock_guard guard(m_lock);
    // A filtered key counts as handled, although it is neither recorded nor sent.
    if (filterHotKey(key))
        return 1;
    const auto &map = vk2hid_maps();
    const auto it = map.find(static_cast<uint8_t>(key));
    // A key without a table row is held with usage 0. A repeated press overwrites its own entry
    // and sends the same report again.
    m_pressed[static_cast<uint8_t>(key)] = it == map.end() ? 0 : it->second;
    sendKbEvent();
    return 1;
}

int Vo_vusb_system::keyReleased(int key)
{
    if (key < 0 || key > 255)
        return 0;
    std::lock_guard guard(m_lock);
    if (filterHotKey(key))
        return 1;
    // Erasing a key that is not held changes nothing, yet a report still goes out.
    m_pressed.erase(static_cast<uint8_t>(key));
    sendKbEvent();
    return 1;
}

// Movement does not depend on m_mouseEnabled: it is sent even while presses are being held back,
// along with the current button bits.
int Vo_vusb_system::mouseMoved(int dx, int dy, int wheel)
{
    std::lock_guard guard(m_lock);
    sendMiceEvent(dx, dy, wheel);
    return 1;
}

int Vo_vusb_system::mousePressed(int dx, int dy, int wheel, int button)
{
    if (button < 0 || button > 7)
        return 0;
    std::lock_guard guard(m_lock);
    // While the mouse is disabled a press is dropped together with its movement, but still
    // reported as handled.
    if (m_mouseEnabled.load()) {
        m_buttons[static_cast<std::size_t>(button)] = 1;
        sendMiceEvent(dx, dy, wheel);
    }
    return 1;
}

int Vo_vusb_system::mouseReleased(int dx, int dy, int wheel, int button)
{
    if (button < 0 || button > 7)
        return 0;
    std::lock_guard guard(m_lock);
    if (!m_mouseEnabled.load()) {
        // After a service disconnect the first release only re-enables the mouse.
        m_mouseEnabled.store(true);
        return 1;
    }
    m_buttons[static_cast<std::size_t>(button)] = 0;
    sendMiceEvent(dx, dy, wheel);
    return 1;
}

// Sends a message without a body and leaves m_pressed and m_buttons as they are, so later reports
// still build on them.
int Vo_vusb_system::ClearInputs()
{
    std::lock_guard guard(m_lock);
    if (m_net)
        m_net->sendInputMsg(UCMsgClearInputs, nullptr, 0);
    return 0;
}

} // namespace UC
