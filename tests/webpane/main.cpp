// Entry of the web pane tests. The browser engine draws through OpenGL, which the offscreen platform
// may not offer, so the tests run on a private Xvfb started for this process (with -displayfd, so
// parallel runs never race for a display number), on the xcb platform. Whether the engine starts at
// all (sandbox, GL, missing helper process) is tried once in a child process: if it cannot, the
// tests that need it skip with a line that says why, instead of crashing the run.

#include "support/private_xvfb.h"
#include "support/web_engine_probe.h"
#include "webpane_env.h"

#include "WebPane.h"

#include <QApplication>

#include <cstdio>

namespace webtest {
bool g_engineWorks = false;
std::string g_engineNote;
} // namespace webtest

int main(int argc, char **argv)
{
    const bool listing = qvtest::listingOnly(argc, argv);

    if (qvtest::usePrivateXvfb(listing))
        webtest::g_engineNote = "pages drawn on a private Xvfb";
    else if (!listing)
        webtest::g_engineNote = "Xvfb did not start: pages drawn on the offscreen platform";
    WebPane::prepareApplication();

    if (!listing) {
        webtest::g_engineWorks = qvtest::webEngineLoadsInChild(argc, argv);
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
