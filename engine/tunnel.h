#pragma once
// UC::TunnelControl: the traffic relay tunnel as the engine uses it: three blocking run calls
// (each on an engine-started thread) with their terminate calls, and the two calls that retarget
// and reset the relay link. DadodTunnel is the real one; RecordingTunnel records what the engine
// asked for, for tests.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UC {

// The engine starts each run call on a new thread and may call its terminate call before that
// thread has entered the run call (an engine unloaded right after the application connected):
// the run call must then return at once instead of waiting for a terminate that already came.
class TunnelControl
{
public:
    virtual ~TunnelControl() = default;
    // Told (on the service's thread) the error (an errno value) when a service cannot listen on its public
    // port; the service still runs for the tunnel.
    using PortLost = std::function<void(int error)>;
    // Runs the local SOCKS5 proxy on 127.0.0.1:port until terminateProxy(). Returns 0, or the error of the
    // public port (an errno value, > 0) that portLost was told.
    virtual int doSocks5Proxy(int port, PortLost portLost) = 0;
    virtual void terminateProxy() = 0;
    // Runs the tunnel, first relay destination (host, port), until terminateTunRelay().
    virtual int doTunRelay(const char *host, int port, int socksPort, int udpgwPort) = 0;
    virtual void terminateTunRelay() = 0;
    // Runs the UDP gateway until terminateUdpGw(). Returns 0, or the error of its public port (an errno
    // value, > 0) that portLost was told.
    virtual int doUdpGw(int port, PortLost portLost) = 0;
    virtual void terminateUdpGw() = 0;
    // Points the relay link at (host, port); "0.0.0.0" means no destination. Never blocks.
    virtual void doTunConnect(const char *host, int port) = 0;
    // Drops the current relay socket and waits for a new one.
    virtual void clearLastState() = 0;
    // Called with every change of the relay link's state (a TunnelLinkState), on the tunnel's own thread;
    // an empty function removes it, and once that returns the old one is never called again.
    using StateListener = std::function<void(int state)>;
    virtual void setStateListener(StateListener listener) = 0;
};

// Records every call ("tun_connect 127.0.0.1:7002", "clear_last_state", "proxy 6710", ...); its
// run calls block until their terminate call. Thread-safe.
class RecordingTunnel : public TunnelControl
{
public:
    int doSocks5Proxy(int port, PortLost portLost) override;
    void terminateProxy() override;
    int doTunRelay(const char *host, int port, int socksPort, int udpgwPort) override;
    void terminateTunRelay() override;
    int doUdpGw(int port, PortLost portLost) override;
    void terminateUdpGw() override;
    void doTunConnect(const char *host, int port) override;
    void clearLastState() override;
    void setStateListener(StateListener listener) override;

    std::vector<std::string> calls() const;
    // Calls the installed state listener as the real tunnel would (from the caller's thread).
    void emitState(int state);

private:
    void record(std::string call);
    void runUntil(bool &flag);
    void finish(bool &flag, const char *what);

    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    bool m_proxyDone = false;
    bool m_relayDone = false;
    bool m_udpgwDone = false;
    StateListener m_listener;
};

// The real tunnel: the local SOCKS5 proxy, the tunnel core and the UDP gateway, each on the thread
// the engine starts for it. Their lines go to the engine's log. The tunnel core reaches this proxy and
// gateway only over links inside this process (socket pairs, the proxy's signed in with the process's
// secret), never over a port, so their public ports serve other programs alone and a port another program
// holds or fills costs the tunnel nothing. The gateway listens on tunnelGatewayPort() whatever port it is
// given.
class DadodTunnel : public TunnelControl
{
public:
    DadodTunnel();
    ~DadodTunnel() override;
    int doSocks5Proxy(int port, PortLost portLost) override;
    void terminateProxy() override;
    int doTunRelay(const char *host, int port, int socksPort, int udpgwPort) override;
    void terminateTunRelay() override;
    int doUdpGw(int port, PortLost portLost) override;
    void terminateUdpGw() override;
    void doTunConnect(const char *host, int port) override;
    void clearLastState() override;
    void setStateListener(StateListener listener) override;

private:
    static void stateChanged(int state, void *user);
    std::mutex m_listenerLock;
    StateListener m_listener;
};

// The tunnel each engine run uses. The default makes a DadodTunnel; an empty function restores the
// default.
using TunnelFactory = std::function<std::shared_ptr<TunnelControl>()>;
void setTunnelFactory(TunnelFactory factory);
std::shared_ptr<TunnelControl> makeTunnel();

} // namespace UC
