/*
 * Puts the process-wide proxy, tunnel relay and UDP gateway functions behind one object, and lets
 * a factory decide which kind of object makeTunnel returns. DadodTunnel forwards to the real
 * functions, routes their log lines to the engine's log and passes tunnel states to a listener.
 * RecordingTunnel starts none of them: it writes the calls down, and its run methods block until
 * the matching terminate call. In both, the run methods occupy the calling thread, so the
 * terminate call has to come from another one.
 */
#include "tunnel.h"

#include "misc.h"
#include "sock5unit.h"
#include "base/BLog.h"
#include "tunrelay/tunrelay.h"
#include "udpgw/udpgw.h"

#include <cstring>

namespace UC {

namespace {
std::mutex g_factoryLock;
TunnelFactory g_factory;
} // namespace

void setTunnelFactory(TunnelFactory factory)
{
    std::lock_guard guard(g_factoryLock);
    g_factory = std::move(factory);
}

std::shared_ptr<TunnelControl> makeTunnel()
{
    std::lock_guard guard(g_factoryLock);
    // The factory runs with g_factoryLock held, so it must not call makeTunnel or setTunnelFactory
    // itself. An empty factory brings back DadodTunnel.
    if (g_factory)
        return g_factory();
    return std::make_shared<DadodTunnel>();
}

namespace {

// The tunnel's lines are "LEVEL(channel): text": its errors and warnings reach the terminal, the rest only
// the log file (unless the user asked for debug lines on the terminal).
void tunnelLine(const char *text)
{
    // The lengths include the parenthesis, so only a level tag matches. The text goes in as an
    // argument of "%s", which keeps percent signs in it from being read as a format.
    if (std::strncmp(text, "ERROR(", 6) == 0 || std::strncmp(text, "WARNING(", 8) == 0)
        writeWarningToLog("%s", text);
    else
        writeToLog("%s", text);
}

void proxyLine(ProxyLogKind kind, const char *text)
{
    // Console lines are dropped here.
    if (kind == ProxyLogKind::Log)
        writeToLog("%s", text);
}

} // namespace

DadodTunnel::DadodTunnel()
{
    // Both sinks belong to the process, not to this object; they are free functions, so they stay
    // valid after it is gone.
    BLog_SetLineWriter(tunnelLine);
    sock5unit_set_log(proxyLine);
}

DadodTunnel::~DadodTunnel()
{
    bool installed;
    {
        std::lock_guard guard(m_listenerLock);
        installed = static_cast<bool>(m_listener);
    }
    // Called after m_listenerLock is released: removal waits for a running stateChanged, which
    // needs that lock. An object without a listener leaves the process's handler alone.
    if (installed)
        tunrelay_set_state_handler(nullptr, nullptr);
}

void DadodTunnel::stateChanged(int state, void *user)
{
    auto *self = static_cast<DadodTunnel *>(user);
    std::lock_guard guard(self->m_listenerLock);
    // Runs under m_listenerLock, so another thread that changes the listener waits until this call
    // returns.
    if (self->m_listener)
        self->m_listener(state);
}

void DadodTunnel::setStateListener(StateListener listener)
{
    // The tunnel holds one handler for the process. Removing it waits for a call in progress; the lock
    // order is the tunnel's handler lock before m_listenerLock, as in stateChanged.
    tunrelay_set_state_handler(nullptr, nullptr);
    bool install;
    {
        std::lock_guard guard(m_listenerLock);
        m_listener = std::move(listener);
        install = static_cast<bool>(m_listener);
    }
    if (install)
        tunrelay_set_state_handler(&DadodTunnel::stateChanged, this);
}

int DadodTunnel::doSocks5Proxy(int port, PortLost portLost)
{
    // The leading :: picks the free function; without it the method would call itself.
    const int result = ::doSocks5Proxy(port, std::move(portLost));
    // Only an errno value passes through. The -1 for a proxy that is already running becomes 0,
    // the same as a normal stop.
    return result > 0 ? result : 0;
}

void DadodTunnel::terminateProxy() { terminate_proxy(); }

int DadodTunnel::doTunRelay(const char *host, int port, int socksPort, int udpgwPort)
{
    // The LAN allowance is taken as the tunnel starts; the rest of the tunnel's configuration stays.
    TunRelayConfig config = tunrelay_get_config();
    config.policy.allow_lan = engineConfig().tunnelAllowLan;
    config.socks_link = {[] { return sock5unit_running(); }, [] { return sock5unit_own_link(); }};
    config.udpgw_link = {nullptr, [] { return udpgw_own_link(); }};
    // The proxy closes a link whose client does not sign in, so the relay gets the same
    // per-process credentials the proxy expects.
    const ProxyOwnCredentials own = sock5unit_own_credentials();
    config.socks_user = own.user;
    config.socks_password = own.password;
    // Must come before do_tunrelay, which blocks while the tunnel runs.
    tunrelay_set_config(config);
    const int result = do_tunrelay(host, port, socksPort, udpgwPort);
    if (result == TUNRELAY_END_START_FAILED)
        writeToLog("tunnel: start failed\n");
    else if (result == TUNRELAY_END_BUSY)
        writeToLog("tunnel: already running\n");
    return result;
}

void DadodTunnel::terminateTunRelay() { terminate_tunrelay(); }

int DadodTunnel::doUdpGw(int port, PortLost portLost)
{
    (void)port; // the gateway always listens on its own port
    tunrelay_process_init();
    const int result = udpgw_run(tunnelGatewayPort(engineConfig()), std::move(portLost));
    // As for the proxy, negative results become 0.
    return result > 0 ? result : 0;
}

void DadodTunnel::terminateUdpGw() { terminate_udpgw(); }

void DadodTunnel::doTunConnect(const char *host, int port) { do_tun_connect(host, port); }

void DadodTunnel::clearLastState() { clear_last_state(); }

void RecordingTunnel::record(std::string call)
{
    std::lock_guard guard(m_lock);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> RecordingTunnel::calls() const
{
    std::lock_guard guard(m_lock);
    return m_calls;
}

void RecordingTunnel::runUntil(bool &flag)
{
    std::unique_lock guard(m_lock);
    // The flag is tested before waiting, so a terminate call that came first is not lost. Nothing
    // here resets the flag: a later run returns at once.
    m_cv.wait(guard, [&] { return flag; });
}

void RecordingTunnel::finish(bool &flag, const char *what)
{
    {
        std::lock_guard guard(m_lock);
        // Added under the same lock as the flag, so once a run method returns, its terminate call
        // is already in calls().
        m_calls.emplace_back(what);
        flag = true;
    }
    // The three run methods share one condition variable; all wake and each checks its own flag.
    m_cv.notify_all();
}

int RecordingTunnel::doSocks5Proxy(int port, PortLost)
{
    // Recorded before blocking, so calls() shows the start while the method still runs.
    record("proxy " + std::to_string(port));
    runUntil(m_proxyDone);
    return 0;
}

void RecordingTunnel::terminateProxy() { finish(m_proxyDone, "terminate_proxy"); }

int RecordingTunnel::doTunRelay(const char *host, int port, int socksPort, int udpgwPort)
{
    // A null host is written as empty, since a std::string cannot be built from null. Host "h"
    // with ports 443, 1080 and 7300 gives "tunrelay h:443 1080 7300".
    record("tunrelay " + std::string(host ? host : "") + ":" + std::to_string(port) + " " +
           std::to_string(socksPort) + " " + std::to_string(udpgwPort));
    runUntil(m_relayDone);
    return 0;
}

void RecordingTunnel::terminateTunRelay() { finish(m_relayDone, "terminate_tunrelay"); }

int RecordingTunnel::doUdpGw(int port, PortLost)
{
    // Records the port it was given, whereas DadodTunnel takes the port from the engine's
    // configuration.
    record("udpgw " + std::to_string(port));
    runUntil(m_udpgwDone);
    return 0;
}

void RecordingTunnel::terminateUdpGw() { finish(m_udpgwDone, "terminate_udpgw"); }

void RecordingTunnel::doTunConnect(const char *host, int port)
{
    record("tun_connect " + std::string(host ? host : "") + ":" + std::to_string(port));
}

void RecordingTunnel::clearLastState() { record("clear_last_state"); }

void RecordingTunnel::setStateListener(StateListener listener)
{
    std::lock_guard guard(m_lock);
    m_listener = std::move(listener);
}

void RecordingTunnel::emitState(int state)
{
    StateListener listener;
    {
        std::lock_guard guard(m_lock);
        // Copied so that the listener runs without m_lock and may call back into this object, even
        // to replace itself.
        listener = m_listener;
    }
    if (listener)
        listener(state);
}

} // namespace UC
