// bench_e2e: a whole session over loopback, measured from the client's side. The test cloud runs
// as its own process (cloudsim), so the CPU time and peak memory reported here are the client's
// alone: the engine with its command channel, stream channels, H.264 decoder, cursor and audio.
// The cloud sends the moving picture (a detailed texture panning every frame, the encoder aimed at
// 20 Mbit/s), the load of a game, not the nearly still test card.
//
//   bench_e2e [--realtime] [--seconds N] [--video WxH] [--fps N] [--cloudsim PATH]
//
// The engine's threads are scheduled as a user's client's are (bench/kit/userscheduling.h); --realtime keeps the
// privilege a bench started as root has to grant their real-time requests.
//
// Reports: pictures presented per second; time from a frame's send at the cloud computer to its
// present at the surface (median, 99th percentile); time from a key event at the engine's entry
// point to the report's arrival at the cloud computer (median, 99th percentile); the client's CPU
// use and peak resident memory. Both processes read the same monotonic clock. Beside ours, in the
// same run once the session is over, on the same stream (made here with the cloud's own settings):
// libavcodec alone decoding it flat out with the engine's decoder settings; the floor (bench/kit/floorplayer.h:
// the stream decoded paced at its rate, converted with the client's converter and put with one XShmPutImage)
// and mpv, both on a private Xvfb of the stream's size with the X server's share counted. The engine here
// draws nothing (its surface only counts), so its processor time a picture less the floor's decoding is the
// engine's own cost beyond decoding (goal: 1 ms or less).

#include "decodealone.h"
#include "decodedframe.h"
#include "encoderbeside.h"
#include "floorplayer.h"
#include "mpvreference.h"
#include "percentile.h"
#include "threadsplit.h"
#include "userscheduling.h"
#include "engineharness.h"
#include "support/private_xvfb.h"
#include "mediaaudio.h"
#include "testcloud.h"
#include "videosource.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;

namespace {

// Records when each picture was sent and when it reached the surface.
class TimingSurface final : public VideoSurface
{
public:
    void configure(int, int) override {}
    void present(std::shared_ptr<const DecodedFrame> frame) override
    {
        const double now = steadySeconds();
        std::lock_guard guard(m_lock);
        ++m_count;
        if (m_measuring && frame->sendTime > 0)
            m_latency.push_back(now - frame->sendTime);
        // The number the cloud drew into the picture is read from the first picture of the span and, at
        // its end, from the last one (kept till then): reading it from every picture would count the
        // bench's work as the engine's.
        if (m_measuring) {
            if (m_firstNumber < 0)
                m_firstNumber = peer::readFrameNumber(frame->planes[0], frame->strides[0], frame->width, frame->height);
            else
                m_last = frame;
        }
        m_width = frame->width;
        m_height = frame->height;
    }
    void startMeasuring()
    {
        std::lock_guard guard(m_lock);
        m_measuring = true;
        m_count = 0;
        m_latency.clear();
        m_firstNumber = -1;
        m_last.reset();
    }
    // Pictures the cloud computer sent between the first and the last one presented.
    long long sentSpan()
    {
        std::lock_guard guard(m_lock);
        if (m_firstNumber < 0)
            return 0;
        if (!m_last)
            return 1;
        const int64_t last = peer::readFrameNumber(m_last->planes[0], m_last->strides[0], m_last->width, m_last->height);
        return last < m_firstNumber ? 0 : last - m_firstNumber + 1;
    }
    long long count()
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }
    std::vector<double> latency()
    {
        std::lock_guard guard(m_lock);
        return m_latency;
    }
    std::pair<int, int> size()
    {
        std::lock_guard guard(m_lock);
        return {m_width, m_height};
    }

private:
    std::mutex m_lock;
    bool m_measuring = false;
    long long m_count = 0;
    std::vector<double> m_latency;
    int m_width = 0, m_height = 0;
    int64_t m_firstNumber = -1;
    std::shared_ptr<const DecodedFrame> m_last;
};

using benchkit::percentile;

using benchkit::processCpuSeconds;

// libavcodec alone on the stream the cloud sends: its settings, a few seconds of pictures, decoded a few
// times over. Wall-clock pictures a second and processor time a picture.
struct AloneFigures
{
    bool ok = false;
    double mbitPerSecond = 0;
    double picturesPerSecond = 0;
    double cpuMsPerPicture = 0;
};

