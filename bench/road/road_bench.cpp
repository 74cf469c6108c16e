// bench_road: one run of the road, timed. The test cloud is a cloudsim process (its encoder is not
// counted in the client's memory); the client is this process, its windows on a private Xvfb.
//
//   bench_road [--queue N] [--seconds-in-session S] [--idle-seconds I] [--cloud-cpus LIST] [--memory-detail]
//              [--main-window-only] [--video WxH] [--realtime] [--idle-advert-open]
//
// The engine's threads are scheduled as a user's client's are (bench/kit/userscheduling.h); --realtime keeps the
// privilege a bench started as root has to grant their real-time requests.
//
// Run it with the client pinned to the cores a user's machine would give it (the cloud and the display
// server it starts inherit them, so the cloud's encoder competes for the same cores unless --cloud-cpus
// gives the cloud cores of its own), for example `taskset -c 0-2 bench_road --cloud-cpus 3,4`, and with
// another load on the other cores (`stress-ng --cpu 3 --taskset 5-7`, from the stress-ng package).
//
// Prints: start to login window, sign-in to main window, the main window idle for I seconds beside a bare Qt
// window (processor share, wake-ups a second; the start-up advert closed as a person closes it, or left open
// over the window with --idle-advert-open), page switches in the main window (once the window's work ahead
// is done: each content page shown twice, the time from the switch to the window repainted,
// p50/p95 beside one frame at 60 Hz, the GUI thread's processor time over the same spans, each page's
// slowest switch and its largest GUI-thread processor time),
// connect press to first picture (through the queue of N places, one a second), and over S seconds of
// the session at 60 pictures a second (1920x1080 unless --video gives another size, the display's size too):
// pictures received (the units the stream's sequence numbers advanced by), decoded and drawn a
// second (a round that draws fewer than 98 % of what it receives says so), the client's processor time a
// drawn picture with the display server's share over the same span, beside the floor (bench/kit/floorplayer.h:
// the same stream decoded paced at 60 a second, converted with the client's converter and put with one
// XShmPutImage, full screen on the same display; goal: the client 1.2 times the floor or less) and beside mpv
// playing it with the processor alone full screen (what a user would pick; information), each with the
// display server's share over its own span, and libavcodec alone decoding it flat out (information); the
// references run after the session, its cloud ended. Then what the main
// thread's timers and repaints in the session were for, and how the view draws (OpenGL or the processor). The
// cloud sends the moving picture (a detailed texture panning every frame, the encoder aimed at 20 Mbit/s), so
// the session's figures are those of a game's load, not of a still picture. With --main-window-only the
// bench ends after the page switches (no session, no mpv).
//
// Memory, in the units a user pays: the anonymous and shared memory (Pss_Anon + Pss_Shmem of
// /proc/PID/smaps_rollup) of the client and every process below it (the browser engine's helpers; not the
// cloud, the display server or the references the bench starts), at the login window 4 s and 30 s after it
// showed, in the main window left idle and in the session at 1080p60; beside them the same mpv run (a general
// video player, `--vo=x11 --hwdec=no`) playing the stream the cloud sends (written to a file) on the same
// display, measured the same way at the end of its span, and the session's ratio to it. mpv's decoder runs a
// thread for each processor it may use and one more, each with pictures of its own, so its figure grows with
// them (some 85 MB pinned to three processors, 125 MB on eight): the table says how many it had. PSS and RSS are
// printed as information only (they count code and font pages the kernel drops and reads again). mpv is not
// part of the build: `scripts/setup --bench` installs it; without it the bench says there is no reference.
// With --memory-detail, where each stage's memory is: the client's by mapping, its threads, the allocator's
// arenas, and each process below it by mapping.

#include "RoadKit.h"
#include "decodealone.h"
#include "decodedframe.h"
#include "encoderbeside.h"
#include "floorplayer.h"
#include "mpvreference.h"
#include "quietchild.h"
#include "threadsplit.h"
#include "userscheduling.h"
#include "support/private_xvfb.h"
#include "support/process_usage.h"
#include "testcloud.h"
#include "videosource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Main/MainPages.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Main/ViewController/ViewController.h"
#include "Platform/ProcessMemory.h"

#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "Shell/WebViewsModule.h"
#include "UI/Setting.h"
#include "WebPane/WebEngineSetup.h"

namespace {

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"), -1 when missing.
long statusKb(const char *field)
{
    return long(qvtest::statusKb(field));
}

// Processes the bench itself started (the test cloud, the display server, the bare window, the reference
// player): below this process but not the client's, so never counted as the client's.
std::vector<int> g_benchProcesses;

// The processes below root (its children, their children and so on), leaving out the bench's own and
// what runs below those. Below the client these are the browser engine's helpers.
std::vector<int> processesBelow(int root)
{
    std::vector<std::pair<int, int>> all; // pid, parent
    if (DIR *d = ::opendir("/proc")) {
        while (dirent *e = ::readdir(d)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            int ppid = 0;
            rest >> state >> ppid;
            all.emplace_back(pid, ppid);
        }
        ::closedir(d);
    }
    std::vector<int> below;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int parent = todo.back();
        todo.pop_back();
        for (const auto &[pid, ppid] : all) {
            if (ppid != parent
                || std::find(g_benchProcesses.begin(), g_benchProcesses.end(), pid) != g_benchProcesses.end())
                continue;
            todo.push_back(pid);
            below.push_back(pid);
        }
    }
    return below;
}

// What a set of processes holds, in kilobytes, from each one's /proc/PID/smaps_rollup: its anonymous and
// shared memory, each page divided among the processes that map it (Pss_Anon + Pss_Shmem: what the goals
// count), and as information only its proportional and resident set sizes, which also count pages of code
// and fonts that the kernel drops under pressure and reads again from their files.
struct Footprint {
    int processes = 0;
    long anonKb = 0;
    long shmemKb = 0;
    long pssKb = 0;
    long rssKb = 0;

    double countedMb() const { return double(anonKb + shmemKb) / 1024.0; }
    void add(int pid)
    {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        bool read = false;
        for (std::string l; std::getline(rollup, l);) {
            for (auto [name, into] : {std::pair<const char *, long *>{"Rss:", &rssKb}, {"Pss:", &pssKb},
                                      {"Pss_Anon:", &anonKb}, {"Pss_Shmem:", &shmemKb}}) {
                const std::size_t n = std::strlen(name);
                if (l.compare(0, n, name) == 0) {
                    *into += std::atol(l.c_str() + n);
                    read = true;
                }
            }
        }
        processes += read ? 1 : 0;
    }
    void add(const Footprint &other)
    {
        processes += other.processes;
        anonKb += other.anonKb;
        shmemKb += other.shmemKb;
        pssKb += other.pssKb;
        rssKb += other.rssKb;
    }
};

