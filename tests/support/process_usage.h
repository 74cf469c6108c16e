#pragma once
// What this process has used: processor time, and resident memory from /proc/self/status. Plain C++, so
// that the engine's tests (no Qt) use it too.

#include <ctime>
#include <fstream>
#include <string>

namespace qvtest {

// Processor time of the whole process (every thread), in seconds.
inline double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"), -1 when missing.
inline long long statusKb(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ':', 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

// The peak resident size (VmHWM) starts again from the current one.
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace qvtest
