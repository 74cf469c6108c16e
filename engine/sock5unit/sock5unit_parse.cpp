/*
 * Turns the first bytes of a client connection, or one UDP datagram, into a request record without
 * any state between calls. A stream parser starts again from the first byte on each call, so the
 * caller keeps the bytes, appends what it reads and asks again while the answer is Incomplete.
 * Fields of the out record may be written before the last check, so they count only after Ok. The
 * HTTP side matches a method, then hands over to one of two target parsers; the SOCKS side checks
 * lengths before it touches the bytes they cover.
 */
#include "sock5unit_parse.h"

#include <cstdio>
#include <cstring>

namespace sock5 {

namespace {

// The text includes the trailing space, so "GETX" does not match and methodLen points straight at
// the target. The comparison is case-sensitive: "get " is NotThis.
struct MethodName {
    const char* text;
    HttpMethod method;
};
constexpr MethodName kMethods[] = {
    {"GET ", HttpMethod::Get},
    {"HEAD ", HttpMethod::Head},
    {"POST ", HttpMethod::Post},
    {"CONNECT ", HttpMethod::Connect},
};

constexpr char kHttpScheme[] = "http://";
// Leaves out the terminating NUL, which a request never carries after the scheme: 7 bytes.
constexpr size_t kHttpSchemeLen = sizeof(kHttpScheme) - 1;

// Compares the first min(n, len) bytes: Ok when all of text is there, Incomplete when the bytes so far
// are a prefix of it, NotThis otherwise.
Parse matchPrefix(const uint8_t* d, size_t n, const char* text, size_t len) {
    const size_t have = n < len ? n : len;
    if (std::memcmp(d, text, have) != 0) return Parse::NotThis;
    return have == len ? Parse::Ok : Parse::Incomplete;
}

std::string dottedIPv4(const uint8_t* a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return buf;
}

uint16_t readPort(const uint8_t* p) {
    // Network byte order: 0x01 0xBB gives 256 + 187 = 443.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Decimal port digits from d[i]; stops at the first non-digit. Ok with the port and the offset of the
// first non-digit, Incomplete when the data ends inside the digits, Bad for no digits or a value outside
// 1..65535.
Parse parsePortDigits(const uint8_t* d, size_t n, size_t i, uint16_t& port, size_t& end) {
    unsigned long value = 0;
    size_t j = i;
    while (j < n && isDigit(d[j])) {
        value = value * 10 + (d[j] - '0');
        // Checked after each digit, so the value cannot overflow however many digits follow: 6553
        // passes, a further 6 makes 65536 and ends in Bad at once.
        if (value > 65535) return Parse::Bad;
        ++j;
    }
    // Digits that reach the end of the data may go on in the next read: "80" can still become
    // "8080". This test must come before the one for no digits, or "host:" cut off there would be
    // Bad.
    if (j == n) return Parse::Incomplete;
    if (j == i || value == 0) return Parse::Bad;
    port = static_cast<uint16_t>(value);
    end = j;
    return Parse::Ok;
}

// Characters that end a host name in a request target.
bool endsHost(uint8_t c) {
    // The colon ends a host too, so a bracketed IPv6 literal such as "[::1]" is cut to "[" and
    // then fails as Bad for want of port digits.
    return c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '/' || c == ':';
}

Parse parseAbsoluteTarget(const uint8_t* d, size_t n, HttpRequest& out) {
    const size_t s = out.methodLen;
    const Parse scheme = matchPrefix(d + s, n - s, kHttpScheme, kHttpSchemeLen);
    if (scheme != Parse::Ok) return scheme;
    const size_t h = s + kHttpSchemeLen;
    size_t i = h;
    while (i < n && !endsHost(d[i])) {
        // Reached only for a byte that belongs to the host, so 255 bytes followed by a delimiter
        // pass and the 256th host byte is Bad, without waiting for the end of the name.
        if (i - h >= kMaxHostName) return Parse::Bad;
        ++i;
    }
    if (i == n) return Parse::Incomplete;
    if (d[i] != '/' && d[i] != ':') return Parse::NotThis;  // no path follows the host: not served
    if (i == h) return Parse::Bad;
    out.dest.host.assign(reinterpret_cast<const char*>(d + h), i - h);
    out.dest.port = 80;
    if (d[i] == ':') {
        size_t end = 0;
        const Parse p = parsePortDigits(d, n, i + 1, out.dest.port, end);
        if (p != Parse::Ok) return p;
        if (d[end] != '/') return endsHost(d[end]) ? Parse::NotThis : Parse::Bad;
        i = end;
    }
    out.pathStart = i;
    return Parse::Ok;
}

Parse parseConnectTarget(const uint8_t* d, size_t n, HttpRequest& out) {
    const size_t h = out.methodLen;
    size_t i = h;
    while (i < n && !endsHost(d[i])) {
        if (i - h >= kMaxHostName) return Parse::Bad;
        ++i;
    }
    if (i == n) return Parse::Incomplete;
    // Unlike the absolute form, CONNECT has no default port, so a host that ends in anything but a
    // colon is refused.
    if (d[i] != ':' || i == h) return Parse::Bad;
    size_t end = 0;
    const Parse p = parsePortDigits(d, n, i + 1, out.dest.port, end);
    if (p != Parse::Ok) return p;
    // The target is judged before the rest of the head has arrived, so a bad one is refused
    // without waiting for the blank line.
    if (d[end] != ' ' && d[end] != '\r') return Parse::Bad;
    out.dest.host.assign(reinterpret_cast<const char*>(d + h), i - h);
    // The request head ends with an empty line; nothing of it may reach the destination.
    for (size_t k = end; k + 4 <= n; ++k) {
        if (std::memcmp(d + k, "\r\n\r\n", 4) == 0) {
            // For "CONNECT h:443 HTTP/1.1" the target ends at 13 and the blank line's sequence
            // starts at 22, so headerEnd is 26; bytes from there on already belong to the
            // tunnelled stream.
            out.headerEnd = k + 4;
            return Parse::Ok;
        }
    }
    return Parse::Incomplete;
}

}  // namespace

Parse parseHttpRequest(const uint8_t* d, size_t n, HttpRequest& out) {
    if (n == 0) return Parse::Incomplete;
    // Clears what an earlier call on fewer bytes may have left in the record.
    out = HttpRequest{};
    bool partial = false;
    for (const MethodName& m : kMethods) {
        const size_t len = std::strlen(m.text);
        const Parse p = matchPrefix(d, n, m.text, len);
        // "CO" is no method yet but may become CONNECT, so the loop remembers it and goes on;
        // NotThis needs every method to have failed.
        if (p == Parse::Incomplete) partial = true;
        if (p != Parse::Ok) continue;
        out.method = m.method;
        out.methodLen = len;
        return m.method == HttpMethod::Connect ? parseConnectTarget(d, n, out)
                                               : parseAbsoluteTarget(d, n, out);
    }
    return partial ? Parse::Incomplete : Parse::NotThis;
}

size_t rewriteHttpRequest(const uint8_t* d, size_t n, const HttpRequest& req, uint8_t* out) {
    // The method with its space stays; the scheme and host part go.
    if (out != d) std::memmove(out, d, req.methodLen);
    const size_t rest = n - req.pathStart;
    std::memmove(out + req.methodLen, d + req.pathStart, rest);
    return req.methodLen + rest;
}

Parse parseSocks5Hello(const uint8_t* d, size_t n, Socks5Hello& out) {
    if (n == 0) return Parse::Incomplete;
    if (d[0] != 5) return Parse::NotThis;
    if (n < 2) return Parse::Incomplete;
    const size_t need = 2 + size_t{d[1]};
    if (n < need) return Parse::Incomplete;
    // A greeting that offers no methods is complete at 2 bytes; the count is tested first below
    // because d[2] may then lie past the data.
    out.consumed = need;
    // Only the first offered method is looked at.
    out.acceptable = d[1] > 0 && (d[2] == 0 || d[2] == 2);
    return Parse::Ok;
}

Parse parseSocks5UserPass(const uint8_t* d, size_t n, Socks5UserPass& out) {
    if (n == 0) return Parse::Incomplete;
    if (d[0] != 1) return Parse::Bad;
    if (n < 2) return Parse::Incomplete;
    const size_t ulen = d[1];
    if (ulen == 0) return Parse::Bad;
    // The extra byte is PLEN, which must be there before it can be read. User "u" with password
    // "pw" takes 3 + 1 + 2 = 6 bytes; an empty password is accepted.
    if (n < 2 + ulen + 1) return Parse::Incomplete;
    const size_t plen = d[2 + ulen];
    if (n < 3 + ulen + plen) return Parse::Incomplete;
    out.user.assign(reinterpret_cast<const char*>(d + 2), ulen);
    out.password.assign(reinterpret_cast<const char*>(d + 3 + ulen), plen);
    out.consumed = 3 + ulen + plen;
    return Parse::Ok;
}

Parse parseSocks5Request(const uint8_t* d, size_t n, Socks5Request& out) {
    if (n == 0) return Parse::Incomplete;
    if (d[0] != 5) return Parse::Bad;
    if (n < 4) return Parse::Incomplete;
    // Stored without judging it; the caller decides which commands it serves.
    out.cmd = d[1];
    size_t addrEnd = 0;
    switch (d[3]) {
    case 1:
        if (n < 10) return Parse::Incomplete;
        out.dest.host = dottedIPv4(d + 4);
        addrEnd = 8;
        break;
    case 3: {
        if (n < 5) return Parse::Incomplete;
        const size_t len = d[4];
        // Five bytes up to and including the length, the name, then two for the port: "a.b" needs
        // 10.
        if (n < 5 + len + 2) return Parse::Incomplete;
        out.dest.host.assign(reinterpret_cast<const char*>(d + 5), len);
        addrEnd = 5 + len;
        break;
    }
    default:  // IPv6 (4) and unknown types are not served
        return Parse::Bad;
    }
    out.dest.port = readPort(d + addrEnd);
    out.consumed = addrEnd + 2;
    return Parse::Ok;
}

Parse parseSocks4Request(const uint8_t* d, size_t n, Socks4Request& out) {
    if (n == 0) return Parse::Incomplete;
    if (d[0] != 4) return Parse::NotThis;
    if (n < 8) return Parse::Incomplete;
    out.dest.port = readPort(d + 2);
    // The user id runs from byte 8 to its NUL; it is skipped.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(d + 8, 0, n - 8));
    // Up to 255 bytes without a NUL may still be a valid user id; one more can never be, so the
    // client cannot make the proxy read on without end.
    if (!nul) return n - 8 > kMaxHostName ? Parse::Bad : Parse::Incomplete;
    const size_t userEnd = static_cast<size_t>(nul - d);
    // Catches an over-long id whose NUL arrived in the same read.
    if (userEnd - 8 > kMaxHostName) return Parse::Bad;
    // Only the first address byte selects the form. A user id "me" has its NUL at 10, so a plain
    // SOCKS4 request consumes 11 bytes.
    if (d[4] != 0) {
        out.dest.host = dottedIPv4(d + 4);
        out.consumed = userEnd + 1;
        return Parse::Ok;
    }
    // SOCKS4a: the host name follows the user id.
    const size_t h = userEnd + 1;
    const uint8_t* nameNul = static_cast<const uint8_t*>(std::memchr(d + h, 0, n - h));
    if (!nameNul) return n - h > kMaxHostName ? Parse::Bad : Parse::Incomplete;
    const size_t nameLen = static_cast<size_t>(nameNul - (d + h));
    if (nameLen > kMaxHostName) return Parse::Bad;
    out.dest.host.assign(reinterpret_cast<const char*>(d + h), nameLen);
    // With an empty user id the name starts at 9; "a.b" then gives 9 + 3 + 1 = 13.
    out.consumed = h + nameLen + 1;
    return Parse::Ok;
}

Parse parseSocks5UdpHeader(const uint8_t* d, size_t n, Socks5UdpHeader& out) {
    // Same address layout as the SOCKS5 request, but no more bytes will follow in a datagram, so
    // each length check answers Bad where the stream parser says Incomplete.
    if (n < 4) return Parse::Bad;
    out.frag = d[2];
    size_t addrEnd = 0;
    switch (d[3]) {
    case 1:
        if (n < 10) return Parse::Bad;
        out.dest.host = dottedIPv4(d + 4);
        addrEnd = 8;
        break;
    case 3: {
        if (n < 5) return Parse::Bad;
        const size_t len = d[4];
        if (n < 5 + len + 2) return Parse::Bad;
        out.dest.host.assign(reinterpret_cast<const char*>(d + 5), len);
        addrEnd = 5 + len;
        break;
    }
    default:
        return Parse::Bad;
    }
    out.dest.port = readPort(d + addrEnd);
    // The payload starts here: offset 10 for IPv4, 7 plus the name's length for a name.
    out.headerLen = addrEnd + 2;
    return Parse::Ok;
}

}  // namespace sock5
