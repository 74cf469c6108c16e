// roadview: the client's road to a session without the login window. It runs the engine as the
// application does (command channel, platform packets, surface, input), walks the road against the
// platform named by QV_TEST_PLATFORM_HOST / QV_TEST_PLATFORM_PORT (cloudsim's settings file sets
// both), and shows the cloud computer's picture in a window, with mouse input going back.
//
//   roadview [--account NAME] [--password TEXT] [--headless] [--no-tunnel] [--seconds N]
//            [--screenshot FILE.ppm]
//
// The account and password default to QV_CLOUDSIM_ACCOUNT / QV_CLOUDSIM_PASSWORD. --headless shows
// no window; --no-tunnel leaves the traffic tunnel off (its fixed local ports stay free, for tests
// that run beside others); --screenshot writes the tenth picture (binary PPM) and ends; --seconds
// ends the session after N seconds. Exit status 0 once the session showed a picture, 1 otherwise.

#include "decodedframe.h"
#include "engineharness.h"
#include "mediaaudio.h"
#include "tunnel.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

using namespace UC;
using namespace UC::test;
using namespace std::chrono_literals;

namespace {

// Set by the signal handler and by closing the window. The waits in Road and the picture loop poll
// it, so an interrupted run still passes through road.leave() and the SDL teardown instead of
// dying midway.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop.store(true); }

// The engine's pictures, newest only.
class LatestFrameSurface final : public VideoSurface
{
public:
    // Nothing to prepare: main reads the size from each frame and rebuilds its texture when that
    // changes.
    void configure(int, int) override {}
    // Replaces a frame nobody has fetched yet, so a slow reader skips pictures instead of falling
    // behind.
    void present(std::shared_ptr<const DecodedFrame> frame) override
    {
        std::lock_guard guard(m_lock);
        m_frame = std::move(frame);
        ++m_count;
    }
    // Null until the first picture. The shared pointer keeps the frame alive while the caller
    // draws it, even if present() replaces it meanwhile; count is read under the same lock and so
    // belongs to that frame.
    std::shared_ptr<const DecodedFrame> latest(long long *count = nullptr)
    {
        std::lock_guard guard(m_lock);
        if (count)
            *count = m_count;
        return m_frame;
    }

private:
    std::mutex m_lock;
    std::shared_ptr<const DecodedFrame> m_frame;
    // Counts pictures presented, not pictures fetched: between two calls of latest() it may rise
    // by more than one.
    long long m_count = 0;
};

bool writePpm(const std::string &path, const DecodedFrame &f)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    out << "P6\n" << f.width << " " << f.height << "\n255\n";
    const int sx = f.chromaWidth * 2 >= f.width ? 2 : 1;
    const int sy = f.chromaHeight * 2 >= f.height ? 2 : 1;
    std::string row(static_cast<size_t>(f.width) * 3, '\0');
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            // BT.709, limited range.
            const double Y = (f.planes[0][y * f.strides[0] + x] - 16) * 1.164;
            // Rows are stepped by stride, which may exceed the picture's width. With sx and sy at
            // 2, pixel (101, 51) takes chroma sample (50, 25), shared by a block of four pixels.
            const double U = f.planes[1][(y / sy) * f.strides[1] + x / sx] - 128;
            const double V = f.planes[2][(y / sy) * f.strides[2] + x / sx] - 128;
            // With U and V at 0, a luma byte of 16 gives 0 in all three channels and 235 gives
            // about 254.9. Strong colours leave the range: luma 235 with V = 112 puts red near
            // 455, hence the clamp.
            const double rgb[3] = {Y + 1.793 * V, Y - 0.213 * U - 0.533 * V, Y + 2.112 * U};
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x) * 3 + c] = static_cast<char>(std::clamp(rgb[c], 0.0, 255.0));
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    // A failed write sticks in the stream's state, so one check after the loop covers the header
    // and the rows.
    return static_cast<bool>(out);
}

const char *envOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}

// Holds the engine for one run: walk() once, then leave(), which main also calls when walk()
// failed.
class Road
{
public:
    // Returns false so that walk() can report and give up in one statement.
    bool fail(const std::string &why)
    {
        std::fprintf(stderr, "roadview: %s\n", why.c_str());
        return false;
    }