// The footprint of a process and of every process below it (not the bench's own).
struct TreeFootprint {
    Footprint top;
    Footprint below;
    Footprint all() const
    {
        Footprint sum = top;
        sum.add(below);
        return sum;
    }
};

TreeFootprint treeFootprint(int root)
{
    TreeFootprint tree;
    tree.top.add(root);
    for (int pid : processesBelow(root))
        tree.below.add(pid);
    return tree;
}

// One stage's memory as the bench measured it, for the table at the end.
struct StageMemory {
    std::string stage;
    TreeFootprint footprint;
};
std::vector<StageMemory> g_stages;

// Measures the client (this process) and the processes below it at a stage and prints the line.
void measureStage(const std::string &stage)
{
    const TreeFootprint tree = treeFootprint(int(::getpid()));
    const Footprint all = tree.all();
    std::printf("bench_road: memory at %s: %.1f MB anonymous + shared (Pss_Anon %.1f + Pss_Shmem %.1f): client "
                "%.1f, %d processes below it %.1f; information only: PSS %.1f MB, RSS %.1f MB\n",
                stage.c_str(), all.countedMb(), all.anonKb / 1024.0, all.shmemKb / 1024.0, tree.top.countedMb(),
                tree.below.processes, tree.below.countedMb(), all.pssKb / 1024.0, all.rssKb / 1024.0);
    std::fflush(stdout);
    g_stages.push_back({stage, tree});
}

// With QV_BENCH_STOP_AT set to "login", "idle" or "session": the bench ends itself with SIGKILL right after
// that stage's measuring point, freeing nothing, so that a heap profiler run over it (heaptrack) lists as
// not freed what is live at that stage, by call stack. The processes it started are left for the caller to
// end (its process group). With QV_BENCH_STOP_SMAPS also a copy of /proc/self/smaps at that point.
void stopHereIfAsked(const char *stage)
{
    if (qgetenv("QV_BENCH_STOP_AT") != stage)
        return;
    std::printf("bench_road: stopping at %s as QV_BENCH_STOP_AT asks\n", stage);
    std::fflush(stdout);
    // QV_BENCH_STOP_SMAPS: a file for the client's mappings at that point, to set beside the profile.
    const QByteArray smapsCopy = qgetenv("QV_BENCH_STOP_SMAPS");
    if (!smapsCopy.isEmpty()) {
        std::ifstream from("/proc/self/smaps");
        std::ofstream to(smapsCopy.constData());
        to << from.rdbuf();
    }
    ::usleep(500 * 1000); // the profiler's writer thread flushes what it has
    ::raise(SIGKILL);
}

// A process's mappings (/proc/<process>/smaps, "self" for the client) grouped by what they map: a file by its
// name, the engine's shared memory files (pictures, tiles, caches it shares between its processes) together, the
// heap, stacks and unnamed anonymous mappings apart; the largest anonymous and shared memory mappings (1 MB and
// more) listed one by one. The first rows, largest resident first.
void printMappings(const std::string &process, std::size_t rows)
{
    struct Group {
        long rss = 0;
        long anon = 0;
        long cleanAlone = 0; // file pages only this process maps
        long cleanShared = 0; // file pages other processes map too (the system keeps them for those)
        int mappings = 0;
    };
    std::map<std::string, Group> groups;
    std::vector<std::pair<long, std::string>> largest;
    {
        std::ifstream smaps("/proc/" + process + "/smaps");
        std::string name;
        std::string range;
        Group *g = nullptr;
        long rss = 0;
        for (std::string line; std::getline(smaps, line);) {
            const auto colon = line.find(':');
            const auto space = line.find(' ');
            if (space != std::string::npos && (colon == std::string::npos || colon > space)) {
                // "start-end perms offset device inode [path]"
                std::istringstream fields(line);
                std::string perms, offset, device, inode, path;
                fields >> range >> perms >> offset >> device >> inode;
                std::getline(fields, path);
                path.erase(0, path.find_first_not_of(' '));
                if (path.empty())
                    name = "[anonymous]";
                else if (path.rfind("/dev/shm/", 0) == 0)
                    name = "[shared memory files]";
                else if (path[0] == '/')
                    name = path.substr(path.rfind('/') + 1);
                else
                    name = path;
                g = &groups[name];
                ++g->mappings;
                continue;
            }
            if (g == nullptr)
                continue;
            const long kb = std::atol(line.c_str() + colon + 1);
            if (line.rfind("Rss:", 0) == 0) {
                g->rss += kb;
                rss = kb;
                if (name == "[shared memory files]" && kb >= 1024)
                    largest.emplace_back(kb, "shared memory file " + range);
            } else if (line.rfind("Anonymous:", 0) == 0) {
                g->anon += kb;
                if (name == "[anonymous]" && kb >= 1024)
                    largest.emplace_back(kb, "anonymous mapping " + range + " rss " + std::to_string(rss / 1024) + " MB");
            } else if (line.rfind("Private_Clean:", 0) == 0) {
                g->cleanAlone += kb;
            } else if (line.rfind("Shared_Clean:", 0) == 0) {
                g->cleanShared += kb;
            }
        }
    }
    std::vector<std::pair<std::string, Group>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second.rss > b.second.rss; });
    std::printf("bench_road: memory by mapping (MB resident / anonymous / clean file pages this process alone maps "
                "/ clean file pages other processes map too, mappings):\n");
    for (std::size_t i = 0; i < sorted.size() && i < rows; ++i)
        std::printf("bench_road:   %-40s %7.1f %7.1f %7.1f %7.1f  %d\n", sorted[i].first.c_str(),
                    sorted[i].second.rss / 1024.0, sorted[i].second.anon / 1024.0, sorted[i].second.cleanAlone / 1024.0,
                    sorted[i].second.cleanShared / 1024.0, sorted[i].second.mappings);
    std::sort(largest.rbegin(), largest.rend());
    for (std::size_t i = 0; i < largest.size() && i < 15; ++i)
        std::printf("bench_road:   %6.1f MB resident: %s\n", largest[i].first / 1024.0, largest[i].second.c_str());
}

