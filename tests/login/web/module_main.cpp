// Entry of the tests of the client's way to its web pages: a private Xvfb, the engine prepared as the client
// prepares it, and a home of the run's own. The program links no part of the engine; it loads the module (and
// sets the shared OpenGL context for it) as the client does.

#include "support/private_xvfb.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UI/Setting.h"
#include "WebPane/WebEngineSetup.h"

namespace logintest {
bool g_engineMappedAtStart = true;

bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

bool openGLDriverMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = maps.readAll();
    for (const char *driver : {"_dri.so", "libGLX_mesa", "libGLX_nvidia", "libEGL_mesa", "libEGL_nvidia"})
        if (text.contains(driver))
            return true;
    return false;
}
} // namespace logintest

int main(int argc, char **argv)
{
    const bool listing = qvtest::listingOnly(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    qvtest::usePrivateXvfb(listing);
    logintest::g_engineMappedAtStart = logintest::engineMapped();
    WebEngineSetup::prepareEnvironment();
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        UI::SettingsWriter::instance().flush();
    }
    qvtest::stopPrivateXvfb();
    return result;
}
