// bench_line: the real engine over a user's line (tools/cloudsim/line.h), row by row of a matrix of lines:
// round trip 0 / 20 / 60 / 150 / 300 ms with 10 ms of jitter, 0 / 0.5 / 2 % of the segments lost, a bottleneck of
// 100 / 20 / 8 Mbit/s; the test card and the moving picture (the encoder aimed at 20 Mbit/s; on 8 Mbit/s also with
// the user's 网速 set to 低, which the test cloud's encoder follows at 5 Mbit/s). Each row is a
// fresh test cloud and engine run in this process: sign-in, a one-place queue, the confirmation, the session,
// then `--seconds` of measuring. Then outages of every whole second from 2 to 30 s in a session at 20 ms.
//
//   bench_line [--quick] [--seconds N] [--video WxH] [--fps N] [--card-only] [--no-outages] [--seed N]
//              [--rtt MS] [--loss PERCENT] [--rate MBIT]
//
// BENCH_LINE_DUMP=FILE writes every frame of sound played in a row's window: the row, when it began to play, its
// packet, its delay and its length.
//
// --quick: round trips 0, 150 and 300 ms, loss 0 and 2 %, rates 100 and 8 Mbit/s, the test card, outages of 2 to
// 8 s. --rtt, --loss and --rate keep the rows of that round trip, loss or rate only.
//
// For each row, beside the line's own one-way delay (median of what its segments spent on the line, pictures'
// way and keys' way): pictures presented a second; gaps over 100 ms between them; send to present and key to
// cloud: the median and 95th percentile beyond the line (each less the line's own at that percentile) and the
// 95th percentile end to end (what a loss costs the user shows there); keys lost (sent, never echoed); the sound,
// judged by what was played: the cloud's tone steps frame by frame, so each stretch the output plays names the
// frame it came from; its delay (95th percentile, from the cloud's send of a frame to the output starting to play
// it, through an output kept to the clock; n/a when the sound channel connected again; beside it, less the line's
// own 95th percentile for the sound's segments), the frames never played
// (dropped) and those played faster or slower (stretched: a write of another length than the frame's); sign-in to
// the first picture; whether every link survived (no channel connected again). For each outage: the time from the
// line's return to the first picture the cloud sent after it, beside the bound the video channel's reconnect cycle
// gives, whether anything was charged twice and whether a second session started. The goals are printed beside.

#include "decodedframe.h"
#include "percentile.h"
#include "toneencoder.h"
#include "engineharness.h"
#include "mediaaudio.h"
#include "misc.h"
#include "platformopcodes.h"
#include "streamproto.h"
#include "testcloud.h"
#include "vo_audio_win/audiosink.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

using benchkit::percentile;

// The cloud's tone: frame n at kToneHz + (n mod kToneSteps) x kToneStepHz; kToneSteps frames (2 s) are more than any
// run of frames the client drops, so a frequency names one frame.
constexpr double kToneHz = 600;
constexpr double kToneStepHz = 100;
constexpr int kToneSteps = 96;
constexpr size_t kFrameSamples = 1024;
// libavcodec's AAC encoder primes one frame: packet k carries the tone's frame k - 1.
constexpr int kCodecDelayFrames = 1;
// The video channel's reconnect cycle (engine/ucnet.cpp, fast_connect): a connect is allowed 3 s, then the channel
// sleeps 3 s before the next; a line that comes back at any moment of it is found within one cycle.
constexpr double kCycleConnectS = 3.0;
constexpr double kCycleSleepS = 3.0;

// Every picture: when it was sent and when it was presented.
class TimingSurface final : public VideoSurface
{
public:
    void configure(int, int) override {}
    void present(std::shared_ptr<const DecodedFrame> frame) override
    {
        std::lock_guard guard(m_lock);
        m_pictures.push_back({frame->sendTime, steadySeconds()});
    }
    struct Picture
    {
        double sent = 0, presented = 0;
    };
    std::vector<Picture> pictures()
    {
        std::lock_guard guard(m_lock);
        return m_pictures;
    }
    size_t count()
    {
        std::lock_guard guard(m_lock);
        return m_pictures.size();
    }

private:
    std::mutex m_lock;
    std::vector<Picture> m_pictures;
};

