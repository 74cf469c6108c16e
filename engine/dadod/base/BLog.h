// The tunnel's channel logger.
//
// Every source file logs on a fixed channel; a line is written only when its level is at or below the
// channel's level. Lines are built under one recursive mutex and handed, complete, to the output function
// given to BLog_Init. The usual output function is vo_log, which formats "LEVEL(channel): text\n" and
// passes it to the line writer (BLog_SetLineWriter; by default a time-stamped line on standard output).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/BLogChannels.h"

enum {
  BLOG_ERROR = 1,
  BLOG_WARNING = 2,
  BLOG_NOTICE = 3,
  BLOG_INFO = 4,
  BLOG_DEBUG = 5,
};

#define BLOG_DEFINE_CHANNEL_ENUM(index, name, level) BLOG_CHANNEL_##name = index,
enum { BLOG_CHANNEL_TABLE(BLOG_DEFINE_CHANNEL_ENUM) BLOG_NUM_CHANNELS };
#undef BLOG_DEFINE_CHANNEL_ENUM

// Size of the line buffer; text beyond BLOG_MAX_LINE - 1 characters is cut.
constexpr int BLOG_MAX_LINE = 2048;
// Size of the line writer's buffer; text beyond WRITETOLOG_MAX - 1 characters is cut.
constexpr int WRITETOLOG_MAX = 1024;

using BLog_logfunc = void (*)(int channel, int level, const char *msg);
using BLog_freefunc = void (*)();

// Once per process, before any line. A second call is a programming error.
void BLog_Init(BLog_logfunc logfunc, BLog_freefunc freefunc);
int BLog_IsInitialized();

int BLog_WouldLog(int channel, int level);
void BLog_Begin();
void BLog_Append(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void BLog_AppendVarArg(const char *fmt, va_list vl);
void BLog_Finish(int channel, int level);
void BLog_LogToChannel(int channel, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

const char *BLog_LevelName(int level);
const char *BLog_ChannelName(int channel);

// The output function of this system: "%s(%s): %s\n" (level name, channel name, text) to the line writer.
void vo_log(int channel, int level, const char *msg);
void vo_log_free();

// The line writer that vo_log uses. The engine plugs its own log writer in here; null restores the
// default (dadod_writeToLog_stdout). May be called from any thread.
using BLog_LineWriter = void (*)(const char *text);
void BLog_SetLineWriter(BLog_LineWriter writer);

// Formats text through the current line writer ("%s"-safe: the text is not a format).
void dadod_writeLine(const char *text);

// Default line writer: "%d-%02d-%02d %02d:%02d:%02d %.3f: %s" (local date and time, the seconds of
// GetSystemTick, the text cut to WRITETOLOG_MAX - 1 characters) to standard output. Adds no newline.
void dadod_writeToLog_stdout(const char *text);

// Builds the line of dadod_writeToLog_stdout into out (size at least WRITETOLOG_MAX + 64).
int dadod_formatLogLine(char *out, int outSize, int year, int month, int day, int hour, int minute, int second,
                        double tickSeconds, const char *text);

// Milliseconds since the first call in the process, on the monotonic clock.
uint64_t GetSystemTick();

// Logs one line on the calling file's channel. The file defines BLOG_CURRENT_CHANNEL before use.
#define BLog(level, ...) \
  do { \
    if (BLog_WouldLog(BLOG_CURRENT_CHANNEL, (level))) BLog_LogToChannel(BLOG_CURRENT_CHANNEL, (level), __VA_ARGS__); \
  } while (0)
