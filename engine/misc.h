#pragma once
// Engine log and small utilities shared by every engine thread.

#include <string>

// One time-stamped line to standard output and to volog.txt in the user's state folder
// ($QV_HOME_OVERRIDE/.local/state/QVClient, else $XDG_STATE_HOME/QVClient, else
// ~/.local/state/QVClient). Returns 0, or -1 when the file cannot be written (the line has still
// gone to standard output). Callable from any thread; lines never interleave in the file.
int writeToLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Connects a new TCP socket to (host, port) within 3 s (scaled by the test time-out scale).
// fd must be -1 or a socket the caller owns: it is closed and replaced. On success fd holds the
// connected socket in blocking mode and 0 is returned; on failure fd is -1 and -1 is returned.
int fast_connect(int &fd, const char *host, int port);

std::string GbkToUtf8(const std::string &text);
std::string UTF8ToGBK(const std::string &text);
int uc_pthread_setaffinity(unsigned mask);

namespace UC {

// Where writeToLog appends: the folder is created (mode 0700) on first use.
std::string logFilePath();
// Forgets the cached log path, so the next line re-reads the environment (tests).
void resetLogPathForTesting();
// The line prefix "%d-%02d-%02d %02d:%02d:%02d %.3f: " for a calendar time and monotonic seconds.
std::string formatLogPrefix(int year, int month, int day, int hour, int minute, int second,
                            double monotonicSeconds);

// Test settings, read once from the environment; each is inert when its variable is unset:
//   QV_TEST_PLATFORM_HOST / QV_TEST_PLATFORM_PORT: where the platform link connects, whatever
//     host label or port the application sends;
//   QV_TEST_TIMEOUT_SCALE: a factor (0.01 .. 100) applied to engine time-outs so tests run fast.
namespace TestSettings {
std::string platformHostOverride(); // empty when unset
int platformPortOverride();         // 0 when unset
double timeoutScale();              // 1.0 when unset
// ms scaled by timeoutScale(), at least 1.
int scaledMs(int ms);
// Re-reads the environment (tests that change it).
void reload();
} // namespace TestSettings

} // namespace UC