    // The next relayed platform packet with one of these opcodes; false on time-out.
    bool nextPlatformPacket(std::initializer_list<uint16_t> opcodes, uint16_t &opcode, std::vector<uint8_t> &payload,
                            std::chrono::milliseconds timeout)
    {
        // One deadline for the whole call: packets with other opcodes are skipped without
        // extending it.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!g_stop.load() && std::chrono::steady_clock::now() < end) {
            // Waits in short slices, so that g_stop is noticed within about 200 ms even under a
            // long timeout.
            auto m = harness.expect(MsgRecvPlatformPacket, 200ms);
            if (!m || m->body.size() < 4)
                continue;
            // Low byte first: FE 02 is 766. The casts to uint8_t matter where char is signed: FE
            // would otherwise widen to -2 and its set bits would swallow the high byte.
            opcode = static_cast<uint16_t>(static_cast<uint8_t>(m->body[0]) | static_cast<uint8_t>(m->body[1]) << 8);
            if (std::find(opcodes.begin(), opcodes.end(), opcode) == opcodes.end())
                continue;
            // The first four bytes are the header; the offsets walk() hands to u32() count from
            // behind it.
            payload.assign(m->body.begin() + 4, m->body.end());
            return true;
        }
        // Also reached when g_stop is set. By then opcode may hold the number of a skipped packet,
        // while payload is untouched.
        return false;
    }

    // Little-endian read that never passes the end: missing bytes count as zero, so {5, 1} read at
    // 0 gives 261.
    static uint32_t u32(const std::vector<uint8_t> &b, size_t at)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
            v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
        return v;
    }

    // Sign-in to the first picture.
    bool walk(const std::string &account, const std::string &password, LatestFrameSurface &surface)
    {
        if (!harness.start())
            return fail("the engine did not start");
        harness.sendStartup("g");
        ByteStream login(100);
        login << account << password;
        harness.send(MsgLogin, login);
        // Each round without the user info looks for an error message, and the first one ends the
        // walk. There is no overall deadline: with neither answer, only g_stop ends the wait.
        while (!harness.expect(MsgUserInfo, 500ms)) {
            for (const auto &e : harness.received(MsgErrorMessage))
                return fail("sign-in failed: " + e.text());
            if (g_stop.load())
                return false;
        }
        std::printf("roadview: signed in as \"%s\"\n", account.c_str());

        uint16_t op = 0;
        std::vector<uint8_t> body;
        // The room list is only reported; if none comes within 10 s the walk goes on.
        if (nextPlatformPacket({1092}, op, body, 10s))
            std::printf("roadview: room list with %u rooms\n", u32(body, 9));

        harness.sendPlatformPacket(722, {2}); // automatic room choice, pay by time
        std::printf("roadview: connect request sent\n");
        // Any number of 766 packets may precede the 768. The 120 s start again with each packet,
        // so they limit the silence between two packets, not the length of the queue.
        for (;;) {
            if (!nextPlatformPacket({766, 768}, op, body, 120s))
                return fail("no answer to the connect request");
            if (op == 768)
                break;
            std::printf("roadview: queue position %u, about %u s\n", u32(body, 0), u32(body, 4));
        }
        std::printf("roadview: line-up success; confirming\n");
        // Sent at once, because the reservation lapses: TestCloud refuses a confirmation that
        // comes after its reserved time.
        harness.sendPlatformPacket(769, {});
        for (;;) {
            auto m = harness.expect(MsgLineUpMessage, 500ms);
            // Only an empty text lets the walk go on; a message with text is passed over and the
            // wait continues.
            if (m && m->text().empty())
                break;
            if (g_stop.load())
                return false;
        }
        // Set before the wait for the session, so that pictures arriving as soon as it is up have
        // somewhere to go.
        setSurface(&surface);
        auto state = harness.expect(MsgGameSvcConnectState, 30s);
        if (!state || state->int32() != 0)
            return fail("the session did not come up");
        std::printf("roadview: session up\n");
        // Output to a pipe or file is normally block-buffered; without the flush a script watching
        // for this line could see it only at exit.
        std::fflush(stdout);
        return true;
    }

    void leave()
    {
        harness.send(MsgCmdServiceStop);
        harness.send(MsgClientLogout);
        // Gives the two messages a moment to be acted on before the engine is unloaded.
        std::this_thread::sleep_for(200ms);
        harness.unload();
        setSurface(nullptr);
    }

    EngineHarness harness;
};

} // namespace