// With --memory-detail: where a stage's memory is, at its measuring point. The client's mappings
// (printMappings), the threads by name, the allocator's figures over all its arenas, and each process below the
// client by name with its own mappings; with trim (the last stage) also the resident and anonymous figures after
// malloc_trim(0), what the allocator held free (returned: the anonymous kilobytes then, 0 without trim).
long printMemoryDetail(bool trim)
{
    printMappings("self", 25);

    std::map<std::string, int> threads;
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string n;
            std::getline(comm, n);
            ++threads[n];
        }
        ::closedir(d);
    }
    int threadCount = 0;
    std::string names;
    for (const auto &[n, c] : threads) {
        threadCount += c;
        names += " " + n + (c > 1 ? " x" + std::to_string(c) : std::string());
    }
    std::printf("bench_road: %d threads:%s\n", threadCount, names.c_str());

    const struct mallinfo2 mi = ::mallinfo2();
    char *xml = nullptr;
    std::size_t xmlSize = 0;
    int arenas = 0;
    if (FILE *f = ::open_memstream(&xml, &xmlSize)) {
        ::malloc_info(0, f);
        std::fclose(f);
        for (const char *p = xml; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p)
            ++arenas;
        std::free(xml);
    }
    std::printf("bench_road: allocator: %d arenas, %.1f MB held in them (%.1f MB in use, %.1f MB free), %.1f MB "
                "in blocks of their own (%zu)\n",
                arenas, mi.arena / 1048576.0, mi.uordblks / 1048576.0, mi.fordblks / 1048576.0, mi.hblkhd / 1048576.0,
                mi.hblks);
    for (int pid : processesBelow(int(::getpid()))) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        Footprint one;
        one.add(pid);
        std::printf("bench_road: below the client: %s (%d): Pss_Anon %.1f MB, Pss_Shmem %.1f MB, PSS %.1f MB\n",
                    name.c_str(), pid, one.anonKb / 1024.0, one.shmemKb / 1024.0, one.pssKb / 1024.0);
        printMappings(std::to_string(pid), 12);
    }
    if (!trim)
        return 0;
    const long anonBefore = statusKb("RssAnon");
    QElapsedTimer trimTimer;
    trimTimer.start();
    ::malloc_trim(0);
    const long anonAfter = statusKb("RssAnon");
    std::printf("bench_road: after malloc_trim(0) (%.1f ms): %.1f MB resident, %.1f MB anonymous (%.1f MB of free "
                "memory given back)\n",
                double(trimTimer.nsecsElapsed()) / 1e6, double(statusKb("VmRSS")) / 1024.0, double(anonAfter) / 1024.0,
                double(anonBefore - anonAfter) / 1024.0);
    return anonAfter;
}

// With QV_BENCH_PERF_FIFO naming the control fifo of a `perf record --control=fifo:<path> -D -1` that runs the
// bench, and QV_BENCH_PERF_SPAN one of idle, switches or session, the profile covers that measured span alone.
class ProfiledSpan
{
public:
    explicit ProfiledSpan(const char *span)
    {
        const char *fifo = std::getenv("QV_BENCH_PERF_FIFO");
        const char *wanted = std::getenv("QV_BENCH_PERF_SPAN");
        if (fifo == nullptr || wanted == nullptr || std::strcmp(wanted, span) != 0)
            return;
        m_control = std::fopen(fifo, "w");
        send("enable\n");
    }
    ~ProfiledSpan() { send("disable\n"); if (m_control != nullptr) std::fclose(m_control); }
    ProfiledSpan(const ProfiledSpan &) = delete;
    ProfiledSpan &operator=(const ProfiledSpan &) = delete;

private:
    void send(const char *command)
    {
        if (m_control != nullptr) {
            std::fputs(command, m_control);
            std::fflush(m_control);
        }
    }
    std::FILE *m_control = nullptr;
};

// The load averages of the machine (the first line of /proc/loadavg, its first three figures).
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Shows every content page of the main window twice (built, then kept or rebuilt), timing each switch
// up to the window repainted; prints p50 and p95 over all switches (wall clock and the GUI thread's processor
// time) and each page's slowest switch and largest GUI-thread processor time.
void timePageSwitches()
{
    ViewController *vc = ViewController::share();
    if (vc == nullptr)
        return;
    QWidget *top = QApplication::activeWindow() ? QApplication::activeWindow() : vc->window();
    // A person's first click comes after the window has been painted and its work ahead is done; how long
    // the bench waited for that work is printed beside the switches.
    QElapsedTimer ahead;
    ahead.start();
    const bool prepared = road::waitFor([vc] { return vc->isPreparedAhead(); }, 10000);
    std::printf("bench_road: main window's work ahead %s, waited %.0f ms for it\n", prepared ? "done" : "NOT done",
                double(ahead.nsecsElapsed()) / 1e6);
    std::vector<double> ms;
    // The GUI thread's processor time over the same span: what the switch itself costs, apart from the time
    // the thread waited for a core or for the display server on a busy machine.
    std::vector<double> cpuMs;
    const auto threadCpuMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    QStringList slowest;
    // Each page's slowest switch, in the sidebar's order.
    std::vector<std::pair<QString, double>> worst;
    // Each page's largest GUI-thread processor time, in the same order.
    std::vector<std::pair<QString, double>> worstCpu;
    const auto keepLargest = [](std::vector<std::pair<QString, double>> &table, const QString &slot, double value) {
        auto row = std::find_if(table.begin(), table.end(), [&](const auto &w) { return w.first == slot; });
        if (row == table.end())
            table.emplace_back(slot, value);
        else
            row->second = std::max(row->second, value);
    };
    ProfiledSpan profiled("switches");
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString &slot : MainPages::allSlots()) {
            if (!MainPages::isContentSlot(slot))
                continue;
            const double cpuBefore = threadCpuMs();
            QElapsedTimer timer;
            timer.start();
            vc->showPage(slot);
            const double shown = double(timer.nsecsElapsed()) / 1e6;
            top->repaint();
            const double took = double(timer.nsecsElapsed()) / 1e6;
            ms.push_back(took);
            const double cpuTook = threadCpuMs() - cpuBefore;
            cpuMs.push_back(cpuTook);
            keepLargest(worst, slot, took);
            keepLargest(worstCpu, slot, cpuTook);
            if (took > 16.7)
                slowest << QStringLiteral("%1%2 %3 ms (switch %4 + paint %5)")
                               .arg(slot, pass == 0 ? QString() : QStringLiteral(" again"))
                               .arg(took, 0, 'f', 1)
                               .arg(shown, 0, 'f', 1)
                               .arg(took - shown, 0, 'f', 1);
            // Let replies and timers of the page run between switches, as between a person's clicks.
            QTest::qWait(150);
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    const auto pct = [](const std::vector<double> &v, int p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
    };
    std::printf("bench_road: page switches over all sidebar pages (%zu): p50 %.1f ms, p95 %.1f ms, max %.1f ms "
                "(one frame at 60 Hz: 16.7 ms); GUI thread's processor time p50 %.1f ms, p95 %.1f ms, max %.1f ms "
                "(goal: p95 8 ms or less); load average %s\n",
                ms.size(), pct(ms, 50), pct(ms, 95), ms.empty() ? 0.0 : ms.back(), pct(cpuMs, 50), pct(cpuMs, 95),
                cpuMs.empty() ? 0.0 : cpuMs.back(), loadAverage().c_str());
    const auto perPage = [](const std::vector<std::pair<QString, double>> &table) {
        QStringList rows;
        for (const auto &[slot, took] : table)
            rows << QStringLiteral("%1 %2").arg(slot).arg(took, 0, 'f', 1);
        return rows.join(QStringLiteral(", "));
    };
    std::printf("bench_road: each page's slowest switch (ms): %s\n", qPrintable(perPage(worst)));
    std::printf("bench_road: each page's largest GUI-thread processor time (ms): %s\n", qPrintable(perPage(worstCpu)));
    if (!slowest.isEmpty())
        std::printf("bench_road: switches over one frame: %s\n", qPrintable(slowest.join(QStringLiteral(", "))));
    vc->showPage(QString::fromLatin1(MainPages::kHomeContent));
}

