#include "support/x_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace qvtest {

namespace {

// The first X error met while the checker is alive (Xlib reports errors to one process-wide handler).
int g_errorCode = 0;
int recordError(Display *, XErrorEvent *event)
{
    if (g_errorCode == 0)
        g_errorCode = event->error_code;
    return 0;
}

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
    for (int i = 0; i < resources->nmode; ++i) {
        if (int(resources->modes[i].width) == width && int(resources->modes[i].height) == height)
            mode = resources->modes[i].id;
    }
    if (mode == None) {
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", width, height);
        XRRModeInfo info{};
        info.width = unsigned(width);
        info.height = unsigned(height);
        info.hTotal = unsigned(width);
        info.vTotal = unsigned(height);
        info.dotClock = static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 60UL;
        info.name = name;
        info.nameLength = unsigned(std::strlen(name));
        mode = XRRCreateMode(d, root, &info);
        XRRAddOutputMode(d, output, mode);
    }
    // The output off, the screen resized, the output on again at the new mode: a screen never stands
    // smaller than the output it shows.
    XGrabServer(d);
    Status status = XRRSetCrtcConfig(d, resources.get(), crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    // Millimetres at 96 dots an inch.
    XRRSetScreenSize(d, root, width, height, width * 254 / 960, height * 254 / 960);
    RROutput outputs[] = {output};
    if (status == RRSetConfigSuccess)
        status = XRRSetCrtcConfig(d, resources.get(), crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, outputs, 1);
    XUngrabServer(d);
    XSync(d, False);
    if (status != RRSetConfigSuccess || g_errorCode != 0) {
        why = "RandR refused the size (status " + std::to_string(status) + ", X error " + std::to_string(g_errorCode)
            + ")";
        return false;
    }
    return true;
}

} // namespace qvtest
