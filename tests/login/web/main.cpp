// Entry of the login window's web tests and screenshots. The browser engine draws through OpenGL, so the
// run gets a private Xvfb (xcb platform); whether the engine can load a page at all is tried once in a
// child process, and the tests that need it skip with a line saying why when it cannot. Each run has a
// home and user defaults of its own.

#include "support/private_xvfb.h"
#include "support/web_engine_probe.h"
#include "webtest_env.h"

#include "WebPane.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

#include "Platform/UserDefaultsStore.h"
#include "UI/Setting.h"

namespace logintest {
bool g_engineWorks = false;
std::string g_engineNote;
} // namespace logintest

int main(int argc, char **argv)
{
    const bool listing = qvtest::listingOnly(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    logintest::g_engineNote = qvtest::usePrivateXvfb(listing) ? "pages drawn on a private Xvfb"
                                                              : "no Xvfb: pages drawn on the offscreen platform";
    WebPane::prepareApplication();
    if (!listing) {
        logintest::g_engineWorks = qvtest::webEngineLoadsInChild(argc, argv);
        if (!logintest::g_engineWorks)
            logintest::g_engineNote += "; the web engine could not load a page (no GL, sandbox, or "
                                       "QtWebEngineProcess missing)";
        std::fprintf(stderr, "login web tests: %s\n", logintest::g_engineNote.c_str());
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        UserDefaultsStore::setStandard(
            std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UserDefaults.plist"))));
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        UI::SettingsWriter::instance().flush();
        UserDefaultsStore::setStandard(nullptr);
    }
    qvtest::stopPrivateXvfb();
    return result;
}
