/*
 * Changes the display settings of a running X server from a test process: the size of its screen,
 * and the dots per inch that programs scale by. The size change opens its own connection for each
 * call, checks what the server can do, picks or creates a mode, and switches the output over while
 * the server is grabbed. The scale change instead keeps one connection and one window in globals,
 * since owning the settings selection depends on them. Its first successful call takes that
 * selection, and each call then rewrites the resource string and the settings property under a new
 * serial.
 */
#include "support/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>

namespace qvtest {

namespace {

// The first X error met while the checker is alive (Xlib reports errors to one process-wide handler).
int g_errorCode = 0;
// Keeps the first code only, as later errors are often just consequences of it. Xlib ignores the
// value returned.
int recordError(Display *, XErrorEvent *event)
{
    if (g_errorCode == 0)
        g_errorCode = event->error_code;
    return 0;
}

// Replaces Xlib's error handler for a scope and puts the previous one back on every return path.
// Xlib's default handler would end the process on an error that is reported here as a failed call.
struct ErrorCheck
{
    int (*previous)(Display *, XErrorEvent *);
    ErrorCheck() : previous(XSetErrorHandler(recordError)) { g_errorCode = 0; }
    ~ErrorCheck() { XSetErrorHandler(previous); }
};

} // namespace

bool setXScreenSize(int width, int height, std::string &why)
{
    std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(nullptr), XCloseDisplay);
    Display *d = display.get();
    if (!d) {
        why = "no X display";
        return false;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &eventBase, &errorBase) || !XRRQueryVersion(d, &major, &minor)
        || (major == 1 && minor < 2)) {
        why = "the X server has no RandR 1.2";
        return false;
    }
    const Window root = DefaultRootWindow(d);
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    XRRGetScreenSizeRange(d, root, &minWidth, &minHeight, &maxWidth, &maxHeight);
    // Checked before anything is changed, so a size out of range leaves the screen as it was.
    if (width < minWidth || height < minHeight || width > maxWidth || height > maxHeight) {
        why = "the screen takes " + std::to_string(minWidth) + "x" + std::to_string(minHeight) + " to "
            + std::to_string(maxWidth) + "x" + std::to_string(maxHeight);
        return false;
    }

    ErrorCheck errors;
    std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources *)> resources(XRRGetScreenResources(d, root),
                                                                                  XRRFreeScreenResources);
    if (!resources || resources->noutput < 1 || resources->ncrtc < 1) {
        why = "the screen has no output";
        return false;
    }
    const RROutput output = resources->outputs[0];
    const RRCrtc crtc = resources->crtcs[0];
    RRMode mode = None;
    // Modes are matched by size alone, whatever their refresh rate; among several of the same size
    // the last one wins.
    for (int i = 0; i < resources->nmode; ++i) {
        if (int(resources->modes[i].width) == width && int(resources->modes[i].height) == height)
            mode = resources->modes[i].id;
    }
    if (mode == None) {
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", width, height);
        // The totals equal the visible size, so there is no blanking and the clock is simply
        // pixels times 60 frames: 1280x720 gives 55296000. The factors are widened before
        // multiplying, so that the product is not computed in int.
        XRRModeInfo info{};
        info.width = unsigned(width);
        info.height = unsigned(height);
        info.hTotal = unsigned(width);
        info.vTotal = unsigned(height);
        info.dotClock = static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 60UL;
        info.name = name;
        info.nameLength = unsigned(std::strlen(name));
        mode = XRRCreateMode(d, root, &info);
        // An output accepts only modes on its own list, so the new mode must be added before the
        // CRTC is set to it.
        XRRAddOutputMode(d, output, mode);
    }
    // The output off, the screen resized, the output on again at the new mode: a screen never stands
    // smaller than the output it shows.
    XGrabServer(d);
    Status status = XRRSetCrtcConfig(d, resources.get(), crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    // Millimetres at 96 dots an inch.
    XRRSetScreenSize(d, root, width, height, width * 254 / 960, height * 254 / 960);
    RROutput outputs[] = {output};
    // Skipped when switching off failed, which keeps that first status for the message below.
    if (status == RRSetConfigSuccess)
        status = XRRSetCrtcConfig(d, resources.get(), crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, outputs, 1);
    XUngrabServer(d);
    // Requests are buffered and their errors arrive later; the round trip brings them to
    // recordError before g_errorCode is read.
    XSync(d, False);
    if (status != RRSetConfigSuccess || g_errorCode != 0) {
        why = "RandR refused the size (status " + std::to_string(status) + ", X error " + std::to_string(g_errorCode)
            + ")";
        return false;
    }
    return true;
}

