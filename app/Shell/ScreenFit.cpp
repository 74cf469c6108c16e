#include "Shell/ScreenFit.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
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

Q_LOGGING_CATEGORY(lcScreenFit, "qv.screen")

double settingsDpi(const QByteArray &settings)
{
    // Byte order, three unused bytes, serial, count; then each setting: type, unused, name length, the name
    // padded to 4, serial, and the value (an integer; a string's length and bytes padded to 4; a colour's 8).
    const auto *data = reinterpret_cast<const uchar *>(settings.constData());
    const qsizetype size = settings.size();
    if (size < 12)
        return 0;
    const bool bigEndian = data[0] == 1;
    const auto card16 = [&](qsizetype at) {
        return bigEndian ? quint32(data[at]) << 8 | data[at + 1] : quint32(data[at + 1]) << 8 | data[at];
    };
    const auto card32 = [&](qsizetype at) {
        return bigEndian ? card16(at) << 16 | card16(at + 2) : card16(at + 2) << 16 | card16(at);
    };
    const auto padded = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
    const quint32 count = card32(8);
    qsizetype at = 12;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 4 > size)
            return 0;
        const uchar type = data[at];
        const qsizetype nameLength = card16(at + 2);
        const qsizetype nameAt = at + 4;
        at = nameAt + padded(nameLength) + 4; // past the name and the setting's serial
        if (at > size)
            return 0;
        const QByteArray name = settings.mid(nameAt, nameLength);
        if (type == 0) { // an integer
            if (at + 4 > size)
                return 0;
            if (name == "Xft/DPI") {
                const auto value = qint32(card32(at));
                return value > 0 ? value / 1024.0 : 0; // in 1024ths; -1 leaves the default
            }
            at += 4;
        } else if (type == 1) { // a string
            if (at + 4 > size)
                return 0;
            at += 4 + padded(qsizetype(card32(at)));
        } else if (type == 2) { // a colour
            at += 8;
        } else {
            return 0;
        }
    }
    return 0;
}

