// bench_startup: the client's start beside a minimal Qt window and beside a bare Qt window with a web view
// showing the login window's page, in the same rounds.
//
//   bench_startup [--rounds N]
//
// A private Xvfb and a cloudsim process (the login pane's page comes from its web service) run for the
// whole bench. Each round starts the minimal window, the web view and qvclient, each as a fresh process, and
// reports:
//   - start to the first top-level window mapped on the X server (watched on the root window), and the
//     processor time the process had used by then (which a loaded machine does not stretch as it does the
//     wall clock);
//   - start to the first picture: the first pixels the program draws into that window, read from the
//     screen's picture as the X server keeps it (Xvfb's frame-buffer file, read without asking the server, so
//     the measure costs the programs nothing). The minimal window maps before it has read its fonts and lays
//     out its text after; the client reads them before;
//   - resident and anonymous memory of the process 2 s later, and the processes it started (the web
//     engine's helpers) with their resident memory; the same again 2 s after the first helper process
//     appeared (the login pane's web engine, which starts after the first paint), with the memory a user
//     pays: the anonymous and shared memory (Pss_Anon + Pss_Shmem) of the process and all below it;
//   - how long SIGTERM takes to end it.
// Then the medians, with ours over the minimal window's (start to the first window; goal 1.4 or less; and start
// to the first picture) and over the web view's (the login window with its pane; goal 1.15 or less). The load
// average is printed beside.

#include "quietchild.h"
#include "support/private_xvfb.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A field of a /proc/PID file ("status", "smaps_rollup") in kilobytes, 0 when missing.
long procKb(pid_t pid, const char *file, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

long statusKb(pid_t pid, const char *field)
{
    return procKb(pid, "status", field);
}

// Every process below pid (children, their children ...).
std::vector<pid_t> descendants(pid_t pid)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR *d = ::opendir("/proc")) {
        while (dirent *e = ::readdir(d)) {
            const pid_t p = std::atoi(e->d_name);
            if (p <= 0)
                continue;
            std::ifstream in("/proc/" + std::to_string(p) + "/stat");
            std::string stat;
            std::getline(in, stat);
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            children.emplace(ppid, p);
        }
        ::closedir(d);
    }
    std::vector<pid_t> out;
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        auto [b, e] = children.equal_range(p);
        for (auto it = b; it != e; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

struct Memory
{
    long rssMb = 0;
    long anonMb = 0;
    int helpers = 0;
    long helpersMb = 0;
    double countedMb = 0; // Pss_Anon + Pss_Shmem of the process and every process below it
};

struct Sample
{
    double mapMs = -1;
    double pictureMs = -1; // start to the first pixels drawn into the window
    double mapCpuMs = -1; // the process's processor time (user + system) when its window was mapped
    Memory at2s;     // 2 s after the window was mapped
    Memory withPane; // 2 s after the web engine's first helper process appeared (none: as at2s)
    double paneMs = -1; // mapped to the first helper process
    double termMs = -1;
};

Memory memoryOf(pid_t pid)
{
    Memory m;
    m.rssMb = statusKb(pid, "VmRSS") / 1024;
    m.anonMb = statusKb(pid, "RssAnon") / 1024;
    const auto counted = [](pid_t p) {
        return double(procKb(p, "smaps_rollup", "Pss_Anon") + procKb(p, "smaps_rollup", "Pss_Shmem")) / 1024.0;
    };
    m.countedMb = counted(pid);
    for (pid_t child : descendants(pid)) {
        m.helpers++;
        m.helpersMb += statusKb(child, "VmRSS") / 1024;
        m.countedMb += counted(child);
    }
    return m;
}

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

uint32_t bigEndian32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The screen's picture as Xvfb keeps it in its frame-buffer file (-fbdir): an XWD header, the colour map, then
// the rows of pixels, mapped shared so that every change the server draws is seen at once.
class FrameBuffer
{
public:
    bool open(const std::string &file)
    {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_size < 100) {
            ::close(fd);
            return false;
        }
        void *map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED)
            return false;
        m_map = static_cast<const unsigned char *>(map);
        m_size = size_t(st.st_size);
        // XWDFileHeader: header_size, file_version, pixmap_format, pixmap_depth, pixmap_width, pixmap_height,
        // xoffset, byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, bits_per_pixel, bytes_per_line,
        // visual_class, red_mask, green_mask, blue_mask, bits_per_rgb, colormap_entries, ncolors, ...
        const auto field = [this](int i) { return bigEndian32(m_map + 4 * i); };
        m_width = int(field(4));
        m_height = int(field(5));
        m_bytesPerPixel = int(field(11)) / 8;
        m_bytesPerLine = size_t(field(12));
        m_pixels = size_t(field(0)) + size_t(field(19)) * 12; // an XWDColor is 12 bytes
        return m_bytesPerPixel > 0 && m_pixels + m_bytesPerLine * size_t(m_height) <= m_size;
    }
    ~FrameBuffer()
    {
        if (m_map)
            ::munmap(const_cast<unsigned char *>(m_map), m_size);
    }
    // The rows of the screen, as they are now.
    std::vector<unsigned char> copy() const
    {
        return std::vector<unsigned char>(m_map + m_pixels, m_map + m_pixels + m_bytesPerLine * size_t(m_height));
    }
    // Whether the program has drawn into rect (every other row looked at): the pixels that differ from what
    // `before` held have three colours or more. A window of another depth than the screen's (the client's
    // translucent one) is filled with one colour by the server as it is mapped, before the program draws.
    bool drawnSince(const std::vector<unsigned char> &before, const Rect &rect) const
    {
        const int x0 = std::clamp(rect.x, 0, m_width);
        const int x1 = std::clamp(rect.x + rect.width, 0, m_width);
        const int y0 = std::clamp(rect.y, 0, m_height);
        const int y1 = std::clamp(rect.y + rect.height, 0, m_height);
        if (m_bytesPerPixel != 4 || x1 <= x0 || y1 <= y0 || before.size() != m_bytesPerLine * size_t(m_height))
            return false;
        uint32_t colours[3] = {};
        int found = 0;
        for (int y = y0; y < y1; y += 2) {
            const size_t at = size_t(y) * m_bytesPerLine + size_t(x0) * 4;
            const unsigned char *row = m_map + m_pixels + at;
            const unsigned char *was = before.data() + at;
            for (int x = 0; x < x1 - x0; ++x) {
                uint32_t now = 0;
                uint32_t then = 0;
                std::memcpy(&now, row + 4 * x, 4);
                std::memcpy(&then, was + 4 * x, 4);
                if (now == then || std::find(colours, colours + found, now) != colours + found)
                    continue;
                colours[found++] = now;
                if (found == 3)
                    return true;
            }
        }
        return false;
    }

