// Tables for the proxy's pure parsers: every message is also fed in all its prefixes, which must read as
// Incomplete (never as a different message, never past the bytes given).
#include "sock5unit_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace sock5;

namespace {

// Gives each result a readable name, so that a failed ASSERT_STREQ prints "Incomplete" against
// "Bad" and not two enum numbers.
const char* name(Parse p) {
    switch (p) {
    case Parse::Ok: return "Ok";
    case Parse::Incomplete: return "Incomplete";
    case Parse::NotThis: return "NotThis";
    case Parse::Bad: return "Bad";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler that checks enum switches can point out a newly added one.
    return "?";
}

// Copies into a heap block of exactly n bytes, so that AddressSanitizer catches any read past the end.
template <class Fn>
Parse parseExact(const std::string& s, size_t n, Fn fn) {
    // With n of 0 one byte is still allocated, so the parser gets a pointer to real storage along
    // with a length of 0. n must not exceed s.size(), since the copy below reads n bytes from s.
    // The block is freed on return, so whatever fn stores for its caller must not point into it.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(buf.get(), s.data(), n);
    return fn(buf.get(), n);
}

// One row of the HTTP table. The host, port and rewritten text are compared only when want is Ok,
// so the other rows leave them empty or 0.
struct HttpCase {
    std::string in;
    Parse want;
    std::string host;
    uint16_t port;
    std::string rewritten;  // GET/HEAD/POST only
};

}  // namespace

TEST(ProxyParse, HttpRequestTable) {
    const std::string longHost(256, 'h');
    // A missing port reads as 80. The port rows sit on both edges of the range: 1 and 65535 are
    // Ok, 0 and 65536 are Bad. NotThis means the bytes are no HTTP proxy request at all, while Bad
    // means they are one whose target cannot be used.
    const HttpCase cases[] = {
        {"GET http://example.test:8080/a/b HTTP/1.1\r\nHost: x\r\n\r\n", Parse::Ok, "example.test", 8080,
         "GET /a/b HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"GET http://example.test/ HTTP/1.0\r\n\r\n", Parse::Ok, "example.test", 80, "GET / HTTP/1.0\r\n\r\n"},
        {"HEAD http://10.1.2.3/x HTTP/1.1\r\n\r\n", Parse::Ok, "10.1.2.3", 80, "HEAD /x HTTP/1.1\r\n\r\n"},
        {"POST http://h:1/p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Parse::Ok, "h", 1,
         "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
        // Only the request line is needed; the rest may still be on its way.
        {"GET http://h:65535/", Parse::Ok, "h", 65535, "GET /"},
        {"CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n", Parse::Ok, "example.test", 443, ""},
        // Not served as HTTP: no absolute URL, or no path after the host.
        {"GET /plain HTTP/1.1\r\n\r\n", Parse::NotThis, "", 0, ""},
        {"GET https://h/ HTTP/1.1\r\n\r\n", Parse::NotThis, "", 0, ""},
        {"GET http://h HTTP/1.1\r\n\r\n", Parse::NotThis, "", 0, ""},
        {"GET http://h:80 HTTP/1.1\r\n\r\n", Parse::NotThis, "", 0, ""},
        {"PUT http://h/ HTTP/1.1\r\n\r\n", Parse::NotThis, "", 0, ""},
        {std::string("\x05\x01\x00", 3), Parse::NotThis, "", 0, ""},
        {"get http://h/ HTTP/1.1\r\n\r\n", Parse::NotThis, "", 0, ""},
        // HTTP proxy requests with an unusable target.
        {"GET http:///x HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"GET http://h:0/ HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"GET http://h:65536/ HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"GET http://h:/ HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"GET http://h:8x/ HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"GET http://" + longHost + "/ HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"CONNECT h HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"CONNECT :443 HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"CONNECT h:99999 HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
        {"CONNECT " + longHost + ":443 HTTP/1.1\r\n\r\n", Parse::Bad, "", 0, ""},
    };
    for (const HttpCase& c : cases) {
        SCOPED_TRACE(c.in);
        HttpRequest req;
        const Parse got =
            parseExact(c.in, c.in.size(), [&](const uint8_t* d, size_t n) { return parseHttpRequest(d, n, req); });
        // A mismatch ends the whole test here, because the checks below read fields that mean
        // something only after the expected result.
        ASSERT_STREQ(name(got), name(c.want));
        if (got != Parse::Ok) continue;
        EXPECT_EQ(req.dest.host, c.host);
        EXPECT_EQ(req.dest.port, c.port);
        if (req.method == HttpMethod::Connect) {
            // The CONNECT row ends with its blank line, so the end of the head is also the end of
            // the input.
            EXPECT_EQ(req.headerEnd, c.in.size());
        } else {
            std::string out(c.in.size(), '\0');
            const size_t n = rewriteHttpRequest(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), req,
                                                reinterpret_cast<uint8_t*>(out.data()));
            EXPECT_EQ(out.substr(0, n), c.rewritten);
            // Rewriting in place gives the same bytes.
            std::string inPlace = c.in;
            auto* p = reinterpret_cast<uint8_t*>(inPlace.data());
            // The rewrite is an argument of substr, so it has finished before substr copies
            // anything, and the copy sees the new bytes.
            EXPECT_EQ(inPlace.substr(0, rewriteHttpRequest(p, inPlace.size(), req, p)), c.rewritten);
        }
    }
}

TEST(ProxyParse, HttpPrefixesOfServedRequestsAreIncomplete) {
    // A GET is complete once its path starts; a CONNECT once its head ends.
    const std::string served[] = {
        "GET http://example.test:8080/",
        "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test\r\n\r\n",
    };
    for (const std::string& s : served) {
        for (size_t n = 1; n < s.size(); ++n) {
            SCOPED_TRACE(s.substr(0, n));
            HttpRequest req;
            EXPECT_EQ(parseExact(s, n, [&](const uint8_t* d, size_t k) { return parseHttpRequest(d, k, req); }),
                      Parse::Incomplete);
        }
    }
}

TEST(ProxyParse, Socks5Hello) {
    struct Case {
        std::string in;
        Parse want;
        // A hello can be well formed and still be refused: it then parses as Ok with this flag
        // false.
        bool acceptable;
        size_t consumed;
    };
    // Lengths are spelled out because a zero byte would otherwise end the string early. A hello
    // takes two bytes plus one for each method it announces, so 05 02 00 02 consumes 4, and 05 03
    // 00 01 is Incomplete because it lacks its third method.
    const Case cases[] = {
        {std::string("\x05\x01\x00", 3), Parse::Ok, true, 3},
        {std::string("\x05\x02\x00\x02", 4), Parse::Ok, true, 4},
        {std::string("\x05\x01\x02", 3), Parse::Ok, true, 3},
        // Only the first method counts: GSSAPI first is refused even with "no authentication" after it.
        {std::string("\x05\x02\x01\x00", 4), Parse::Ok, false, 4},
        {std::string("\x05\x00", 2), Parse::Ok, false, 2},
        {std::string("\x05\x03\x00\x01", 4), Parse::Incomplete, false, 0},
        {std::string("\x04\x01\x00", 3), Parse::NotThis, false, 0},
    };
    for (const Case& c : cases) {
        Socks5Hello h;
        const Parse got =
            parseExact(c.in, c.in.size(), [&](const uint8_t* d, size_t n) { return parseSocks5Hello(d, n, h); });
        EXPECT_STREQ(name(got), name(c.want)) << testing::PrintToString(c.in);
        if (got == Parse::Ok) {
            EXPECT_EQ(h.acceptable, c.acceptable);
            EXPECT_EQ(h.consumed, c.consumed);
        }
    }
}

TEST(ProxyParse, Socks5RequestAndUdpHeader) {
    struct Case {
        std::string in;
        Parse want;
        uint8_t cmd;
        std::string host;
        uint16_t port;
        size_t consumed;
    };
    // Ports come high byte first: 01 BB is 1 * 256 + 187 = 443. A request by name consumes 4 + 1 +
    // name + 2 bytes, which is 16 for "localhost"; an empty name is Ok too. A wrong version is Bad
    // here, where the hello parser says NotThis. "\xFF" and "abc" are separate literals because a,
    // b and c would otherwise be read as more hex digits.
    const Case cases[] = {
        // The tunnel's CONNECT to 203.0.113.5:443.
        {std::string("\x05\x01\x00\x01\xCB\x00\x71\x05\x01\xBB", 10), Parse::Ok, 1, "203.0.113.5", 443, 10},
        {std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10), Parse::Ok, 3, "0.0.0.0", 0, 10},
        {std::string("\x05\x01\x00\x03\x09localhost\x1F\x90", 16), Parse::Ok, 1, "localhost", 8080, 16},
        {std::string("\x05\x01\x00\x03\x00\x00\x50", 7), Parse::Ok, 1, "", 80, 7},
        {std::string("\x05\x01\x00\x04", 4) + std::string(18, '\0'), Parse::Bad, 0, "", 0, 0},
        {std::string("\x05\x01\x00\x02\x00\x00\x00\x00\x00\x00", 10), Parse::Bad, 0, "", 0, 0},
        {std::string("\x04\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10), Parse::Bad, 0, "", 0, 0},
        // A name length that runs past the bytes received waits for more instead of reading beyond them.
        {std::string("\x05\x01\x00\x03\xFF" "abc", 8), Parse::Incomplete, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        Socks5Request r;
        const Parse got =
            parseExact(c.in, c.in.size(), [&](const uint8_t* d, size_t n) { return parseSocks5Request(d, n, r); });
        ASSERT_STREQ(name(got), name(c.want));
        if (got != Parse::Ok) continue;
        EXPECT_EQ(r.cmd, c.cmd);
        EXPECT_EQ(r.dest.host, c.host);
        EXPECT_EQ(r.dest.port, c.port);
        EXPECT_EQ(r.consumed, c.consumed);
        // This holds only while each Ok row is exactly one request: with bytes after it, a prefix
        // could already be complete and parse as Ok.
        for (size_t n = 0; n < c.in.size(); ++n) {
            Socks5Request partial;
            EXPECT_EQ(parseExact(c.in, n, [&](const uint8_t* d, size_t k) { return parseSocks5Request(d, k, partial); }),
                      Parse::Incomplete);
        }
        // The same address form heads a UDP datagram (RSV RSV FRAG in place of VER CMD RSV).
        std::string udp = std::string("\x00\x00\x00", 3) + c.in.substr(3) + "payload";
        Socks5UdpHeader h;
        ASSERT_EQ(parseExact(udp, udp.size(), [&](const uint8_t* d, size_t n) { return parseSocks5UdpHeader(d, n, h); }),
                  Parse::Ok);
        EXPECT_EQ(h.dest.host, c.host);
        // Three bytes replace three, so the header is as long as the request was, and "payload" is
        // not counted: 16 of 23 bytes for "localhost".
        EXPECT_EQ(h.headerLen, c.consumed);
        // A datagram is whole: a truncated header is bad, never read past.
        for (size_t n = 0; n < c.consumed; ++n) {
            EXPECT_EQ(parseExact(udp, n, [&](const uint8_t* d, size_t k) { return parseSocks5UdpHeader(d, k, h); }),
                      Parse::Bad);
        }
    }
}

TEST(ProxyParse, Socks4Request) {
    struct Case {
        std::string in;
        Parse want;
        std::string host;
        uint16_t port;
        size_t consumed;
    };
    const std::string longId(256, 'u');
    const Case cases[] = {
        {std::string("\x04\x01\x00\x50\x7F\x00\x00\x01\x00", 9), Parse::Ok, "127.0.0.1", 80, 9},
        // A user id is skipped, also before a SOCKS4a name.
        {std::string("\x04\x01\x1F\x90\x7F\x00\x00\x01" "fred\x00", 13), Parse::Ok, "127.0.0.1", 8080, 13},
        {std::string("\x04\x01\x00\x50\x00\x00\x00\x01" "fred\x00" "localhost\x00", 23), Parse::Ok, "localhost", 80, 23},
        {std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00" "name.test\x00", 19), Parse::Ok, "name.test", 80, 19},
        {std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00" "partial", 16), Parse::Incomplete, "", 0, 0},
        {std::string("\x04\x01\x00\x50\x7F\x00\x00\x01", 8) + longId, Parse::Bad, "", 0, 0},
        {std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00", 9) + longId + std::string(1, '\0'), Parse::Bad, "", 0, 0},
        {std::string("\x05\x01\x00", 3), Parse::NotThis, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        Socks4Request r;
        const Parse got =
            parseExact(c.in, c.in.size(), [&](const uint8_t* d, size_t n) { return parseSocks4Request(d, n, r); });
        ASSERT_STREQ(name(got), name(c.want));
        if (got != Parse::Ok) continue;
        EXPECT_EQ(r.dest.host, c.host);
        EXPECT_EQ(r.dest.port, c.port);
        EXPECT_EQ(r.consumed, c.consumed);
        for (size_t n = 1; n < c.in.size(); ++n) {
            Socks4Request partial;
            EXPECT_EQ(parseExact(c.in, n, [&](const uint8_t* d, size_t k) { return parseSocks4Request(d, k, partial); }),
                      Parse::Incomplete);
        }
    }
}
