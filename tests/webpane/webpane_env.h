#pragma once
// Whether the web engine could start for this run of the web pane tests (set by their main before
// any test runs), and how the tests tell it.

#include <gtest/gtest.h>

#include <string>

namespace webtest {
extern bool g_engineWorks;
extern std::string g_engineNote; // where the pages are drawn, or why the engine cannot start
} // namespace webtest

#define WEBTEST_REQUIRE_ENGINE()                                                                                        \
    do {                                                                                                               \
        if (!webtest::g_engineWorks)                                                                                   \
            GTEST_SKIP() << "web engine unavailable: " << webtest::g_engineNote;                                       \
    } while (0)
