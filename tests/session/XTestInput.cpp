/*
 * Injects input over one X connection that open() creates and the other functions share. Without
 * it the input calls do nothing and the grab probe returns false, so check open() first.
 */
#include "XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
Display *g_display = nullptr;
}

namespace xtest {

bool open()
{
    if (g_display)
        return true;
    g_display = XOpenDisplay(nullptr);
    if (!g_display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(g_display, &event, &error, &major, &minor)) {
        // Resets g_display too, so later calls return early and another open() starts afresh.
        close();
        return false;
    }
    return true;
}

void close()
{
    if (g_display)
        XCloseDisplay(g_display);
    g_display = nullptr;
}

void key(unsigned keycode, bool press)
{
    if (!g_display)
        return;
    XTestFakeKeyEvent(g_display, keycode, press ? True : False, CurrentTime);
    // Xlib buffers requests; unflushed, the event could stay in this process. The flush does not
    // wait for the server to handle it.
    XFlush(g_display);
}

void moveTo(int x, int y)
{
    if (!g_display)
        return;
    // Screen -1 means the one the pointer is currently on.
    XTestFakeMotionEvent(g_display, -1, x, y, CurrentTime);
    XFlush(g_display);
}

void button(unsigned button, bool press)
{
    if (!g_display)
        return;
    XTestFakeButtonEvent(g_display, button, press ? True : False, CurrentTime);
    XFlush(g_display);
}

bool pointerGrabbable()
{
    if (!g_display)
        return false;
    // Fails with AlreadyGrabbed while another client holds the pointer.
    const int status = XGrabPointer(g_display, DefaultRootWindow(g_display), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status != GrabSuccess)
        return false;
    XUngrabPointer(g_display, CurrentTime);
    // Until the server has done it, a grab by the client under test would find the pointer still grabbed.
    XSync(g_display, False);
    return true;
}

} // namespace xtest
