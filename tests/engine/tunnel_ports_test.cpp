// A local program that holds the tunnel proxy's or the UDP gateway's port before the engine starts: the
// engine's real tunnel does not fall back to another port, the application is told which service could
// not listen and why, as an engine message it can show, and only that public service is lost: both still
// serve the tunnel, and the other one listens on its port.

#include "engineharness.h"
#include "sock5unit.h"
#include "support/eventually.h"
#include "support/socket_kit.h"
#include "tunnel.h"
#include "udpgw/udpgw.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using namespace UC;
using UC::test::EngineHarness;

// Whether anybody connected to a listener that never accepts (connections wait in its queue).
bool anyoneConnected(const sockkit::Fd &listener)
{
    pollfd p{listener.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

struct Case
{
    const char *name;
    int32_t service;
};

class TunnelPortTaken : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override { setTunnelFactory({}); } // the engine's real tunnel
    void TearDown() override
    {
        harness.unload();
        ::unsetenv("QV_TEST_PROXY_PORT");
        ::unsetenv("QV_TEST_UDPGW_PORT");
    }
    EngineHarness harness;
};

TEST_P(TunnelPortTaken, TheApplicationHearsWhichServiceAndWhy)
{
    uint16_t port = 0;
    const sockkit::Fd squatter = sockkit::listenLoopback(&port, 16);
    ASSERT_TRUE(squatter);
    const bool proxy = GetParam().service == TunnelServiceProxy;
    const int other = sockkit::closedPort();
    ::setenv("QV_TEST_PROXY_PORT", std::to_string(proxy ? port : other).c_str(), 1);
    ::setenv("QV_TEST_UDPGW_PORT", std::to_string(proxy ? other : port).c_str(), 1);

    ASSERT_TRUE(harness.start());
    auto m = harness.expect(MsgTunnelServiceFailed, std::chrono::seconds(10));
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->body.size(), 12u);
    int32_t fields[3];
    std::memcpy(fields, m->body.data(), sizeof fields);
    EXPECT_EQ(fields[0], GetParam().service);
    EXPECT_EQ(fields[1], port);
    EXPECT_EQ(fields[2], EADDRINUSE);
    // Only that public service is lost.
    EXPECT_TRUE(qvtest::eventually([] { return sock5unit_running() && udpgw_running(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(qvtest::eventually([&] { return (proxy ? udpgw_bound_port() : sock5unit_bound_port()) == other; },
                                   std::chrono::seconds(5)));
    EXPECT_EQ(proxy ? sock5unit_bound_port() : udpgw_bound_port(), 0);
    const sockkit::Fd proxyLink(sock5unit_own_link()), gatewayLink(udpgw_own_link());
    EXPECT_TRUE(proxyLink);
    EXPECT_TRUE(gatewayLink);
    // Nothing connected to the squatter.
    EXPECT_FALSE(anyoneConnected(squatter));
}

INSTANTIATE_TEST_SUITE_P(Engine, TunnelPortTaken,
                         testing::Values(Case{"proxy", TunnelServiceProxy}, Case{"gateway", TunnelServiceGateway}),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