AloneFigures decodeAlone(const std::vector<std::vector<uint8_t>> &units, int fps)
{
    constexpr int kRounds = 3;
    const int kPictures = int(units.size());
    AloneFigures out;
    benchkit::DecodeAlone alone;
    if (units.empty() || !alone.ok())
        return out;
    size_t bytes = 0;
    for (const auto &u : units)
        bytes += u.size();
    out.mbitPerSecond = static_cast<double>(bytes) * 8.0 / (double(kPictures) / fps) / 1e6;
    long long frames = 0;
    double wall = 0;
    const double cpu0 = processCpuSeconds();
    for (int round = 0; round < kRounds; ++round)
        wall += alone.run(units, 0, units.size(), frames);
    const double cpu = processCpuSeconds() - cpu0;
    if (frames == 0 || wall <= 0)
        return out;
    out.ok = true;
    out.picturesPerSecond = static_cast<double>(frames) / wall;
    out.cpuMsPerPicture = cpu * 1e3 / static_cast<double>(frames);
    return out;
}

// A value written by cloudsim's env file: plain, or single-quoted with '\'' for a quote.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

std::string unquote(const std::string &v)
{
    if (v.size() < 2 || v.front() != '\'')
        return v;
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v.compare(i, 4, "'\\''") == 0) {
            out += '\'';
            i += 3;
        } else {
            out += v[i];
        }
    }
    return out;
}

std::map<std::string, std::string> readEnvFile(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    return env;
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_e2e: %s\n", what);
    return 1;
}