using benchkit::sampleThreads;
using benchkit::ThreadSample;

// What the threads of a process did between two samples, summed: processor seconds and wake-ups (voluntary and
// involuntary context switches: the wake-ups that cost a laptop's battery); byThread gets "name N/s M ms/s" for
// each name, the most switched first.
ThreadSample threadsSince(const std::map<int, ThreadSample> &before, const std::map<int, ThreadSample> &after,
                          std::vector<std::pair<double, std::string>> *byThread = nullptr, double wall = 1)
{
    benchkit::ThreadUse all;
    const int pid = after.empty() ? 0 : after.begin()->first;
    const std::vector<benchkit::ThreadUse> use = benchkit::useByName(before, after, pid, &all);
    if (byThread != nullptr) {
        for (const benchkit::ThreadUse &d : use)
            if (d.switches > 0 || d.cpu > 0)
                byThread->emplace_back(double(d.switches) / wall,
                                       d.name + " " + std::to_string(int(d.switches / wall + 0.5)) + "/s " +
                                           std::to_string(int(d.cpu * 1000 / wall + 0.5)) + " ms/s");
        std::sort(byThread->rbegin(), byThread->rend());
    }
    ThreadSample total;
    total.cpu = all.cpu;
    total.switches = all.switches;
    return total;
}

// While installed: what the main thread's timers, repaints, socket notifications and calls queued from
// other threads were for (a timer by its object, its name and its parent's class; a paint by the widget's
// class and name).
class EventCensus : public QObject
{
public:
    EventCensus() { qApp->installEventFilter(this); }
    ~EventCensus() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto describe = [](QObject *o) {
            std::string d = o->metaObject()->className();
            if (!o->objectName().isEmpty())
                d += " '" + o->objectName().toStdString() + "'";
            return d;
        };
        if (event->type() == QEvent::Timer) {
            std::string what = "timer of " + describe(watched);
            if (const auto *timer = qobject_cast<QTimer *>(watched))
                what += " (" + std::to_string(timer->interval()) + " ms)";
            if (watched->parent() != nullptr)
                what += " in " + describe(watched->parent());
            ++counts[what];
        } else if (event->type() == QEvent::Paint) {
            ++counts["paint of " + describe(watched)];
        } else if (event->type() == QEvent::SockAct) {
            ++counts["socket activity of " + describe(watched)];
        } else if (event->type() == QEvent::MetaCall) {
            ++counts["queued call to " + describe(watched)];
        }
        return false;
    }
    std::string top(double seconds, std::size_t n) const
    {
        std::vector<std::pair<int, std::string>> sorted;
        for (const auto &[what, count] : counts)
            sorted.emplace_back(count, what);
        std::sort(sorted.rbegin(), sorted.rend());
        std::string out;
        for (std::size_t i = 0; i < sorted.size() && i < n; ++i) {
            char rate[32];
            std::snprintf(rate, sizeof rate, " %.1f/s", sorted[i].first / seconds);
            out += (i ? "; " : " ") + sorted[i].second + rate;
        }
        return out.empty() ? std::string(" none") : out;
    }

private:
    std::map<std::string, int> counts;
};

