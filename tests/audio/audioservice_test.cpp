// The audio channel end to end against the test cloud computer's audio listener.

#include "vo_audio_win/audioplayer.h"
#include "vo_audio_win/audioplayout.h"
#include "vo_audio_win/ucaudio.h"

#include "capturesink.h"
#include "misc.h"
#include "cloudaudiopeer.h"
#include "toneencoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <iterator>
#include <thread>

namespace {

using UC::AudioService;
using UC::AudioServiceOptions;
using Bytes = std::vector<uint8_t>;

constexpr std::array<uint8_t, 8> kMask = {0x3B, 0xA7, 0x51, 0xC4, 0x9E, 0x06, 0xD2, 0x68};
constexpr int32_t kKey = 0x1234ABCD;
// Short, so the silence test is quick, yet ten heartbeat intervals: a busy machine does not
// make the client give up on a live channel.
constexpr double kHeartbeatTimeout = 1.0;
// Waits for what must happen; generous, as only a failing test waits them out.
constexpr double kWaitSeconds = 15;

uint32_t le32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class AudioServiceTest : public testing::Test
{
protected:
    peer::CloudAudioConfig peerConfig()
    {
        peer::CloudAudioConfig c;
        c.keyMask = kMask;
        c.validKey = kKey;
        c.heartbeatInterval = 0.1; // well inside the client's time-out
        return c;
    }
    AudioServiceOptions options()
    {
        AudioServiceOptions o;
        o.keyMask = kMask;
        o.sink = &sink;
        o.heartbeatTimeoutSeconds = kHeartbeatTimeout;
        o.connectPollMs = 20;
        return o;
    }
    void startPeer(const peer::CloudAudioConfig &c)
    {
        peer = std::make_unique<peer::CloudAudioPeer>(c);
        ASSERT_TRUE(peer->start());
    }
    // The frames the client counts lost: not played (decode error, output stalled), or dropped to catch
    // up (a slow start on a loaded machine stands behind like a stall).
    static std::function<uint64_t()> lossProbe(AudioService &service)
    {
        return [&service] {
            const auto s = service.stats();
            return s.framesNotPlayed + s.framesDroppedLate;
        };
    }
    // Stops the tone and waits until the client has dealt with every frame sent (played it, dropped it
    // to catch up, or lost it); false when that did not happen in time.
    bool stopToneAndDrain(AudioService &service)
    {
        peer->setAudioPaused(true);
        const uint64_t sent = peer->framesSent();
        return peer->waitFor(
            [&] {
                const auto s = service.stats();
                return s.framesPlayed + s.framesDroppedLate + s.framesNotPlayed >= sent;
            }, kWaitSeconds);
    }
    // Replies whose command is cmd.
    std::vector<Bytes> repliesWith(uint32_t cmd)
    {
        std::vector<Bytes> out;
        for (const Bytes &r : peer->replies())
            if (r.size() >= 26 && le32(r, 6) == cmd)
                out.push_back(r);
        return out;
    }

    CaptureAudioSink sink;
    std::unique_ptr<peer::CloudAudioPeer> peer;
};

TEST_F(AudioServiceTest, PresentsTheKeyAndEchoesPingsAndHeartbeatsByteExact)
{
    auto c = peerConfig();
    c.sendAudio = false;
    c.heartbeatInterval = 0.05;
    c.pingInterval = 0.05;
    startPeer(c);
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    EXPECT_EQ(service.start(), -1);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(6).size() >= 2 && repliesWith(8).size() >= 2; }, kWaitSeconds));
    EXPECT_EQ(peer->keysAccepted(), 1);
    EXPECT_EQ(peer->keysRefused(), 0);

    // A reply is the packet itself with the start byte 0xA8 and the command + 1.
    Bytes ping = peer::buildAudioPacket(5, Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                                                 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF});
    ping[0] = 0xA8;
    ping[6] = 6;
    EXPECT_EQ(repliesWith(6).front(), ping);
    const Bytes hb = repliesWith(8).front();
    Bytes expected = peer::buildAudioPacket(7, Bytes(hb.begin() + 26, hb.end()));
    expected[0] = 0xA8;
    expected[6] = 8;
    EXPECT_EQ(hb, expected);
    EXPECT_EQ(hb.size(), 34u);

    // A scripted ping with a payload of its own, split across two writes.
    peer->setSplitAt(3);
    const Bytes custom = peer::buildAudioPacket(5, Bytes{'h', 'e', 'l', 'l', 'o', 0, 0xBC, 0xFF});
    peer->sendRaw(custom);
    Bytes want = custom;
    want[0] = 0xA8;
    want[6] = 6;
    ASSERT_TRUE(peer->waitFor(
        [&] {
            for (const Bytes &r : repliesWith(6))
                if (r == want)
                    return true;
            return false;
        }, kWaitSeconds));
}