// An output that plays at the clock's pace, as a sound card does: it holds what was written and not yet played;
// when it runs dry it plays silence and starts again from the next write. Each frame written (one write a decoded
// AAC frame, played as it came or faster or slower) is noted with the packet that carried it, read from the tone it
// holds, its length and the time it starts playing.
class PacedSink final : public AudioSink
{
public:
    struct Played
    {
        uint64_t packet = 0;
        double startsAt = 0;
        size_t frames = 0;
    };
    bool open(int rate, int channels) override
    {
        std::lock_guard guard(m_lock);
        m_rate = rate > 0 ? rate : 48000;
        m_channels = channels > 0 ? channels : 1;
        return true;
    }
    bool write(const int16_t *samples, size_t frames) override
    {
        std::lock_guard guard(m_lock);
        const double now = steadySeconds();
        const double held = heldLocked(now);
        if (held <= 0) {
            m_start = now;
            m_written = 0;
        }
        // One write a decoded frame; the player's priming (silence) names none, nor does the encoder's first frame.
        const int step = peer::toneStepOf(samples, frames, m_channels, m_rate, kToneHz, kToneStepHz, kToneSteps);
        if (step >= 0) {
            m_frame = peer::nextToneFrame(m_frame, step, kToneSteps);
            m_played.push_back({static_cast<uint64_t>(m_frame + kCodecDelayFrames), now + std::max(0.0, held), frames});
        }
        m_written += frames;
        return true;
    }
    size_t queuedFrames() override
    {
        std::lock_guard guard(m_lock);
        return static_cast<size_t>(std::max(0.0, heldLocked(steadySeconds())) * m_rate);
    }
    // What the output held goes unplayed.
    void flush() override
    {
        std::lock_guard guard(m_lock);
        const double now = steadySeconds();
        while (!m_played.empty() && m_played.back().startsAt > now)
            m_played.pop_back();
        m_written = 0;
        m_start = now;
    }
    void close() override {}
    // Each frame played, in the order played.
    std::vector<Played> played()
    {
        std::lock_guard guard(m_lock);
        return m_played;
    }

private:
    double heldLocked(double now) const { return static_cast<double>(m_written) / m_rate - (now - m_start); }
    std::mutex m_lock;
    int m_rate = 48000;
    int m_channels = 2;
    double m_start = 0;
    uint64_t m_written = 0;
    int64_t m_frame = -1; // the tone's frame written last
    std::vector<Played> m_played;
};

struct Row
{
    int rttMs = 0;
    double lossPercent = 0;
    double rateMbit = 100;
    bool moving = false;
    int outageSeconds = 0; // an outage row
    bool lowBandwidth = false; // the user picks 网速 低 as the session starts
};

struct Result
{
    bool session = false;
    std::string why;
    double lineVideoMs = 0, lineVideoP95Ms = 0, lineKeysMs = 0, lineKeysP95Ms = 0;
    double fps = 0;
    int gaps = 0;
    double presentMedianMs = 0, presentP95Ms = 0, presentP95EndMs = 0;
    double keyMedianMs = 0, keyP95Ms = 0, keyP95EndMs = 0;
    int keysSent = 0, keysLost = 0;
    double soundP95Ms = 0; // end to end, -1: not measured (the sound's channel connected again)
    double lineSoundP95Ms = 0; // the line's own: what the sound's segments spent on it
    uint64_t soundFrames = 0, soundDropped = 0, soundStretched = 0;
    double signInToPictureS = 0;
    bool survived = true;
    std::string reconnected;
    // Outage rows.
    double backAfterS = -1;
    bool chargedTwice = false, secondSession = false;
};

struct Options
{
    int seconds = 8;
    int width = 1280, height = 720, fps = 30;
    uint64_t seed = 1;
};

// The channels whose connections are counted for "the link survived".
const char *const kChannels[] = {"login", "frontend", "stream", "video", "audio"};

