#pragma once
// The session keyboard's translation: physical keys into the remote computer's set-1 scan codes
// (extended keys written as 0x80 | code), and the five modifiers tracked as the remote sees them.
//
// Keys come in as positional codes: the X keycode (Linux evdev code + 8) of QKeyEvent::nativeScanCode(),
// which does not depend on the keyboard layout. A front table turns them into the key numbering of the
// session's key table (the numbering of the desktop the table was made on, named by the US-layout key);
// the key table gives the scan code. Keys with no row in either table are not sent.

#include <QKeyEvent>

#include <optional>
#include <vector>

namespace SessionKeys {

// The X keycode is the evdev code plus this.
constexpr int kXKeycodeOffset = 8;

// The five modifiers, in the order they are tested after a modifier change.
enum class Modifier { CapsLock = 0, Command, Control, Shift, Option };
constexpr int kModifierCount = 5;
// The scan code sent for a modifier (left and right keys alike).
int modifierScanCode(Modifier modifier);

// The key table: a key number to its scan code; none for a number with no row. Keypad + gives 0x4E.
std::optional<int> transferScancode(int keyNumber);
// Every row of the key table, in key-number order: (key number, scan code).
const std::vector<std::pair<int, int>> &keyTable();

// The front table: an evdev code to a key number; none for modifiers and keys without a counterpart.
std::optional<int> evdevToKeyNumber(int evdev);
// The modifier an evdev code is (left or right), if it is one.
std::optional<Modifier> evdevModifier(int evdev);

// When the event carries no native code (synthesised events): Qt's key on a US layout.
std::optional<int> qtKeyToKeyNumber(int qtKey, Qt::KeyboardModifiers modifiers);
std::optional<Modifier> qtKeyModifier(int qtKey);

// One key event, sorted out: a modifier, a key number, or nothing to send.
struct KeyInput
{
    std::optional<Modifier> modifier;
    std::optional<int> keyNumber;
    // The physical key's identity for the held-key bookkeeping (evdev code, or the Qt key + 0x10000).
    int physical = 0;
};
KeyInput classify(const QKeyEvent &event);

// The scan codes to press and release, in order.
struct KeyAction
{
    bool press;
    int code;
    bool operator==(const KeyAction &other) const = default;
};

// Which modifier keys are held, and what the remote has been told. A modifier going down sends a press of
// every modifier held (Command, Control, Shift, Option in that order, the new one included); a modifier let
// go sends its release once neither its left nor its right key is down. Caps Lock is sent as its own key:
// one press and one release per physical key event.
class ModifierTracker
{
public:
    // A modifier key went down (press) or up (release); `physical` tells left from right.
    std::vector<KeyAction> keyEvent(Modifier modifier, int physical, bool press);
    // Releases of every modifier the remote believes held; the tracker forgets every held key.
    std::vector<KeyAction> releaseAll();
    bool pressed(Modifier modifier) const { return m_sent[int(modifier)]; }

private:
    std::vector<int> m_held[kModifierCount];
    bool m_sent[kModifierCount] = {false, false, false, false, false};
};

} // namespace SessionKeys