private:
    const unsigned char *m_map = nullptr;
    size_t m_size = 0;
    size_t m_pixels = 0;
    size_t m_bytesPerLine = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerPixel = 0;
};

class Screen
{
public:
    bool open()
    {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        // The pointer goes to the screen's last pixel, out of every window's way: Xvfb draws it into the
        // screen's picture, in each window's cursor.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        xcb_warp_pointer(m_conn, XCB_NONE, m_root, 0, 0, 0, 0, int16_t(screen->width_in_pixels - 1),
                         int16_t(screen->height_in_pixels - 1));
        xcb_flush(m_conn);
        return true;
    }
    ~Screen()
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }
    void drain()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_conn))
            std::free(e);
    }
    // Waits for a top-level window of at least 200 x 150 to be mapped: its place on the screen, none after
    // timeoutMs.
    std::optional<Rect> waitMapped(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            xcb_generic_event_t *e = xcb_poll_for_event(m_conn);
            if (e == nullptr) {
                pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
                ::poll(&p, 1, 5);
                continue;
            }
            std::optional<Rect> found;
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                auto *map = reinterpret_cast<xcb_map_notify_event_t *>(e);
                if (!map->override_redirect) {
                    // A top-level window with no window manager: its place is relative to the root.
                    xcb_get_geometry_reply_t *g =
                        xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, map->window), nullptr);
                    if (g && g->width >= 200 && g->height >= 150)
                        found = Rect{g->x, g->y, g->width, g->height};
                    std::free(g);
                }
            }
            std::free(e);
            if (found)
                return found;
        }
        return std::nullopt;
    }