namespace {

// The settings manager's connection and window, kept while the process lives (the selection goes with them).
Display *g_settingsDisplay = nullptr;
Window g_settingsWindow = None;
unsigned long g_settingsSerial = 0;

// Appends the low 32 bits, lowest byte first: 98304 (96 * 1024) becomes 00 80 01 00.
void put32(std::string &bytes, unsigned long value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(char((value >> shift) & 0xff));
}

// The XSETTINGS property (least significant byte first) with the one setting Xft/DPI, in 1024ths of a dot.
std::string settingsBytes(long dpi1024, unsigned long serial)
{
    std::string bytes;
    bytes.push_back(0); // LSBFirst
    bytes.append(3, '\0');
    put32(bytes, serial);
    put32(bytes, 1);
    const std::string name = "Xft/DPI";
    bytes.push_back(0); // an integer
    bytes.push_back(0);
    bytes.push_back(char(name.size() & 0xff));
    bytes.push_back(char(name.size() >> 8));
    bytes += name;
    // Pads the name to a multiple of four: 7 bytes take 1 more. The outer remainder keeps a name
    // that already fits from gaining 4. The whole property comes to 32 bytes.
    bytes.append((4 - name.size() % 4) % 4, '\0');
    put32(bytes, serial);
    put32(bytes, static_cast<unsigned long>(dpi1024));
    return bytes;
}

// The globals are set only on success, so after a failure the next call tries again from the
// start.
bool becomeSettingsManager(std::string &why)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        why = "no X display";
        return false;
    }
    const Window root = DefaultRootWindow(d);
    const std::string selectionName = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
    const Atom selection = XInternAtom(d, selectionName.c_str(), False);
    if (XGetSelectionOwner(d, selection) != None) {
        why = "another program manages the desktop's settings";
        XCloseDisplay(d);
        return false;
    }
    const Window window = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, window, CurrentTime);
    // XSetSelectionOwner returns no verdict, so the owner is read back to learn whether the claim
    // held.
    if (XGetSelectionOwner(d, selection) != window) {
        why = "the settings selection could not be taken";
        XCloseDisplay(d);
        return false;
    }
    // Programs already running hear of the new manager through a MANAGER message on the root window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(d, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = long(selection);
    event.xclient.data.l[2] = long(window);
    XSendEvent(d, root, False, StructureNotifyMask, &event);
    g_settingsDisplay = d;
    g_settingsWindow = window;
    return true;
}

} // namespace

bool setDesktopScale(double scale, std::string &why)
{
    if (!g_settingsDisplay && !becomeSettingsManager(why))
        return false;
    Display *d = g_settingsDisplay;
    // Rounded to whole dots: a scale of 1.25 gives 120, published below as 122880.
    const long dpi = std::lround(96 * scale);
    // The resource first: a program that starts reads it; the running ones hear of the change by the settings.
    const Window root = DefaultRootWindow(d);
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(d, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(resources.data()), int(resources.size()));
    const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
    const std::string bytes = settingsBytes(dpi * 1024, ++g_settingsSerial);
    XChangeProperty(d, g_settingsWindow, settings, settings, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    // Nothing else regularly flushes this connection, so without the sync the changes could stay
    // in its buffer after the return.
    XSync(d, False);
    return true;
}

} // namespace qvtest
