/*
 * Reads each thread's processor time and context switches from /proc and turns two such readings
 * into a table of use by thread name. sampleThreads takes one reading, useByName subtracts the
 * earlier from the later and adds up threads of equal name, and formatSplit prints the result.
 * Both readings have to come from the same process, as threads are matched by kernel id alone.
 */
#include "threadsplit.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace benchkit {

std::map<int, ThreadSample> sampleThreads(int pid)
{
    std::map<int, ThreadSample> threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return threads;
    while (const dirent *e = ::readdir(d)) {
        const int tid = std::atoi(e->d_name);
        // The entries "." and ".." turn into 0 and are passed over here.
        if (tid <= 0)
            continue;
        ThreadSample t;
        std::ifstream comm(dir + e->d_name + "/comm");
        std::getline(comm, t.name);
        // Nanoseconds on a processor, then waiting to run, then time slices.
        std::ifstream schedstat(dir + e->d_name + "/schedstat");
        unsigned long long runNs = 0;
        if (!(schedstat >> runNs))
            continue; // gone meanwhile
        t.cpu = double(runNs) / 1e9;
        std::ifstream status(dir + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            // Tested at the line's start, since "nonvoluntary" contains "voluntary" as well.
            const bool voluntary = line.rfind("voluntary_ctxt_switches:", 0) == 0;
            if (voluntary || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                const long n = std::atol(line.c_str() + line.find(':') + 1);
                t.switches += n;
                if (voluntary)
                    t.wakeUps = n;
            }
        }
        threads[tid] = t;
    }
    ::closedir(d);
    return threads;
}

std::vector<ThreadUse> useByName(const std::map<int, ThreadSample> &before, const std::map<int, ThreadSample> &after,
                                 int pid, ThreadUse *total)
{
    std::map<std::string, ThreadUse> byName;
    ThreadUse sum;
    // Walks the later sample only: a thread that ended before it appears in no row, and one that
    // started after the first sample counts from zero.
    for (const auto &[tid, now] : after) {
        const auto was = before.find(tid);
        const bool known = was != before.end();
        const std::string name = tid == pid ? now.name + " (main)" : now.name;
        ThreadUse &u = byName[name];
        u.name = name;
        ++u.threads;
        u.cpu += now.cpu - (known ? was->second.cpu : 0.0);
        u.wakeUps += now.wakeUps - (known ? was->second.wakeUps : 0);
        u.switches += now.switches - (known ? was->second.switches : 0);
    }
    std::vector<ThreadUse> use;
    for (auto &[name, u] : byName) {
        sum.cpu += u.cpu;
        sum.wakeUps += u.wakeUps;
        sum.switches += u.switches;
        sum.threads += u.threads;
        use.push_back(u);
    }
    std::sort(use.begin(), use.end(), [](const ThreadUse &a, const ThreadUse &b) { return a.cpu > b.cpu; });
    if (total != nullptr) {
        sum.name = "all";
        *total = sum;
    }
    return use;
}

std::string formatSplit(const std::vector<ThreadUse> &use, double wall, double pictures, const char *indent,
                        double least)
{
    // The rates are divided by the span, so without one there is nothing to print.
    if (wall <= 0)
        return {};
    std::string out;
    char line[256];
    const auto add = [&](const std::string &name, int threads, double cpu, long wakeUps) {
        const std::string label = threads > 1 ? name + " (" + std::to_string(threads) + " threads)" : name;
        // 0.4 s of processor time over 8 s and 240 pictures prints as 50.0 ms/s and 1.667 ms a
        // picture.
        std::snprintf(line, sizeof line, "%s%-34s %7.1f ms/s %6.3f ms a picture %6.0f wake-ups/s\n", indent,
                      label.c_str(), cpu * 1e3 / wall, pictures > 0 ? cpu * 1e3 / pictures : 0.0,
                      double(wakeUps) / wall);
        out += line;
    };
    ThreadUse rest;
    for (const ThreadUse &u : use) {
        // With the default least of 0.5, a thread name that used 3 ms over 8 s has 0.375 ms/s and
        // joins the rest.
        if (u.cpu * 1e3 / wall >= least) {
            add(u.name, u.threads, u.cpu, u.wakeUps);
        } else {
            rest.threads += u.threads;
            rest.cpu += u.cpu;
            rest.wakeUps += u.wakeUps;
        }
    }
    if (rest.threads > 0)
        add("the rest", rest.threads, rest.cpu, rest.wakeUps);
    return out;
}

} // namespace benchkit
