// A private Wayland compositor for one test process: weston with its headless back end (pixman, no GPU)
// and XWayland, a runtime directory of its own, stopped with the process. The process's environment
// becomes that of a Wayland session with XWayland (XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DISPLAY,
// XDG_SESSION_TYPE=wayland).
#pragma once

#include <string>

namespace qvtest {

// Starts the compositor and waits until its X server listens. False (with why, nothing left running)
// when weston or Xwayland is missing or does not come up.
bool startPrivateWeston(int width, int height, std::string &why);
// Stops the compositor started above, if any, and removes its runtime directory.
void stopPrivateWeston();

} // namespace qvtest