// The service is a library inside the application: it leaves the process's signal handling alone.
TEST_F(AudioServiceTest, StartLeavesTheSignalHandlersAlone)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    std::vector<struct sigaction> before(std::size(signals));
    for (size_t i = 0; i < std::size(signals); ++i)
        ASSERT_EQ(::sigaction(signals[i], nullptr, &before[i]), 0);
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 1; }, kWaitSeconds));
    for (size_t i = 0; i < std::size(signals); ++i) {
        struct sigaction now{};
        ASSERT_EQ(::sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << signals[i];
        EXPECT_EQ(now.sa_flags & SA_SIGINFO, before[i].sa_flags & SA_SIGINFO) << "signal " << signals[i];
    }
}

TEST_F(AudioServiceTest, WrongKeyIsRefusedByTheService)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey + 1);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysRefused() >= 1; }, kWaitSeconds));
    EXPECT_EQ(peer->keysAccepted(), 0);
}

TEST_F(AudioServiceTest, SilenceDropsTheChannelAndItReconnects)
{
    auto c = peerConfig();
    c.heartbeatInterval = 0.1;
    startPeer(c);
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() >= 2; }, kWaitSeconds));
    EXPECT_EQ(peer->connections(), 1);

    peer->setSilent(true);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() >= 2; }, kWaitSeconds));
    EXPECT_EQ(service.stats().heartbeatTimeouts, 1u);
    EXPECT_EQ(peer->connections(), 2);

    // Before the first heartbeat of a connection there is no time-out: the new one stays up
    // through the silence.
    std::this_thread::sleep_for(std::chrono::duration<double>(kHeartbeatTimeout * 1.5));
    EXPECT_EQ(peer->connections(), 2);
    EXPECT_TRUE(service.isConnected());

    peer->setSilent(false);
    const size_t before = repliesWith(8).size();
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() > before; }, kWaitSeconds));
}

TEST_F(AudioServiceTest, ReconnectsAfterTheServiceDropsItAndStaysAwayAfterDisconnect)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 1; }, kWaitSeconds));
    peer->dropClient();
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 2; }, kWaitSeconds));

    service.disconnect();
    ASSERT_TRUE(peer->waitFor([&] { return !peer->clientConnected(); }, kWaitSeconds));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer->connections(), 2);
    EXPECT_FALSE(service.isConnected());

    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 3; }, kWaitSeconds));
}

// A channel that is up waits for nothing but its heartbeat's deadline; a drop must not wait for that deadline: the
// channel is dialled again at once, although its heartbeat would time out only long after this test's patience.
TEST_F(AudioServiceTest, ADroppedChannelIsDialledAgainWithoutWaitingForItsHeartbeatDeadline)
{
    startPeer(peerConfig());
    AudioServiceOptions o = options();
    o.heartbeatTimeoutSeconds = 4 * kWaitSeconds;
    AudioService service(o);
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() >= 2; }, kWaitSeconds));
    peer->dropClient();
    EXPECT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 2; }, kWaitSeconds))
        << "the dropped channel waited for its heartbeat's deadline";
}

