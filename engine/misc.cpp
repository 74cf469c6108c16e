#include "misc.h"

#include "netio.h"

#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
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
std::size_t g_logCap = UC::kLogSizeCap;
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

std::mutex g_configLock;
bool g_configLoaded = false;
UC::EngineConfig g_config; // guarded by g_configLock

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

void setLogSizeCapForTesting(std::size_t bytes)
{
    std::lock_guard guard(logLock());
    g_logCap = bytes > 0 ? bytes : kLogSizeCap;
}

EngineConfig readEngineConfig(const std::function<const char *(const char *)> &getenvFn, bool tunnelAllowLan)
{
    auto text = [&](const char *name) {
        const char *v = getenvFn(name);
        return v ? std::string(v) : std::string();
    };
    EngineConfig c;
    c.tunnelAllowLan = tunnelAllowLan;
    c.platformHostOverride = text("QV_TEST_PLATFORM_HOST");
    auto portOf = [&](const char *name) {
        const std::string port = text(name);
        const long p = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
        return p > 0 && p < 65536 ? static_cast<int>(p) : 0;
    };
    c.platformPortOverride = portOf("QV_TEST_PLATFORM_PORT");
    c.proxyPortOverride = portOf("QV_TEST_PROXY_PORT");
    c.udpgwPortOverride = portOf("QV_TEST_UDPGW_PORT");
    const std::string scale = text("QV_TEST_TIMEOUT_SCALE");
    if (!scale.empty()) {
        const double f = std::strtod(scale.c_str(), nullptr);
        if (f >= 0.01 && f <= 100.0)
            c.timeoutScale = f;
    }
    return c;
}

std::vector<std::string> describeOverrides(const EngineConfig &config)
{
    std::vector<std::string> lines;
    if (!config.platformHostOverride.empty())
        lines.push_back("test override in force: platform host " + config.platformHostOverride);
    if (config.platformPortOverride != 0)
        lines.push_back("test override in force: platform port " + std::to_string(config.platformPortOverride));
    if (config.proxyPortOverride != 0)
        lines.push_back("test override in force: local proxy port " + std::to_string(config.proxyPortOverride));
    if (config.udpgwPortOverride != 0)
        lines.push_back("test override in force: UDP gateway port " + std::to_string(config.udpgwPortOverride));
    if (config.timeoutScale != 1.0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", config.timeoutScale);
        lines.push_back(std::string("test override in force: time-outs scaled by ") + buf);
    }
    return lines;
}

namespace {

void install(const EngineConfig &config)
{
    {
        std::lock_guard guard(g_configLock);
        g_config = config;
        g_configLoaded = true;
    }
    for (const std::string &line : describeOverrides(config))
        writeToLog("%s\n", line.c_str());
    if (config.tunnelAllowLan)
        writeToLog("tunnel: private LAN addresses are reachable\n");
}

} // namespace

void loadEngineConfig(bool tunnelAllowLan) { install(readEngineConfig(std::getenv, tunnelAllowLan)); }

EngineConfig engineConfig()
{
    bool loaded;
    {
        std::lock_guard guard(g_configLock);
        loaded = g_configLoaded;
        if (loaded)
            return g_config;
    }
    install(readEngineConfig(std::getenv, false));
    std::lock_guard guard(g_configLock);
    return g_config;
}

int tunnelProxyPort(const EngineConfig &config)
{
    return config.proxyPortOverride != 0 ? config.proxyPortOverride : kTunnelProxyPort;
}

int tunnelGatewayPort(const EngineConfig &config)
{
    return config.udpgwPortOverride != 0 ? config.udpgwPortOverride : kTunnelGatewayPort;
}

namespace TestSettings {

std::string platformHostOverride() { return engineConfig().platformHostOverride; }
int platformPortOverride() { return engineConfig().platformPortOverride; }
double timeoutScale() { return engineConfig().timeoutScale; }

int scaledMs(int ms)
{
    const double v = ms * timeoutScale();
    return v < 1.0 ? 1 : static_cast<int>(v);
}

void reload() { loadEngineConfig(engineConfig().tunnelAllowLan); }

} // namespace TestSettings

} // namespace UC

namespace {

// The log is only ever a plain file of our own: a link planted in its place is not followed (its target
// is never written), and a pipe or device there is not written to either.
int openLogFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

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
    // Every call is one line of the log, whether or not its text ends the line itself.
    if (line.back() != '\n')
        line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    std::lock_guard guard(logLock());
    // Opened and closed for every line, so the file may be removed or rotated while the engine runs.
    const std::string path = UC::logFilePath();
    int fd = openLogFile(path);
    if (fd < 0)
        return -1;
    // A full file becomes volog.txt.1 (replacing the one before) and a new file begins: the log never
    // holds more than two caps' worth, however long the engine runs.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) + line.size() > g_logCap) {
        ::close(fd);
        const std::string previous = path + ".1";
        if (::rename(path.c_str(), previous.c_str()) != 0)
            ::unlink(path.c_str()); // cannot keep it: start afresh rather than grow without end
        fd = openLogFile(path);
        if (fd < 0)
            return -1;
    }
    const bool ok = writeAll(fd, line.data(), line.size());
    ::close(fd);
    return ok ? 0 : -1;
}

int fast_connect(int &fd, const char *host, int port, bool quiet, const std::atomic<bool> *cancelled)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (host == nullptr || port <= 0 || port > 65535)
        return -1;
    const UC::net::Connected c = UC::net::connectTcp(host, port, UC::TestSettings::scaledMs(3000),
                                                     UC::net::AddressChoice::FirstIpv6ElseLastIpv4, cancelled);
    if (c.fd < 0) {
        if (!c.resolved || quiet || c.error == ECANCELED)
            return -1;
        if (c.error == ETIMEDOUT)
            writeToLog("Port %d Timeout in select() - Cancelling!\n", port);
        else
            writeToLog("Error in connection() %d - %s\n", c.error, std::strerror(c.error));
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeToLog("connect %s port %d ok.\n", c.address.c_str(), port);
    fd = c.fd;
    return 0;
}

int uc_pthread_setaffinity(unsigned) { return 0; }
