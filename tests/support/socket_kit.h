// Small pieces the socket-level test kits share: byte buffers and an owned socket descriptor.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sockkit {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<int> v); // each value taken modulo 256
Bytes bytes(const std::string &s);

// An owned socket descriptor, closed when it goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&o) noexcept : m_fd(o.release()) {}
    Fd &operator=(Fd &&o) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
    int get() const { return m_fd; }
    int release();
    void reset();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A loopback TCP port nothing listens on (bound, then closed again), below the range the kernel takes
// outgoing connections' ports from, so that other tests' connections do not take it in between.
uint16_t closedPort();
// A TCP listener on 127.0.0.1 with the given backlog; its port in *port. Invalid when it cannot.
Fd listenLoopback(uint16_t *port, int backlog);

} // namespace sockkit
