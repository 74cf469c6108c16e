#pragma once
// Whether the browser engine can load a page in this environment (sandbox, OpenGL, its helper process):
// tried once in a child process, so that a failing engine cannot take the test run down with it.
// Header-only: the tests that use it link the web pane.

#include <QApplication>
#include <QElapsedTimer>

#include "WebPane.h"
#include "support/private_xvfb.h"

namespace qvtest {

// Shows a pane with a tiny page in a child process; true when the page finished loading in time.
inline bool webEngineLoadsInChild(int argc, char **argv)
{
    return passesInChild([argc, argv]() mutable {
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

} // namespace qvtest
