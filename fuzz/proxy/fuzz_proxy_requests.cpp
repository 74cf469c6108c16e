// Feeds one client message to every request parser of the local proxy, and checks what a parser that
// says Ok hands on: offsets inside the message and a rewrite that only shrinks it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sock5unit_parse.h"

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > sock5::kMessageCap)
        return 0;
    // An exact-size copy, so that any read past the message is caught.
    std::vector<uint8_t> msg(data, data + size);
    const uint8_t *d = msg.data();

    sock5::HttpRequest http;
    if (sock5::parseHttpRequest(d, size, http) == sock5::Parse::Ok) {
        require(http.dest.host.size() <= sock5::kMaxHostName);
        if (http.method == sock5::HttpMethod::Connect) {
            require(http.headerEnd <= size);
        } else {
            require(http.pathStart < size && http.methodLen <= http.pathStart);
            std::vector<uint8_t> out(size);
            require(sock5::rewriteHttpRequest(d, size, http, out.data()) < size);
        }
    }

    sock5::Socks5Hello hello;
    if (sock5::parseSocks5Hello(d, size, hello) == sock5::Parse::Ok)
        require(hello.consumed <= size);

    sock5::Socks5Request request;
    if (sock5::parseSocks5Request(d, size, request) == sock5::Parse::Ok)
        require(request.consumed <= size && request.dest.host.size() <= sock5::kMaxHostName);

    sock5::Socks4Request socks4;
    if (sock5::parseSocks4Request(d, size, socks4) == sock5::Parse::Ok)
        require(socks4.consumed <= size && socks4.dest.host.size() <= sock5::kMaxHostName);

    sock5::Socks5UdpHeader udp;
    if (sock5::parseSocks5UdpHeader(d, size, udp) == sock5::Parse::Ok)
        require(udp.headerLen <= size);
    return 0;
}
