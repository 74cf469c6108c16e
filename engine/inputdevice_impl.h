#pragma once
// UC::Vo_vusb_system: the virtual USB keyboard and mouse the cloud computer sees. It keeps the
// held keys and mouse buttons and sends a complete report on the input channel for every change:
// an 8-byte boot-keyboard report (message 5) or a 4-byte relative mouse report (message 4, to
// which the channel appends the absolute pointer position). Key codes are set-1 scan codes, with
// extended (E0) keys as 0x80 | code.
//
// Threads: the input entry points call it on the application's thread; the engine thread sets
// the channel and clears the mouse flag. One lock guards the state and the channel pointer, so
// after setInputNetEngine(nullptr) returns no report is being sent on the old channel.

#include "inputdevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace UC {

class UCNet;

// Set-1 key code -> HID usage (134 entries).
const std::map<uint8_t, uint8_t> &vk2hid_maps();

// The reports, built without sending (also used by tests).
std::array<uint8_t, 8> buildKeyboardReport(const std::map<uint8_t, uint8_t> &pressed);
struct MouseReports
{
    std::array<uint8_t, 4> report{};
    int count = 0;
};
MouseReports buildMouseReports(uint8_t buttons, int dx, int dy, int wheel);

class Vo_vusb_system final : public InputDevice
{
public:
    Vo_vusb_system() = default;

    void setInputNetEngine(UCNet *net);

    int keyPressed(int key) override;
    int keyReleased(int key) override;
    int mouseMoved(int dx, int dy, int wheel) override;
    int mousePressed(int dx, int dy, int wheel, int button) override;
    int mouseReleased(int dx, int dy, int wheel, int button) override;
    void clearMouseButtonFlag() override { m_mouseEnabled.store(false); }
    int ClearInputs();

private:
    bool filterHotKey(int key) const;
    void sendKbEvent();
    void sendMiceEvent(int dx, int dy, int wheel);

    std::mutex m_lock;
    UCNet *m_net = nullptr;                 // guarded by m_lock
    std::map<uint8_t, uint8_t> m_pressed;   // guarded by m_lock
    std::array<uint8_t, 8> m_buttons{};     // guarded by m_lock
    std::atomic<bool> m_mouseEnabled{true};
};

} // namespace UC
