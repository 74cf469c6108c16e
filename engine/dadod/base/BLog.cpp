/*
 * Builds log lines in one shared buffer and passes each finished line to the installed output
 * function. A line goes through Begin, which takes the mutex, any number of appends, and Finish,
 * which emits it and releases the mutex, so the three must run on one thread and in that order.
 * BLog_LogToChannel does the whole sequence for a single message after checking the channel's
 * level. The supplied output function adds level and channel names and forwards to a replaceable
 * line writer.
 */
#include "base/BLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/debug.h"

namespace {

struct ChannelDefault {
  const char *name;
  int level;
};

// The array is filled in row order while the header's enum uses each row's index, so the table's
// rows must be in index order from 0 for lookups by channel to match.
#define BLOG_DEFINE_CHANNEL_DEFAULT(index, name, level) {#name, level},
constexpr ChannelDefault kChannelDefaults[BLOG_NUM_CHANNELS] = {BLOG_CHANNEL_TABLE(BLOG_DEFINE_CHANNEL_DEFAULT)};
#undef BLOG_DEFINE_CHANNEL_DEFAULT

// line, linePos and lineOpen belong to the thread holding the mutex. The levels are read without
// it, which works because they are written before initialized is set.
struct Logger {
  std::atomic<int> initialized{0};
  int levels[BLOG_NUM_CHANNELS];
  BLog_logfunc logfunc = nullptr;
  BLog_freefunc freefunc = nullptr;
  char line[BLOG_MAX_LINE];
  int linePos = 0;
  bool lineOpen = false;
  std::recursive_mutex mutex;
  DebugObject d_obj;
};

Logger g_log;
std::atomic<BLog_LineWriter> g_lineWriter{nullptr};

} // namespace

void BLog_Init(BLog_logfunc logfunc, BLog_freefunc freefunc)
{
  DADOD_ASSERT(!g_log.initialized.load());
  DADOD_ASSERT(logfunc);
  for (int i = 0; i < BLOG_NUM_CHANNELS; i++) {
    g_log.levels[i] = kChannelDefaults[i].level;
  }
  g_log.logfunc = logfunc;
  g_log.freefunc = freefunc;
  g_log.linePos = 0;
  g_log.line[0] = '\0';
  g_log.lineOpen = false;
  DebugObject_Init(&g_log.d_obj);
  // Set last, so a thread that sees 1 also sees the levels and functions stored above.
  g_log.initialized.store(1);
}

int BLog_IsInitialized()
{
  return g_log.initialized.load();
}

int BLog_WouldLog(int channel, int level)
{
  DADOD_ASSERT(channel >= 0 && channel < BLOG_NUM_CHANNELS);
  DADOD_ASSERT(level >= BLOG_ERROR && level <= BLOG_DEBUG);
  DADOD_ASSERT(g_log.initialized.load());
  // Larger numbers are more verbose: a channel at 3 passes levels 1 to 3 and drops 4 and 5.
  return g_log.levels[channel] >= level;
}

void BLog_Begin()
{
  DADOD_ASSERT(g_log.initialized.load());
  g_log.mutex.lock();
  // The mutex is recursive: a second Begin on the same thread gets here with the line still open.
  DADOD_ASSERT(!g_log.lineOpen);
  g_log.lineOpen = true;
  g_log.linePos = 0;
  g_log.line[0] = '\0';
}

void BLog_AppendVarArg(const char *fmt, va_list vl)
{
  DADOD_ASSERT(g_log.lineOpen);
  int room = BLOG_MAX_LINE - g_log.linePos;
  // One byte is left for the terminator, so a full line drops further text silently.
  if (room <= 1) {
    return;
  }
  int w = std::vsnprintf(g_log.line + g_log.linePos, static_cast<size_t>(room), fmt, vl);
  if (w < 0) {
    return;
  }
  // vsnprintf returns the untruncated length. With linePos 2040, room is 8; a 20-character text
  // stores 7, and linePos stops at 2047 instead of running past the buffer.
  g_log.linePos += (w < room ? w : room - 1);
}

void BLog_Append(const char *fmt, ...)
{
  va_list vl;
  va_start(vl, fmt);
  BLog_AppendVarArg(fmt, vl);
  va_end(vl);
}

void BLog_Finish(int channel, int level)
{
  DADOD_ASSERT(g_log.lineOpen);
  DADOD_ASSERT(BLog_WouldLog(channel, level));
  // Ends the line at linePos again, which drops whatever a failed append may have left behind.
  g_log.line[g_log.linePos] = '\0';
  // Runs with the mutex held and the line still open, so the output function must not log: its
  // BLog_Begin would fail the assertion.
  g_log.logfunc(channel, level, g_log.line);
  g_log.linePos = 0;
  g_log.line[0] = '\0';
  g_log.lineOpen = false;
  g_log.mutex.unlock();
}

void BLog_LogToChannel(int channel, int level, const char *fmt, ...)
{
  if (!BLog_WouldLog(channel, level)) {
    return;
  }
  BLog_Begin();
  va_list vl;
  va_start(vl, fmt);
  BLog_AppendVarArg(fmt, vl);
  va_end(vl);
  BLog_Finish(channel, level);
}

const char *BLog_LevelName(int level)
{
  static const char *const kNames[] = {"ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
  DADOD_ASSERT(level >= BLOG_ERROR && level <= BLOG_DEBUG);
  // Levels start at 1, the array at 0.
  return kNames[level - 1];
}

const char *BLog_ChannelName(int channel)
{
  DADOD_ASSERT(channel >= 0 && channel < BLOG_NUM_CHANNELS);
  return kChannelDefaults[channel].name;
}

void vo_log(int channel, int level, const char *msg)
{
  char buf[BLOG_MAX_LINE + 64];
  std::snprintf(buf, sizeof(buf), "%s(%s): %s\n", BLog_LevelName(level), BLog_ChannelName(channel), msg);
  dadod_writeLine(buf);
}

void vo_log_free() {}

void BLog_SetLineWriter(BLog_LineWriter writer)
{
  g_lineWriter.store(writer);
}

void dadod_writeLine(const char *text)
{
  // Loaded once, so a concurrent change of writer cannot slip in between the null test and the
  // call.
  BLog_LineWriter w = g_lineWriter.load();
  (w ? w : dadod_writeToLog_stdout)(text);
}

int dadod_formatLogLine(char *out, int outSize, int year, int month, int day, int hour, int minute, int second,
                        double tickSeconds, const char *text)
{
  char cut[WRITETOLOG_MAX];
  // Cutting the text first bounds its share of the line, so the date and tick prefix fits in the
  // extra space callers reserve.
  std::snprintf(cut, sizeof(cut), "%s", text);
  return std::snprintf(out, static_cast<size_t>(outSize), "%d-%02d-%02d %02d:%02d:%02d %.3f: %s", year, month, day,
                       hour, minute, second, tickSeconds, cut);
}

void dadod_writeToLog_stdout(const char *text)
{
  std::time_t t = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&t, &tmv);
  char line[WRITETOLOG_MAX + 96];
  // tm_year counts from 1900 and tm_mon from 0; the tick is in milliseconds and is printed as
  // seconds.
  dadod_formatLogLine(line, sizeof(line), tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                      tmv.tm_sec, static_cast<double>(GetSystemTick()) / 1000.0, text);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

uint64_t GetSystemTick()
{
  // Monotonic, so a step of the wall clock can neither wrap an interval nor fire a time-out early.
  using Clock = std::chrono::steady_clock;
  // Initialized once, on the first call, even if several threads arrive together.
  static const Clock::time_point start = Clock::now();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