TEST_F(AudioServiceTest, BadLengthsAndGarbageAreSurvived)
{
    auto c = peerConfig();
    c.heartbeatInterval = 0.05;
    startPeer(c);
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 5; }, kWaitSeconds));

    peer->sendGarbage(5000);
    peer->sendBadLengths();
    peer->setSplitAt(2);
    peer->sendBadLengths();
    peer->setSplitAt(0);
    const auto s = service.stats();
    // Everything after the faults still arrives: audio, heartbeats and their echoes.
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= s.framesPlayed + 20; }, kWaitSeconds));
    const size_t echoes = repliesWith(8).size();
    ASSERT_TRUE(peer->waitFor([&] { return repliesWith(8).size() > echoes + 2; }, kWaitSeconds));
    const auto after = service.stats();
    EXPECT_EQ(after.aacRejected, 2u * 5u); // the five malformed AAC payloads, twice
    EXPECT_EQ(after.pcmQueued, 0u);
    EXPECT_GE(after.skippedBytes, 5000u);
    EXPECT_EQ(after.connects, 1u);
}

// The tone comes out at the rate and channel count it was sent with, whole: apart from the
// player's priming, the output is the sent tone without a frame missing or out of order, except
// where the client counted a frame lost. (Whether it comes out without a dry spell depends on the
// machine keeping real time; the player's own timing is checked on a manual clock.)
TEST_F(AudioServiceTest, ToneArrivesAtTheRightRateAndChannelsWithoutGaps)
{
    startPeer(peerConfig());
    AudioService service(options());
    sink.setLossProbe(lossProbe(service));
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    // About 1.5 s of audio.
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 70; }, 20));
    service.stop();

    EXPECT_EQ(sink.rate.load(), 48000);
    EXPECT_EQ(sink.channels.load(), 2);
    // Past the decoder's start-up, every 100 ms window (100 cycles of 1 kHz) on both channels
    // is the tone, and nothing of a tone half again as high.
    const ToneCheck tone = checkTone(sink, 1000.0, 2048, 4800, 1500.0);
    EXPECT_GT(tone.worst, 0.9) << "window at frame " << tone.worstAt << " of " << tone.pieces << " pieces";
    EXPECT_LT(tone.worstOther, 0.01);
    EXPECT_GE(tone.windows, 5u);
    // Silence only ever went into an output that had run dry, and the queue kept its bound.
    for (const auto &w : sink.writeLog()) {
        if (w.silent) {
            EXPECT_LT(w.queuedBefore, 1.0) << "silence written at frame " << w.firstFrame;
        }
    }
    EXPECT_LE(sink.maxQueuedFrames(), 48000.0 * UC::AudioPlayer::kMaxQueuedMs / 1000.0 + 1);
}

// The playout over the real channel on a clock the test steps. The cloud computer sends each frame when the test
// says (on time, held back, handed over together); the test moves the clock on by one frame's time once the client
// has taken what was sent and done all it can at that moment, and the output plays in that time. So each run plays
// alike on a quiet machine or a loaded one (only what the client decides while a burst is still coming in may
// differ: it plays the first frames of it as they come). What was played is read back from the output: every frame of the
// stepped tone names itself, so a frame dropped is a frame missing from the sound, and a frame's delay runs from its
// send to the start of its playing.
class SteppedPlayout
{
public:
    static constexpr double kToneHz = 600;
    static constexpr double kStepHz = 100;
    static constexpr int kSteps = 96; // two seconds of frames: more than any gap in what is played here
    static constexpr int kRate = 48000;
    static constexpr double kFrameSeconds = 1024.0 / kRate;
    // libavcodec's AAC encoder primes one frame: packet k carries the tone's frame k - 1.
    static constexpr int kCodecDelayFrames = 1;

    static uint64_t framesOf(double seconds) { return static_cast<uint64_t>(seconds / kFrameSeconds + 0.5); }

