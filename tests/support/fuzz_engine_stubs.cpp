// What the engine pieces that fuzzers compile in (the stream channel, the cursor layer, the video
// decoder) take from the rest of the engine, reduced to what a fuzzer needs: a log that formats
// every line (so bad format arguments still show) and keeps none, no network, fixed time-outs,
// and the screen sizes (1920 x 1080 until set).
#include "enginecore.h"
#include "misc.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>

int writeToLog(const char *fmt, ...)
{
    char line[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return 0;
}

int fast_connect(int &fd, const char *, int, bool, const std::atomic<bool> *)
{
    fd = -1;
    return -1;
}

int uc_pthread_setaffinity(unsigned) { return 0; }
void UC::nameThisThread(const char *) {}

namespace UC {

namespace {
std::atomic<int> g_srcWidth{1920}, g_srcHeight{1080};
}

namespace TestSettings {
double timeoutScale() { return 1.0; }
int scaledMs(int ms) { return ms < 1 ? 1 : ms; }
} // namespace TestSettings

int get_device_screen_width() { return 1920; }
int get_device_screen_height() { return 1080; }
int get_src_screen_width() { return g_srcWidth.load(); }
int get_src_screen_height() { return g_srcHeight.load(); }
void set_src_screen_size(int width, int height)
{
    g_srcWidth.store(width);
    g_srcHeight.store(height);
}

long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace UC
