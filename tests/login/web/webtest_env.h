#pragma once
// Whether the browser engine could start for this run of the login web tests.

#include <gtest/gtest.h>

#include <string>

#include "support/ci_skip.h"

namespace logintest {
extern bool g_engineWorks;
extern std::string g_engineNote;
} // namespace logintest

#define LOGIN_REQUIRE_ENGINE()                                                                                         \
    do {                                                                                                               \
        if (!logintest::g_engineWorks)                                                                                 \
            QV_SKIP_UNLESS_CI("web engine unavailable: " << logintest::g_engineNote);                                  \
    } while (0)