namespace {

#ifdef QV_HAVE_XCB_XINPUT
xcb_atom_t internAtom(xcb_connection_t *c, const char *name, bool onlyIfExists)
{
    const auto cookie = xcb_intern_atom(c, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property of a window (of any type with XCB_GET_PROPERTY_TYPE_ANY), or empty.
QByteArray windowProperty(xcb_connection_t *c, xcb_window_t window, const char *name, xcb_atom_t type, uint32_t longs)
{
    const xcb_atom_t atom = internAtom(c, name, true);
    if (atom == XCB_ATOM_NONE || window == XCB_WINDOW_NONE)
        return {};
    const auto cookie = xcb_get_property(c, 0, window, atom, type, 0, longs);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()) * (reply->format / 8));
}

// The desktop's font resolution (Xft.dpi among the X resources), 0 when none is set.
double resourceDpi(const QByteArray &resources)
{
    for (const QByteArray &line : resources.split('\n')) {
        if (line.startsWith("Xft.dpi:"))
            return line.mid(8).trimmed().toDouble();
    }
    return 0;
}

// The window of the desktop's settings manager on this screen (the owner of _XSETTINGS_S<n>), or none.
xcb_window_t settingsManager(xcb_connection_t *c, int screenNumber)
{
    const QByteArray selection = "_XSETTINGS_S" + QByteArray::number(screenNumber);
    const xcb_atom_t atom = internAtom(c, selection.constData(), true);
    if (atom == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr), &std::free);
    return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// The desktop's scale as Qt takes it on X, in dots an inch: its settings manager's Xft/DPI, which a running
// client follows too, else the Xft.dpi resource, read at start only; 0 when neither is set.
double desktopDpi(xcb_connection_t *c, const xcb_screen_t *screen, int screenNumber)
{
    const xcb_window_t manager = settingsManager(c, screenNumber);
    if (const double dpi = settingsDpi(windowProperty(c, manager, "_XSETTINGS_SETTINGS", XCB_GET_PROPERTY_TYPE_ANY,
                                                      1 << 16));
        dpi > 0)
        return dpi;
    return resourceDpi(windowProperty(c, screen->root, "RESOURCE_MANAGER", XCB_ATOM_STRING, 1 << 16));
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

#ifdef QV_HAVE_XCB_XINPUT
namespace {

// Whether a factor is the client's to choose: X, and no scale the user set per screen.
bool chosenHere(QSize needed)
{
    if (needed.isEmpty() || qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return false;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb");
}

// A connection of the client's own to the display Qt is to use, and the number of its screen; null when there
// is none.
xcb_connection_t *connectOwn(int &screenNumber)
{
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (c && xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

double factorOn(xcb_connection_t *c, int screenNumber, QSize needed)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return 0;
    const xcb_screen_t *screen = it.data;
    // The work area the desktop leaves beside its panels, else the whole screen (device pixels).
    double width = screen->width_in_pixels;
    double height = screen->height_in_pixels;
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> root(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr), &std::free);
    if (root) { // the size now: the connection's setup holds the size it started with
        width = root->width;
        height = root->height;
    }
    const QByteArray area = windowProperty(c, screen->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL, 4);
    if (area.size() >= 16) {
        const auto *values = reinterpret_cast<const uint32_t *>(area.constData());
        if (values[2] > 0 && values[3] > 0) {
            width = std::min<double>(width, values[2]);
            height = std::min<double>(height, values[3]);
        }
    }
    const double dpi = desktopDpi(c, screen, screenNumber);
    bool given = false;
    const double asked = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&given);
    const double user = given && asked > 0 ? asked : 1.0;
    const double scale = platformFactor(dpi) * user;
    // Points of the work area at the desktop's scale, and how much smaller the windows must be drawn.
    const double fit = std::min(width / scale / needed.width(), height / scale / needed.height());
    return fit < 1 ? std::floor(user * fit * 1000) / 1000 : 0; // rounded down: the windows fit whole
}

} // namespace
#endif

double fittingFactor(QSize needed)
{
#ifdef QV_HAVE_XCB_XINPUT
    if (!chosenHere(needed))
        return 0;
    // The application's own connection once it runs (a second one opened while it handles an event could wait
    // on a grab of the server that the first has yet to release), else one of its own.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *const running = x11 ? x11->connection() : nullptr) {
        char *host = nullptr;
        int display = 0;
        int screenNumber = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screenNumber))
            std::free(host);
        return factorOn(running, screenNumber, needed);
    }
    int screenNumber = 0;
    xcb_connection_t *const own = connectOwn(screenNumber);
    if (!own)
        return 0;
    const double factor = factorOn(own, screenNumber, needed);
    xcb_disconnect(own);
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

std::shared_ptr<void> prepareEnvironment()
{
#ifdef QV_HAVE_XCB_XINPUT
    if (!chosenHere(largestWindow()))
        return {};
    int screenNumber = 0;
    xcb_connection_t *const own = connectOwn(screenNumber);
    if (!own)
        return {};
    if (const double factor = factorOn(own, screenNumber, largestWindow()); factor > 0)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(factor, 'f', 3));
    return std::shared_ptr<void>(own, [](void *c) { xcb_disconnect(static_cast<xcb_connection_t *>(c)); });
#else
    return {};
#endif
}

ScaleWatch::ScaleWatch()
{
#ifdef QV_HAVE_XCB_XINPUT
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_settingsAtom = internAtom(x11->connection(), "_XSETTINGS_SETTINGS", false);
    if (m_settingsAtom != XCB_ATOM_NONE)
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

ScaleWatch::~ScaleWatch()
{
    if (m_settingsAtom != 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ScaleWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
#ifdef QV_HAVE_XCB_XINPUT
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (change->atom != m_settingsAtom || change->state != XCB_PROPERTY_NEW_VALUE)
        return false;
    // The desktop's settings changed (the scale among them, perhaps): the toolkit takes them from the manager's
    // window unless the windows would not fit at the scale they bring.
    if (fittingFactor(largestWindow()) <= 0)
        return false;
    qCInfo(lcScreenFit, "the desktop's new scale would put the windows past the screen's edges: "
                        "drawn on at the scale the client has until it starts again");
    return true;
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    return false;
#endif
}

} // namespace ScreenFit
