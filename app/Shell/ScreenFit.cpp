#include "Shell/ScreenFit.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "Login/LoginViewController.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/Window.h"

#ifdef QV_HAVE_XCB_XINPUT
#include <cstring>

#include <xcb/xcb.h>
#endif

namespace ScreenFit {

namespace {

#ifdef QV_HAVE_XCB_XINPUT
// A property of the root window, or empty.
QByteArray rootProperty(xcb_connection_t *c, xcb_window_t root, const char *name, xcb_atom_t type, uint32_t longs)
{
    const auto atomCookie = xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(c, atomCookie, nullptr),
                                                                        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    const auto cookie = xcb_get_property(c, 0, root, atom->atom, type, 0, longs);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()) * (reply->format / 8));
}

// The desktop's font resolution (Xft.dpi among the X resources), 0 when none is set: what Qt scales by on X.
double resourceDpi(const QByteArray &resources)
{
    for (const QByteArray &line : resources.split('\n')) {
        if (line.startsWith("Xft.dpi:"))
            return line.mid(8).trimmed().toDouble();
    }
    return 0;
}
#endif

// The factor Qt draws by on a screen of this logical resolution, as its rounding policy makes it.
double platformFactor(double dpi)
{
    if (qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING") && qEnvironmentVariableIntValue("QT_ENABLE_HIGHDPI_SCALING") == 0)
        return 1;
    const double raw = dpi > 0 ? dpi / 96.0 : 1.0;
    const QByteArray policy = qgetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    if (policy == "Round")
        return std::max(1.0, std::round(raw));
    if (policy == "Ceil")
        return std::max(1.0, std::ceil(raw));
    if (policy == "Floor")
        return std::max(1.0, std::floor(raw));
    if (policy == "RoundPreferFloor")
        return std::max(1.0, raw - std::floor(raw) > 0.5 ? std::ceil(raw) : std::floor(raw));
    return raw;
}

} // namespace

double fittingFactor(QSize needed)
{
#ifdef QV_HAVE_XCB_XINPUT
    if (needed.isEmpty() || qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return 0;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return 0;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return 0;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    double factor = 0;
    if (it.rem) {
        const xcb_screen_t *screen = it.data;
        // The work area the desktop leaves beside its panels, else the whole screen (device pixels).
        double width = screen->width_in_pixels;
        double height = screen->height_in_pixels;
        const QByteArray area = rootProperty(c, screen->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL, 4);
        if (area.size() >= 16) {
            const auto *values = reinterpret_cast<const uint32_t *>(area.constData());
            if (values[2] > 0 && values[3] > 0) {
                width = std::min<double>(width, values[2]);
                height = std::min<double>(height, values[3]);
            }
        }
        const double dpi = resourceDpi(rootProperty(c, screen->root, "RESOURCE_MANAGER", XCB_ATOM_STRING, 1 << 16));
        bool given = false;
        const double asked = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&given);
        const double user = given && asked > 0 ? asked : 1.0;
        const double scale = platformFactor(dpi) * user;
        // Points of the work area at the desktop's scale, and how much smaller the windows must be drawn.
        const double fit = std::min(width / scale / needed.width(), height / scale / needed.height());
        if (fit < 1)
            factor = std::floor(user * fit * 1000) / 1000; // rounded down: the windows fit whole
    }
    xcb_disconnect(c);
    return factor;
#else
    Q_UNUSED(needed);
    return 0;
#endif
}

QSize largestWindow()
{
    const QSize login(LoginViewController::kWidth + 2 * Window::kShadowMargin,
                      LoginViewController::kHeight + 2 * Window::kShadowMargin);
    const QSize main(ViewController::kContentWidth, ViewController::kContentHeight);
    return login.expandedTo(main);
}

void prepareEnvironment()
{
    if (const double factor = fittingFactor(largestWindow()); factor > 0)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(factor, 'f', 3));
}

} // namespace ScreenFit
