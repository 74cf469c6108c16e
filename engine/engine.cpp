// Engine entry points, the engine thread and the process-wide engine state.

#include "ucengine.h"

#include "TestSpeedClient.h"
#include "enginecore.h"
#include "misc.h"
#include "msgprocessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace UC {

std::atomic<bool> gbEngineInitialized{false};
std::atomic<bool> gChannelFailure{false};

namespace {

std::atomic<EngineRun *> g_run{nullptr};

std::mutex g_inputLock;
std::shared_ptr<InputDevice> g_input; // guarded by g_inputLock

std::atomic<int> g_screenWidth{0}, g_screenHeight{0};
std::atomic<int> g_srcWidth{1920}, g_srcHeight{1080};

// A factory tests may replace: set() installs one, an empty function restores the default. Any thread.
template <typename Fn>
class FactorySlot
{
public:
    void set(Fn fn)
    {
        std::lock_guard guard(m_lock);
        m_fn = std::move(fn);
    }
    // The installed factory's product, else fallback's; both called with args.
    template <typename Fallback, typename... Args>
    auto make(Fallback &&fallback, Args &&...args)
    {
        std::lock_guard guard(m_lock);
        using Result = std::invoke_result_t<Fn &, Args...>;
        if (m_fn)
            return Result(m_fn(std::forward<Args>(args)...));
        return Result(fallback(std::forward<Args>(args)...));
    }

private:
    std::mutex m_lock;
    Fn m_fn;
};

FactorySlot<MediaSideFactory> g_mediaFactory;
FactorySlot<InputDeviceFactory> g_inputFactory;
FactorySlot<SpeedTestFactory> g_speedFactory;
FactorySlot<PlatformSessionFactory> g_sessionFactory;

void setCurrentInputDevice(std::shared_ptr<InputDevice> device)
{
    std::lock_guard guard(g_inputLock);
    g_input = std::move(device);
}

} // namespace

EngineRun *currentRun() { return g_run.load(); }

std::shared_ptr<InputDevice> currentInputDevice()
{
    std::lock_guard guard(g_inputLock);
    return g_input;
}

long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setMediaSideFactory(MediaSideFactory factory) { g_mediaFactory.set(std::move(factory)); }

std::unique_ptr<MediaSide> makeMediaSide() { return g_mediaFactory.make([] { return createDefaultMediaSide(); }); }

void setInputDeviceFactory(InputDeviceFactory factory) { g_inputFactory.set(std::move(factory)); }

std::shared_ptr<InputDevice> makeInputDevice()
{
    return g_inputFactory.make([] { return createDefaultInputDevice(); });
}

void setSpeedTestFactory(SpeedTestFactory factory) { g_speedFactory.set(std::move(factory)); }

std::unique_ptr<SpeedTestClient> makeSpeedTest(int roomId)
{
    return g_speedFactory.make(
        [](int room) -> std::unique_ptr<SpeedTestClient> {
            EngineRun *run = currentRun();
            return std::make_unique<TestSpeedClient>(room, run != nullptr ? &run->writer : nullptr);
        },
        roomId);
}

void setPlatformSessionFactoryForTesting(PlatformSessionFactory factory) { g_sessionFactory.set(std::move(factory)); }

namespace {

std::unique_ptr<PlatformSession> makeSession(AppMessageSink &sink, ConnectionHooks &hooks)
{
    return g_sessionFactory.make(
        [](AppMessageSink &s, ConnectionHooks &h) { return createPlatformSession(s, h); }, sink, hooks);
}

} // namespace

// ---- surface and screen sizes ----

void SurfaceSlot::set(VideoSurface *surface)
{
    VideoSurface *previous = nullptr;
    {
        // Waits for a renderer inside withSurface() to finish its (non-blocking) call.
        std::lock_guard guard(m_lock);
        previous = m_surface.exchange(surface);
        m_generation.fetch_add(1);
    }
    if (surface == nullptr)
        return;
    // A view handed over while the last one was never given back: the decoder's side was not torn down.
    if (previous != nullptr)
        writeToLog("Warning! res leak in last exit.\n");
    writeToLog("--- decoder init ok.\n");
}

