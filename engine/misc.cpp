/*
 * Writes the engine's log, holds its configuration and opens TCP connections. A log call formats
 * its text into a fixed buffer, puts the time in front, echoes it to the terminal where wanted and
 * appends it to a size-capped file, once the state folder has been accepted. The configuration is
 * parsed from the environment, stored under its own lock and handed out as copies, so a reader
 * keeps a consistent set while another thread reloads it. Connections use both halves: their
 * time-out is scaled by the configuration and their outcome goes to the log.
 */
#include "misc.h"

#include "cappedlog.h"
#include "netio.h"
#include "privatefolder.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kAppFolder = "QVClient";
constexpr const char *kLogName = "volog.txt";

// Recursive because writeLine() holds it while calling logFilePath(), which takes it again; a
// plain mutex would deadlock there.
std::recursive_mutex &logLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Guarded by logLock().
std::string g_logPath;
std::size_t g_logCap = UC::kLogSizeCap;
bool g_logDirReady = false;
bool g_logDirRefusalSaid = false;

// Makes an unset variable and an empty one look the same, and avoids building a string from null,
// which is undefined.
std::string envOrEmpty(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The first usable variable decides. The override is taken as it stands, but a relative
// XDG_STATE_HOME is passed over in favour of HOME.
std::string computeStateDir()
{
    const std::string override = envOrEmpty("QV_HOME_OVERRIDE");
    if (!override.empty())
        return override + "/.local/state/" + kAppFolder;
    const std::string xdg = envOrEmpty("XDG_STATE_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg + "/" + kAppFolder;
    // The application's state folder: without a home, below the root (as Qt's home path is then).
    std::string home = envOrEmpty("HOME");
    // Trailing slashes go so that the joined path has no double one: "/home/u//" becomes
    // "/home/u". The loop stops at one character, so "/" survives it and is emptied below, giving
    // "/.local/state/QVClient".
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home.empty() || home == "/")
        home.clear();
    return home + "/.local/state/" + kAppFolder;
}

// Whether lines also go to standard output: -1 until QV_VERBOSE is read.
std::atomic<int> g_logEcho{-1};

// Two threads may both find -1 and both read the variable. They arrive at the same answer and no
// other data hangs on it, so relaxed ordering is enough.
bool logEcho()
{
    int echo = g_logEcho.load(std::memory_order_relaxed);
    if (echo < 0) {
        echo = UC::verboseRequested(std::getenv("QV_VERBOSE")) ? 1 : 0;
        g_logEcho.store(echo, std::memory_order_relaxed);
    }
    return echo == 1;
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
    // For example, 2024, 3, 7, 9, 5, 2 and 12.5 give "2024-03-07 09:05:02 12.500: ".
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d %.3f: ", year, month, day, hour,
                  minute, second, monotonicSeconds);
    return buf;
}

// The path and an accepted folder are remembered, but a refusal is not: the next line tries the
// folder again, so logging begins once the folder can be had.
std::string logFilePath()
{
    std::lock_guard guard(logLock());
    if (g_logPath.empty()) {
        g_logPath = computeStateDir() + "/" + kLogName;
        g_logDirReady = false;
    }
    if (!g_logDirReady) {
        // The application's rule for its folders: a folder of another user's, or one reached through a link of
        // theirs, is not written into (the application refuses it for its own log too).
        std::string why;
        g_logDirReady = PrivateFolder::ensure(computeStateDir(), &why);
        if (!g_logDirReady) {
            // Said once, although each later line repeats the attempt. It goes straight to
            // standard error because writeToLog() would come back into this function.
            if (!why.empty() && !g_logDirRefusalSaid) {
                std::fprintf(stderr, "engine log: refusing the folder %s: %s; no log file is written\n",
                             computeStateDir().c_str(), why.c_str());
                g_logDirRefusalSaid = true;
            }
            return std::string();
        }
    }
    return g_logPath;
}

void resetLogPathForTesting()
{
    std::lock_guard guard(logLock());
    g_logPath.clear();
    g_logDirReady = false;
    g_logDirRefusalSaid = false;
}

