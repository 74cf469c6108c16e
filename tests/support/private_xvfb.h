// A private Xvfb for one test process: started with -displayfd (so parallel runs never race for a
// display number), DISPLAY pointed at it, and stopped with the process (also when a test crashes or
// ctest kills the process on a time-out).
#pragma once

#include <functional>

namespace qvtest {

// Starts the server with one screen of this size ("<width>x<height>x<depth>") and sets DISPLAY. False
// (nothing left running) when it cannot. With frameBufferDir, the screen's picture is kept in the file
// Xvfb_screen0 (XWD) of that folder, where another process can read what the screen shows as it changes.
bool startPrivateXvfb(const char *screen = "1280x800x24", const char *frameBufferDir = nullptr);
// Stops the server started above, if any.
void stopPrivateXvfb();
// The server's process id, 0 when none was started.
int privateXvfbPid();

// Runs probe in a forked child (ended by an alarm after seconds): true when it returned true. For
// probes that must not leave state in this process (an application object, a GL context).
bool passesInChild(const std::function<bool()> &probe, unsigned seconds = 60);
// The run only lists the tests (--gtest_list_tests): nothing needs to be started for it.
bool listingOnly(int argc, char **argv);
// The platform of a test process: a private Xvfb (xcb) when the run is not only listing the tests and the
// server starts, else offscreen. True when the tests draw on the private Xvfb.
bool usePrivateXvfb(bool listing);

} // namespace qvtest
