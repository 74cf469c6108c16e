#pragma once
// Whether the video widget tests have an OpenGL context (set by their main before any test runs).

#include <string>

namespace vtest {
extern bool g_haveGl;
extern std::string g_glNote; // how drawing is done, or why it is not
} // namespace vtest