// Runs the event loop for ms as the client's own does (QTest::qWait sleeps 10 ms between its passes, which
// would hold back the pictures' posted draws and leave the view fewer to draw).
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// runEventLoopFor(ms), cut short when `watched` ends: false when it ended (or was gone already).
bool runEventLoopWhileAlive(QObject *watched, int ms)
{
    QPointer<QObject> alive(watched);
    if (alive.isNull())
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QObject::connect(watched, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    return !alive.isNull();
}

// Ends the test cloud on every way out of the bench once it has started (the cloud also ends with the bench's
// main thread if the bench dies: see its start).
class CloudStop
{
public:
    explicit CloudStop(QProcess &cloud) : m_cloud(cloud) {}
    ~CloudStop() { stop(); }
    CloudStop(const CloudStop &) = delete;
    CloudStop &operator=(const CloudStop &) = delete;
    void stop()
    {
        if (m_cloud.state() == QProcess::NotRunning)
            return;
        m_cloud.terminate();
        if (!m_cloud.waitForFinished(5000)) {
            m_cloud.kill();
            m_cloud.waitForFinished(5000);
        }
    }

private:
    QProcess &m_cloud;
};

// Stops the private display server on every way out once it has started.
struct XvfbStop
{
    ~XvfbStop() { qvtest::stopPrivateXvfb(); }
};

// The main window left alone after sign-in (the pointer still, no input) for `seconds`, beside a bare Qt
// window (a label in a window, bench_bare_window) on the same display over the same span: the processor
// share of each and their wake-ups a second, then the client's threads that woke most, then (over a further
// span, as counting costs time) the main thread's timers and repaints. The event loop runs as in the client
// (no polling of the bench's own).
void measureIdle(int seconds)
{
#ifdef QV_BARE_WINDOW_PATH
    QProcess bare;
    bare.setStandardOutputFile(QProcess::nullDevice());
    bare.setStandardErrorFile(QProcess::nullDevice());
    bare.start(QStringLiteral(QV_BARE_WINDOW_PATH), {});
    const bool bareUp = bare.waitForStarted(5000);
    if (bareUp)
        g_benchProcesses.push_back(int(bare.processId()));
    const auto runFor = runEventLoopFor;
    // Both settle first: the reference maps its window, the client's last replies and repaints pass.
    runFor(3000);
    // What the window shows while it is measured.
    if (QWidget *window = QApplication::activeWindow()) {
        QDir().mkpath(QStringLiteral("screens"));
        window->grab().save(QStringLiteral("screens/road-bench-idle.png"));
    }
    const int barePid = bareUp ? int(bare.processId()) : 0;
    const auto oursBefore = sampleThreads(int(::getpid()));
    const auto bareBefore = barePid ? sampleThreads(barePid) : std::map<int, ThreadSample>();
    std::map<int, std::map<int, ThreadSample>> helpersBefore;
    for (int pid : processesBelow(int(::getpid())))
        helpersBefore[pid] = sampleThreads(pid);
    QElapsedTimer timer;
    timer.start();
    {
        ProfiledSpan profiled("idle");
        runFor(seconds * 1000);
    }
    const double wall = double(timer.nsecsElapsed()) / 1e9;
    std::vector<std::pair<double, std::string>> byThread;
    const ThreadSample ours = threadsSince(oursBefore, sampleThreads(int(::getpid())), &byThread, wall);
    const ThreadSample ref = barePid ? threadsSince(bareBefore, sampleThreads(barePid)) : ThreadSample();
    Footprint bareMemory;
    if (barePid)
        bareMemory.add(barePid);
    ThreadSample helpers;
    for (const auto &[pid, before] : helpersBefore) {
        const ThreadSample h = threadsSince(before, sampleThreads(pid));
        helpers.cpu += h.cpu;
        helpers.switches += h.switches;
    }
    std::printf("bench_road: main window idle %.0f s after sign-in (pointer still): client %.2f %% of a core, %.0f "
                "wake-ups/s (goals: 0.5 %% and 10 or less); %zu web-engine processes %.2f %%, %.0f wake-ups/s; bare "
                "Qt window %.2f %%, %.0f wake-ups/s, %.1f MB anonymous + shared%s; load average %s\n",
                wall, ours.cpu / wall * 100.0, ours.switches / wall, helpersBefore.size(), helpers.cpu / wall * 100.0,
                helpers.switches / wall, ref.cpu / wall * 100.0, ref.switches / wall, bareMemory.countedMb(),
                barePid ? "" : " (THE BARE WINDOW DID NOT START)", loadAverage().c_str());
    std::string top;
    for (std::size_t i = 0; i < byThread.size() && i < 8; ++i)
        top += (i ? ", " : " ") + byThread[i].second;
    std::printf("bench_road: client's threads that woke most while idle:%s\n", top.c_str());
    // What the main thread did, counted after the timed span: the count itself costs the client time.
    std::string census;
    {
        EventCensus events;
        QElapsedTimer span;
        span.start();
        runFor(std::max(3, seconds / 2) * 1000);
        census = events.top(double(span.nsecsElapsed()) / 1e9, 16);
    }
    std::printf("bench_road: the main thread's timers and repaints while idle:%s\n", census.c_str());
    bare.terminate();
    bare.waitForFinished(5000);
#else
    (void)seconds;
#endif
}

// The stream the cloud sends (its encoder settings for this size and rate), `pictures` long.
// libavcodec alone on it, after the session: processor time a picture of the threads that decode, over a few
// passes of a few seconds.
std::vector<std::vector<uint8_t>> cloudStream(int width, int height, int fps, int pictures)
{
    cloudsim::TestCloudConfig cfg;
    cfg.videoWidth = width;
    cfg.videoHeight = height;
    cfg.fps = fps;
    cfg.movingVideo = true;
    return peer::encodeUnits(cloudsim::TestCloud::videoOptions(cfg), pictures);
}

double decodeAloneCpuMsPerPicture(const std::vector<std::vector<uint8_t>> &units)
{
    benchkit::DecodeAlone alone;
    if (units.empty() || !alone.ok())
        return 0.0;
    long long frames = 0;
    double cpu = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
        alone.run(units, 0, units.size(), frames);
        cpu += alone.lastRunCpuSeconds();
    }
    return frames > 0 ? cpu * 1e3 / double(frames) : 0.0;
}

// A processor list as taskset takes it ("3-5", "3,5,7"); false when it names none or is malformed.
bool parseCpuList(const QString &list, cpu_set_t &set)
{
    CPU_ZERO(&set);
    for (const QString &part : list.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool okFirst = false;
        bool okLast = ends.size() == 1;
        const int first = ends.value(0).toInt(&okFirst);
        const int last = ends.size() == 2 ? ends.value(1).toInt(&okLast) : first;
        if (!okFirst || !okLast || ends.size() > 2 || first < 0 || last < first || last >= CPU_SETSIZE)
            return false;
        for (int cpu = first; cpu <= last; ++cpu)
            CPU_SET(cpu, &set);
    }
    return CPU_COUNT(&set) > 0;
}