bool verboseRequested(const char *value)
{
    // Only the exact text "0" switches it off, so "no" and "00" both count as a request.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void resetLogEchoForTesting() { g_logEcho.store(-1); }

void setLogSizeCapForTesting(std::size_t bytes)
{
    std::lock_guard guard(logLock());
    g_logCap = bytes > 0 ? bytes : kLogSizeCap;
}

// The lookup function is a parameter, so a test can supply values without changing the process
// environment. A value that cannot be used leaves its field at the default instead of failing the
// load.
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
        // "6800" gives 6800, while "abc" and "70000" give 0, which means no override. Text after
        // the digits is ignored, so "80x" gives 80.
        return p > 0 && p < 65536 ? static_cast<int>(p) : 0;
    };
    c.platformPortOverride = portOf("QV_TEST_PLATFORM_PORT");
    c.proxyPortOverride = portOf("QV_TEST_PROXY_PORT");
    c.udpgwPortOverride = portOf("QV_TEST_UDPGW_PORT");
    const std::string scale = text("QV_TEST_TIMEOUT_SCALE");
    if (!scale.empty()) {
        const double f = std::strtod(scale.c_str(), nullptr);
        // Out-of-range values are ignored, not clamped: "1000" leaves the scale at 1.0. Text that
        // is no number parses as 0 and fails the test too, as does a NaN, for which both
        // comparisons are false.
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
        // %g keeps the text short: 0.1 prints as "0.1", where std::to_string would give
        // "0.100000".
        std::snprintf(buf, sizeof buf, "%g", config.timeoutScale);
        lines.push_back(std::string("test override in force: time-outs scaled by ") + buf);
    }
    return lines;
}

namespace {

void install(const EngineConfig &config)
{
    {
        // Held only for the copy. The logging below may write to the disk, and readers of the
        // configuration should not wait for that.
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
    // The lock must be released before install(), which takes it itself and would deadlock
    // otherwise. It is then taken again to copy the result.
    bool loaded;
    {
        std::lock_guard guard(g_configLock);
        loaded = g_configLoaded;
        if (loaded)
            return g_config;
    }
    // With no load so far, private LAN addresses stay off; a later loadEngineConfig() replaces the
    // whole configuration, this option included.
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
    // The fraction is cut off: 3000 ms at scale 0.5 gives 1500, and 50 ms at 0.01 gives 0.5, which
    // is raised to 1 so that a short time-out never becomes zero.
    return v < 1.0 ? 1 : static_cast<int>(v);
}

void reload() { loadEngineConfig(engineConfig().tunnelAllowLan); }

} // namespace TestSettings

} // namespace UC

namespace {

// One line of the engine's log; a warning also reaches the terminal (standard error) when debug lines do not.
int writeLine(bool warning, const char *fmt, va_list args)
{
    char message[1024];
    // Text beyond 1023 bytes is cut. A cut message loses its own newline, and the check below puts
    // one back.
    std::vsnprintf(message, sizeof message, fmt, args);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local struct; plain localtime shares one buffer between all threads.
    localtime_r(&now, &local);
    timespec mono{};
    // The monotonic clock does not jump when the system time is set, so the gap between two lines
    // can be read from it.
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const double monoSeconds = static_cast<double>(mono.tv_sec) + mono.tv_nsec / 1e9;

    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 stand for March 2024.
    std::string line = UC::formatLogPrefix(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                           local.tm_hour, local.tm_min, local.tm_sec, monoSeconds);
    // The prefix means the line is never empty here, so back() is valid even when the message is.
    line += message;
    // Every call is one line of the log, whether or not its text ends the line itself.
    if (line.back() != '\n')
        line += '\n';
    // The terminal gets a debug line only when asked for (QV_VERBOSE); the file gets every line.
    if (logEcho()) {
        // With the echo on, a warning goes to standard output only, so it does not show twice on a
        // terminal. The flush brings the line out at once even when the output is a pipe.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else if (warning) {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    // Held from the path lookup through the append, so that neither another thread's line nor its
    // move of a full file can come in between.
    std::lock_guard guard(logLock());
    const std::string path = UC::logFilePath();
    return !path.empty() && CappedLog::append(path, line.data(), line.size(), g_logCap) ? 0 : -1;
}

} // namespace

int writeToLog(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int result = writeLine(false, fmt, args);
    va_end(args);
    return result;
}

int writeWarningToLog(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int result = writeLine(true, fmt, args);
    va_end(args);
    return result;
}

// The old socket is closed before the arguments are checked, so each failure, a bad port included,
// leaves fd at -1 with nothing open behind it.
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
        const std::string line = quiet ? std::string() : UC::net::connectFailureLine(c, port);
        if (!line.empty())
            writeToLog("%s", line.c_str());
        return -1;
    }
    // Each successful connect pays this pause on top of the connect time, and the test scale does
    // not shorten it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeToLog("connect %s port %d ok.\n", c.address.c_str(), port);
    fd = c.fd;
    return 0;
}

// Sets nothing and reports success for every mask.
int uc_pthread_setaffinity(unsigned) { return 0; }

void UC::nameThisThread(const char *name)
{
    // The system keeps 16 bytes with the terminator. The array starts as zeros and at most 15 are
    // copied, so a 20-character name is cut and still ends properly.
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    ::prctl(PR_SET_NAME, kept, 0, 0, 0);
}

std::string GbkToUtf8(const std::string &text) { return text; }
std::string UTF8ToGBK(const std::string &text) { return text; }
