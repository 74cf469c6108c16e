// Entry of the video widget tests. The widget needs a platform that hosts OpenGL widgets. When
// the offscreen platform does not, a private Xvfb is started for this process (with -displayfd,
// so parallel runs never race for a display number) and the tests draw through it on the xcb
// platform. With no OpenGL at all the drawing tests skip with a line that says so.

#include "widget_gl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::alarm(30);
        QApplication app(argc, argv);
        QOpenGLWidget widget;
        widget.resize(32, 32);
        widget.show();
        QElapsedTimer timer;
        timer.start();
        while (!widget.isValid() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const bool ok = widget.isValid() && !widget.grabFramebuffer().isNull();
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t g_xvfb = -1;

// Starts Xvfb on a display number of its own choosing; sets DISPLAY. False when it cannot. The
// server must not reset when the probe's connection closes, or the next client may find it gone.
bool startXvfb()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                 static_cast<char *>(nullptr));
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    g_xvfb = pid;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stopXvfb()
{
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        ::waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (!listing) {
        vtest::g_haveGl = glWidgetWorksInChild(argc, argv);
        if (!vtest::g_haveGl && startXvfb()) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            vtest::g_haveGl = glWidgetWorksInChild(argc, argv);
            vtest::g_glNote = "the offscreen platform hosts no OpenGL widget: drawing through a private Xvfb";
        }
        if (!vtest::g_haveGl) {
            stopXvfb();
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
    stopXvfb();
    return result;
}
