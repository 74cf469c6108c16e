// SOCKS5 UDP ASSOCIATE through the running proxy to a loopback UDP echo server.
#include "proxy_kit.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

using namespace proxytest;

namespace {

Bytes udpHeaderIPv4(uint16_t port, uint8_t frag = 0) {
    return bytes({0, 0, frag, 1, 127, 0, 0, 1, port >> 8, port & 0xFF});
}

Bytes udpHeaderName(const std::string& name, uint16_t port) {
    Bytes h = bytes({0, 0, 0, 3, static_cast<int>(name.size())});
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(static_cast<uint8_t>(port >> 8));
    h.push_back(static_cast<uint8_t>(port & 0xFF));
    return h;
}

Fd udpSocket() {
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

void sendTo(int fd, uint16_t port, const Bytes& d) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
              static_cast<ssize_t>(d.size()));
}

// One datagram, or nothing within waitMs.
std::optional<Bytes> recvDatagram(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
    Bytes b(65536);
    const ssize_t r = ::recv(fd, b.data(), b.size(), 0);
    if (r < 0) return std::nullopt;
    b.resize(static_cast<size_t>(r));
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UdpAssociateTest : public testing::Test {
protected:
    ProxyUnderTest proxy;
    UdpEchoServer echo;
    Fd control;
    Fd client = udpSocket();
    uint16_t relayPort = 0;

    // Greeting and UDP ASSOCIATE naming the client's UDP port (0: unknown yet).
    void associate(uint16_t announcedPort) {
        control = connectTcp("127.0.0.1", proxy.port());
        ASSERT_TRUE(sendAll(control.get(), bytes({5, 1, 0})));
        ASSERT_EQ(recvExact(control.get(), 2), bytes({5, 0}));
        ASSERT_TRUE(sendAll(control.get(), bytes({5, 3, 0, 1, 0, 0, 0, 0, announcedPort >> 8, announcedPort & 0xFF})));
        const Bytes reply = recvExact(control.get(), 10);
        ASSERT_EQ(reply.size(), 10u);
        // Granted, and the relay is on loopback.
        ASSERT_EQ(Bytes(reply.begin(), reply.begin() + 8), bytes({5, 0, 0, 1, 127, 0, 0, 1}));
        relayPort = static_cast<uint16_t>(reply[8] << 8 | reply[9]);
        ASSERT_NE(relayPort, 0);
    }

    void expectRoundTrip(const Bytes& payload) {
        sendTo(client.get(), relayPort, concat(udpHeaderIPv4(echo.port()), payload));
        const auto back = recvDatagram(client.get(), 5000);
        ASSERT_TRUE(back);
        // The reply names its sender, the echo server.
        EXPECT_EQ(*back, concat(udpHeaderIPv4(echo.port()), payload));
    }
};

}  // namespace

TEST_F(UdpAssociateTest, RoundTripsKeepPayloadsIntact) {
    associate(localPort(client.get()));
    for (size_t n : {0u, 1u, 512u, 1472u, 20460u}) {
        SCOPED_TRACE(n);
        Bytes payload(n);
        for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(i * 7 + n);
        expectRoundTrip(payload);
    }
    // A destination given by name.
    sendTo(client.get(), relayPort, concat(udpHeaderName("localhost", echo.port()), bytes("named")));
    const auto back = recvDatagram(client.get(), 5000);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, concat(udpHeaderIPv4(echo.port()), bytes("named")));
}

// A client that did not know its port when it asked is recognised by its first datagram.
TEST_F(UdpAssociateTest, ClientPortLearntFromFirstDatagram) {
    associate(0);
    expectRoundTrip(bytes("learnt"));
}

// Datagrams from another port than the client's are not relayed, fragments are dropped, and the
// association goes on serving its client afterwards.
TEST_F(UdpAssociateTest, ForeignSendersAndFragmentsAreDropped) {
    associate(localPort(client.get()));
    Fd stranger = udpSocket();
    sendTo(stranger.get(), relayPort, concat(udpHeaderIPv4(echo.port()), bytes("stranger")));
    sendTo(client.get(), relayPort, concat(udpHeaderIPv4(echo.port(), 1), bytes("fragment")));
    EXPECT_FALSE(recvDatagram(stranger.get(), 200));
    EXPECT_FALSE(recvDatagram(client.get(), 200));
    expectRoundTrip(bytes("still served"));
}

// Only the destinations the client sent to may answer it: a datagram another program sends to the
// association's outward socket (its port is seen by every destination) never reaches the client.
TEST_F(UdpAssociateTest, RepliesComeOnlyFromDestinationsTheClientSentTo) {
    associate(localPort(client.get()));
    Fd destination = udpSocket();
    const uint16_t destinationPort = localPort(destination.get());
    sendTo(client.get(), relayPort, concat(udpHeaderIPv4(destinationPort), bytes("ask")));
    // The destination learns the outward socket from what it receives.
    pollfd p{destination.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    uint8_t asked[16];
    sockaddr_in outward{};
    socklen_t outwardLen = sizeof outward;
    ASSERT_EQ(::recvfrom(destination.get(), asked, sizeof asked, 0, reinterpret_cast<sockaddr*>(&outward), &outwardLen),
              3);
    // A stranger's datagram reaches the outward socket before the destination's answer.
    Fd stranger = udpSocket();
    sendTo(stranger.get(), ntohs(outward.sin_port), bytes("injected"));
    sendTo(destination.get(), ntohs(outward.sin_port), bytes("answer"));
    const auto back = recvDatagram(client.get(), 5000);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, concat(udpHeaderIPv4(destinationPort), bytes("answer")));
}

// A datagram larger than the association takes is dropped whole: the destination never gets it, cut short
// or padded with whatever lay beyond the proxy's buffer; the next one reaches it as sent.
TEST_F(UdpAssociateTest, AnOversizeDatagramIsDroppedWhole) {
    associate(localPort(client.get()));
    Fd destination = udpSocket();
    const uint16_t destinationPort = localPort(destination.get());
    sendTo(client.get(), relayPort, concat(udpHeaderIPv4(destinationPort), Bytes(30000, 0x42)));
    sendTo(client.get(), relayPort, concat(udpHeaderIPv4(destinationPort), bytes("after")));
    const auto first = recvDatagram(destination.get(), 5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, bytes("after"));
}

// The association ends with its control connection: the relay port closes.
TEST_F(UdpAssociateTest, EndsWhenControlConnectionCloses) {
    associate(localPort(client.get()));
    expectRoundTrip(bytes("before"));
    control.reset();
    Fd probe = udpSocket();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(relayPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(probe.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        const uint8_t x = 0;
        ::send(probe.get(), &x, 1, 0);
        pollfd p{probe.get(), POLLIN, 0};
        ::poll(&p, 1, 10);
        uint8_t b;
        refused = ::recv(probe.get(), &b, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED;
    }
    EXPECT_TRUE(refused);
}
