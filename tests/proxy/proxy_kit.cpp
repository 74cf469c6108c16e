#include "proxy_kit.h"

#include "sock5unit.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace proxytest {

namespace {

constexpr int kIoTimeoutSec = 10;

void setTimeouts(int fd) {
    timeval tv{kIoTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

sockaddr_in loopback(uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

std::mutex g_logMu;
std::vector<std::string> g_log;

void captureLog(ProxyLogKind, const char* text) {
    std::lock_guard lk(g_logMu);
    g_log.emplace_back(text);
}

}  // namespace

uint16_t localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Fd connectTcp(const char* ip, uint16_t port, int rcvBuf) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    setTimeouts(fd.get());
    if (rcvBuf > 0) setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    const sockaddr_in sa = loopback(port, ip);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fd();
    return fd;
}

bool sendAll(int fd, const Bytes& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t r = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        off += static_cast<size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const std::string& data) {
    return sendAll(fd, bytes(data));
}

Bytes recvExact(int fd, size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

Bytes recvUntilClosed(int fd) {
    Bytes out;
    uint8_t buf[16384];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

bool waitClosed(int fd) {
    uint8_t buf[4096];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;  // a time-out is EAGAIN: not closed
    }
}

// ---- ProxyUnderTest ----

ProxyUnderTest::ProxyUnderTest() {
    m_thread = std::thread([this] { m_result = doSocks5Proxy(0); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const int p = sock5unit_bound_port();
        if (p > 0) {
            m_port = static_cast<uint16_t>(p);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    terminate_proxy();
    m_thread.join();
    throw std::runtime_error("proxy did not start listening");
}

ProxyUnderTest::~ProxyUnderTest() {
    if (!m_stopped) stop();
}

int ProxyUnderTest::stop(std::chrono::milliseconds* took) {
    const auto t0 = std::chrono::steady_clock::now();
    terminate_proxy();
    m_thread.join();
    m_stopped = true;
    if (took)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return m_result;
}

// ---- LogCapture ----

LogCapture::LogCapture() {
    std::lock_guard lk(g_logMu);
    g_log.clear();
    sock5unit_set_log(captureLog);
}

LogCapture::~LogCapture() {
    sock5unit_set_log(nullptr);
}

bool LogCapture::contains(const std::string& part) const {
    std::lock_guard lk(g_logMu);
    for (const auto& l : g_log)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lk(g_logMu);
    return g_log;
}

// ---- TcpServer ----

TcpServer::TcpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in sa = loopback(0);
    if (::bind(m_listen.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listen.get(), SOMAXCONN) != 0)
        throw std::runtime_error("test server cannot listen");
    m_port = localPort(m_listen.get());
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

TcpServer::~TcpServer() {
    stop();
}

void TcpServer::stop() {
    if (m_stop.exchange(true)) return;
    ::shutdown(m_listen.get(), SHUT_RDWR);
    m_acceptThread.join();
    {
        std::lock_guard lk(m_mu);
        for (int fd : m_conns) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : m_workers) w.thread.join();
}

void TcpServer::acceptLoop() {
    while (!m_stop) {
        const int fd = ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ++m_accepted;
        setTimeouts(fd);
        std::list<Worker> finished;
        std::lock_guard lk(m_mu);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), m_workers, it);
            it = next;
        }
        for (auto& w : finished) w.thread.join();
        m_conns.push_back(fd);
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_workers.push_back({std::thread([this, fd, done] {
                                 m_handler(fd);
                                 std::lock_guard lk2(m_mu);
                                 m_conns.remove(fd);
                                 ::close(fd);
                                 *done = true;
                             }),
                             done});
    }
}

EchoServer::EchoServer()
    : TcpServer([](int fd) {
          uint8_t buf[65536];
          for (;;) {
              const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
              if (r < 0 && errno == EINTR) continue;
              if (r <= 0) return;
              if (!sendAll(fd, Bytes(buf, buf + r))) return;
          }
      }) {}

// ---- HttpServer ----

HttpServer::HttpServer() : TcpServer([this](int fd) { serve(fd); }) {}

HttpServer::~HttpServer() {
    stop();  // before the recorded requests go
}

std::string HttpServer::bodyFor(const std::string& path) {
    // Large enough to span many TCP segments and relay passes.
    std::string body = "origin body for " + path + "\n";
    for (int i = 0; body.size() < 200000; ++i) body += "line " + std::to_string(i) + " of " + path + "\n";
    return body;
}

std::vector<HttpServer::Request> HttpServer::requests() const {
    std::lock_guard lk(m_reqMu);
    return m_requests;
}

void HttpServer::serve(int fd) {
    std::string in;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return;
        in.append(buf, static_cast<size_t>(r));
    }
    Request req;
    req.head = in.substr(0, headEnd + 4);
    size_t contentLength = 0;
    const size_t cl = req.head.find("Content-Length: ");
    if (cl != std::string::npos) contentLength = std::stoul(req.head.substr(cl + 16));
    req.body = in.substr(headEnd + 4);
    while (req.body.size() < contentLength) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        req.body.append(buf, static_cast<size_t>(r));
    }
    const size_t sp1 = req.head.find(' ');
    const size_t sp2 = req.head.find(' ', sp1 + 1);
    const std::string method = req.head.substr(0, sp1);
    const std::string path = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
        std::lock_guard lk(m_reqMu);
        m_requests.push_back(req);
    }
    const std::string body = bodyFor(path);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (method != "HEAD") reply += body;
    sendAll(fd, reply);
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the close.
    recvUntilClosed(fd);
}

// ---- UdpEchoServer ----

// ---- SOCKS5 client steps ----

Bytes socks5ConnectRequestIPv4(const char* ip, uint16_t port) {
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    Bytes b = bytes({5, 1, 0, 1});
    const auto* p = reinterpret_cast<const uint8_t*>(&a.s_addr);
    b.insert(b.end(), p, p + 4);
    b.push_back(static_cast<uint8_t>(port >> 8));
    b.push_back(static_cast<uint8_t>(port & 0xFF));
    return b;
}

Bytes socks5ConnectRequestName(const std::string& name, uint16_t port) {
    Bytes b = bytes({5, 1, 0, 3, static_cast<int>(name.size())});
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(static_cast<uint8_t>(port >> 8));
    b.push_back(static_cast<uint8_t>(port & 0xFF));
    return b;
}

Fd socks5Connect(uint16_t proxyPort, uint16_t destPort, int rcvBuf) {
    Fd fd = connectTcp("127.0.0.1", proxyPort, rcvBuf);
    if (!fd) return Fd();
    if (!sendAll(fd.get(), bytes({5, 1, 0})) || recvExact(fd.get(), 2) != bytes({5, 0})) return Fd();
    if (!sendAll(fd.get(), socks5ConnectRequestIPv4("127.0.0.1", destPort))) return Fd();
    if (recvExact(fd.get(), 10) != bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})) return Fd();
    return fd;
}

}  // namespace proxytest
