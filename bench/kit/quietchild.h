// Starting a program for a bench: a child process with no terminal input or output of its own; what it has
// used of the processor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace benchkit {

// Starts args[0] (looked up on PATH unless it holds a slash) with the given arguments, its standard input,
// output and error on /dev/null; this process's buffered output is flushed first, so the child cannot write
// it again. The child's id, or -1 when it could not be forked (a program that cannot run ends with 127).
pid_t spawnQuiet(const std::vector<std::string> &args);

// User and system time of every thread of a process, in seconds; -1 once it has gone.
double processCpu(pid_t pid);

} // namespace benchkit
