#pragma once
// Input synthesised in the X server (XTest), as if from the real keyboard and mouse. Kept apart from Qt
// headers: Xlib's macros clash with them.

namespace xtest {

// Opens a connection to $DISPLAY; false when there is none or the server has no XTest.
bool open();
void close();
// An X keycode (evdev code + 8) down or up.
void key(unsigned keycode, bool press);
// The pointer to a position of the screen.
void moveTo(int x, int y);
// A mouse button (1 left) down or up where the pointer is, without moving it.
void button(unsigned button, bool press);
// Whether this client (another program than the application) could grab the pointer now: false while
// the application holds it. A successful grab is let go at once.
bool pointerGrabbable();

} // namespace xtest
