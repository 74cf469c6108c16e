#include "tunnel.h"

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
    if (g_factory)
        return g_factory();
    return std::make_shared<RecordingTunnel>();
}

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
    m_cv.wait(guard, [&] { return flag; });
}

void RecordingTunnel::finish(bool &flag, const char *what)
{
    {
        std::lock_guard guard(m_lock);
        m_calls.emplace_back(what);
        flag = true;
    }
    m_cv.notify_all();
}

int RecordingTunnel::doSocks5Proxy(int port)
{
    record("proxy " + std::to_string(port));
    runUntil(m_proxyDone);
    return 0;
}

void RecordingTunnel::terminateProxy() { finish(m_proxyDone, "terminate_proxy"); }

int RecordingTunnel::doTunRelay(const char *host, int port, int socksPort, int udpgwPort)
{
    record("tunrelay " + std::string(host ? host : "") + ":" + std::to_string(port) + " " +
           std::to_string(socksPort) + " " + std::to_string(udpgwPort));
    runUntil(m_relayDone);
    return 0;
}

void RecordingTunnel::terminateTunRelay() { finish(m_relayDone, "terminate_tunrelay"); }

int RecordingTunnel::doUdpGw(int port)
{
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

} // namespace UC
