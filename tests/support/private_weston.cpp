/*
 * Runs weston as a child process and moves this process into its session. Starting makes a
 * temporary runtime directory, forks, then polls weston's log for the X display; only when that
 * and the Wayland socket are there does the parent's environment change. The child's pid and the
 * directory are kept in globals, which stopping uses to end the child and delete its files, also
 * after a start that failed halfway.
 */
#include "support/private_weston.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvtest {

namespace {

pid_t g_weston = -1;
std::string g_runtimeDir;
constexpr char kSocket[] = "qv-wayland";
// The display follows this text: a line ending in "display :1" yields ":1". The array's size
// counts the closing null, hence the minus one where the text is skipped.
constexpr char kListening[] = "xserver listening on display ";

// The X display weston's log names once its X server listens, or empty.
std::string xDisplayFromLog(const std::string &log)
{
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(kListening);
        if (at != std::string::npos)
            return line.substr(at + sizeof(kListening) - 1);
    }
    return {};
}

// Whether weston still runs; once it has ended it is reaped here and forgotten, so that no signal goes later
// to a number the system may have given another process since.
bool running(pid_t pid)
{
    // With WNOHANG, 0 means the child has not ended. An interrupted call tells nothing, so it
    // counts as running and the next poll asks again.
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR))
        return true;
    if (g_weston == pid)
        g_weston = -1;
    return false;
}

} // namespace

bool startPrivateWeston(int width, int height, std::string &why)
{
    if (g_weston > 0)
        return true;
    char dir[] = "/tmp/qv-weston-XXXXXX";
    if (!::mkdtemp(dir)) {
        why = "no runtime directory";
        return false;
    }
    g_runtimeDir = dir;
    const std::string log = g_runtimeDir + "/weston.log";
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = "fork failed";
        // No child exists yet, so this only removes the directory.
        stopPrivateWeston();
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setenv("XDG_RUNTIME_DIR", g_runtimeDir.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DISPLAY");
        const std::string w = "--width=" + std::to_string(width);
        const std::string h = "--height=" + std::to_string(height);
        const std::string s = std::string("--socket=") + kSocket;
        const std::string l = "--log=" + log;
        ::execlp("weston", "weston", "--backend=headless-backend.so", "--use-pixman", w.c_str(), h.c_str(), s.c_str(),
                 "--xwayland", "--no-config", "--idle-time=0", l.c_str(), static_cast<char *>(nullptr));
        // Reached only when exec fails. It skips the exit handlers and buffered output inherited
        // from the parent, which sees the child end and stops waiting before the deadline.
        std::_Exit(127);
    }
    g_weston = pid;
    // Weston writes the line when its X server's socket is ready (Xwayland itself starts on the first client).
    std::string display;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((display = xDisplayFromLog(log)).empty() && running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool socket = std::filesystem::exists(g_runtimeDir + "/" + kSocket);
    if (display.empty() || !socket) {
        // The log must be read before the stop below, which deletes it with the directory.
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        why = "weston with XWayland did not come up" + (text.str().empty() ? std::string() : ": " + text.str());
        stopPrivateWeston();
        return false;
    }
    ::setenv("XDG_RUNTIME_DIR", g_runtimeDir.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", kSocket, 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    return true;
}

void stopPrivateWeston()
{
    if (g_weston > 0) {
        ::kill(g_weston, SIGTERM);
        ::waitpid(g_weston, nullptr, 0);
        g_weston = -1;
    }
    // Apart from the pid check, since a weston already reaped while polling still leaves its
    // directory behind.
    if (!g_runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_runtimeDir, ignored);
        g_runtimeDir.clear();
    }
}

} // namespace qvtest
