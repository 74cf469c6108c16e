/*
 * Reports failed assertions and tracks live objects. Each object carries a mark that is set on
 * init and cleared on free, and a mutex-guarded process-wide count follows it.
 */
#include "base/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_countMutex;
int g_liveCount = 0;
constexpr int kCountSaturated = 0x7FFFFFFF;

} // namespace

const char *dadod_source_path(const char *file)
{
  // Take the last "dadod/" so the printed path starts at the tunnel's root, wherever the tree lives.
  const char *best = file;
  // "x/dadod/y/dadod/base/a.cpp" gives "dadod/base/a.cpp"; a path without the folder is returned
  // whole.
  for (const char *p = std::strstr(file, "dadod/"); p; p = std::strstr(p + 1, "dadod/")) {
    best = p;
  }
  return best;
}

void dadod_assert_fail(const char *file, int line, const char *kind)
{
  std::fprintf(stdout, "%s:%d Assertion %sfailed\n", dadod_source_path(file), line, kind);
  // abort need not flush stdio, so the message could otherwise be lost.
  std::fflush(stdout);
  std::abort();
}

void DebugObject_Init(DebugObject *o)
{
  o->mark = kDebugObjectLiveMark;
  std::lock_guard<std::mutex> lock(g_countMutex);
  if (g_liveCount != kCountSaturated) {
    g_liveCount++;
  }
}

void DebugObject_Free(DebugObject *o)
{
  DebugObject_Access(o);
  // Clearing the mark makes a later access or second free fail its check.
  o->mark = 0;
  std::lock_guard<std::mutex> lock(g_countMutex);
  if (g_liveCount != kCountSaturated) {
    DADOD_ASSERT(g_liveCount > 0);
    g_liveCount--;
  }
}

int DebugObjectGlobal_Count()
{
  std::lock_guard<std::mutex> lock(g_countMutex);
  return g_liveCount;
}
