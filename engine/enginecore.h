#pragma once
// The objects of one engine run and the process-wide engine state, shared by the entry points,
// the engine thread, the command handlers and the service lifecycle. Engine-internal.
//
// Lifetime: loadEngine creates an EngineRun and starts the engine thread; the engine thread's
// teardown destroys the run's objects; unloadEngine joins the thread and frees the run.

#include "inputdevice.h"
#include "mediaside.h"
#include "msgprocessor.h"
#include "platformsession.h"
#include "speedtest.h"
#include "tunnel.h"
#include "ucmanager.h"
#include "videosurface.h"
#include "vosvrsocket.h"

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace UC {

// The command server's send side, as the platform session and media code write to the
// application. Any thread.
class AppWriter final : public AppMessageSink
{
public:
    void attach(VoSvrSocket *server) { m_server.store(server); }
    void sendToApp(uint32_t id, const uint8_t *body, size_t length) override;
    void sendText(VOMessage id, const std::string &text);
    void sendInt32(VOMessage id, int32_t value);

private:
    std::atomic<VoSvrSocket *> m_server{nullptr};
};

// What the platform session needs from the engine (clock, log, engine state).
class EngineHooks final : public ConnectionHooks
{
public:
    double engineTime() override;
    // The engine's stop: set by unloadEngine the moment the application quits.
    const std::atomic<bool> *stopFlag() override;
    void log(const std::string &line) override;
    uint8_t deviceType() override;
    uint8_t loginFlag() override;
    void setServiceEndpoint(const std::string &host, int32_t basePort, int32_t accessKey) override;
    int notifyConnectSvc() override;
    int notifyDisconnectSvc() override;
    void applyStoredSettings(int32_t quality, int32_t fps, int32_t bandwidth) override;
    void tunConnect(const std::string &host, int port) override;
};

// Where a service start stands while it waits for the application's surface; the engine loop
// steps it every pass instead of blocking.
enum class ServiceStart
{
    Idle,
    InitAwaitingSurface,    // first connection: media created, waiting (no bound) for a surface
    ConnectAwaitingSurface, // reconnection: waiting up to 5 s for a surface
};

// Wakes the engine loop out of its wait at rest from any thread (unloadEngine). Lives as long as its run.
class LoopWake
{
public:
    LoopWake();
    ~LoopWake();
    LoopWake(const LoopWake &) = delete;
    LoopWake &operator=(const LoopWake &) = delete;
    int descriptor() const { return m_fd; }
    void wake();
    // Engine thread, after its wait.
    void drain();

private:
    int m_fd = -1;
};

struct EngineRun
{
    std::string token;
    LoopWake wake;
    AppWriter writer;
    EngineHooks hooks;
    std::unique_ptr<VoSvrSocket> server;
    std::unique_ptr<UCManager> manager;
    std::unique_ptr<PlatformSession> session;
    std::unique_ptr<MediaSide> media;
    std::shared_ptr<TunnelControl> tunnel;
    std::list<std::unique_ptr<SpeedTestClient>> testClients;
    SpeedTestStarts testStarts;
    DeferredCommands deferred;

    ServiceStart serviceStart = ServiceStart::Idle;
    long long surfaceDeadlineMs = 0;
    // The surface's generation when the service last started drawing on it: a disconnect lets go of that
    // surface only, not of one the application has handed over since for its next session.
    unsigned serviceSurfaceGeneration = 0;
};

// The current run; non-null from loadEngine until unloadEngine. Engine thread (and the entry
// points around the thread's life).
EngineRun *currentRun();

// This run's input device (null when no engine is loaded). Any thread.
std::shared_ptr<InputDevice> currentInputDevice();

// The media objects exist (set by clientInitialize).
extern std::atomic<bool> gbEngineInitialized;
// Raised by a stream channel that failed to connect; the engine loop acts on it once.
extern std::atomic<bool> gChannelFailure;

// The application's surface. The video renderer uses it only inside withSurface(), so
// setSurface(nullptr) returning means no engine thread touches the old surface again.
class SurfaceSlot
{
public:
    void set(VideoSurface *surface);
    // Sets no surface when the surface is still the one of the given generation; false otherwise (another
    // was set since, which stays).
    bool clearIf(unsigned generation);
    bool isSet() const { return m_surface.load() != nullptr; }
    // Bumped on every change, so a renderer notices a replaced surface.
    unsigned generation() const { return m_generation.load(); }
    // Runs fn(surface) with the surface held; false when none is set. fn must not block.
    template <typename Fn>
    bool withSurface(Fn &&fn)
    {
        std::lock_guard guard(m_lock);
        VideoSurface *s = m_surface.load();
        if (s == nullptr)
            return false;
        fn(*s);
        return true;
    }

private:
    std::mutex m_lock;
    std::atomic<VideoSurface *> m_surface{nullptr};
    std::atomic<unsigned> m_generation{0};
};
SurfaceSlot &surfaceSlot();

// The cursor layer's screen sizes: the device screen bounds the input entry points; 0 x 0 until
// the first service connection.
int cursor_init(int screenWidth, int screenHeight);
int get_device_screen_width();
int get_device_screen_height();
int get_src_screen_width();
int get_src_screen_height();
void set_src_screen_size(int width, int height);

// The last absolute pointer position an input entry point accepted (device screen). Any thread.
void lastMousePosition(int &x, int &y);

// The longest the engine loop waits at rest (250 ms unless a test set another; 0 restores it). Any thread.
void setRestWaitForTesting(std::chrono::milliseconds wait);

// Engine loop step of a pending service start (engine thread).
void stepServiceStart();

long long steadyMs();

} // namespace UC
