/*
 * Runs mpv as a child process and measures it from outside, through its IPC socket, its log and
 * /proc. measureMpv starts it, tries the socket until it answers, waits for the playback position
 * to move, then takes two samples around a sleep and reports their differences. Ipc keeps whatever
 * it has read past the last answer, so questions must go one after another. A child that was
 * started is ended and reaped before the figures are returned.
 */
#include "mpvreference.h"
#include "quietchild.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace benchkit {

namespace {

using Clock = std::chrono::steady_clock;

// mpv's JSON IPC, one question at a time.
class Ipc
{
public:
    ~Ipc()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connect(const std::string &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    // A numeric property, or -1 when mpv has none (yet).
    double number(const char *property)
    {
        const int id = ++m_request;
        char request[160];
        const int n = std::snprintf(request, sizeof request,
                                    "{\"command\":[\"get_property\",\"%s\"],\"request_id\":%d}\n", property, id);
        if (::write(m_fd, request, std::size_t(n)) != n)
            return -1;
        // Ids only grow, so a stale answer carries a smaller one, and a smaller number cannot
        // begin with a larger: the tag ending in 12 is not found in the answer to 1.
        const std::string tag = "\"request_id\":" + std::to_string(id);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            // One read may bring part of a line or several lines; the remainder stays in m_buffer
            // for the next round or the next question.
            const auto end = m_buffer.find('\n');
            if (end == std::string::npos) {
                char chunk[4096];
                const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
                if (got <= 0)
                    return -1;
                m_buffer.append(chunk, std::size_t(got));
                continue;
            }
            const std::string reply = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (reply.find(tag) == std::string::npos)
                continue; // an event, or the answer to an earlier question
            const auto data = reply.find("\"data\":");
            if (data == std::string::npos || reply.find("\"error\":\"success\"") == std::string::npos)
                return -1;
            // 7 is the length of the "data": key; strtod stops at the comma, so
            // "data":12.5,"error" gives 12.5.
            return std::strtod(reply.c_str() + data + 7, nullptr);
        }
        return -1;
    }

private:
    int m_fd = -1;
    int m_request = 0;
    std::string m_buffer;
};

struct Counters
{
    double cpu = 0;
    double played = 0; // seconds of the stream played
    long dropped = 0;
};

// The position in the stream (a raw stream has no frame numbers mpv could count: its pictures are timed at
// the given rate), the pictures dropped, the processor time.
Counters sample(Ipc &ipc, pid_t pid)
{
    Counters c;
    c.played = ipc.number("playback-time");
    // A counter mpv does not have reads as -1 and counts as 0, so it cannot cancel a real drop;
    // playback-time keeps its -1, by which measureMpv rejects the sample.
    c.dropped = long(std::max(0.0, ipc.number("frame-drop-count")) +
                     std::max(0.0, ipc.number("decoder-frame-drop-count")));
    c.cpu = processCpu(pid);
    return c;
}

// The error and warning lines of mpv's log ("[time][e][module] ..."), the last few, on one line.
std::string logErrors(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("][e][") != std::string::npos || line.find("][w][") != std::string::npos)
            lines.push_back(line);
    std::string out;
    // Starts at the fourth line from the end: index 2 of 6. The size is tested first because the
    // unsigned subtraction would wrap below 4.
    for (std::size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
        out += " " + lines[i];
    return out.empty() ? std::string(" none logged") : out;
}

} // namespace

bool writeStreamFile(const std::vector<std::vector<uint8_t>> &units, int repeat, const std::string &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int pass = 0; pass < repeat && out; ++pass)
        for (const auto &unit : units)
            out.write(reinterpret_cast<const char *>(unit.data()), std::streamsize(unit.size()));
    return bool(out) && !units.empty();
}

MpvFigures measureMpv(const std::string &file, int fps, int width, int height, double seconds,
                      const std::function<void(pid_t)> &atSpanEnd, pid_t serverPid)
{
    MpvFigures figures;
    // Any socket left at this path is removed before the start, so that a connection reaches the
    // mpv started here.
    const std::string socketPath = file + ".ipc";
    ::unlink(socketPath.c_str());
    const std::vector<std::string> args = {
        "mpv", "--no-config", "--really-quiet", "--no-terminal", "--vo=x11", "--hwdec=no", "--no-audio",
        "--demuxer=lavf", "--demuxer-lavf-format=h264", "--fps=" + std::to_string(fps),
        "--geometry=" + std::to_string(width) + "x" + std::to_string(height), "--no-border", "--fs",
        "--input-ipc-server=" + socketPath, "--log-file=" + file + ".mpv.log", file};
    const pid_t pid = spawnQuiet(args);
    // Only a failed fork shows here. A missing mpv ends the child with 127, and comes out below as
    // "mpv ended before playing" once the connection attempts have run out.
    if (pid < 0) {
        figures.why = "mpv could not be started";
        return figures;
    }
    Ipc ipc;
    const auto until = [](double s) { return Clock::now() + std::chrono::milliseconds(long(s * 1000)); };
    bool connected = false;
    // mpv opens its socket some time after it starts, so failed connections are expected at first.
    for (auto deadline = until(10); !connected && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connected = ipc.connect(socketPath);
    }
    // Its first picture, then one second for the playback to settle.
    bool playing = false;
    for (auto deadline = until(20); connected && !playing && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        playing = ipc.number("playback-time") > 0;
    }
    if (!playing) {
        int status = 0;
        figures.why = std::string(::waitpid(pid, &status, WNOHANG) == pid ? "mpv ended before playing"
                                                                           : "mpv showed no picture") +
                      "; its errors:" + logErrors(file + ".mpv.log");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto t0 = Clock::now();
        // The server is read before mpv's first sample and again after its second, so its span
        // encloses theirs.
        const double server0 = serverPid > 0 ? processCpu(serverPid) : 0.0;
        const Counters before = sample(ipc, pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
        const Counters after = sample(ipc, pid);
        if (serverPid > 0)
            figures.serverCpuSeconds = processCpu(serverPid) - server0;
        figures.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // waitpid gives 0 only while the child runs, so the callback is not handed a process that
        // has ended.
        if (atSpanEnd && ::waitpid(pid, nullptr, WNOHANG) == 0)
            atSpanEnd(pid);
        figures.cpuSeconds = after.cpu - before.cpu;
        figures.dropped = after.dropped - before.dropped;
        // A position that moves on by 8 s at 30 fps makes 240 pictures due; with 3 dropped, 237
        // were shown.
        figures.shown = std::lround((after.played - before.played) * fps) - figures.dropped;
        // Rejects positions and times read as -1, and a position that did not move.
        figures.ok = before.played >= 0 && after.played > before.played && before.cpu >= 0 && after.cpu >= 0;
        if (!figures.ok)
            figures.why = "mpv's counters could not be read (did the stream end within the span?)";
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // Allows 200 x 10 ms = 2 s for an orderly end. Once the child is reaped waitpid gives -1, not
    // 0, which ends this loop and skips the SIGKILL.
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::unlink(socketPath.c_str());
    return figures;
}

} // namespace benchkit