int main(int argc, char **argv)
{
    std::string account = envOr("QV_CLOUDSIM_ACCOUNT", "");
    std::string password = envOr("QV_CLOUDSIM_PASSWORD", "");
    std::string screenshot;
    bool headless = false;
    long seconds = 0;
    // An option that needs a value but stands last matches no branch and ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--headless") {
            headless = true;
        } else if (opt == "--no-tunnel") {
            // Has to be in place before road.walk() starts the engine.
            setTunnelFactory([] { return std::make_shared<RecordingTunnel>(); });
        } else if (i + 1 < argc && opt == "--account") {
            account = argv[++i];
        } else if (i + 1 < argc && opt == "--password") {
            password = argv[++i];
        } else if (i + 1 < argc && opt == "--screenshot") {
            screenshot = argv[++i];
        } else if (i + 1 < argc && opt == "--seconds") {
            // Text that is no number gives 0, which means no time limit.
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: roadview [--account NAME] [--password TEXT] [--headless] [--no-tunnel] "
                                 "[--seconds N] [--screenshot FILE.ppm]\n");
            return 2;
        }
    }
    // An empty password is let through; only the account and the port are required. Status 2 keeps
    // a wrong call apart from a session without a picture (1).
    if (account.empty() || std::getenv("QV_TEST_PLATFORM_PORT") == nullptr) {
        std::fprintf(stderr, "roadview: no test platform: start cloudsim with --env-file FILE and source FILE "
                             "(scripts/run does both)\n");
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    if (!headless) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            window = SDL_CreateWindow("cloud computer (roadview)", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                      SDL_WINDOW_RESIZABLE);
        if (window)
            renderer = SDL_CreateRenderer(window, -1, 0);
        // From here on a null renderer stands for "no window": events and drawing are skipped,
        // while the session and the screenshot work as usual.
        if (!renderer)
            std::fprintf(stderr, "roadview: no window (%s); going on without one\n", SDL_GetError());
    }

    setAudioServiceFactory([] { return makeEngineAudioService(); });
    // Declared before road and so destroyed after it: the engine's harness goes first.
    LatestFrameSurface surface;
    Road road;
    const bool up = road.walk(account, password, surface);
    bool shown = false;
    SDL_Texture *texture = nullptr;
    int texW = 0, texH = 0;
    // Taken after the walk, so --seconds does not count the time spent signing in and queueing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long long lastCount = 0;
    while (up && !g_stop.load() && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
        SDL_Event ev;
        while (renderer && SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                g_stop.store(true);
            } else if (ev.type == SDL_MOUSEMOTION || ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) {
                int w = 1, h = 1;
                SDL_GetWindowSize(window, &w, &h);
                const int ex = ev.type == SDL_MOUSEMOTION ? ev.motion.x : ev.button.x;
                const int ey = ev.type == SDL_MOUSEMOTION ? ev.motion.y : ev.button.y;
                // Window pixels become positions on a fixed 1920 x 1080 screen, whatever the
                // picture's size: x = 640 in a 1280 wide window gives 960. The clamp catches
                // positions outside the window, and max() avoids a division by zero.
                const int x = std::clamp(ex * 1920 / std::max(1, w), 0, 1919);
                const int y = std::clamp(ey * 1080 / std::max(1, h), 0, 1079);
                // The relative motion stays in window pixels, bounded but not scaled. Buttons
                // other than the right one are all sent as 0.
                if (ev.type == SDL_MOUSEMOTION)
                    mouseMoved(x, y, 0, std::clamp(ev.motion.xrel, -1919, 1919), std::clamp(ev.motion.yrel, -1079, 1079));
                else if (ev.type == SDL_MOUSEBUTTONDOWN)
                    mousePressed(x, y, 0, ev.button.button == SDL_BUTTON_RIGHT ? 1 : 0);
                else
                    mouseReleased(x, y, 0, ev.button.button == SDL_BUTTON_RIGHT ? 1 : 0);
            }
        }
        long long count = 0;
        auto frame = surface.latest(&count);
        if (frame && !shown) {
            shown = true;
            std::printf("roadview: first picture %dx%d\n", frame->width, frame->height);
            std::fflush(stdout);
        }
        // A few pictures in, the stream is past its first key frame's warm-up.
        if (frame && !screenshot.empty() && count >= 10) {
            if (!writePpm(screenshot, *frame)) {
                std::fprintf(stderr, "roadview: cannot write %s\n", screenshot.c_str());
                // A screenshot that could not be written makes the exit status 1, although a
                // picture did arrive.
                shown = false;
            } else {
                std::printf("roadview: picture written to %s\n", screenshot.c_str());
            }
            break;
        }
        // The loop turns faster than pictures usually come; the count keeps the same one from
        // being uploaded again.
        if (renderer && frame && count != lastCount) {
            lastCount = count;
            // A streaming texture has a fixed size, so a picture of another size needs a new one.
            // If creation failed, the null texture leads to another try with the next picture.
            if (!texture || texW != frame->width || texH != frame->height) {
                if (texture)
                    SDL_DestroyTexture(texture);
                texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, frame->width,
                                            frame->height);
                texW = frame->width;
                texH = frame->height;
            }
            if (texture) {
                SDL_UpdateYUVTexture(texture, nullptr, frame->planes[0], frame->strides[0], frame->planes[1],
                                     frame->strides[1], frame->planes[2], frame->strides[2]);
                SDL_RenderClear(renderer);
                // Null rectangles stretch the picture over the whole window, which is why the
                // mouse positions above scale by the window's size alone.
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
            }
        }
        std::this_thread::sleep_for(8ms);
    }
    // Runs after a failed walk too, and while surface still exists, since it detaches it from the
    // engine.
    road.leave();
    setAudioServiceFactory({});
    // Texture, renderer, window: each is released before the one it was made from, as destroying a
    // renderer also frees its textures.
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    SDL_Quit();
    std::printf("roadview: %s\n", shown ? "session ended" : "no picture was shown");
    return shown ? 0 : 1;
}
