// Pure parsers for what a proxy client sends: the HTTP proxy request line, the SOCKS4/4a request, the
// SOCKS5 greeting and request, and the SOCKS5 UDP datagram header. Each reads only the n bytes it is
// given and says whether the message is complete; the proxy threads, the tests and fuzzers call exactly
// these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sock5 {

// Size of the first-message buffer and of each relay direction's buffer.
constexpr size_t kMessageCap = 20480;
// Longest destination host name taken from a request (a SOCKS5 name length is one byte).
constexpr size_t kMaxHostName = 255;

enum class Parse {
    Ok,          // a complete message; the out record is filled
    Incomplete,  // the bytes so far are a valid start; read more
    NotThis,     // not this kind of message
    Bad,         // this kind of message, but malformed or too long
};

// A destination as the client named it: dotted IPv4 text or a host name, port in host order.
struct Destination {
    std::string host;
    uint16_t port = 0;
};

enum class HttpMethod { Get, Head, Post, Connect };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    Destination dest;
    size_t methodLen = 0;  // the method and its space
    size_t pathStart = 0;  // GET, HEAD, POST: offset of the path's leading '/'
    size_t headerEnd = 0;  // CONNECT: offset just past the blank line that ends the request
};

// An HTTP proxy request at the start of a connection. GET, HEAD and POST need an absolute
// "http://host[:port]/..." target (anything else is NotThis: it is not served as HTTP); CONNECT needs
// "host:port" and the whole request head. Bad: an over-long host, an empty host or a bad port.
Parse parseHttpRequest(const uint8_t* d, size_t n, HttpRequest& out);

// Rewrites the absolute target of a parsed GET, HEAD or POST to its path: the method, then everything
// from the path on. Writes into out (which may be d itself) and returns the new length (< n).
size_t rewriteHttpRequest(const uint8_t* d, size_t n, const HttpRequest& req, uint8_t* out);

struct Socks5Hello {
    size_t consumed = 0;
    bool acceptable = false;  // the first offered method is "no authentication" (0) or user/password (2)
};
// The SOCKS5 greeting: VER 5, NMETHODS, METHODS. NotThis when the version is not 5.
Parse parseSocks5Hello(const uint8_t* d, size_t n, Socks5Hello& out);

struct Socks5UserPass {
    std::string user;
    std::string password;
    size_t consumed = 0;
};
// The RFC 1929 user name and password message: VER 1, ULEN, UNAME, PLEN, PASSWD. Bad for another
// version or an empty user name.
Parse parseSocks5UserPass(const uint8_t* d, size_t n, Socks5UserPass& out);

enum : uint8_t { kSocks5CmdConnect = 1, kSocks5CmdBind = 2, kSocks5CmdUdpAssociate = 3 };

struct Socks5Request {
    uint8_t cmd = 0;
    Destination dest;
    size_t consumed = 0;
};
// The SOCKS5 request: VER 5, CMD, RSV, ATYP (1 IPv4 or 3 name), address, port. Bad for another version
// or another address type (IPv6 included).
Parse parseSocks5Request(const uint8_t* d, size_t n, Socks5Request& out);

struct Socks4Request {
    Destination dest;
    size_t consumed = 0;
};
// The SOCKS4 request: VER 4, CMD, port, IPv4 address, user id up to NUL; with an address 0.x.x.x
// (SOCKS4a) a host name up to NUL follows the user id. NotThis when the version is not 4; Bad when
// the user id or the name is longer than kMaxHostName.
Parse parseSocks4Request(const uint8_t* d, size_t n, Socks4Request& out);

struct Socks5UdpHeader {
    uint8_t frag = 0;
    Destination dest;
    size_t headerLen = 0;
};
// The header before each datagram of a UDP association: RSV(2), FRAG, ATYP (1 or 3), address, port.
// A datagram is complete, so a short header is Bad.
Parse parseSocks5UdpHeader(const uint8_t* d, size_t n, Socks5UdpHeader& out);

}  // namespace sock5
