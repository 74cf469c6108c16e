// Loopback echo servers for the socket-level tests (proxy, UDP gateway, tunnel): each runs on a thread of
// its own on a free port and stops (joining every thread) when it goes.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/socket_kit.h"

namespace sockkit {

struct EchoOptions
{
    int family = AF_INET;                   // AF_INET or AF_INET6 (bound to ::1)
    uint32_t bindIpv4 = INADDR_LOOPBACK;    // host order; AF_INET only
    std::size_t closeAfter = 0;             // TCP: a connection closes once this many bytes were echoed (0: never)
    bool spoofFirst = false;                // UDP: each datagram is first answered from a second socket with "spoof"
};

class TcpEcho
{
public:
    explicit TcpEcho(EchoOptions options = {});
    ~TcpEcho();
    TcpEcho(const TcpEcho &) = delete;
    TcpEcho &operator=(const TcpEcho &) = delete;
    uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    EchoOptions m_options;
    Fd m_listen;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mu;
    std::vector<std::thread> m_conns;
    std::thread m_thread;
};

// Echoes every datagram to its sender and records the sender's port.
class UdpEcho
{
public:
    explicit UdpEcho(EchoOptions options = {});
    ~UdpEcho();
    UdpEcho(const UdpEcho &) = delete;
    UdpEcho &operator=(const UdpEcho &) = delete;
    uint16_t port() const { return m_port; }
    std::vector<uint16_t> sources() const;
    int received() const { return m_received.load(); }

private:
    EchoOptions m_options;
    Fd m_sock;
    Fd m_other;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_received{0};
    mutable std::mutex m_mu;
    std::vector<uint16_t> m_sources;
    std::thread m_thread;
};

} // namespace sockkit
