// Entry of the road tests: a home of its own, a private Xvfb (the session's video draws through
// OpenGL, the login pages through the browser engine), and the application object the client makes.
// Without Xvfb or GL every case skips with a line saying why. Built with QV_ROAD_WAYLAND, the display is a
// private weston with XWayland instead (the cases skip only without them), and the platform is the one the
// client itself chooses in a Wayland session.

#include "RoadKit.h"
#include "support/crash_trace.h"
#include "support/private_xvfb.h"
#include "support/socket_kit.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "UI/Setting.h"
#include "WebPane.h"
#include "Shell/ScreenFit.h"
#ifdef QV_ROAD_DESKTOP_SCALE
#include "support/x_screen.h"
#endif
#ifdef QV_ROAD_WAYLAND
#include "Shell/DisplayPlatform.h"
#include "support/private_weston.h"
#endif

// The size of the private Xvfb's screen; a road program of its own may name another.
#ifndef QV_ROAD_SCREEN
#define QV_ROAD_SCREEN "1280x800x24"
#endif

namespace {

[[maybe_unused]] bool glWorksInChild(int argc, char **argv)
{
    return qvtest::passesInChild([argc, argv]() mutable {
        QApplication app(argc, argv);
        QOpenGLContext context;
        if (!context.create())
            return false;
        QOffscreenSurface surface;
        surface.create();
        return context.makeCurrent(&surface);
    }, 30);
}

#ifdef QV_ROAD_WAYLAND
using PlatformChoice = DisplayPlatform;

// A Wayland session with XWayland at the road's size; the platform is left to the client's choice.
bool startWayland(std::optional<PlatformChoice> &platform)
{
    if (!qvtest::startPrivateWeston(1366, 768, road::g_displayNote))
        return false;
    qunsetenv("QT_QPA_PLATFORM");
    platform.emplace();
    return true;
}
#else
struct PlatformChoice
{
    void applicationMade() {}
};
#endif

} // namespace

int main(int argc, char **argv)
{
    qvtest::installCrashTrace();
    const bool listing = qvtest::listingOnly(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    // The desktop keyring of whoever runs the tests is not this run's: passwords stay unremembered.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Road cases run in parallel, each with a real engine: each gets local proxy and gateway ports of its
    // own instead of 6710/6711, which only one engine on the machine can hold.
    for (const char *name : {"QV_TEST_PROXY_PORT", "QV_TEST_UDPGW_PORT"}) {
        if (const uint16_t port = sockkit::closedPort())
            qputenv(name, QByteArray::number(port));
    }
    // Listing the cases, and a run whose cases all skip, need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef QV_ROAD_SCALE
    // A road program of its own draws at another scale, as a desktop set to it has Qt do.
    qputenv("QT_SCALE_FACTOR", QV_ROAD_SCALE);
#endif
    std::optional<PlatformChoice> platform;
    std::shared_ptr<void> screenProbe; // held until the application has connected, as the client holds it
#ifdef QV_ROAD_WAYLAND
    if (!listing) {
        road::g_display = startWayland(platform);
        if (!road::g_display)
            std::fprintf(stderr, "road tests: %s; the road cases skip\n", road::g_displayNote.c_str());
    }
#else
    if (!listing) {
        if (!qvtest::startPrivateXvfb(QV_ROAD_SCREEN)) {
            road::g_displayNote = "Xvfb could not start";
        } else {
            qputenv("QT_QPA_PLATFORM", "xcb");
#ifdef QV_ROAD_DESKTOP_SCALE
            // A desktop whose settings daemon publishes its scale, which a road of this program changes.
            std::string why;
            if (!qvtest::setDesktopScale(1, why))
                std::fprintf(stderr, "road tests: no desktop settings: %s\n", why.c_str());
#endif
            // As the client does before its application object: windows drawn smaller where they would not fit.
            screenProbe = ScreenFit::prepareEnvironment();
            road::g_display = glWorksInChild(argc, argv);
            if (!road::g_display) {
                road::g_displayNote = "no OpenGL context on the private Xvfb";
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
        }
        if (!road::g_display)
            std::fprintf(stderr, "road tests: %s; the road cases skip\n", road::g_displayNote.c_str());
    }
#endif
    WebPane::prepareApplication();

    int result = 0;
    {
        QApplication app(argc, argv);
        screenProbe.reset();
        if (platform)
            platform->applicationMade();
        QApplication::setApplicationName(QStringLiteral("QVClient"));
        QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        UI::SettingsWriter::instance().flush();
    }
    qvtest::stopPrivateXvfb();
#ifdef QV_ROAD_WAYLAND
    qvtest::stopPrivateWeston();
#endif
    return result;
}
