#pragma once
// Whether the web engine could start for this run of the web pane tests (set by their main before
// any test runs), and how the tests tell it.

#include <gtest/gtest.h>

#include <string>

#include "support/ci_skip.h"

namespace webtest {
extern bool g_engineWorks;
extern std::string g_engineNote; // where the pages are drawn, or why the engine cannot start
} // namespace webtest

#define WEBTEST_REQUIRE_ENGINE()                                                                                       \
    do {                                                                                                               \
        if (!webtest::g_engineWorks)                                                                                   \
            QV_SKIP_UNLESS_CI("web engine unavailable: " << webtest::g_engineNote);                                    \
    } while (0)