    ~SteppedPlayout()
    {
        clock.release();
        if (service)
            service->stop();
        if (peer)
            peer->stop();
    }
    void start()
    {
        peer::CloudAudioConfig c;
        c.keyMask = kMask;
        c.validKey = kKey;
        c.heartbeatInterval = 0.1;
        c.toneHz = kToneHz;
        c.toneStepHz = kStepHz;
        c.toneSteps = kSteps;
        peer = std::make_unique<peer::CloudAudioPeer>(c);
        ASSERT_TRUE(peer->start());
        peer->setAudioPaused(true); // every frame goes out when the test says
        AudioServiceOptions o;
        o.keyMask = kMask;
        o.sink = &sink;
        o.clock = &clock;
        o.heartbeatTimeoutSeconds = kHeartbeatTimeout;
        o.connectPollMs = 20;
        service = std::make_unique<AudioService>(o);
        ASSERT_EQ(service->start(), 0);
        service->connect("127.0.0.1", peer->port(), kKey);
        ASSERT_TRUE(peer->waitFor([&] { return peer->keysAccepted() == 1; }, kWaitSeconds));
    }
    // One frame's time: `send` frames go out now, and the clock moves on once the client has received them and
    // either played or dropped every frame it has, or waits for the output to play (it sleeps on the clock).
    void tick(size_t send)
    {
        if (send > 0) {
            peer->sendBurst(send);
            sentAt.insert(sentAt.end(), send, clock.now());
            ASSERT_TRUE(eventually([&] { return service->stats().aacQueued >= sentAt.size(); }))
                << service->stats().aacQueued << " of " << sentAt.size() << " received";
        }
        ASSERT_TRUE(eventually([&] {
            const auto s = service->stats();
            return s.framesPlayed + s.framesNotPlayed + s.framesDroppedLate >= s.aacQueued || clock.waitedOn();
        })) << "the client neither played its frames nor waited for the output";
        clock.advance(kFrameSeconds);
    }
    void ticks(int n, size_t send)
    {
        for (int i = 0; i < n && !testing::Test::HasFatalFailure(); ++i)
            tick(send);
    }
    uint64_t sent() const { return sentAt.size(); }
    uint64_t lost() const
    {
        const auto s = service->stats();
        return s.framesNotPlayed + s.framesDroppedLate;
    }

    // One frame as it was played: which packet carried it, when it began to play, its delay, its length.
    struct Played
    {
        uint64_t packet = 0;
        double startsAt = 0;
        double delay = 0;
        size_t frames = 0;
    };
    // Every frame played that names itself (not the priming's silence, nor the encoder's own first frame), in
    // the order played.
    std::vector<Played> played()
    {
        const std::vector<int16_t> pcm = sink.samples();
        std::vector<Played> out;
        int64_t frame = -1;
        for (const CaptureAudioSink::Write &w : sink.writeLog()) {
            if (w.silent)
                continue;
            const int step = peer::toneStepOf(pcm.data() + w.firstFrame * 2, w.frames, 2, kRate, kToneHz, kStepHz, kSteps);
            if (step < 0)
                continue;
            frame = peer::nextToneFrame(frame, step, kSteps);
            Played p;
            p.packet = static_cast<uint64_t>(frame + kCodecDelayFrames);
            p.startsAt = w.time + w.queuedBefore / kRate;
            p.delay = p.packet < sentAt.size() ? p.startsAt - sentAt[p.packet] : -1;
            p.frames = w.frames;
            out.push_back(p);
        }
        return out;
    }