bool SurfaceSlot::clearIf(unsigned generation)
{
    std::lock_guard guard(m_lock);
    if (m_generation.load() != generation || m_surface.load() == nullptr)
        return false;
    m_surface.store(nullptr);
    m_generation.fetch_add(1);
    return true;
}

SurfaceSlot &surfaceSlot()
{
    static SurfaceSlot slot;
    return slot;
}

int cursor_init(int screenWidth, int screenHeight)
{
    g_screenWidth.store(screenWidth);
    g_screenHeight.store(screenHeight);
    g_srcWidth.store(1920);
    g_srcHeight.store(1080);
    return 0;
}
int get_device_screen_width() { return g_screenWidth.load(); }
int get_device_screen_height() { return g_screenHeight.load(); }
int get_src_screen_width() { return g_srcWidth.load(); }
int get_src_screen_height() { return g_srcHeight.load(); }
void set_src_screen_size(int width, int height)
{
    g_srcWidth.store(width);
    g_srcHeight.store(height);
}

// ---- writers and hooks ----

void AppWriter::sendToApp(uint32_t id, const uint8_t *body, size_t length)
{
    VoSvrSocket *server = m_server.load();
    if (server != nullptr && length <= kMaxBody)
        server->sendMsg(static_cast<VOMessage>(id), reinterpret_cast<const char *>(body), static_cast<int>(length));
}

void AppWriter::sendText(VOMessage id, const std::string &text)
{
    ByteStream bs(100);
    bs << text;
    sendToApp(id, reinterpret_cast<const uint8_t *>(bs.data()), bs.size());
}

void AppWriter::sendInt32(VOMessage id, int32_t value)
{
    ByteStream bs(100);
    bs << value;
    sendToApp(id, reinterpret_cast<const uint8_t *>(bs.data()), bs.size());
}

double EngineHooks::engineTime()
{
    EngineRun *r = currentRun();
    return r && r->manager ? r->manager->getTime() : 0.0;
}

void EngineHooks::log(const std::string &line) { writeToLog("%s", line.c_str()); }

uint8_t EngineHooks::deviceType()
{
    EngineRun *r = currentRun();
    return r && r->manager ? static_cast<uint8_t>(r->manager->deviceType.load()) : 2;
}

uint8_t EngineHooks::loginFlag()
{
    EngineRun *r = currentRun();
    return r && r->manager ? r->manager->loginFlag : 0;
}

void EngineHooks::setServiceEndpoint(const std::string &host, int32_t basePort, int32_t accessKey)
{
    EngineRun *r = currentRun();
    if (!r || !r->manager)
        return;
    r->manager->setServiceEndpoint(host, basePort, accessKey);
}

int EngineHooks::notifyConnectSvc() { return UC::notifyConnectSvc(); }
int EngineHooks::notifyDisconnectSvc() { return UC::notifyDisconnectSvc(); }

void EngineHooks::applyStoredSettings(int32_t quality, int32_t fps, int32_t bandwidth)
{
    notifyQuality(quality != 0, false);
    notifyFpsSetting(fps, false);
    notifyBandwidthSetting(bandwidth, false);
}

void EngineHooks::tunConnect(const std::string &host, int port)
{
    EngineRun *r = currentRun();
    if (r && r->tunnel)
        r->tunnel->doTunConnect(host.c_str(), port);
}

} // namespace UC

// ---- engine thread ----

namespace {

using namespace UC;

std::mutex g_entryLock; // loadEngine / unloadEngine / engineToken
EngineOptions g_options; // guarded by g_entryLock
std::thread gpEngineThread;
std::atomic<bool> g_exit{false};
std::atomic<bool> g_threadDone{false};
MsgProcessor gProcessor;
std::atomic<int> gMouseX{0}, gMouseY{0};

} // namespace

const std::atomic<bool> *UC::EngineHooks::stopFlag() { return &g_exit; }

