#pragma once
// A page loading a list of 100,000 entries from the test web service: the service runs on a thread of its
// own (making the long reply must not hold the loop under test), the real web client talks to it, and the
// loop's latency is measured while the page loads. Each area's long-list test hands `client` to its tools.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"
#include "support/ui/LoopLatency.h"

namespace qvtest {

struct LongListFixture : ::testing::Test
{
    static constexpr int kLength = peers::WebServicePeer::kLongListLength;

    ScopedUserDefaults defaults;
    peers::WebServiceThread service;
    QVWebService client;

    void SetUp() override
    {
        ASSERT_TRUE(service.start());
        client.setBaseUrl(service.baseUrl());
        // A long reply is made and sent while other tests load the machine: no transfer stalls for this long.
        client.setTimeoutMs(30000);
        client.setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
        });
    }

    // Every list of the endpoint's replies (or of every reply, "*") is 100,000 entries long.
    void lengthen(const QString &endpoint)
    {
        service.peer()->setFault(endpoint, peers::WebServicePeer::Fault::LongList);
    }

    // The requests the service received for one endpoint.
    int requestsTo(const QString &endpoint)
    {
        int count = 0;
        for (const auto &request : service.peer()->requestLog())
            count += request.endpoint == endpoint ? 1 : 0;
        return count;
    }

    // Turns the loop until the condition holds (step runs first on each turn: a clock moved by hand),
    // measuring the loop's longest pause meanwhile; false when it did not hold within the limit. A load
    // takes seconds on a quiet machine and over a minute beside a full parallel run: the limit is generous.
    bool loadWhileAnswering(const std::function<bool()> &condition, const std::function<void()> &step = {},
                            int limitMs = 180000)
    {
        latency.reset();
        return spinUntil(
            [&] {
                if (step)
                    step();
                return condition();
            },
            limitMs);
    }

    LoopLatency latency;
};

} // namespace qvtest
