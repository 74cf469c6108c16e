/*
 * Puts a platform request in the environment for Qt to read while the application object is made,
 * then withdraws it, with m_choseX linking the two steps.
 */
#include "DisplayPlatform.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

#include <cstdio>

namespace {

constexpr char kPlatformVariable[] = "QT_QPA_PLATFORM";

} // namespace

DisplayPlatform::DisplayPlatform()
{
    // A variable set to an empty string counts as unset here.
    if (!qEnvironmentVariableIsEmpty(kPlatformVariable))
        return;
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    if (!wayland || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // X first; Qt tries Wayland when the X server does not answer.
    qputenv(kPlatformVariable, QByteArrayLiteral("xcb;wayland"));
    m_choseX = true;
}

void DisplayPlatform::applicationMade()
{
    // A value the user set stays for child programs.
    if (m_choseX)
        qunsetenv(kPlatformVariable);
    // The prefix also matches variants such as "wayland-egl", whether reached by fallback or asked
    // for.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        std::fprintf(stderr, "qvclient: running as a native Wayland client; mouse mode cannot hold the pointer "
                             "(it needs an X display: XWayland)\n");
}
