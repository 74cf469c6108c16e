#pragma once
// Whether the browser engine could start for this run of the login web tests.

#include <gtest/gtest.h>

#include <string>

namespace logintest {
extern bool g_engineWorks;
extern std::string g_engineNote;
} // namespace logintest

#define LOGIN_REQUIRE_ENGINE()                                                                                         \
    do {                                                                                                               \
        if (!logintest::g_engineWorks)                                                                                 \
            GTEST_SKIP() << "web engine unavailable: " << logintest::g_engineNote;                                     \
    } while (0)
