// Where a process's processor time went, thread by thread: each thread's name, the scheduler's count of its
// processor time and of its context switches, sampled from /proc before and after a span and told apart by the
// names the threads carry (the engine names its own: qv-video-recv, qv-video-dec, qv-video-slice, ...).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace benchkit {

struct ThreadSample
{
    std::string name;
    double cpu = 0;     // seconds on a processor (the scheduler's own count, to the nanosecond)
    long wakeUps = 0;   // voluntary context switches: the times it went to sleep and was woken
    long switches = 0;  // voluntary and involuntary
};

// Every thread of process pid by its kernel id.
std::map<int, ThreadSample> sampleThreads(int pid);

// What the threads of one name did between two samples (threads that came and went within the span count from
// zero). The process's first thread is kept apart under its name with " (main)".
struct ThreadUse
{
    std::string name;
    int threads = 0;
    double cpu = 0;
    long wakeUps = 0;
    long switches = 0;
};
// Busiest first; the sum of all of them in `total` when given.
std::vector<ThreadUse> useByName(const std::map<int, ThreadSample> &before, const std::map<int, ThreadSample> &after,
                                 int pid, ThreadUse *total = nullptr);

// One line a name with processor time, each `indent`ed: "name (n threads)  x ms/s  y ms a picture  z wake-ups/s",
// over `wall` seconds and `pictures` pictures; names under `least` ms/s together as "the rest".
std::string formatSplit(const std::vector<ThreadUse> &use, double wall, double pictures, const char *indent,
                        double least = 0.5);

} // namespace benchkit
