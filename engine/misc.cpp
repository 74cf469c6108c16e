#include "misc.h"

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kAppFolder = "QVClient";
constexpr const char *kLogName = "volog.txt";

std::recursive_mutex &logLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Guarded by logLock().
std::string g_logPath;
bool g_logDirReady = false;

std::string envOrEmpty(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string computeStateDir()
{
    const std::string override = envOrEmpty("QV_HOME_OVERRIDE");
    if (!override.empty())
        return override + "/.local/state/" + kAppFolder;
    const std::string xdg = envOrEmpty("XDG_STATE_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg + "/" + kAppFolder;
    std::string home = envOrEmpty("HOME");
    if (home.empty())
        home = "/tmp";
    return home + "/.local/state/" + kAppFolder;
}

void makeDirs(const std::string &path)
{
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/')
            ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

bool writeAll(int fd, const char *data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Settings
{
    std::string host;
    int port = 0;
    double scale = 1.0;
};

std::mutex g_settingsLock;
bool g_settingsLoaded = false;
Settings g_settings;

Settings loadSettings()
{
    Settings s;
    s.host = envOrEmpty("QV_TEST_PLATFORM_HOST");
    const std::string port = envOrEmpty("QV_TEST_PLATFORM_PORT");
    if (!port.empty()) {
        const long p = std::strtol(port.c_str(), nullptr, 10);
        if (p > 0 && p < 65536)
            s.port = static_cast<int>(p);
    }
    const std::string scale = envOrEmpty("QV_TEST_TIMEOUT_SCALE");
    if (!scale.empty()) {
        const double f = std::strtod(scale.c_str(), nullptr);
        if (f >= 0.01 && f <= 100.0)
            s.scale = f;
    }
    return s;
}

Settings settings()
{
    std::lock_guard guard(g_settingsLock);
    if (!g_settingsLoaded) {
        g_settings = loadSettings();
        g_settingsLoaded = true;
    }
    return g_settings;
}

} // namespace

namespace UC {

std::string formatLogPrefix(int year, int month, int day, int hour, int minute, int second,
                            double monotonicSeconds)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d %.3f: ", year, month, day, hour,
                  minute, second, monotonicSeconds);
    return buf;
}

std::string logFilePath()
{
    std::lock_guard guard(logLock());
    if (g_logPath.empty()) {
        g_logPath = computeStateDir() + "/" + kLogName;
        g_logDirReady = false;
    }
    if (!g_logDirReady) {
        makeDirs(computeStateDir());
        g_logDirReady = true;
    }
    return g_logPath;
}

void resetLogPathForTesting()
{
    std::lock_guard guard(logLock());
    g_logPath.clear();
    g_logDirReady = false;
}

namespace TestSettings {

std::string platformHostOverride() { return settings().host; }
int platformPortOverride() { return settings().port; }
double timeoutScale() { return settings().scale; }

int scaledMs(int ms)
{
    const double v = ms * timeoutScale();
    return v < 1.0 ? 1 : static_cast<int>(v);
}

void reload()
{
    std::lock_guard guard(g_settingsLock);
    g_settings = loadSettings();
    g_settingsLoaded = true;
}

} // namespace TestSettings

} // namespace UC

int writeToLog(const char *fmt, ...)
{
    char message[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(message, sizeof message, fmt, args);
    va_end(args);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const double monoSeconds = static_cast<double>(mono.tv_sec) + mono.tv_nsec / 1e9;

    std::string line = UC::formatLogPrefix(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                           local.tm_hour, local.tm_min, local.tm_sec, monoSeconds);
    line += message;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    std::lock_guard guard(logLock());
    // Opened and closed for every line, so the file may be removed or rotated while the engine runs.
    const std::string path = UC::logFilePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const bool ok = writeAll(fd, line.data(), line.size());
    ::close(fd);
    return ok ? 0 : -1;
}

int fast_connect(int &fd, const char *host, int port)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (host == nullptr || port <= 0 || port > 65535)
        return -1;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host, "1100", &hints, &res) != 0 || res == nullptr)
        return -1;

    // The first IPv6 address wins; without one, the last IPv4 address.
    sockaddr_storage target{};
    socklen_t targetLen = 0;
    char text[INET6_ADDRSTRLEN] = {0};
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            sockaddr_in a{};
            std::memcpy(&a, ai->ai_addr, sizeof a);
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            std::memcpy(&target, &a, sizeof a);
            targetLen = sizeof a;
        } else if (ai->ai_family == AF_INET6) {
            sockaddr_in6 a{};
            std::memcpy(&a, ai->ai_addr, sizeof a);
            a.sin6_port = htons(static_cast<uint16_t>(port));
            if (inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text) == nullptr)
                writeToLog("error addr");
            std::memcpy(&target, &a, sizeof a);
            targetLen = sizeof a;
            break;
        }
    }
    ::freeaddrinfo(res);
    if (targetLen == 0)
        return -1;

    const int s = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        writeToLog("error socket create");
        return -1;
    }
    const int flags = ::fcntl(s, F_GETFL, 0);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);

    auto fail = [&](int err, bool timeout) {
        if (timeout)
            writeToLog("Port %d Timeout in select() - Cancelling!\n", port);
        else
            writeToLog("Error in connection() %d - %s\n", err, std::strerror(err));
        ::close(s);
        return -1;
    };
    auto succeed = [&]() {
        ::fcntl(s, F_SETFL, flags);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeToLog("connect %s port %d ok.\n", text, port);
        fd = s;
        return 0;
    };

    if (::connect(s, reinterpret_cast<sockaddr *>(&target), targetLen) == 0)
        return succeed();
    if (errno != EINPROGRESS && errno != EISCONN && errno != EINTR)
        return fail(errno, false);

    pollfd p{s, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, UC::TestSettings::scaledMs(3000));
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return fail(0, true);
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0)
        err = errno;
    if (err != 0)
        return fail(err, false);
    return succeed();
}

std::string GbkToUtf8(const std::string &text) { return text; }
std::string UTF8ToGBK(const std::string &text) { return text; }
int uc_pthread_setaffinity(unsigned) { return 0; }
