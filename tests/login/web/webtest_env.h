#pragma once
// Whether the browser engine could start for this run of the login web tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace logintest {
extern bool g_engineWorks;
extern std::string g_engineNote;

// In CI (CI=true) the browser engine runs: a run where it cannot start has failed, it has not passed.
inline bool engineRequired()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}
} // namespace logintest

#define LOGIN_REQUIRE_ENGINE()                                                                                         \
    do {                                                                                                               \
        if (!logintest::g_engineWorks) {                                                                               \
            if (logintest::engineRequired())                                                                           \
                GTEST_FAIL() << "web engine unavailable under CI: " << logintest::g_engineNote;                       \
            GTEST_SKIP() << "web engine unavailable: " << logintest::g_engineNote;                                     \
        }                                                                                                              \
    } while (0)
