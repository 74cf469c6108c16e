#pragma once

#include "AppLog/ClientLog.h"

#include <QString>

// The application's debug line: "Mac: [build time] function [第N行] text", to the application's log (and to
// the terminal when the user asks for debug lines there).
#define QV_BRIDGE_LOG(fmt, ...)                                                                                        \
    ClientLog::traceLine(QString::asprintf("Mac: [%s] %s [第%d行] " fmt, __DATE__ " " __TIME__, __func__,               \
                                           __LINE__ __VA_OPT__(, ) __VA_ARGS__))
