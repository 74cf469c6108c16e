#pragma once
// What this process has used: processor time, resident memory from /proc/self/status, and the memory it
// keeps for itself (anonymous and shared memory, from /proc/self/smaps_rollup). Plain C++, so that the
// engine's tests (no Qt) use it too.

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

// The memory the process keeps for itself, in kilobytes: its anonymous and shared memory (Pss_Anon +
// Pss_Shmem of /proc/self/smaps_rollup; the pages of files it maps, such as code, are left out); -1 when
// they cannot be read.
inline long long ownMemoryKb()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    long long anon = -1;
    long long shmem = -1;
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss_Anon:", 0) == 0)
            anon = std::stoll(line.substr(9));
        else if (line.rfind("Pss_Shmem:", 0) == 0)
            shmem = std::stoll(line.substr(10));
    }
    return anon < 0 || shmem < 0 ? -1 : anon + shmem;
}

// The bytes this process has had written to storage so far (write_bytes of /proc/self/io: the pages it
// dirtied in files, whenever they reach the disk); -1 when they cannot be read.
inline long long storageWrittenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line)) {
        if (line.rfind("write_bytes:", 0) == 0)
            return std::stoll(line.substr(12));
    }
    return -1;
}

// The peak resident size (VmHWM) starts again from the current one.
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace qvtest
