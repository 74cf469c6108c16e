#pragma once
// The one entry point of the module that holds the login window's pages on the browser engine
// (Login/Web, built as qvwebviews.so). The client loads the module after the login window's first
// paint and asks the entry for the makers; the executable itself never links the browser engine.

#include <cstddef>
#include <type_traits>

#include "Login/LoginBackends.h"

namespace WebViewsEntry {

// The module's file name, next to the executable (or in ../lib/qvclient/ below an install prefix).
inline constexpr const char *kFileName = "qvwebviews.so";
// The exported C function.
inline constexpr const char *kSymbol = "qv_login_web_views";
// Raised whenever LoginWebViews or the entry's meaning changes: a module from another build is refused.
inline constexpr int kVersion = 1;

// Fills `out` with the module's makers; 0 when it did, -1 when `version` or `size` is not the module's.
using Function = int (*)(int version, std::size_t size, LoginWebViews *out);

} // namespace WebViewsEntry
