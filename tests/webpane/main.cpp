// Entry of the web pane tests. The browser engine draws through OpenGL, which the offscreen platform
// may not offer, so the tests run on a private Xvfb started for this process (with -displayfd, so
// parallel runs never race for a display number), on the xcb platform. Whether the engine starts at
// all (sandbox, GL, missing helper process) is tried once in a child process: if it cannot, the
// tests that need it skip with a line that says why, instead of crashing the run.

#include "support/private_xvfb.h"
#include "webpane_env.h"

#include "WebPane.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace webtest {
bool g_engineWorks = false;
std::string g_engineNote;
} // namespace webtest

namespace {

// Shows a pane with a tiny page in a child process; true when the page finished loading in time.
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

    if (!listing) {
        if (qvtest::startPrivateXvfb()) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            webtest::g_engineNote = "pages drawn on a private Xvfb";
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            webtest::g_engineNote = "Xvfb did not start: pages drawn on the offscreen platform";
        }
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    WebPane::prepareApplication();

    if (!listing) {
        webtest::g_engineWorks = engineStartsInChild(argc, argv);
        if (!webtest::g_engineWorks)
            webtest::g_engineNote += "; the web engine could not load a page (no GL, sandbox, or "
                                     "QtWebEngineProcess missing): the tests that need it skip";
        std::fprintf(stderr, "web pane tests: %s\n", webtest::g_engineNote.c_str());
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    qvtest::stopPrivateXvfb();
    return result;
}
