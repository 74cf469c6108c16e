#pragma once
// Engine log and small utilities shared by every engine thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One time-stamped line to volog.txt in the user's state folder ($QV_HOME_OVERRIDE/.local/state/QVClient,
// else $XDG_STATE_HOME/QVClient, else ~/.local/state/QVClient, as the application's), and to standard output only when the user
// asked for debug lines on the terminal (QV_VERBOSE, see UC::verboseRequested; read at the first line).
// Returns 0, or -1 when the file cannot be written. Callable from any thread; lines never interleave in
// the file.
int writeToLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for a warning or an error: the line also reaches the terminal (standard error) when debug lines
// do not.
int writeWarningToLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Connects a new TCP socket to (host, port) within 3 s (scaled by the test time-out scale).
// fd must be -1 or a socket the caller owns: it is closed and replaced. On success fd holds the
// connected socket in blocking mode and 0 is returned; on failure fd is -1 and -1 is returned.
// quiet: a failure is not logged (callers that retry log failures themselves). cancelled (optional,
// set from another thread) ends the wait at once: a thread that is being stopped does not wait out
// the time-out on a peer that never answers.
int fast_connect(int &fd, const char *host, int port, bool quiet = false,
                 const std::atomic<bool> *cancelled = nullptr);

int uc_pthread_setaffinity(unsigned mask);

namespace UC {
// Names the calling thread (at most 15 characters are kept) so that the system's tools and the benches' split
// of processor time by thread can tell the engine's threads apart.
void nameThisThread(const char *name);
} // namespace UC

// Text conversions between the platform's old GBK texts and UTF-8. Every text in this system is
// already UTF-8, so both return an unchanged copy.
std::string GbkToUtf8(const std::string &text);
std::string UTF8ToGBK(const std::string &text);

namespace UC {

// Where writeToLog appends: the folder is made on first use under the application's rule for its folders
// (engine/common/privatefolder.h); empty, and nothing written, while that folder cannot be had or is refused
// (another user's, or reached through a link of theirs).
std::string logFilePath();
// Whether a value of QV_VERBOSE asks for debug lines on the terminal: set, and neither empty nor "0".
bool verboseRequested(const char *value);
// Reads QV_VERBOSE again at the next line (tests that change it).
void resetLogEchoForTesting();
// Forgets the cached log path, so the next line re-reads the environment (tests).
void resetLogPathForTesting();
// The log file's size cap: a line that would take volog.txt past it first moves the file to volog.txt.1
// (replacing the one before; engine/common/cappedlog.h).
inline constexpr std::size_t kLogSizeCap = 4u << 20;
// Another cap (tests); 0 restores kLogSizeCap.
void setLogSizeCapForTesting(std::size_t bytes);
// The line prefix "%d-%02d-%02d %02d:%02d:%02d %.3f: " for a calendar time and monotonic seconds.
std::string formatLogPrefix(int year, int month, int day, int hour, int minute, int second,
                            double monotonicSeconds);

// The engine's configuration: the application's options and the test overrides from the
// environment, read once when the engine loads (loadEngineConfig). Each override is inert when its
// variable is unset, and each one in force is logged when it is read:
//   QV_TEST_PLATFORM_HOST / QV_TEST_PLATFORM_PORT: where the platform link connects, whatever
//     host label or port the application sends;
//   QV_TEST_TIMEOUT_SCALE: a factor (0.01 .. 100) applied to engine time-outs so tests run fast;
//   QV_TEST_PROXY_PORT / QV_TEST_UDPGW_PORT: the ports of the tunnel's local proxy and UDP gateway
//     instead of 6710 and 6711 (tests run beside other engines).
struct EngineConfig
{
    std::string platformHostOverride; // empty when unset
    int platformPortOverride = 0;     // 0 when unset
    int proxyPortOverride = 0;        // 0 when unset
    int udpgwPortOverride = 0;        // 0 when unset
    double timeoutScale = 1.0;
    bool tunnelAllowLan = false;
};
// The ports the tunnel's local proxy and UDP gateway listen on: 6710 and 6711 unless a test overrides them.
inline constexpr int kTunnelProxyPort = 6710;
inline constexpr int kTunnelGatewayPort = 6711;
int tunnelProxyPort(const EngineConfig &config);
int tunnelGatewayPort(const EngineConfig &config);
// Reads the environment, takes the application's options, logs the overrides in force and makes
// the result the configuration. loadEngine calls it.
void loadEngineConfig(bool tunnelAllowLan);
// The configuration in force (read on first use when no load came yet). Any thread.
EngineConfig engineConfig();
// The overrides an environment sets, and the log lines that announce them (one per override).
EngineConfig readEngineConfig(const std::function<const char *(const char *)> &getenvFn, bool tunnelAllowLan);
std::vector<std::string> describeOverrides(const EngineConfig &config);

// Accessors of the configuration's test overrides.
namespace TestSettings {
std::string platformHostOverride(); // empty when unset
int platformPortOverride();         // 0 when unset
double timeoutScale();              // 1.0 when unset
// ms scaled by timeoutScale(), at least 1.
int scaledMs(int ms);
// Re-reads the environment now, keeping the application's options (tests that change it).
void reload();
} // namespace TestSettings

} // namespace UC