Result runRow(const Row &row, const Options &o, FILE *dump)
{
    Result r;
    cloudsim::TestCloudConfig cfg;
    cfg.queueLength = 1;
    cfg.queueStep = 50ms;
    cfg.rooms = 0;
    cfg.videoWidth = o.width;
    cfg.videoHeight = o.height;
    cfg.fps = o.fps;
    cfg.movingVideo = row.moving;
    cfg.echoInput = true;
    cfg.audioToneHz = kToneHz;
    cfg.audioToneStepHz = kToneStepHz;
    cfg.audioToneSteps = kToneSteps;
    cloudsim::LineConditions line;
    line.delay = std::chrono::milliseconds(row.rttMs / 2);
    line.jitter = 10ms;
    line.rateMbit = row.rateMbit;
    line.loss = row.lossPercent / 100.0;
    line.seed = o.seed;
    cfg.line = line;
    cloudsim::TestCloud cloud(cfg);
    if (!cloud.start()) {
        r.why = cloud.error();
        return r;
    }
    ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
    ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(cloud.platformPort()).c_str(), 1);
    TestSettings::reload();

    PacedSink sink;
    setAudioServiceFactory([&] { return makeEngineAudioService(&sink); });
    TimingSurface surface;
    // The audio peer's frames sent, sampled as they change: when frame n went out.
    std::atomic<bool> sampling{true};
    std::mutex sentLock;
    std::vector<double> frameSentAt;
    std::thread sampler([&] {
        uint64_t seen = 0;
        while (sampling.load()) {
            peer::CloudAudioPeer *audio = cloud.audio();
            const uint64_t sent = audio ? audio->framesSent() : 0;
            if (sent > seen) {
                const double now = steadySeconds();
                std::lock_guard guard(sentLock);
                frameSentAt.resize(sent, now);
                seen = sent;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto finish = [&] {
        sampling = false;
        sampler.join();
    };

    EngineHarness harness;
    if (!harness.start()) {
        finish();
        r.why = "the engine did not start";
        return r;
    }
    harness.sendStartup("g");
    const double signInAt = steadySeconds();
    ByteStream login(100);
    login << cfg.account << cfg.password;
    harness.send(MsgLogin, login);
    setSurface(&surface);
    bool ok = harness.expect(MsgUserInfo, 60s).has_value();
    if (ok) {
        harness.sendPlatformPacket(722, {2});
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (cloud.queueState() != cloudsim::QueueState::Reserved && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ok = cloud.queueState() == cloudsim::QueueState::Reserved;
    }
    if (ok) {
        harness.sendPlatformPacket(769, {});
        ok = harness.expect(MsgLineUpMessage, 60s).has_value();
    }
    if (ok) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (surface.count() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ok = surface.count() > 0;
    }
    if (!ok) {
        r.why = "no session";
        harness.unload();
        setSurface(nullptr);
        setAudioServiceFactory({});
        finish();
        return r;
    }
    r.session = true;
    r.signInToPictureS = surface.pictures().front().presented - signInAt;
    if (row.lowBandwidth) {
        ByteStream low(8);
        low << int32_t(1);
        harness.send(MsgChangeBandwidthSetting, low);
        // The picture at the lower rate, and what the line held at the old one gone, before measuring.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (cloud.videoBitRate() != cloudsim::TestCloud::movingBitRateFor(1) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(3s);
    }
    // Settle, then measure.
    std::this_thread::sleep_for(1500ms);
    int accepted0[std::size(kChannels)];
    for (size_t i = 0; i < std::size(kChannels); ++i)
        accepted0[i] = cloud.line()->accepted(kChannels[i]);
    const int audioConnections0 = cloud.audio() ? cloud.audio()->connections() : 0;
    const size_t pictures0 = surface.count();
    const double t0 = steadySeconds();

    if (row.outageSeconds > 0) {
        const int sessions0 = static_cast<int>(cloud.sessions().size());
        cloud.lineOutage(std::chrono::seconds(row.outageSeconds));
        const double back = t0 + row.outageSeconds;
        // The first picture the cloud sent after the line's return, within a minute.
        while (steadySeconds() < back + 60) {
            const auto pictures = surface.pictures();
            const auto fresh = std::find_if(pictures.begin() + static_cast<long>(pictures0), pictures.end(),
                                            [back](const TimingSurface::Picture &p) { return p.sent >= back; });
            if (fresh != pictures.end()) {
                r.backAfterS = fresh->presented - back;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        r.secondSession = cloud.requestCount(769) > 1 || static_cast<int>(cloud.sessions().size()) > sessions0;
        // The user ends the session: one charge.
        harness.sendPlatformPacket(op::kServiceStop, {});
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end
               && (cloud.sessions().empty() || !cloud.sessions().back().end))
            std::this_thread::sleep_for(10ms);
        int ended = 0;
        for (const auto &s : cloud.sessions())
            ended += s.end ? 1 : 0;
        r.chargedTwice = ended > 1;
    } else {
        std::vector<double> keySent;
        std::vector<double> keyLatency;
        const double end = t0 + o.seconds;
        int key = 0;
        const auto takeEchoes = [&](std::chrono::milliseconds wait) {
            auto echo = harness.expect(MsgDataFromSvc, wait);
            while (echo) {
                uint32_t index = 0;
                double arrival = 0;
                if (cloudsim::TestCloud::parseEcho(echo->body, index, arrival) && index >= 1 && index <= keySent.size())
                    keyLatency.push_back(arrival - keySent[index - 1]);
                echo = harness.expect(MsgDataFromSvc, 0ms);
            }
        };
        while (steadySeconds() < end) {
            keySent.push_back(steadySeconds());
            if (key++ % 2 == 0)
                keyPressed(0x1E);
            else
                keyReleased(0x1E);
            takeEchoes(50ms);
        }
        const double t1 = steadySeconds();
        // The echoes still on their way.
        const double drainUntil = steadySeconds() + 3.0;
        while (keyLatency.size() < keySent.size() && steadySeconds() < drainUntil)
            takeEchoes(100ms);
        r.keysSent = static_cast<int>(keySent.size());
        r.keysLost = r.keysSent - static_cast<int>(keyLatency.size());

        const auto pictures = surface.pictures();
        std::vector<double> present;
        size_t inWindow = 0;
        double last = -1;
        for (size_t i = pictures0; i < pictures.size(); ++i) {
            if (pictures[i].presented > t1)
                break;
            ++inWindow;
            if (pictures[i].sent > 0)
                present.push_back(pictures[i].presented - pictures[i].sent);
            if (last > 0 && pictures[i].presented - last > 0.1)
                ++r.gaps;
            last = pictures[i].presented;
        }
        r.fps = static_cast<double>(inWindow) / (t1 - t0);
        const cloudsim::LineFigures video = cloud.line()->figures("video", cloudsim::Line::Direction::Down);
        const cloudsim::LineFigures keys = cloud.line()->figures("stream", cloudsim::Line::Direction::Up);
        r.lineVideoMs = percentile(video.delay, 0.5) * 1e3;
        r.lineVideoP95Ms = percentile(video.delay, 0.95) * 1e3;
        r.lineKeysMs = percentile(keys.delay, 0.5) * 1e3;
        r.lineKeysP95Ms = percentile(keys.delay, 0.95) * 1e3;
        r.presentMedianMs = percentile(present, 0.5) * 1e3 - r.lineVideoMs;
        r.presentP95EndMs = percentile(present, 0.95) * 1e3;
        r.presentP95Ms = r.presentP95EndMs - r.lineVideoP95Ms;
        r.keyMedianMs = percentile(keyLatency, 0.5) * 1e3 - r.lineKeysMs;
        r.keyP95EndMs = percentile(keyLatency, 0.95) * 1e3;
        r.keyP95Ms = r.keyP95EndMs - r.lineKeysP95Ms;

        // The sound, as played: the packets whose frames began to play in the window, from the first to the last;
        // one never heard among them was dropped. Each frame's delay runs from the cloud's send of its packet (the
        // peer counts the packets of this connection) to the start of its playing.
        std::vector<double> soundDelay;
        r.soundP95Ms = -1;
        if (cloud.audio() && cloud.audio()->connections() == 1 && audioConnections0 == 1) {
            std::lock_guard guard(sentLock);
            uint64_t first = 0, last = 0, heard = 0;
            for (const PacedSink::Played &p : sink.played()) {
                if (p.startsAt < t0 || p.startsAt > t1)
                    continue;
                if (heard++ == 0)
                    first = p.packet;
                last = p.packet;
                r.soundStretched += p.frames != kFrameSamples ? 1 : 0;
                if (p.packet < frameSentAt.size())
                    soundDelay.push_back(p.startsAt - frameSentAt[p.packet]);
                if (dump)
                    std::fprintf(dump, "%d %.1f %.0f %.4f %llu %.4f %zu\n", row.rttMs, row.lossPercent, row.rateMbit,
                                 p.startsAt - t0, static_cast<unsigned long long>(p.packet),
                                 p.packet < frameSentAt.size() ? p.startsAt - frameSentAt[p.packet] : -1.0, p.frames);
            }
            if (heard > 0) {
                r.soundFrames = last - first + 1;
                r.soundDropped = r.soundFrames - heard;
            }
            r.soundP95Ms = soundDelay.empty() ? -1 : percentile(soundDelay, 0.95) * 1e3;
        }
        r.lineSoundP95Ms = percentile(cloud.line()->figures("audio", cloudsim::Line::Direction::Down).delay, 0.95) * 1e3;
        for (size_t i = 0; i < std::size(kChannels); ++i) {
            const int again = cloud.line()->accepted(kChannels[i]) - accepted0[i];
            if (again > 0) {
                r.survived = false;
                r.reconnected += std::string(r.reconnected.empty() ? "" : " ") + kChannels[i];
            }
        }
    }
    harness.unload();
    setSurface(nullptr);
    setAudioServiceFactory({});
    finish();
    ::unsetenv("QV_TEST_PLATFORM_HOST");
    ::unsetenv("QV_TEST_PLATFORM_PORT");
    TestSettings::reload();
    cloud.stop();
    return r;
}

const char *yesNo(bool b) { return b ? "yes" : "no"; }

} // namespace

int main(int argc, char **argv)
{
    Options o;
    bool quick = false, cardOnly = false, outages = true;
    std::optional<int> onlyRtt;
    std::optional<double> onlyLoss, onlyRate;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool hasValue = i + 1 < argc;
        if (opt == "--quick")
            quick = true;
        else if (opt == "--card-only")
            cardOnly = true;
        else if (opt == "--no-outages")
            outages = false;
        else if (opt == "--seconds" && hasValue)
            o.seconds = std::max(2, std::atoi(argv[++i]));
        else if (opt == "--fps" && hasValue)
            o.fps = std::max(1, std::atoi(argv[++i]));
        else if (opt == "--seed" && hasValue)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (opt == "--rtt" && hasValue)
            onlyRtt = std::atoi(argv[++i]);
        else if (opt == "--loss" && hasValue)
            onlyLoss = std::atof(argv[++i]);
        else if (opt == "--rate" && hasValue)
            onlyRate = std::atof(argv[++i]);
        else if (opt == "--video" && hasValue && std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) == 2)
            continue;
        else {
            std::fprintf(stderr, "usage: bench_line [--quick] [--seconds N] [--video WxH] [--fps N] [--card-only] "
                                 "[--no-outages] [--seed N] [--rtt MS] [--loss PERCENT] [--rate MBIT]\n");
            return 2;
        }
    }
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    FILE *dump = std::getenv("BENCH_LINE_DUMP") ? std::fopen(std::getenv("BENCH_LINE_DUMP"), "w") : nullptr;
    av_log_set_level(AV_LOG_QUIET);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<int> rtts = quick ? std::vector<int>{0, 150, 300} : std::vector<int>{0, 20, 60, 150, 300};
    std::vector<double> losses = quick ? std::vector<double>{0, 2} : std::vector<double>{0, 0.5, 2};
    std::vector<double> rates = quick ? std::vector<double>{100, 8} : std::vector<double>{100, 20, 8};
    if (onlyRtt)
        rtts = {*onlyRtt};
    if (onlyLoss)
        losses = {*onlyLoss};
    if (onlyRate)
        rates = {*onlyRate};
    std::vector<bool> pictures = {false};
    if (!quick && !cardOnly)
        pictures.push_back(true);

    std::printf("bench_line: the real engine over a user's line, %dx%d at %d fps, %d s a row, jitter 10 ms, seed %llu\n",
                o.width, o.height, o.fps, o.seconds, static_cast<unsigned long long>(o.seed));
    std::printf("goals: test card: the client adds <= 10 ms median beyond the line to picture and keys in every row;\n"
                "       sound: p95 <= the line's one-way delay + 350 ms in every row; no frame dropped without loss,\n"
                "       <= 2 %% dropped at 150 ms / 2 %%, <= 4 %% at 300 ms / 2 %%;\n"
                "       outage: the picture back within the reconnect cycle's bound, nothing charged twice, no second "
                "session\n\n");
    std::printf("| picture | rtt ms | loss %% | Mbit/s | line one-way ms (pictures / keys) | pictures/s | gaps>100ms "
                "| send->present ms: beyond the line med / p95, p95 end to end | key->cloud ms: beyond the line med / "
                "p95, p95 end to end | keys lost | sound p95 ms: end to end, beyond the line (goal end to end) | sound dropped "
                "| sound stretched "
                "| sign-in->picture s | link survived | goal |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (bool moving : pictures) {
        for (int rtt : rtts) {
            for (double loss : losses) {
                std::vector<std::pair<double, bool>> lines;
                for (double rate : rates) {
                    lines.push_back({rate, false});
                    // The user's lever on a slow line: 网速 低.
                    if (moving && rate < 10)
                        lines.push_back({rate, true});
                }
                for (const auto &[rate, low] : lines) {
                    const Row row{rtt, loss, rate, moving, 0, low};
                    const Result r = runRow(row, o, dump);
                    const char *kind = !moving ? "card" : low ? "moving, 网速 低" : "moving";
                    if (!r.session) {
                        std::printf("| %s | %d | %.1f | %.0f | no session: %s ||||||||||||\n", kind, rtt, loss, rate,
                                    r.why.c_str());
                        std::fflush(stdout);
                        continue;
                    }
                    // The sound's goals hold in every row, the picture's for the test card.
                    const double soundBoundMs = rtt / 2.0 + 350;
                    bool sound = r.soundP95Ms >= 0 && r.soundP95Ms <= soundBoundMs && r.soundFrames > 0;
                    if (loss == 0)
                        sound = sound && r.soundDropped == 0;
                    if (loss == 2 && (rtt == 150 || rtt == 300))
                        sound = sound && r.soundDropped * (rtt == 150 ? 50 : 25) <= r.soundFrames;
                    std::string goal = sound ? "sound met" : "sound MISSED";
                    if (!moving)
                        goal = std::string(r.presentMedianMs <= 10 && r.keyMedianMs <= 10 ? "client met" : "client MISSED")
                            + ", " + goal;
                    const std::string soundP95 = r.soundP95Ms < 0
                        ? std::string("n/a")
                        : std::to_string(static_cast<int>(r.soundP95Ms)) + ", "
                            + std::to_string(static_cast<int>(r.soundP95Ms - r.lineSoundP95Ms));
                    std::printf("| %s | %d | %.1f | %.0f | %.1f / %.1f | %.1f | %d | %.1f / %.1f, %.1f | %.1f / %.1f, %.1f "
                                "| %d of %d | %s (%.0f) | %llu of %llu | %llu | %.2f | %s | %s |\n",
                                kind, rtt, loss, rate, r.lineVideoMs, r.lineKeysMs, r.fps, r.gaps, r.presentMedianMs,
                                r.presentP95Ms, r.presentP95EndMs, r.keyMedianMs, r.keyP95Ms, r.keyP95EndMs, r.keysLost,
                                r.keysSent, soundP95.c_str(), soundBoundMs, static_cast<unsigned long long>(r.soundDropped),
                                static_cast<unsigned long long>(r.soundFrames),
                                static_cast<unsigned long long>(r.soundStretched), r.signInToPictureS,
                                r.survived ? "yes" : ("no: " + r.reconnected + " again").c_str(), goal.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
    if (!outages)
        return 0;
    // The bound: a line that comes back at any moment of the cycle waits at most the rest of a connect and the sleep
    // after it; then the connect on the line (its round trip) and the first key frame (a picture's time and its way).
    const double cycleBoundS = kCycleConnectS + kCycleSleepS + 0.020 + 1.0 / o.fps + 0.010;
    std::printf("\n| outage s (20 ms, 100 Mbit/s, test card) | picture back after the line's return s | bound s "
                "(sleep %.0f + connect %.0f + first key frame) | charged twice | second session | goal |\n"
                "|---|---|---|---|---|---|\n",
                kCycleSleepS, kCycleConnectS);
    std::fflush(stdout);
    const int longest = quick ? 8 : 30;
    double worst = -1;
    int worstAt = 0;
    bool allMet = true;
    for (int seconds = 2; seconds <= longest; ++seconds) {
        const Result r = runRow(Row{20, 0, 100, false, seconds}, o, dump);
        if (!r.session) {
            std::printf("| %d | no session: %s |||||\n", seconds, r.why.c_str());
            allMet = false;
            continue;
        }
        const bool met = r.backAfterS >= 0 && r.backAfterS <= cycleBoundS && !r.chargedTwice && !r.secondSession;
        allMet = allMet && met;
        if (r.backAfterS < 0 || r.backAfterS > worst) {
            worst = r.backAfterS < 0 ? 1e9 : r.backAfterS;
            worstAt = seconds;
        }
        std::printf("| %d | %s | %.2f | %s | %s | %s |\n", seconds,
                    r.backAfterS < 0 ? "never (60 s)" : std::to_string(r.backAfterS).substr(0, 5).c_str(), cycleBoundS,
                    yesNo(r.chargedTwice), yesNo(r.secondSession), met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    std::printf("| worst of 2..%d s | %s (at %d s) | %.2f | | | %s |\n", longest,
                worst >= 1e9 ? "never" : std::to_string(worst).substr(0, 5).c_str(), worstAt, cycleBoundS,
                allMet ? "met" : "MISSED");
    return 0;
}