private:
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
};

Sample measure(Screen &screen, const FrameBuffer &frame, const std::string &program)
{
    Sample s;
    screen.drain();
    // What the screen shows before the program starts: its window shows the same until the program draws.
    const std::vector<unsigned char> before = frame.copy();
    const auto t0 = Clock::now();
    const pid_t pid = benchkit::spawnQuiet({program});
    if (pid <= 0)
        return s;
    Clock::time_point mappedAt = Clock::now();
    if (const std::optional<Rect> window = screen.waitMapped(30000)) {
        s.mapMs = msSince(t0);
        s.mapCpuMs = benchkit::processCpu(pid) * 1000.0;
        mappedAt = Clock::now();
        // Looked at every quarter of a millisecond: a read of memory, the X server is not asked.
        while (msSince(mappedAt) < 10000) {
            if (frame.drawnSince(before, *window)) {
                s.pictureMs = msSince(t0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    s.at2s = memoryOf(pid);
    s.withPane = s.at2s;
    // The login pane's web engine starts after the first paint: its memory is taken once its first helper
    // process runs (within 15 s of the window), and the page had 2 s to load.
    const auto paneDeadline = mappedAt + std::chrono::seconds(15);
    // Each look reads every process's /proc entry: every 50 ms, so the wait does not load the cores the next
    // start is measured on (the bare window, which has no helper, waits the whole 15 s).
    while (descendants(pid).empty() && Clock::now() < paneDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!descendants(pid).empty()) {
        s.paneMs = msSince(mappedAt);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        s.withPane = memoryOf(pid);
    }
    const auto t1 = Clock::now();
    ::kill(pid, SIGTERM);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            s.termMs = msSince(t1);
            break;
        }
        if (msSince(t1) > 10000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Helpers left behind would distort the next round.
    for (pid_t child : descendants(pid))
        ::kill(child, SIGKILL);
    return s;
}

// The load averages of the machine (the first three figures of /proc/loadavg).
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads cloudsim's KEY=VALUE lines (values possibly in single quotes) into the environment.
void exportSettings(const std::string &file)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        ::setenv(line.substr(0, eq).c_str(), value.c_str(), 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::clamp(std::atoi(argv[i + 1]), 1, 50);

    char homeTemplate[] = "/tmp/qv-bench-startup-XXXXXX";
    const char *home = ::mkdtemp(homeTemplate);
    if (home == nullptr)
        return 1;
    ::setenv("QV_HOME_OVERRIDE", home, 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string frameDir = std::string(home) + "/screen";
    std::filesystem::create_directory(frameDir);
    if (!qvtest::startPrivateXvfb("1280x800x24", frameDir.c_str())) {
        std::fprintf(stderr, "bench_startup: Xvfb could not start\n");
        return 1;
    }
    const std::string envFile = std::string(home) + "/cloudsim.env";
    const pid_t cloud = benchkit::spawnQuiet({QV_CLOUDSIM_PATH, "--env-file", envFile, "--client-home", home});
    struct stat st{};
    for (int i = 0; i < 200 && (::stat(envFile.c_str(), &st) != 0 || st.st_size == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exportSettings(envFile);

    Screen screen;
    FrameBuffer frame;
    int status = 0;
    if (!screen.open()) {
        std::fprintf(stderr, "bench_startup: no X connection\n");
        status = 1;
    } else if (!frame.open(frameDir + "/Xvfb_screen0")) {
        std::fprintf(stderr, "bench_startup: the screen's frame-buffer file cannot be read\n");
        status = 1;
    } else {
        const char *programs[] = {QV_BARE_WINDOW_PATH, QV_BARE_WEBVIEW_PATH, QV_CLIENT_PATH};
        const char *names[] = {"minimal", "web view", "qvclient"};
        std::vector<Sample> samples[3];
        std::printf("%-6s %-10s %10s %10s %8s %8s %8s %10s %9s %8s %8s %10s %10s %9s\n", "round", "program",
                    "mapped ms", "picture ms", "RSS MB", "anon MB", "helpers", "helpers MB", "pane ms", "RSS MB", "anon MB", "helpers MB",
                    "anon+sh MB", "SIGTERM ms");
        for (int r = 0; r < rounds; ++r) {
            for (int which = 0; which < 3; ++which) {
                const Sample s = measure(screen, frame, programs[which]);
                samples[which].push_back(s);
                std::printf("%-6d %-10s %10.0f %10.0f %8ld %8ld %8d %10ld %9.0f %8ld %8ld %10ld %10.1f %9.0f\n", r + 1,
                            names[which], s.mapMs, s.pictureMs, s.at2s.rssMb, s.at2s.anonMb, s.at2s.helpers, s.at2s.helpersMb,
                            s.paneMs, s.withPane.rssMb, s.withPane.anonMb, s.withPane.helpersMb, s.withPane.countedMb,
                            s.termMs);
                std::fflush(stdout);
            }
        }
        auto col = [](const std::vector<Sample> &v, auto field) {
            std::vector<double> out;
            for (const auto &s : v)
                out.push_back(double(field(s)));
            return out;
        };
        auto med = [&](int which, auto field) { return median(col(samples[which], field)); };
        auto all = [&](const char *label, auto field) {
            std::printf("%-34s %14.1f %10.1f %10.1f\n", label, med(0, field), med(1, field), med(2, field));
        };
        const auto mapped = [](const Sample &s) { return s.mapMs; };
        const auto counted = [](const Sample &s) { return s.withPane.countedMb; };
        std::printf("\nmedian of %d rounds (load average %s)  minimal window   web view   qvclient\n", rounds,
                    loadAverage().c_str());
        all("start to mapped (ms)", mapped);
        all("start to first picture (ms)", [](const Sample &s) { return s.pictureMs; });
        all("processor time to mapped (ms)", [](const Sample &s) { return s.mapCpuMs; });
        all("RSS 2 s later (MB)", [](const Sample &s) { return s.at2s.rssMb; });
        all("anonymous (MB)", [](const Sample &s) { return s.at2s.anonMb; });
        all("helper processes", [](const Sample &s) { return s.at2s.helpers; });
        all("helpers' RSS (MB)", [](const Sample &s) { return s.at2s.helpersMb; });
        all("mapped to web engine up (ms)", [](const Sample &s) { return s.paneMs; });
        all("RSS with the pane (MB)", [](const Sample &s) { return s.withPane.rssMb; });
        all("anonymous with the pane (MB)", [](const Sample &s) { return s.withPane.anonMb; });
        all("helper processes with the pane", [](const Sample &s) { return s.withPane.helpers; });
        all("helpers' RSS with the pane (MB)", [](const Sample &s) { return s.withPane.helpersMb; });
        all("anon + shared with the pane (MB)", counted);
        all("SIGTERM to exit (ms)", [](const Sample &s) { return s.termMs; });
        const double bareMap = med(0, mapped);
        const double webMap = med(1, mapped);
        const double ourMap = med(2, mapped);
        const double webCounted = med(1, counted);
        const double ourCounted = med(2, counted);
        std::printf("\nqvclient / minimal window, start to mapped: %.2f (goal 1.4 or less); qvclient / web view, start to "
                    "mapped: %.2f\n",
                    bareMap > 0 ? ourMap / bareMap : 0, webMap > 0 ? ourMap / webMap : 0);
        std::printf("qvclient / web view, anon + shared with the pane: %.2f (goal 1.15 or less)\n",
                    webCounted > 0 ? ourCounted / webCounted : 0);
        const auto picture = [](const Sample &s) { return s.pictureMs; };
        std::printf("qvclient / minimal window, start to first picture: %.2f (the minimal window reads its fonts after "
                    "it is mapped, the client before)\n",
                    med(0, picture) > 0 ? med(2, picture) / med(0, picture) : 0);
        const auto cpu = [](const Sample &s) { return s.mapCpuMs; };
        std::printf("qvclient / minimal window, processor time to mapped (what load does not stretch): %.2f\n",
                    med(0, cpu) > 0 ? med(2, cpu) / med(0, cpu) : 0);
    }
    if (cloud > 0) {
        ::kill(cloud, SIGTERM);
        ::waitpid(cloud, nullptr, 0);
    }
    qvtest::stopPrivateXvfb();
    std::filesystem::remove_all(home);
    return status;
}
