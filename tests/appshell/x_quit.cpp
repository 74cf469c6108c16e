// Quits a running client from its keyboard as a user would: waits for the process's main window (its
// largest shown top-level window other than the login window), gives it the keyboard (there is no window
// manager to do it) and presses Ctrl+Q, with real X input (XTest) on the display in DISPLAY.
// Usage: x_quit PID [SECONDS]   Exit status 0 once the keys went to the window, 1 when no window came.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/x_windows.h"

namespace {

// The login window: its form's 1150 x 640 points inside a 10 point shadow.
constexpr int kLoginWidth = 1170;
constexpr int kLoginHeight = 660;

int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// The process's largest shown top-level window but the login window, or None.
Window mainWindow(Display *d, long pid)
{
    Window root = DefaultRootWindow(d), parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    long largest = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable
            || (a.width == kLoginWidth && a.height == kLoginHeight) || qvtest::windowPid(d, children[i]) != pid)
            continue;
        if (long(a.width) * a.height > largest) {
            largest = long(a.width) * a.height;
            found = children[i];
        }
    }
    if (children)
        XFree(children);
    return largest >= 800L * 500 ? found : None;
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: x_quit PID [SECONDS]\n");
        return 2;
    }
    const long pid = std::strtol(argv[1], nullptr, 10);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_quit: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreXError);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "x_quit: the display has no XTest\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const Window window = mainWindow(d, pid);
        if (window == None) {
            pause(100);
            continue;
        }
        XRaiseWindow(d, window);
        XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        pause(100);
        const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
        const KeyCode q = XKeysymToKeycode(d, XK_q);
        XTestFakeKeyEvent(d, control, True, CurrentTime);
        XTestFakeKeyEvent(d, q, True, CurrentTime);
        XTestFakeKeyEvent(d, q, False, CurrentTime);
        XTestFakeKeyEvent(d, control, False, CurrentTime);
        XSync(d, False);
        std::fprintf(stderr, "x_quit: Ctrl+Q pressed in window 0x%lx\n", window);
        XCloseDisplay(d);
        return 0;
    }
    std::fprintf(stderr, "x_quit: no main window of process %ld came\n", pid);
    XCloseDisplay(d);
    return 1;
}
