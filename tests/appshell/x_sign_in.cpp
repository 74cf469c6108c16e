// Drives a running client's login window as a user would, with real X input (XTest) on the display in
// DISPLAY: waits for the process's login window, then takes one of the form's ways.
//   password           clicks into the password field, types the password and presses Return (the account
//                      the form offers is kept). The password comes from QV_CLOUDSIM_PASSWORD, as the test
//                      cloud's settings file names it (not on the command line, where every local user could
//                      read it).
//   wechat, qq         clicks that sign-in button; the test cloud counts the QR code as scanned a moment later.
//   forgotten-password clicks the form's "忘记密码" link, which hands a page to the desktop's browser.
// Usage: x_sign_in PID [SECONDS] [WAY]   WAY is password when left out. Exit status for the sign-ins: 0 once
// the login window has gone, 1 when it never came or stayed; for the link: 0 once it was clicked, 1 when the
// window never came.

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/x_windows.h"

namespace {

// The login window: the form's 1150 x 640 points inside a 10 point shadow.
constexpr int kShadow = 10;
constexpr int kFormWidth = 1150;
constexpr int kFormHeight = 640;

// A way through the form: the middle of what is clicked, in the form from its top left corner.
struct Way
{
    const char *name;
    int x, y;
    bool signsIn;
};
constexpr Way kWays[] = {
    {"password", 150, 322, true},
    {"wechat", 115, 540, true},
    {"qq", 185, 540, true},
    {"forgotten-password", 145, 458, false},
};

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The process's shown top-level window of the login window's size, or None.
Window loginWindow(Display *d, long pid)
{
    return qvtest::shownTopLevel(d, kFormWidth + 2 * kShadow, kFormHeight + 2 * kShadow,
                                 [pid](long p) { return p == pid; });
}

void key(Display *d, KeySym keysym)
{
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return;
    // A keysym on the key's second level (capitals, most punctuation) is typed with Shift held.
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != keysym;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XFlush(d);
    pause(20);
}

// Windows come and go while they are looked at (the login window is made anew once): a request about one
// that has gone fails quietly instead of ending the program.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

void chord(Display *d, KeySym modifier, KeySym keysym)
{
    const KeyCode held = XKeysymToKeycode(d, modifier);
    XTestFakeKeyEvent(d, held, True, CurrentTime);
    key(d, keysym);
    XTestFakeKeyEvent(d, held, False, CurrentTime);
    XFlush(d);
}

} // namespace

int main(int argc, char **argv)
{
    const Way *way = &kWays[0];
    if (argc > 3) {
        way = nullptr;
        for (const Way &w : kWays)
            if (std::strcmp(argv[3], w.name) == 0)
                way = &w;
    }
    const char *secret = std::getenv("QV_CLOUDSIM_PASSWORD");
    if (argc < 2 || way == nullptr || (way == &kWays[0] && !secret)) {
        std::fprintf(stderr, "usage: [QV_CLOUDSIM_PASSWORD=...] x_sign_in PID [SECONDS] "
                             "[password|wechat|qq|forgotten-password]\n");
        return 2;
    }
    const long pid = std::strtol(argv[1], nullptr, 10);
    const std::string password = secret ? secret : "";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_sign_in: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreXError);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "x_sign_in: the display has no XTest\n");
        return 2;
    }

    // The login window's native window is made anew once the browser engine's pages join it (their
    // drawing needs another kind of surface), which takes the keyboard away from it: a window made anew
    // after the way was taken is acted on again at once (the field's text replaced), and so is one that
    // stays up long after (the input went nowhere). Signed in once the login window has been gone for a
    // moment after the way was taken, however long the sign-in took: on a busy machine the window may go
    // only seconds after Return.
    constexpr auto kRetypeAfter = std::chrono::seconds(15);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Window typedInto = None;
    auto typedAt = std::chrono::steady_clock::time_point();
    int goneFor = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const Window window = loginWindow(d, pid);
        if (window == None) {
            if (typedInto != None && ++goneFor >= 3) {
                XCloseDisplay(d);
                return 0;
            }
            pause(100);
            continue;
        }
        goneFor = 0;
        if (window == typedInto && std::chrono::steady_clock::now() - typedAt < kRetypeAfter) {
            pause(100);
            continue;
        }
        // A moment for the window's first paint, then the keyboard to it (no window manager gives it).
        pause(500);
        XRaiseWindow(d, window);
        XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), kShadow + way->x, kShadow + way->y, &x, &y,
                                   &child))
            continue; // gone meanwhile
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XFlush(d);
        pause(50);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XFlush(d);
        pause(50);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        pause(200);
        if (!way->signsIn) {
            std::fprintf(stderr, "x_sign_in: %s clicked in window 0x%lx\n", way->name, window);
            XCloseDisplay(d);
            return 0;
        }
        if (way == &kWays[0]) {
            chord(d, XK_Control_L, XK_a);
            for (const char c : password)
                key(d, KeySym(static_cast<unsigned char>(c)));
            key(d, XK_Return);
        }
        std::fprintf(stderr, "x_sign_in: %s taken in window 0x%lx\n", way->name, window);
        typedInto = window;
        typedAt = std::chrono::steady_clock::now();
    }
    std::fprintf(stderr, "x_sign_in: the login window of process %ld %s\n", pid,
                 typedInto == None ? "never came" : "stayed");
    XCloseDisplay(d);
    return 1;
}