// The stages' memory side by side with the reference player's, and the goals the figures are held to.
void printMemoryTable(const Footprint &mpv, const std::string &mpvWhy, QSize window)
{
    std::printf("bench_road: memory, anonymous + shared (Pss_Anon + Pss_Shmem) of the client and every process "
                "below it, in MB; PSS and RSS as information only:\n");
    std::printf("bench_road:   %-36s %8s %8s %6s %9s %9s\n", "stage", "counted", "client", "below", "PSS", "RSS");
    for (const StageMemory &s : g_stages) {
        const Footprint all = s.footprint.all();
        std::printf("bench_road:   %-36s %8.1f %8.1f %6.1f %9.1f %9.1f\n", s.stage.c_str(), all.countedMb(),
                    s.footprint.top.countedMb(), s.footprint.below.countedMb(), all.pssKb / 1024.0,
                    all.rssKb / 1024.0);
    }
    if (mpv.processes == 0) {
        std::printf("bench_road:   mpv on the same stream: NO REFERENCE (%s)\n", mpvWhy.c_str());
        std::fflush(stdout);
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("bench_road:   %-36s %8.1f %8s %6s %9.1f %9.1f\n",
                QStringLiteral("mpv, same stream, %1x%2").arg(window.width()).arg(window.height())
                    .toUtf8().constData(),
                mpv.countedMb(), "", "", mpv.pssKb / 1024.0, mpv.rssKb / 1024.0);
    std::printf("bench_road:   (mpv and the client may use %d processors; mpv's decoder takes a thread and its "
                "pictures for each and one more)\n",
                processors);
    const auto session = std::find_if(g_stages.begin(), g_stages.end(),
                                      [](const StageMemory &s) { return s.stage.rfind("the session", 0) == 0; });
    if (session != g_stages.end())
        std::printf("bench_road: session / mpv %.2f (goal 0.50 or less); goals: main window idle 35 MB or less, "
                    "login window 35 MB or less\n",
                    session->footprint.all().countedMb() / mpv.countedMb());
    std::fflush(stdout);
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_road: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int queue = 3;
    int seconds = 5;
    int idleSeconds = 10;
    bool idleAdvertOpen = false;
    bool memoryDetail = false;
    bool mainWindowOnly = false;
    int videoWidth = 1920;
    int videoHeight = 1080;
    QString cloudCpus;
    bool unknown = false;
    bool realtime = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-detail") == 0)
            memoryDetail = true;
        else if (std::strcmp(argv[i], "--realtime") == 0)
            realtime = true;
        else if (std::strcmp(argv[i], "--main-window-only") == 0)
            mainWindowOnly = true;
        else if (std::strcmp(argv[i], "--idle-advert-open") == 0)
            idleAdvertOpen = true;
        else if (std::strcmp(argv[i], "--queue") == 0 && i + 1 < argc)
            queue = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds-in-session") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc)
            idleSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--cloud-cpus") == 0 && i + 1 < argc)
            cloudCpus = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--video") == 0 && i + 1 < argc)
            unknown = std::sscanf(argv[++i], "%dx%d", &videoWidth, &videoHeight) != 2 ||
                      !UC::videoSizeAcceptable(videoWidth, videoHeight);
        else
            unknown = true;
    }
    cpu_set_t cloudSet;
    if (unknown || queue < 1 || queue > 30 || seconds < 1 || seconds > 600 || idleSeconds < 1 || idleSeconds > 600 ||
        (!cloudCpus.isEmpty() && !parseCpuList(cloudCpus, cloudSet)))
        return fail("usage: bench_road [--queue 1..30] [--seconds-in-session 1..600] [--idle-seconds 1..600] "
                    "[--cloud-cpus LIST] [--memory-detail] [--main-window-only] [--video WxH] [--realtime] "
                    "[--idle-advert-open]");
    // Before any thread starts: the engine's threads are scheduled as a user's client's are.
    const std::string scheduling = realtime ? "as granted to this bench (--realtime)" : benchkit::scheduleAsAUser();
    const std::string videoSize = std::to_string(videoWidth) + "x" + std::to_string(videoHeight);

    // As qvclient's main() does first.
    ProcessMemory::limitAllocatorArenas();
    ProcessMemory::mapLargeBlocksApart();

    QTemporaryDir home;
    if (!home.isValid())
        return fail("no temporary folder");
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!qvtest::startPrivateXvfb((videoSize + "x24").c_str()))
        return fail("Xvfb could not start (the bench needs a display with GL)");
    XvfbStop xvfbStop;
    qputenv("QT_QPA_PLATFORM", "xcb");
    // As qvclient does: the browser engine's switches now, the engine itself from the module once the login
    // window is painted (the engine linked in would start OpenGL with the application).
    WebEngineSetup::prepareEnvironment();

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("QVClient"));

        const QString envFile = home.filePath(QStringLiteral("cloudsim.env"));
        QProcess cloud;
        cloud.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cloud.setStandardOutputFile(QProcess::nullDevice());
        const bool pinCloud = !cloudCpus.isEmpty();
        cloud.setChildProcessModifier([&cloudSet, pinCloud] {
            // The cloud ends with the bench's main thread, however the bench ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (pinCloud)
                ::sched_setaffinity(0, sizeof cloudSet, &cloudSet);
        });
        cloud.start(QStringLiteral(QV_CLOUDSIM_PATH),
                    {QStringLiteral("--env-file"), envFile, QStringLiteral("--video"), QString::fromStdString(videoSize),
                     QStringLiteral("--fps"), QStringLiteral("60"), QStringLiteral("--moving-video"),
                     QStringLiteral("--queue"), QString::number(queue), QStringLiteral("--no-notices")});
        CloudStop cloudStop(cloud);
        if (!cloud.waitForStarted(5000))
            return fail("cloudsim did not start");
        g_benchProcesses = {qvtest::privateXvfbPid(), int(cloud.processId())};
        if (!road::waitFor([&] { return QFile(envFile).size() > 0; }, 10000))
            return fail("cloudsim wrote no settings");
        QFile f(envFile);
        f.open(QIODevice::ReadOnly);
        const QByteArray env = f.readAll();
        const int port = road::cloudSetting(env, "QV_TEST_PLATFORM_PORT").toInt();
        const QString web = road::cloudSetting(env, "QV_ACCOUNT_SERVICE_URL");

        {
            WebViewsModule webViews({QStringLiteral(QV_WEBVIEWS_MODULE_PATH)});
            road::Road road(port, web);
            std::string why;
            const qint64 startedAt = road::steadyMs();
            if (!road.start(why, webViews.makers())) {
                std::fprintf(stderr, "bench_road: %s\n", why.c_str());
                status = 1;
            } else {
                // The login window's pane loads its page after the window's first paint (its helper
                // processes come up then): the login window's memory 4 s and 30 s after it showed.
                const qint64 loginAt = startedAt + road.startToLoginWindowMs();
                road::waitFor([] { return !processesBelow(int(::getpid())).empty(); }, 15000);
                for (int at : {4, 30}) {
                    runEventLoopFor(int(std::max<qint64>(0, loginAt + at * 1000 - road::steadyMs())));
                    measureStage("the login window at " + std::to_string(at) + " s");
                    if (memoryDetail)
                        printMemoryDetail(false);
                }
                stopHereIfAsked("login");
                const qint64 signInAt = road::steadyMs();
                road.signIn(road::cloudSetting(env, "QV_CLOUDSIM_PASSWORD"));
                if (!road.waitMainWindow(30000)) {
                    status = fail("no main window");
                } else {
                    const qint64 mainAt = road::steadyMs();
                    // The window is measured at rest as a person leaves it: the start-up advert closed (it comes
                    // once, after the home page's requests), the rooms' speed tests over, the work ahead done.
                    // With --idle-advert-open it is measured with the advert left open over it instead.
                    const auto prepared = [] {
                        return ViewController::share() && ViewController::share()->isPreparedAhead();
                    };
                    const bool settled = idleAdvertOpen
                        ? road::waitFor([&] {
                              return prepared() && !ViewController::share()->window()->findChildren<QVAdvertiseView *>().isEmpty();
                          }, 30000)
                        : road.settleMainWindow(prepared, 30000);
                    std::printf("bench_road: main window %s before the idle span (start-up advert %s, work ahead done)\n",
                                settled ? "settled" : "NOT SETTLED", idleAdvertOpen ? "LEFT OPEN" : "closed");
                    measureIdle(idleSeconds);
                    measureStage("the main window, idle");
                    if (memoryDetail)
                        printMemoryDetail(false);
                    stopHereIfAsked("idle");
                    timePageSwitches();
                    road.dismissPopUps();
                    if (mainWindowOnly) {
                        std::printf("bench_road: sign-in to main window       %6lld ms\n",
                                    static_cast<long long>(mainAt - signInAt));
                    } else if (!road.connectToSession(QStringLiteral("bench-"), why) || !road.waitPictures(1, 30000)) {
                        std::fprintf(stderr, "bench_road: no picture: %s\n", why.c_str());
                        status = 1;
                    } else {
                        const qint64 pictureAt = road::steadyMs();
                        // Held weakly: the session may end inside the span (a free session ends after some
                        // minutes without input, and the bench sends none), and its view with it.
                        const QPointer<QVScreenWindow> session = QVScreenWindow::current();
                        const QPointer<VideoView> video = session->controller()->videoView();
                        // The start of the session as a person gets through it (today's quiz answered, the new
                        // user's tour skipped: the quiz lays a veil over the whole picture until it is answered);
                        // the stream settles, and the memory the main window's pages held goes back (once, a
                        // few seconds after the session window showed, before its first picture): the span
                        // measures the session's steady drawing, not those one-offs.
                        std::string unsettled;
                        auto *tools = session->window()->findChild<SessionToolsHost *>();
                        const bool settled = tools != nullptr && road::settleSession(tools, 3000, &unsettled);
                        runEventLoopWhileAlive(video, int(std::max<qint64>(
                            1000, pictureAt + QVScreenWindow::kGiveBackMemoryMs + 1000 - road::steadyMs())));
                        if (video.isNull()) {
                            std::printf("bench_road: THE SESSION ENDED before the measured span: no session "
                                        "figures\n");
                            status = 1;
                        } else {
                            const std::string loadAtStart = loadAverage();
                            const uint64_t drawnBefore = video->picturesDrawn();
                            const uint64_t snapshotsBefore = video->overlaySnapshots();
                            const uint64_t decodedBefore = video->newestFrameNumber();
                            const int32_t sequenceBefore = video->newestSequence();
                            const auto threadsBefore = benchkit::sampleThreads(int(::getpid()));
                            const double cpuBefore = benchkit::processCpuSeconds();
                            const double serverBefore = benchkit::processCpu(qvtest::privateXvfbPid());
                            QElapsedTimer window;
                            window.start();
                            bool viewLived = false;
                            {
                                ProfiledSpan profiled("session");
                                viewLived = runEventLoopWhileAlive(video, seconds * 1000);
                            }
                            const double cpu = benchkit::processCpuSeconds() - cpuBefore;
                            const std::vector<benchkit::ThreadUse> split = benchkit::useByName(
                                threadsBefore, benchkit::sampleThreads(int(::getpid())), int(::getpid()));
                            const double serverCpu = benchkit::processCpu(qvtest::privateXvfbPid()) - serverBefore;
                            const double wall = double(window.nsecsElapsed()) / 1e9;
                            if (!viewLived || session.isNull()) {
                                // The measuring stops with the session: what it counted is gone with its view.
                                std::printf("bench_road: THE SESSION ENDED %.1f s into the %d s span (a free session "
                                            "ends after some minutes without input, and the bench sends none): "
                                            "measuring stopped, no session figures\n",
                                            wall, seconds);
                                status = 1;
                            } else {
                                const double drawn = double(video->picturesDrawn() - drawnBefore);
                                const uint64_t snapshots = video->overlaySnapshots() - snapshotsBefore;
                                const double decoded = double(video->newestFrameNumber() - decodedBefore);
                                const double received = double(int32_t(video->newestSequence() - sequenceBefore));
                                const QSize stream = video->streamSize().isEmpty() ? QSize(videoWidth, videoHeight) : video->streamSize();
                                // All that is read of the view is read now: the session may still end from here on.
                                const bool byOpenGL = video->drawing() == VideoView::Drawing::OpenGL;
                                const qsizetype overlayBytes = video->overlayBytes();
                                const QSize viewPixels = video->size() * video->devicePixelRatioF();
                                // What the display shows (the pictures go to the window without the widgets' repaint).
                                QDir().mkpath(QStringLiteral("screens"));
                                session->window()->screen()->grabWindow(session->window()->winId())
                                    .save(QStringLiteral("screens/road-bench-session.png"));
                                std::printf("bench_road: start to login window        %6lld ms\n",
                                            static_cast<long long>(road.startToLoginWindowMs()));
                                std::printf("bench_road: sign-in to main window       %6lld ms\n",
                                            static_cast<long long>(mainAt - signInAt));
                                std::printf("bench_road: connect press to first picture %4lld ms (queue of %d, one place a second)\n",
                                            static_cast<long long>(pictureAt - road.connectPressedAt()), queue);
                                std::printf("bench_road: in session %d s at %s/60, moving picture (encoder aimed "
                                            "at 20 Mbit/s), the engine scheduled %s, load average at its start %s, %s, "
                                            "drawn by %s: pictures a second received %.1f, decoded %.1f, drawn %.1f "
                                            "(drawn / received %.3f)%s\n",
                                            seconds, videoSize.c_str(), scheduling.c_str(), loadAtStart.c_str(),
                                            settled ? "quiz answered and tour skipped before it"
                                                    : ("THE SESSION'S START DID NOT SETTLE: " + unsettled).c_str(),
                                            byOpenGL ? "OpenGL" : "the processor",
                                            received / wall, decoded / wall, drawn / wall,
                                            received > 0 ? drawn / received : 0.0,
                                            drawn < 0.98 * received ? "; DRAWS FEWER PICTURES THAN IT RECEIVES" : "");
                                measureStage("the session at " + std::to_string(videoHeight) + "p60");
                                std::printf("bench_road: the client's peak resident size %ld MB (information)\n",
                                            statusKb("VmHWM") / 1024);
                                const long anonTrimmedKb = memoryDetail ? printMemoryDetail(true) : 0;
                                stopHereIfAsked("session");
                                // What the main thread did in the session besides drawing, counted after the timed span.
                                std::string census;
                                {
                                    EventCensus events;
                                    QElapsedTimer span;
                                    span.start();
                                    runEventLoopFor(2000);
                                    census = events.top(double(span.nsecsElapsed()) / 1e9, 16);
                                }
                                std::printf("bench_road: the main thread's timers and repaints in the session:%s; the "
                                            "widgets over the pictures drawn again for their snapshot %llu times in the "
                                            "measured span, the snapshot %.2f MB\n",
                                            census.c_str(), static_cast<unsigned long long>(snapshots),
                                            double(overlayBytes) / (1024.0 * 1024.0));
                                // How fast the session's own allocations leave free memory resident again.
                                if (anonTrimmedKb > 0)
                                    std::printf("bench_road: anonymous memory 2 s after that malloc_trim: %+.1f MB\n",
                                                double(statusKb("RssAnon") - anonTrimmedKb) / 1024.0);
                                // The references, now that the measuring is over, without the stream beside them (the
                                // cloud ends; its stream is encoded again here).
                                cloudStop.stop();
                                const auto units = cloudStream(stream.width(), stream.height(), 60, 2 * 60);
                                const double aloneMs = decodeAloneCpuMsPerPicture(units);
                                const double clientMs = drawn > 0 ? (cpu + serverCpu) * 1e3 / drawn : 0.0;
                                const double aloneShare = aloneMs * received / wall / 10.0; // % of a core
                                std::printf("bench_road: processor time a drawn picture, the display server's share "
                                            "counted (load average at the session's start %s; the machine is "
                                            "shared, each figure over a span of its own):\n",
                                            loadAtStart.c_str());
                                std::printf("bench_road:   client  %6.2f ms (its own %.2f, the display server %.2f), "
                                            "%.0f %% of a core\n",
                                            clientMs, drawn > 0 ? cpu * 1e3 / drawn : 0.0,
                                            drawn > 0 ? serverCpu * 1e3 / drawn : 0.0, (cpu + serverCpu) / wall * 100.0);
                                std::printf("bench_road:     by thread (a second, a drawn picture, wake-ups a second):\n%s",
                                            benchkit::formatSplit(split, wall, drawn, "bench_road:       ").c_str());
                                // The fixed costs a second (the sound, the cursor, the loops) are divided by the pictures
                                // the cloud made: when it made fewer than asked, the floor is paced at what came, and the
                                // ratio is not one at the asked rate.
                                constexpr int kAsked = 60;
                                const double made = received / wall;
                                const bool shortOfAsked = made < 0.97 * kAsked;
                                const int floorRate = shortOfAsked ? std::max(1, int(made + 0.5)) : kAsked;
                                if (shortOfAsked)
                                    std::printf("bench_road:   THE CLOUD MADE %.1f PICTURES A SECOND OF THE %d ASKED (a "
                                                "loaded machine): the client's fixed costs a second fall on fewer "
                                                "pictures; the floor below is paced at %d a second, and the ratio is "
                                                "no figure at %d a second\n",
                                                made, kAsked, floorRate, kAsked);
                                // The floor: the same stream decoded paced, converted with the client's converter
                                // and put once a picture, full screen on the same display.
                                const benchkit::FloorFigures floor =
                                    benchkit::measureFloor(units, floorRate, viewPixels.width(), viewPixels.height(), seconds,
                                                           qvtest::privateXvfbPid());
                                // Once more beside the cloud's encoder (on the cloud's processors when given), as the
                                // session ran.
                                benchkit::FloorFigures floorBeside;
                                {
                                    cloudsim::TestCloudConfig streamCfg;
                                    streamCfg.videoWidth = stream.width();
                                    streamCfg.videoHeight = stream.height();
                                    streamCfg.fps = 60;
                                    streamCfg.movingVideo = true;
                                    const benchkit::EncoderBeside encoder(cloudsim::TestCloud::videoOptions(streamCfg), 60,
                                                                          pinCloud ? &cloudSet : nullptr);
                                    floorBeside = benchkit::measureFloor(units, floorRate, viewPixels.width(),
                                                                         viewPixels.height(), seconds,
                                                                         qvtest::privateXvfbPid());
                                    if (encoder.encoded() == 0)
                                        floorBeside = benchkit::FloorFigures{false, "the cloud's encoder did not run"};
                                }
                                const bool floorGoal = videoHeight >= 1080 && !shortOfAsked;
                                const std::string verdict =
                                    floorGoal      ? " (goal 1.20 or less)"
                                    : shortOfAsked ? " at " + std::to_string(floorRate) +
                                                         " a second, not the 60 asked: no figure against the goal"
                                                   : std::string();
                                const std::pair<const benchkit::FloorFigures *, const char *> floors[] = {
                                    {&floor, "floor  "}, {&floorBeside, "floor beside the cloud's encoder"}};
                                for (const auto &[f, what] : floors) {
                                    if (!f->ok)
                                        std::printf("bench_road:   %s NO FIGURES (%s)\n", what, f->why.c_str());
                                    else
                                        std::printf("bench_road:   %s %6.2f ms (decoding %.2f, conversion %.2f, put "
                                                    "%.2f, the display server %.2f; %.1f shown a second): client / floor "
                                                    "%.2fx%s\n",
                                                    what, f->cpuMsPerShown(), f->msPerShown(f->decodeSeconds),
                                                    f->msPerShown(f->convertSeconds), f->msPerShown(f->putSeconds),
                                                    f->msPerShown(f->serverCpuSeconds), double(f->shown) / f->wallSeconds,
                                                    clientMs / f->cpuMsPerShown(), verdict.c_str());
                                }
                                // mpv playing the same stream with the processor alone full screen, on the same display,
                                // over as long a span: its processor time a shown picture, and at the span's end its
                                // memory, measured as the client's was.
                                const std::string file = home.filePath(QStringLiteral("cloud.h264")).toStdString();
                                const int passes = (seconds + 8) / 2 + 1; // the file outlasts mpv's start and the span
                                Footprint mpvMemory;
                                const benchkit::MpvFigures mpv =
                                    benchkit::writeStreamFile(units, passes, file)
                                        ? benchkit::measureMpv(file, 60, viewPixels.width(), viewPixels.height(), seconds,
                                                               [&mpvMemory](pid_t pid) { mpvMemory = treeFootprint(pid).all(); },
                                                               qvtest::privateXvfbPid())
                                        : benchkit::MpvFigures{false, "the stream file could not be written"};
                                if (!mpv.ok)
                                    std::printf("bench_road:   mpv     NO FIGURES (%s)\n", mpv.why.c_str());
                                else
                                    std::printf("bench_road:   mpv     %6.2f ms (its own %.2f, the display server %.2f; "
                                                "--vo=x11 --hwdec=no full screen %dx%d, %.1f shown a second, %ld "
                                                "dropped): client / mpv %.2fx (what a user would pick; information)\n",
                                                mpv.withServerMsPerShown(), mpv.cpuMsPerShown(),
                                                mpv.withServerMsPerShown() - mpv.cpuMsPerShown(), viewPixels.width(),
                                                viewPixels.height(), double(mpv.shown) / mpv.wallSeconds, mpv.dropped,
                                                mpv.withServerMsPerShown() > 0 ? clientMs / mpv.withServerMsPerShown()
                                                                               : 0.0);
                                std::printf("bench_road:   libavcodec alone on the same stream %.2f ms a picture "
                                            "decoding flat out, %.0f %% of a core for the %.1f received a second "
                                            "(information)\n",
                                            aloneMs, aloneShare, received / wall);
                                printMemoryTable(mpvMemory, mpv.ok && mpvMemory.processes == 0
                                                                ? "its memory could not be read"
                                                                : mpv.why,
                                                 viewPixels);
                            }
                        }
                    }
                }
            }
        }
        UI::SettingsWriter::instance().flush();
        cloudStop.stop();
    }
    return status;
}