struct Child
{
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    int seconds = 10, fps = 60;
    std::string video = "1920x1080";
    std::string cloudsimPath = QV_CLOUDSIM_PATH;
    bool realtime = false;
    const char *usage = "usage: bench_e2e [--realtime] [--seconds N] [--video WxH] [--fps N] [--cloudsim PATH]";
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--realtime") {
            realtime = true;
            continue;
        }
        if (i + 1 >= argc)
            return fail(usage);
        const char *value = argv[++i];
        if (opt == "--seconds")
            seconds = std::max(1, std::atoi(value));
        else if (opt == "--fps")
            fps = std::max(1, std::atoi(value));
        else if (opt == "--video")
            video = value;
        else if (opt == "--cloudsim")
            cloudsimPath = value;
        else
            return fail(usage);
    }
    // Before any thread starts: the engine's threads are scheduled as a user's client's are.
    const std::string scheduling = realtime ? "as granted to this bench (--realtime)" : benchkit::scheduleAsAUser();
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);

    // The test cloud in its own process.
    const std::string envFile = "/tmp/bench_e2e-" + std::to_string(::getpid()) + ".env";
    const std::string fpsText = std::to_string(fps);
    std::vector<std::string> args = {cloudsimPath, "--video", video, "--fps", fpsText, "--moving-video", "--queue",
                                     "1", "--queue-step-ms", "50", "--rooms", "0", "--echo-input", "--env-file",
                                     envFile};
    std::vector<char *> cargs;
    for (auto &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    Child child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&child.pid, cloudsimPath.c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        child.pid = -1;
        return fail("cannot start cloudsim");
    }
    std::map<std::string, std::string> env;
    for (int i = 0; i < 200 && env.count("QV_TEST_PLATFORM_PORT") == 0; ++i) {
        std::this_thread::sleep_for(50ms);
        env = readEnvFile(envFile);
    }
    if (env.count("QV_TEST_PLATFORM_PORT") == 0)
        return fail("cloudsim wrote no settings");
    ::setenv("QV_TEST_PLATFORM_HOST", env["QV_TEST_PLATFORM_HOST"].c_str(), 1);
    ::setenv("QV_TEST_PLATFORM_PORT", env["QV_TEST_PLATFORM_PORT"].c_str(), 1);

    // The client, along the road to the session.
    setAudioServiceFactory([] { return makeEngineAudioService(); });
    EngineHarness harness;
    if (!harness.start())
        return fail("the engine did not start");
    harness.sendStartup("g");
    ByteStream login(100);
    login << env["QV_CLOUDSIM_ACCOUNT"] << env["QV_CLOUDSIM_PASSWORD"];
    harness.send(MsgLogin, login);
    if (!harness.expect(MsgUserInfo, 20s))
        return fail("no login");
    harness.sendPlatformPacket(722, {2});
    bool lineUp = false;
    for (int i = 0; i < 20 && !lineUp; ++i) {
        auto m = harness.expect(MsgRecvPlatformPacket, 20s);
        if (!m)
            break;
        lineUp = m->body.size() >= 2 && static_cast<uint8_t>(m->body[0]) == 0x00 && static_cast<uint8_t>(m->body[1]) == 0x03;
    }
    if (!lineUp)
        return fail("no line-up success");
    harness.sendPlatformPacket(769, {});
    if (!harness.expect(MsgLineUpMessage, 20s))
        return fail("no game-service result");
    TimingSurface surface;
    setSurface(&surface);
    auto state = harness.expect(MsgGameSvcConnectState, 30s);
    if (!state || state->int32() != 0)
        return fail("the session did not connect");

    // Warm up, then measure.
    std::this_thread::sleep_for(1s);
    const std::string loadAtStart = loadAverage();
    surface.startMeasuring();
    const auto threads0 = benchkit::sampleThreads(int(::getpid()));
    const double cpu0 = processCpuSeconds();
    const double t0 = steadySeconds();
    std::vector<double> keySent;
    std::vector<double> inputLatency;
    const double end = t0 + seconds;
    int key = 0;
    while (steadySeconds() < end) {
        keySent.push_back(steadySeconds());
        if (key++ % 2 == 0)
            keyPressed(0x1E);
        else
            keyReleased(0x1E);
        auto echo = harness.expect(MsgDataFromSvc, 1s);
        uint32_t index = 0;
        double arrival = 0;
        if (echo && cloudsim::TestCloud::parseEcho(echo->body, index, arrival) && index >= 1 && index <= keySent.size())
            inputLatency.push_back(arrival - keySent[index - 1]);
        std::this_thread::sleep_for(50ms);
    }
    const double wall = steadySeconds() - t0;
    const double cpu = processCpuSeconds() - cpu0;
    // Where it went, thread by thread (the engine names its threads; this bench's main thread sends the keys and
    // reads the engine's messages, as the application's bridge would).
    benchkit::ThreadUse allThreads;
    const std::vector<benchkit::ThreadUse> split =
        benchkit::useByName(threads0, benchkit::sampleThreads(int(::getpid())), int(::getpid()), &allThreads);
    benchkit::ThreadUse decodeThread, sliceThreads;
    for (const benchkit::ThreadUse &u : split) {
        if (u.name == "qv-video-recv") // the video channel's thread receives and decodes
            decodeThread = u;
        else if (u.name == "qv-video-slice")
            sliceThreads = u;
    }
    const long long presented = surface.count();
    const long long sent = surface.sentSpan();
    const std::vector<double> latency = surface.latency();
    const auto [w, h] = surface.size();

    harness.unload();
    setSurface(nullptr);
    setAudioServiceFactory({});
    ::unlink(envFile.c_str());

    // The same stream through libavcodec alone, the floor and mpv, now that the session (and the cloud's
    // encoder) is idle.
    cloudsim::TestCloudConfig streamCfg;
    streamCfg.videoWidth = w;
    streamCfg.videoHeight = h;
    streamCfg.fps = fps;
    streamCfg.movingVideo = true;
    av_log_set_level(AV_LOG_ERROR); // the encoder's summary is not the bench's
    const auto units = w > 0 && h > 0 ? peer::encodeUnits(cloudsim::TestCloud::videoOptions(streamCfg), 4 * fps)
                                      : std::vector<std::vector<uint8_t>>{};
    const AloneFigures alone = decodeAlone(units, fps);
    benchkit::FloorFigures floor, floorBeside;
    benchkit::MpvFigures mpv;
    const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
    if (units.empty()) {
        floor.why = floorBeside.why = mpv.why = "no stream";
    } else if (!qvtest::startPrivateXvfb(screen.c_str())) {
        floor.why = floorBeside.why = mpv.why = "Xvfb did not start";
    } else {
        const pid_t server = qvtest::privateXvfbPid();
        floor = benchkit::measureFloor(units, fps, w, h, seconds, server);
        {
            // The session ran beside the cloud's encoder: the floor once more under that load.
            const benchkit::EncoderBeside encoder(cloudsim::TestCloud::videoOptions(streamCfg), fps);
            floorBeside = benchkit::measureFloor(units, fps, w, h, seconds, server);
            if (encoder.encoded() == 0)
                floorBeside = benchkit::FloorFigures{false, "the cloud's encoder did not run beside it"};
        }
        const std::string file = "/tmp/bench_e2e-" + std::to_string(::getpid()) + ".h264";
        const int passes = int((seconds + 8) * fps / int(units.size())) + 1; // outlasts mpv's start and the span
        mpv = benchkit::writeStreamFile(units, passes, file)
                  ? benchkit::measureMpv(file, fps, w, h, seconds, {}, server)
                  : benchkit::MpvFigures{false, "the stream file could not be written"};
        ::unlink(file.c_str());
        ::unlink((file + ".mpv.log").c_str());
        qvtest::stopPrivateXvfb();
    }

    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    std::printf("bench_e2e: %dx%d at %d fps over loopback for %.1f s (one session, cloud in its own process; scheduled "
                "%s)\n",
                w, h, fps, wall, scheduling.c_str());
    std::printf("  pictures presented        %8.1f per second (%lld of the %lld the cloud sent meanwhile)\n",
                static_cast<double>(presented) / wall, presented, sent);
    std::printf("  send to present           %8.2f ms median, %8.2f ms p99 (%zu pictures)\n",
                percentile(latency, 0.5) * 1e3, percentile(latency, 0.99) * 1e3, latency.size());
    std::printf("  key event to the peer     %8.3f ms median, %8.3f ms p99 (%zu events)\n",
                percentile(inputLatency, 0.5) * 1e3, percentile(inputLatency, 0.99) * 1e3, inputLatency.size());
    std::printf("  client CPU                %8.1f %% of one core\n", 100.0 * cpu / wall);
    const double oursMsPerPicture = presented > 0 ? cpu * 1e3 / static_cast<double>(presented) : 0.0;
    std::printf("  the same stream, processor time a picture (load average at the session's start %s; the machine "
                "is shared):\n", loadAtStart.c_str());
    std::printf("    ours (the whole client, drawing nothing) %8.2f ms\n", oursMsPerPicture);
    const double perPicture = presented > 0 ? 1e3 / static_cast<double>(presented) : 0.0;
    const double channelCpu = decodeThread.cpu, sliceCpu = sliceThreads.cpu;
    std::printf("      the video channel's thread (receives and decodes) %.2f, libavcodec's slice thread %.2f, every other "
                "thread %.2f\n",
                channelCpu * perPicture, sliceCpu * perPicture, (cpu - channelCpu - sliceCpu) * perPicture);
    std::printf("      wake-ups a picture: %.1f in all, the video channel's thread %.1f, the slice thread %.1f\n",
                double(allThreads.wakeUps) * perPicture / 1e3, double(decodeThread.wakeUps) * perPicture / 1e3,
                double(sliceThreads.wakeUps) * perPicture / 1e3);
    std::printf("      by thread:\n%s", benchkit::formatSplit(split, wall, double(presented), "        ").c_str());
    if (alone.ok)
        std::printf("    libavcodec alone                        %8.2f ms (%.1f Mbit/s decoded flat out: %.0f pictures "
                    "per second, no wake-up a picture; information)\n",
                    alone.cpuMsPerPicture, alone.mbitPerSecond, alone.picturesPerSecond);
    else
        std::printf("    libavcodec alone                        did not run (no encoder or decoder)\n");
    if (floor.ok) {
        const double decodeMs = floor.msPerShown(floor.decodeSeconds);
        std::printf("    the floor, decoding paced at %d a second %8.2f ms\n", fps, decodeMs);
        std::printf("    the floor, all with the X server        %8.2f ms (conversion %.2f, put %.2f, X server %.2f; "
                    "%.1f shown a second)\n",
                    floor.cpuMsPerShown(), floor.msPerShown(floor.convertSeconds), floor.msPerShown(floor.putSeconds),
                    floor.msPerShown(floor.serverCpuSeconds), double(floor.shown) / floor.wallSeconds);
        std::printf("    ours beyond the floor's decoding        %8.2f ms (goal: 1 ms or less; the threads that receive "
                    "and decode %.2f of it, every other thread the rest; the floor ran after the session, without the "
                    "cloud's encoder on the machine)\n",
                    oursMsPerPicture - decodeMs, (channelCpu + sliceCpu) * perPicture - decodeMs);
    } else {
        std::printf("    the floor                               NO FIGURES (%s)\n", floor.why.c_str());
    }
    if (floorBeside.ok) {
        const double decodeMs = floorBeside.msPerShown(floorBeside.decodeSeconds);
        std::printf("    the floor beside the cloud's encoder    %8.2f ms decoding, %.2f ms all with the X server (the "
                    "session's conditions: the cloud's encoder at work on the machine)\n",
                    decodeMs, floorBeside.cpuMsPerShown());
        std::printf("    ours beyond that floor's decoding       %8.2f ms (goal: 1 ms or less; the threads that receive "
                    "and decode %.2f of it, every other thread the rest)\n",
                    oursMsPerPicture - decodeMs, (channelCpu + sliceCpu) * perPicture - decodeMs);
    } else {
        std::printf("    the floor beside the cloud's encoder    NO FIGURES (%s)\n", floorBeside.why.c_str());
    }
    if (mpv.ok)
        std::printf("    mpv with the X server                   %8.2f ms (its own %.2f; %.1f shown a second, %ld "
                    "dropped; what a user would pick)\n",
                    mpv.withServerMsPerShown(), mpv.cpuMsPerShown(), double(mpv.shown) / mpv.wallSeconds, mpv.dropped);
    else
        std::printf("    mpv                                     NO FIGURES (%s)\n", mpv.why.c_str());
    std::printf("  client peak memory        %8.1f MB resident\n", static_cast<double>(u.ru_maxrss) / 1024.0);
    return presented > 0 ? 0 : 1;
}
