#pragma once

#include <cstdio>

// The application's debug line: "Mac: [build time] function [第N行] text".
#define QV_BRIDGE_LOG(fmt, ...)                                                                                        \
    std::printf("Mac: [%s] %s [第%d行] " fmt "\n", __DATE__ " " __TIME__, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
