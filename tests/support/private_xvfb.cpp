#include "support/private_xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

namespace {
pid_t g_xvfb = -1;
} // namespace

bool startPrivateXvfb(const char *screen, const char *frameBufferDir)
{
    if (g_xvfb > 0)
        return true;
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // The server must not reset when a probe's connection closes, or the next client may find it gone.
        if (frameBufferDir != nullptr)
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                     "-fbdir", frameBufferDir, static_cast<char *>(nullptr));
        else
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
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

int privateXvfbPid() { return g_xvfb > 0 ? int(g_xvfb) : 0; }

void stopPrivateXvfb()
{
    if (g_xvfb <= 0)
        return;
    // Xvfb now and then lets a SIGTERM go by and runs on (seen with no client left): it gets 10 s, then SIGKILL,
    // so that a program whose tests are over ends.
    ::kill(g_xvfb, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(g_xvfb, nullptr, WNOHANG) == g_xvfb) {
            g_xvfb = -1;
            return;
        }
        ::usleep(50 * 1000);
    }
    std::fprintf(stderr, "private Xvfb: still running 10 s after SIGTERM; killed\n");
    ::kill(g_xvfb, SIGKILL);
    ::waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
}

bool passesInChild(const std::function<bool()> &probe, unsigned seconds)
{
    // Nothing buffered in this process may be written a second time by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::alarm(seconds);
        std::_Exit(probe() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool listingOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    }
    return false;
}

bool usePrivateXvfb(bool listing)
{
    const bool started = !listing && startPrivateXvfb();
    ::setenv("QT_QPA_PLATFORM", started ? "xcb" : "offscreen", 1);
    return started;
}

} // namespace qvtest