UC::LoopWake::LoopWake() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UC::LoopWake::~LoopWake()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UC::LoopWake::wake()
{
    const uint64_t one = 1;
    if (m_fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
}

void UC::LoopWake::drain()
{
    uint64_t count = 0;
    if (m_fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
    }
}

void UC::lastMousePosition(int &x, int &y)
{
    x = gMouseX.load();
    y = gMouseY.load();
}

namespace {

bool mediaExists(const EngineRun &run) { return run.media && run.media->channelsExist(); }

// At rest the engine has nothing to do until the application sends a command, the platform sends data or
// the run is asked to end: no cloud computer is connected or being connected, no speed test runs, no
// command waits for the initial data and no lost platform link waits to be reported. Everything else the
// loop watches is then inert: the channel checks need a service, the service start needs a connection, and
// the platform heartbeat's deadline is 20 s. The loop then waits on those three at once, so a command is
// handled as soon as it arrives (as with the 10 ms command wait) but the thread is not woken for nothing.
// The wait ends at the heartbeat's deadline (a lost heartbeat is reported when its 20 s are up), and
// otherwise after the longest rest wait, a bound only: a client left alone does not wake this thread.
constexpr std::chrono::milliseconds kRestWait{60000};
std::atomic<long long> g_restWaitMs{kRestWait.count()};

// Nothing of the loop's own is under way: no service start, speed test, held-back command, channel failure or
// end of the run, and the platform link's data (if any) is announced by its descriptor.
bool onlyDescriptorsToWatch(const EngineRun &run)
{
    if (!run.session || !run.manager || !run.server)
        return false;
    const int link = run.session->restDescriptor();
    // A link that went down is reported on the next platform step, without a wait.
    if (link == PlatformSession::kHasOwnWork || (link < 0 && run.session->linkKind.load() != 0))
        return false;
    return run.serviceStart == ServiceStart::Idle && run.testClients.empty() && run.testStarts.empty()
           && run.deferred.empty()
           && !gChannelFailure.load() && !g_exit.load();
}

bool atRest(const EngineRun &run)
{
    return onlyDescriptorsToWatch(run) && !mediaExists(run) && run.manager->svcConnected.load() == 0;
}

// A session that streams (both channels up and the picture on screen) leaves the loop one thing to watch besides
// the descriptors: the channels going down (or failing to connect), which it reports to the application. A stream
// channel wakes the loop when its connection closes or a connect fails, so the loop waits on the descriptors as at
// rest: a channel lost is reported at once, and sixty pictures a second do not share their processors with passes
// of this loop.

bool streamingSteadily(const EngineRun &run)
{
    return onlyDescriptorsToWatch(run) && mediaExists(run) && run.manager->gameSvcState.load() == 2;
}

// Waits up to waitMs, and no later than the session's next timed check, for a command, platform data or a
// wake; returns the command step's own wait.
int waitOnDescriptors(EngineRun &run, long long waitMs)
{
    pollfd fds[] = {{run.server->clientDescriptor(), POLLIN, 0},
                    {run.session->restDescriptor(), POLLIN, 0},
                    {run.wake.descriptor(), POLLIN, 0}};
    // The session's next timed check, in whole milliseconds rounded up so that it is due when the wait ends.
    if (const double check = run.session->secondsToNextCheck(); check >= 0.0)
        waitMs = std::min(waitMs, static_cast<long long>(std::ceil(check * 1000.0)) + 1);
    // A negative descriptor is skipped by poll(); errors and hang-ups are left to the steps that read.
    while (::poll(fds, 3, static_cast<int>(waitMs)) < 0 && errno == EINTR) {
    }
    run.wake.drain();
    // The platform's data was just waited for: the platform step takes what came without a wait of its own (a
    // second sleep and wake-up of this thread every pass).
    if (fds[1].fd >= 0)
        run.session->descriptorWaited();
    return 0;
}

int commandWait(EngineRun &run)
{
    if (atRest(run))
        return waitOnDescriptors(run, g_restWaitMs.load());
    if (streamingSteadily(run))
        return waitOnDescriptors(run, g_restWaitMs.load());
    // A speed test waiting for its start is started on the pass after this wait.
    if (const long long next = run.testStarts.msToNext(steadyMs()); next >= 0)
        return static_cast<int>(std::min<long long>(next, VoSvrSocket::kCommandWaitMs));
    return VoSvrSocket::kCommandWaitMs;
}

void engineLoopPass(EngineRun &run)
{
    stepServiceStart();

    // Platform step.
    if (run.session && run.session->tick() == -1) {
        const int kind = run.session->linkKind.load();
        if (kind == 1 || kind == 2) {
            run.session->linkKind.store(0);
            run.session->manualBreak.store(false);
            run.writer.sendText(MsgErrorMessage, "与服务器的连接已断开!");
        }
    }
    // Commands held back during the initial-data exchange go on once it is over.
    runDeferredCommands();

    UCManager &m = *run.manager;
    // A stream channel could not connect while the service is up: break the session off.
    if (gChannelFailure.exchange(false) && m.svcConnected.load() == 1) {
        run.session->performManualBreak();
        run.writer.sendText(MsgErrorMessage, "由于网络不稳定，无法正常使用，所以未连接到云电脑!");
    }

    if (!mediaExists(run))
        return;
    const bool up = run.media->channelConnected(0) && run.media->channelConnected(1);
    if (m.gameSvcState.load() != 2 && up && run.media->pictureOnScreen()) {
        m.gameSvcState.store(2);
        run.writer.sendInt32(MsgGameSvcConnectState, 0);
        if (run.tunnel)
            run.tunnel->doTunConnect(m.svcHost.c_str(), m.svcBasePort.load() + 2);
    } else if (m.gameSvcState.load() == 2 && !up) {
        m.gameSvcState.store(3);
        run.writer.sendInt32(MsgGameSvcConnectState, 1);
        run.media->clearPictureOnScreen();
    }
}

struct TunnelThreads
{
    std::thread proxy, relay, udpgw;
};

void teardown(EngineRun &run, TunnelThreads &threads)
{
    if (run.server)
        run.server->release();
    // Every thread of the run is asked to end before the first is waited for: they end side by side, and the
    // stop costs the slowest of them rather than their sum. None needs another running while it ends: the
    // tunnel reaches the proxy and the gateway over in-process links that each of them closes by itself, and
    // a link asked of a service that is stopping is refused at once, not waited for.
    if (run.tunnel) {
        if (threads.udpgw.joinable())
            run.tunnel->terminateUdpGw();
        if (threads.relay.joinable())
            run.tunnel->terminateTunRelay();
        if (threads.proxy.joinable())
            run.tunnel->terminateProxy();
    }
    run.testStarts.clear();
    for (const auto &test : run.testClients)
        test->cancel();
    const bool wasInitialized = gbEngineInitialized.exchange(false);
    clientRelease(); // asks the manager's thread to end, then the media's channels together, and joins those
    if (wasInitialized)
        surfaceSlot().set(nullptr);
    run.serviceStart = ServiceStart::Idle;

    for (std::thread *service : {&threads.udpgw, &threads.relay, &threads.proxy})
        if (service->joinable())
            service->join();
    // With the gateway's and the relay's own last lines, this tells a slow stop's log which thread held it.
    writeToLog("tunnel services joined\n");
    // The tunnel's thread has gone: no state report comes after this.
    if (run.tunnel)
        run.tunnel->setStateListener({});
    // Speed tests write to the application: end them while the writer still works.
    run.testClients.clear();
    run.manager.reset();
    run.writer.attach(nullptr);
    run.server.reset();
    if (run.session)
        run.session->closeLink();
    setCurrentInputDevice(nullptr);
    run.session.reset();
    run.media.reset();
    run.tunnel.reset();
    gMouseX.store(0);
    gMouseY.store(0);
}

void EngineThreadFunc(EngineRun *run)
{
    nameThisThread("qv-engine");
    TunnelThreads threads;
    int port = 0;
    if (run->server->initialize("localhost", port) != 0) {
        writeToLog("Local server did not start\n");
        teardown(*run, threads);
        g_threadDone.store(true);
        return;
    }

    std::shared_ptr<TunnelControl> tunnel = run->tunnel;
    // The relay link's state goes to the application as it changes (the writer is detached at teardown,
    // after the listener is gone).
    tunnel->setStateListener([run](int state) { run->writer.sendInt32(MsgTunnelState, state); });
    // A service that cannot listen (another program holds its public port) serves the tunnel alone, and the
    // application hears which and why.
    const EngineConfig config = engineConfig();
    const int proxyPort = tunnelProxyPort(config);
    const int gatewayPort = tunnelGatewayPort(config);
    auto failed = [run](TunnelService service, int port, int error) {
        writeToLog("tunnel: %s cannot listen on 127.0.0.1:%d (%s); it serves the tunnel alone\n",
                   service == TunnelServiceProxy ? "the local proxy" : "the UDP gateway", port, std::strerror(error));
        ByteStream body(16);
        body << static_cast<int32_t>(service) << static_cast<int32_t>(port) << static_cast<int32_t>(error);
        run->writer.sendToApp(MsgTunnelServiceFailed, reinterpret_cast<const uint8_t *>(body.data()), body.size());
    };
    threads.proxy = std::thread([tunnel, proxyPort, failed] {
        nameThisThread("qv-proxy");
        tunnel->doSocks5Proxy(proxyPort, [&](int error) { failed(TunnelServiceProxy, proxyPort, error); });
    });
    threads.relay = std::thread([tunnel] {
        nameThisThread("qv-tunnel");
        tunnel->doTunRelay("0.0.0.0", 6703, 1080, 7300);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threads.udpgw = std::thread([tunnel, gatewayPort, failed] {
        nameThisThread("qv-udpgw");
        tunnel->doUdpGw(7300, [&](int error) { failed(TunnelServiceGateway, gatewayPort, error); });
    });

    for (;;) {
        clearTestSpeedClients();
        startWaitingSpeedTest();
        if (run->server->recvMsg(commandWait(*run)) == -1) {
            g_exit.store(true);
            writeToLog("Local socket break!\n");
        }
        if (g_exit.load())
            break;
        engineLoopPass(*run);
    }
    teardown(*run, threads);
    g_threadDone.store(true);
}

std::string makeToken()
{
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    }
    if (got < sizeof raw)
        return {}; // no randomness: the server then accepts nobody
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : raw) {
        token.push_back(hex[c >> 4]);
        token.push_back(hex[c & 15]);
    }
    return token;
}

void joinAndFree()
{
    if (gpEngineThread.joinable())
        gpEngineThread.join();
    delete g_run.exchange(nullptr);
    g_threadDone.store(false);
}

} // namespace

int loadEngine()
{
    // First of all: a write to a socket or pipe whose reader has gone fails with EPIPE instead of ending
    // the process. The tunnel's sockets and the local proxy rely on this; child processes get the default
    // back (ChildProcess, QProcess).
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    std::lock_guard guard(g_entryLock);
    if (gpEngineThread.joinable())
        return -1;

    g_exit.store(false);
    g_threadDone.store(false);
    gChannelFailure.store(false);
    loadEngineConfig(g_options.tunnelAllowLan);
    auto *run = new EngineRun;
    run->token = makeToken();
    setCurrentInputDevice(makeInputDevice());
    run->session = makeSession(run->writer, run->hooks);
    run->manager = std::make_unique<UCManager>();
    run->server = std::make_unique<VoSvrSocket>();
    run->server->setToken(run->token);
    run->server->setProcessor(&gProcessor);
    run->server->setStopCheck([] { return g_exit.load(); });
    run->writer.attach(run->server.get());
    run->media = makeMediaSide();
    run->tunnel = makeTunnel();
    VoSvrSocket *server = run->server.get();
    g_run.store(run);

    gpEngineThread = std::thread(EngineThreadFunc, run);

    // The port is known as soon as the server is bound, before the application connects.
    for (int i = 0; i < 500; ++i) {
        if (g_threadDone.load())
            break; // the start failed and the thread has cleaned up
        const int port = server->port();
        if (port != 0)
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writeToLog("loadEngine: the command server did not start\n");
    g_exit.store(true);
    joinAndFree();
    g_exit.store(false);
    return -1;
}

void setEngineOptions(const EngineOptions &options)
{
    std::lock_guard guard(g_entryLock);
    g_options = options;
}

void UC::setRestWaitForTesting(std::chrono::milliseconds wait)
{
    g_restWaitMs.store(wait.count() > 0 ? wait.count() : kRestWait.count());
}

int unloadEngine()
{
    std::lock_guard guard(g_entryLock);
    g_exit.store(true);
    if (EngineRun *run = g_run.load())
        run->wake.wake();
    joinAndFree();
    g_exit.store(false);
    return 0;
}

std::string engineToken()
{
    std::lock_guard guard(g_entryLock);
    EngineRun *run = g_run.load();
    return run ? run->token : std::string();
}

int setSurface(UC::VideoSurface *view)
{
    UC::surfaceSlot().set(view);
    writeToLog("@@@ setsurface %p\n", static_cast<void *>(view));
    return 0;
}

int keyPressed(int vk)
{
    if (vk < 0 || vk > 255)
        return 0;
    auto device = currentInputDevice();
    return device ? device->keyPressed(vk) : 0;
}

int keyReleased(int vk)
{
    if (vk < 0 || vk > 255)
        return 0;
    auto device = currentInputDevice();
    return device ? device->keyReleased(vk) : 0;
}

namespace {

bool positionInRange(int absX, int absY, int width, int height)
{
    if (absX < 0 || absX >= width) {
        writeToLog("absx val %d out of range %d", absX, width);
        return false;
    }
    if (absY < 0 || absY >= height) {
        writeToLog("absy val %d out of range %d", absY, height);
        return false;
    }
    return true;
}

bool wheelInRange(int relZ)
{
    if (relZ <= -1024 || relZ >= 1024) {
        writeToLog("relz val %d out of range 1024", relZ);
        return false;
    }
    return true;
}

// The press/release checks; on success the delta from the last accepted position.
bool buttonEvent(int absX, int absY, int relZ, int buttonId, int &dx, int &dy)
{
    const int width = get_device_screen_width();
    const int height = get_device_screen_height();
    if (!positionInRange(absX, absY, width, height) || !wheelInRange(relZ))
        return false;
    if (buttonId < 0 || buttonId > 7) {
        writeToLog("Button id %d out of range 8", buttonId);
        return false;
    }
    dx = absX - gMouseX.load();
    dy = absY - gMouseY.load();
    gMouseX.store(absX);
    gMouseY.store(absY);
    return true;
}

} // namespace

int mouseMoved(int absX, int absY, int relZ, int relX, int relY)
{
    auto device = currentInputDevice();
    if (!device)
        return 0;
    const int width = get_device_screen_width();
    const int height = get_device_screen_height();
    if (!positionInRange(absX, absY, width, height))
        return 0;
    if (relX <= -width || relX >= width) {
        writeToLog("relx val %d out of range %d", relX, width);
        return 0;
    }
    if (relY <= -height || relY >= height) {
        writeToLog("rely val %d out of range %d", relY, height);
        return 0;
    }
    if (!wheelInRange(relZ))
        return 0;
    gMouseX.store(absX);
    gMouseY.store(absY);
    return device->mouseMoved(relX, relY, relZ);
}

int mousePressed(int absX, int absY, int relZ, int buttonId)
{
    auto device = currentInputDevice();
    if (!device)
        return 0;
    int dx = 0, dy = 0;
    if (!buttonEvent(absX, absY, relZ, buttonId, dx, dy))
        return 0;
    return device->mousePressed(dx, dy, relZ, buttonId);
}

int mouseReleased(int absX, int absY, int relZ, int buttonId)
{
    auto device = currentInputDevice();
    if (!device)
        return 0;
    int dx = 0, dy = 0;
    if (!buttonEvent(absX, absY, relZ, buttonId, dx, dy))
        return 0;
    return device->mouseReleased(dx, dy, relZ, buttonId);
}