    SteppedAudioClock clock;
    CaptureAudioSink sink{&clock};
    std::unique_ptr<peer::CloudAudioPeer> peer;
    std::unique_ptr<AudioService> service;
    std::vector<double> sentAt; // when each packet went out

private:
    static bool eventually(const std::function<bool()> &pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return pred();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

// The packets [from, to) each played once, in order: none dropped, none twice.
::testing::AssertionResult playedWhole(const std::vector<SteppedPlayout::Played> &played, uint64_t from, uint64_t to)
{
    uint64_t next = from;
    for (const auto &p : played) {
        if (p.packet < from || p.packet >= to)
            continue;
        if (p.packet != next)
            return ::testing::AssertionFailure() << "packet " << p.packet << " played where " << next << " was due";
        ++next;
    }
    if (next != to)
        return ::testing::AssertionFailure() << "played up to packet " << next << " of " << to;
    return ::testing::AssertionSuccess();
}

double medianDelay(const std::vector<SteppedPlayout::Played> &played, double from, double to)
{
    std::vector<double> d;
    for (const auto &p : played)
        if (p.startsAt >= from && p.startsAt < to && p.delay >= 0)
            d.push_back(p.delay);
    if (d.empty())
        return -1;
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    return d[d.size() / 2];
}

// Jitter: the network hands over a few frames at once, again and again (the frames before them held back), while
// the tone goes on in real time. Every frame is played, none dropped; the playout learns how late the frames come
// (once the lateness has shown in kPeakSeconds seconds of the stream) and keeps that much more sound ahead (built up
// by playing slower), so once it has learnt it the output never runs dry again, and the sound is no later than that.
struct JitterCase
{
    const char *name;
    int held;  // frames held back each time
    int every; // frames from one hold to the next
};

void PrintTo(const JitterCase &c, std::ostream *os) { *os << c.name; }

class AudioServiceJitterTest : public testing::TestWithParam<JitterCase>
{
};

TEST_P(AudioServiceJitterTest, FramesHandedOverTogetherAreAllPlayed)
{
    const JitterCase &c = GetParam();
    SteppedPlayout run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    run.ticks(47, 1); // a second on time
    const uint64_t first = run.sent();
    const double jitterFrom = run.clock.now();
    // Seven seconds; learnt within the first four (kPeakSeconds whole seconds of the stream).
    const double learnt = jitterFrom + UC::ArrivalJitter::kPeakSeconds + 1.0;
    for (int k = 0; k < 330 && !HasFatalFailure(); ++k) {
        const int at = k % c.every;
        run.tick(at < c.held ? 0 : at == c.held ? static_cast<size_t>(c.held) + 1 : 1);
    }
    const double jitterTo = run.clock.now();
    run.ticks(10, 1);
    const uint64_t last = run.sent();
    run.ticks(20, 0); // everything sent plays out
    ASSERT_FALSE(HasFatalFailure());

    const auto played = run.played();
    EXPECT_EQ(run.lost(), 0u);
    // (The last packet sent carries the tone's last frame but one: its last frame needs a packet more.)
    EXPECT_TRUE(playedWhole(played, first, last));
    // Frames held back for less than the output's own depth never let it run dry: the playout can build up its slack
    // for them only by playing slower. (Longer holds may have made it run dry before it learnt them: its priming then
    // built some of it.)
    if (c.held * SteppedPlayout::kFrameSeconds < UC::AudioPlayout::kFloorSeconds) {
        const auto slower = std::count_if(played.begin(), played.end(), [&](const auto &p) {
            return p.startsAt >= jitterFrom && p.frames > 1024;
        });
        EXPECT_GT(slower, 0);
    }
    // Never dry once it had learnt the jitter.
    for (const auto &w : run.sink.writeLog()) {
        if ((w.silent || w.queuedBefore == 0) && w.time >= learnt && w.time < jitterTo) {
            ADD_FAILURE() << "the output ran dry " << w.time - jitterFrom << " s into the jitter";
            break;
        }
    }
    // No later than the jitter asks for: the target for frames as late as these, and a frame of the output's grain.
    const double bound = UC::AudioPlayout::target(c.held * SteppedPlayout::kFrameSeconds)
        + UC::AudioPlayout::kBandSeconds + SteppedPlayout::kFrameSeconds;
    for (const auto &p : played) {
        if (p.startsAt >= learnt && p.startsAt < jitterTo && p.delay > bound) {
            ADD_FAILURE() << "packet " << p.packet << " played " << p.delay * 1000 << " ms after its send, more than "
                          << bound * 1000 << " ms";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jitter, AudioServiceJitterTest,
                         testing::Values(JitterCase{"OneFrameInEveryTwo", 1, 2}, JitterCase{"TwoFramesInEveryFour", 2, 4},
                                         JitterCase{"ThreeFramesInEverySix", 3, 6},
                                         JitterCase{"FiveFramesInEveryTwelve", 5, 12}),
                         [](const testing::TestParamInfo<JitterCase> &info) { return std::string(info.param.name); });

// A stall: the network holds the frames back for a while, then hands them all over, and the stream goes on in real
// time behind them. The sound falls behind by the stall, then catches up: two seconds after the stall the delay of
// what plays is back within 150 ms of what it was before. The backlog of a stall as long as a lost segment's
// retransmission, or as what playing faster catches up in those two seconds, is played out faster, every frame of
// it; only a stall longer than that has its oldest frames dropped, about as many as it held.
struct StallCase
{
    const char *name;
    double seconds;
    bool dropped; // the stall's oldest frames go unplayed
};

void PrintTo(const StallCase &c, std::ostream *os) { *os << c.name; }

class AudioServiceStallTest : public testing::TestWithParam<StallCase>
{
};

TEST_P(AudioServiceStallTest, TheSoundCatchesUpWithinTwoSeconds)
{
    const StallCase &c = GetParam();
    SteppedPlayout run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    run.ticks(94, 1); // two seconds on time
    const double steadyTo = run.clock.now();
    const uint64_t first = run.sent();
    const auto held = static_cast<int>(SteppedPlayout::framesOf(c.seconds));
    run.ticks(held, 0);
    run.tick(static_cast<size_t>(held) + 1);
    const double stallEnd = run.clock.now();
    run.ticks(141, 1); // three seconds
    const uint64_t last = run.sent();
    run.ticks(20, 0);
    ASSERT_FALSE(HasFatalFailure());

    const auto played = run.played();
    const double steady = medianDelay(played, steadyTo - 1.0, steadyTo);
    ASSERT_GT(steady, 0);
    double worst = 0;
    for (const auto &p : played)
        if (p.startsAt >= stallEnd + 2.0 && p.packet < last)
            worst = std::max(worst, p.delay);
    EXPECT_GT(worst, 0);
    EXPECT_LT(worst, steady + 0.15) << "steady " << steady << " s";
    const auto faster = std::count_if(played.begin(), played.end(), [&](const auto &p) {
        return p.startsAt >= stallEnd && p.frames < 1024;
    });
    if (c.dropped) {
        // The stall's length goes, but for the level the playout keeps and what it plays out faster (the drop is
        // decided as the backlog comes in: at the latest once it stands kDropBeyondSeconds beyond the target).
        const double kept = UC::AudioPlayout::target(0) + UC::AudioPlayout::kDropBeyondSeconds;
        EXPECT_GE(run.lost() + 1, SteppedPlayout::framesOf(c.seconds - kept));
        EXPECT_LE(run.lost(), SteppedPlayout::framesOf(c.seconds));
        return;
    }
    EXPECT_EQ(run.lost(), 0u);
    EXPECT_TRUE(playedWhole(played, first, last));
    EXPECT_GT(faster, 0);
}

INSTANTIATE_TEST_SUITE_P(Stalls, AudioServiceStallTest,
                         testing::Values(StallCase{"Stall250ms", 0.25, false}, StallCase{"Stall400ms", 0.4, false},
                                         StallCase{"Stall600ms", 0.6, true},
                                         StallCase{"Stall1200ms", 1.2, true}),
                         [](const testing::TestParamInfo<StallCase> &info) { return std::string(info.param.name); });

// The cloud computer's sound pauses (or its clock slips) and goes on in real time from there with nothing owed: its
// frames come later against the sound's own time for good, which is no lateness to wait for. The playout keeps its
// level: nothing is played slower to build up a buffer, and the delay after the pause is what it was before.
TEST(AudioServiceSlipTest, ASenderThatSlipsIsNotWaitedFor)
{
    SteppedPlayout run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    run.ticks(141, 1); // three seconds on time
    const double before = run.clock.now();
    run.ticks(static_cast<int>(SteppedPlayout::framesOf(0.5)), 0); // half a second of nothing, nothing owed
    const double resumed = run.clock.now();
    run.ticks(282, 1); // six seconds on time
    run.ticks(20, 0);
    ASSERT_FALSE(HasFatalFailure());

    const auto played = run.played();
    const double steady = medianDelay(played, before - 1.0, before);
    ASSERT_GT(steady, 0);
    EXPECT_EQ(run.lost(), 0u);
    const double bound = steady + UC::AudioPlayout::kBandSeconds + SteppedPlayout::kFrameSeconds;
    size_t checked = 0, slower = 0;
    for (const auto &p : played) {
        if (p.startsAt < resumed + 1.0 || p.delay < 0)
            continue;
        ++checked;
        slower += p.frames > 1024 ? 1 : 0;
        if (p.delay > bound) {
            ADD_FAILURE() << "packet " << p.packet << " played " << p.delay * 1000 << " ms after its send, "
                          << (p.startsAt - resumed) << " s after the pause; before it " << steady * 1000 << " ms";
            break;
        }
    }
    EXPECT_GT(checked, 200u);
    EXPECT_EQ(slower, 0u);
}

// The cloud computer stops sending for longer than the restart gap (but well within the
// heartbeat time-out): the output restarts, and the audio goes on on the same connection.
TEST_F(AudioServiceTest, APauseInTheStreamRestartsTheOutput)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 10; }, kWaitSeconds));
    peer->setSilent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peer->setSilent(false);
    const uint64_t played = service.stats().framesPlayed;
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= played + 10; }, kWaitSeconds));
    EXPECT_GE(sink.flushes.load(), 1);
    EXPECT_EQ(sink.opens.load(), 1);
}

