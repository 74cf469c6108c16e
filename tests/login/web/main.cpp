// Entry of the login window's web tests and screenshots. The browser engine draws through OpenGL, so the
// run gets a private Xvfb (xcb platform); whether the engine can load a page at all is tried once in a
// child process, and the tests that need it skip with a line saying why when it cannot. Each run has a
// home and user defaults of its own.

#include "support/private_xvfb.h"
#include "webtest_env.h"

#include "WebPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

#include "Platform/UserDefaultsStore.h"
#include "UI/Setting.h"

namespace logintest {
bool g_engineWorks = false;
std::string g_engineNote;
} // namespace logintest

namespace {

bool engineStartsInChild(int argc, char **argv)
{
    return qvtest::passesInChild([argc, argv]() mutable {
        QApplication app(argc, argv);
        bool done = false;
        bool ok = false;
        WebPane pane;
        QObject::connect(&pane, &QWebEngineView::loadFinished, &pane, [&](bool loaded) {
            ok = loaded;
            done = true;
        });
        QObject::connect(&pane, &WebPane::rendererFailed, &pane, [&done] { done = true; });
        pane.resize(200, 100);
        pane.show();
        pane.setHtml(QStringLiteral("<p>probe</p>"));
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < 40000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return ok;
    });
}

} // namespace

int main(int argc, char **argv)
{
    const bool listing = qvtest::listingOnly(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    if (!listing && qvtest::startPrivateXvfb()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        logintest::g_engineNote = "pages drawn on a private Xvfb";
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        logintest::g_engineNote = "no Xvfb: pages drawn on the offscreen platform";
    }
    WebPane::prepareApplication();
    if (!listing) {
        logintest::g_engineWorks = engineStartsInChild(argc, argv);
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
