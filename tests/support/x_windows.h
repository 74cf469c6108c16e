#pragma once
// Top-level windows on an X display by size and process, for tests and tools that drive the client with
// real X input. Plain Xlib: usable without Qt.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qvtest {

// The process id the window names in _NET_WM_PID, or -1.
inline long windowPid(Display *d, Window w)
{
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<long *>(data);
        XFree(data);
    }
    return pid;
}

// A shown top-level window of the size whose process passes accept(pid), or None.
template <typename Accept>
Window shownTopLevel(Display *d, int width, int height, const Accept &accept)
{
    Window root = DefaultRootWindow(d), parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == width
            && a.height == height && accept(windowPid(d, children[i])))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace qvtest