TEST_F(AudioServiceTest, DisconnectDropsThePlayerAndANewServiceStartsAfresh)
{
    startPeer(peerConfig());
    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= 5; }, kWaitSeconds));
    service.disconnect();
    ASSERT_TRUE(peer->waitFor([&] { return sink.closes.load() >= 1; }, kWaitSeconds));
    const uint64_t played = service.stats().framesPlayed;

    service.connect("127.0.0.1", peer->port(), kKey);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().framesPlayed >= played + 5; }, kWaitSeconds));
    EXPECT_EQ(sink.opens.load(), 2);
}

// A channel that stays down is dialled again at every turn of the connect thread while the service is
// assigned; the failures make one log line, and their count is logged once the channel is up.
TEST_F(AudioServiceTest, AChannelThatStaysDownIsRetriedAtEveryTurnAndLoggedOnce)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("qv-audioretry-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("QV_HOME_OVERRIDE", home.c_str(), 1);
    UC::resetLogPathForTesting();
    auto readLog = [&] {
        std::ifstream in(home / ".local/state/QVClient/volog.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    auto countOf = [](const std::string &text, const std::string &needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };

    // A port held by a socket that is bound but not listening: connections are refused, and no other
    // process (tests run in parallel) can take the port until the peer does.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t addrLen = sizeof addr;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &addrLen), 0);
    const int port = ntohs(addr.sin_port);

    AudioService service(options());
    ASSERT_EQ(service.start(), 0);
    service.connect("127.0.0.1", port, kKey);
    // Thirty attempts at the 20 ms turn come within a second or so; a channel that waited longer after
    // each failure would take far longer than the wait.
    constexpr uint64_t kAttempts = 30;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
    while (service.stats().connectFailures < kAttempts && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(service.stats().connectFailures, kAttempts);
    const uint64_t attempts = service.stats().connectFailures;
    const std::string down = "audio: cannot connect to 127.0.0.1:" + std::to_string(port);
    std::string log = readLog();
    EXPECT_EQ(countOf(log, down), 1) << log;
    EXPECT_EQ(countOf(log, "Error in connection()"), 0) << log;

    // The service comes up on that port: the next attempt connects, and the run of failures is told once.
    auto c = peerConfig();
    c.port = port;
    ::close(holder);
    startPeer(c);
    ASSERT_TRUE(peer->waitFor([&] { return service.stats().connects == 1; }, kWaitSeconds));
    log = readLog();
    // One line with the count (at least the failures seen above; a busy machine may add one more).
    const std::string summary = " failed connection attempts to 127.0.0.1:" + std::to_string(port) + ", connected now";
    ASSERT_EQ(countOf(log, summary), 1) << log;
    const size_t at = log.find(summary);
    const size_t numberAt = log.rfind(' ', at - 1) + 1;
    EXPECT_GE(std::stoul(log.substr(numberAt, at - numberAt)), attempts) << log;
    EXPECT_EQ(countOf(log, down), 1);

    service.stop();
    fs::remove_all(home);
    ::unsetenv("QV_HOME_OVERRIDE");
    UC::resetLogPathForTesting();
}

} // namespace
