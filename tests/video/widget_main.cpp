// Entry of the video widget tests. The widget needs a platform that hosts OpenGL widgets. When
// the offscreen platform does not, a private Xvfb is started for this process (with -displayfd,
// so parallel runs never race for a display number) and the tests draw through it on the xcb
// platform. With no OpenGL at all the drawing tests skip with a line that says so.

#include "widget_gl.h"

#include "support/private_xvfb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vtest {
bool g_haveGl = false;
std::string g_glNote;
} // namespace vtest

namespace {

// Whether an OpenGL widget can draw with the current environment (some platforms make GL
// contexts but cannot host an OpenGL widget), tried in a child process so that this one starts
// its application only once.
bool glWidgetWorksInChild(int argc, char **argv)
{
    return qvtest::passesInChild(
        [&] {
            QApplication app(argc, argv);
            QOpenGLWidget widget;
            widget.resize(32, 32);
            widget.show();
            QElapsedTimer timer;
            timer.start();
            while (!widget.isValid() && timer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return widget.isValid() && !widget.grabFramebuffer().isNull();
        },
        30);
}

} // namespace

int main(int argc, char **argv)
{
    const bool listing = qvtest::listingOnly(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (!listing) {
        vtest::g_haveGl = glWidgetWorksInChild(argc, argv);
        if (!vtest::g_haveGl && qvtest::startPrivateXvfb()) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            vtest::g_haveGl = glWidgetWorksInChild(argc, argv);
            vtest::g_glNote = "the offscreen platform hosts no OpenGL widget: drawing through a private Xvfb";
        }
        if (!vtest::g_haveGl) {
            qvtest::stopPrivateXvfb();
            vtest::g_glNote = "no OpenGL context (offscreen platform, Xvfb): the widget's drawing is not tested";
        }
        if (!vtest::g_glNote.empty())
            std::fprintf(stderr, "video widget tests: %s\n", vtest::g_glNote.c_str());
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
