// Assertions and live-object checks shared by every tunnel object.
//
// Assertions guard programming errors only (a call in the wrong state, a broken invariant, a system call
// that cannot fail). Nothing that arrives from the network may reach one: remote input is checked and
// dropped or the connection closed instead.
#pragma once

#include <cstdint>

// Prints "<path>:<line> Assertion <kind>failed" to standard output and aborts. The path is the source
// file's path from the tunnel's root ("dadod/system/BReactor.cpp").
[[noreturn]] void dadod_assert_fail(const char *file, int line, const char *kind);

// The part of a __FILE__ path that starts at the tunnel's root folder.
const char *dadod_source_path(const char *file);

// A plain check of a rule the caller must keep.
#define DADOD_ASSERT(e) \
  do { \
    if (!(e)) dadod_assert_fail(__FILE__, __LINE__, ""); \
  } while (0)

// A check guarding a system call's result or a bound that must hold.
#define DADOD_ASSERT_FORCE(e) \
  do { \
    if (!(e)) dadod_assert_fail(__FILE__, __LINE__, "force "); \
  } while (0)

// Evaluates a required call in every build and checks its result.
#define DADOD_ASSERT_EXECUTE(e) \
  do { \
    if (!(e)) dadod_assert_fail(__FILE__, __LINE__, "exe "); \
  } while (0)

// Live-object mark: written by <Type>_Init, tested by every operation, cleared by <Type>_Free.
constexpr uint32_t kDebugObjectLiveMark = 0x31415926u;

struct DebugObject {
  uint32_t mark;
};

// Marks the object live and counts it in the process-wide count of live objects.
void DebugObject_Init(DebugObject *o);
// Checks the mark, clears it and uncounts the object.
void DebugObject_Free(DebugObject *o);

inline void DebugObject_Access(const DebugObject *o)
{
  DADOD_ASSERT(o->mark == kDebugObjectLiveMark);
}

// Number of live tunnel objects in the process (tests use it to find objects that were never freed).
int DebugObjectGlobal_Count();
