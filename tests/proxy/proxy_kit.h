// Test kit for the local proxy: runs the proxy on an ephemeral loopback port, captures its log lines, and
// provides loopback peers (TCP echo, a small HTTP server, UDP echo) and blocking client helpers with
// time-outs, so a broken proxy fails a test instead of hanging it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/echo_servers.h"
#include "support/socket_kit.h"

namespace proxytest {

using sockkit::Bytes;
using sockkit::bytes;
using sockkit::closedPort;
using sockkit::Fd;

std::string text(const Bytes& b);
// The local port a socket is bound to.
uint16_t localPort(int fd);

// Client side (all with a receive/send time-out of a few seconds).
// Invalid Fd when refused; rcvBuf > 0 sets a small receive buffer, to make a slow reader.
Fd connectTcp(const char* ip, uint16_t port, int rcvBuf = 0);
bool sendAll(int fd, const Bytes& data);
bool sendAll(int fd, const std::string& data);
Bytes recvExact(int fd, size_t n);   // fewer bytes when the peer closed or timed out
Bytes recvUntilClosed(int fd);       // everything until EOF (or the time-out)
bool waitClosed(int fd);             // true when the peer closes (reading and dropping data) in time

// The proxy under test, started with port 0 on a thread of its own; the destructor stops it.
class ProxyUnderTest {
public:
    ProxyUnderTest();
    ~ProxyUnderTest();
    uint16_t port() const { return m_port; }
    // terminate_proxy, then waits for doSocks5Proxy to return; gives its result and how long it took.
    int stop(std::chrono::milliseconds* took = nullptr);

private:
    std::thread m_thread;
    std::atomic<int> m_result{-2};
    uint16_t m_port = 0;
    bool m_stopped = false;
};

// Log lines the proxy wrote while the capture was installed (the proxy's sink is global).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& part) const;
    std::vector<std::string> lines() const;
};

// Loopback TCP servers; each connection on a thread of its own.
class TcpServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit TcpServer(Handler handler);
    ~TcpServer();
    // Closes the listener and every connection and joins their threads (idempotent).
    void stop();
    uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void acceptLoop();
    Handler m_handler;
    Fd m_listen;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mu;
    std::list<int> m_conns;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;  // finished ones are joined at the next accept
    std::thread m_acceptThread;
};

// Echoes every byte back until the client closes.
class EchoServer : public TcpServer {
public:
    EchoServer();
};

// A minimal HTTP/1.x origin server: reads one request (head and Content-Length body), records it, and
// answers "200 OK" with the body bodyFor(path) (no body for HEAD), then closes.
class HttpServer : public TcpServer {
public:
    struct Request {
        std::string head;  // request line and headers, up to and including the blank line
        std::string body;
    };
    HttpServer();
    ~HttpServer();
    std::vector<Request> requests() const;
    static std::string bodyFor(const std::string& path);

private:
    void serve(int fd);
    mutable std::mutex m_reqMu;
    std::vector<Request> m_requests;
};

// Loopback UDP echo server.
using UdpEchoServer = sockkit::UdpEcho;

// SOCKS5 client steps.
Bytes socks5ConnectRequestIPv4(const char* ip, uint16_t port);
Bytes socks5ConnectRequestName(const std::string& name, uint16_t port);
// Greeting + CONNECT to 127.0.0.1:port through the proxy; an invalid Fd when any step fails.
Fd socks5Connect(uint16_t proxyPort, uint16_t destPort, int rcvBuf = 0);

}  // namespace proxytest
