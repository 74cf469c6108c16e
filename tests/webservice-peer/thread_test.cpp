// The thread runner beside a Qt application: started and stopped from plain threads, serving
// the test's client on another loop, and refusing a port that is taken.

#include "httpclient.h"

#include <thread>

using namespace wstest;
using peers::WebServicePeer;
using peers::WebServiceThread;

namespace {

TEST(WebServiceThreadRunner, StartsAndStopsFromPlainThreadsAndServesMeanwhile)
{
    WebServiceThread runner;
    bool started = false;
    std::thread([&] { started = runner.start(); }).join();
    ASSERT_TRUE(started);
    ASSERT_NE(runner.peer(), nullptr);
    const QUrl base = runner.baseUrl();
    EXPECT_EQ(base.host(), QStringLiteral("127.0.0.1"));
    EXPECT_NE(base.port(), 0);

    // The thread-safe side of the peer, from this thread while it serves.
    runner.peer()->setFault(QStringLiteral("draw_num"), WebServicePeer::Fault::RetcodeAsText, 1);
    HttpClient client(base);
    const QJsonObject reply = client.api(QStringLiteral("draw_num"), credentials()).object();
    EXPECT_TRUE(reply[QStringLiteral("retcode")].isString());
    const HttpResult picture = client.run(QStringLiteral("GET"), QStringLiteral("/img/banner1.png"));
    EXPECT_TRUE(picture.body.startsWith("\x89PNG"));
    EXPECT_EQ(runner.peer()->imageHits(QStringLiteral("banner1.png")), 1);
    const auto log = runner.peer()->requestLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].endpoint, QStringLiteral("draw_num"));
    EXPECT_EQ(log[1].endpoint, QStringLiteral("img/banner1.png"));

    // A slow reply still pending does not hold up the stop.
    runner.peer()->setSlowDelayMs(60000);
    runner.peer()->setFault(QStringLiteral("signA"), WebServicePeer::Fault::Slow);
    auto pending = client.start(QStringLiteral("GET"), QStringLiteral("/ucenter/app_api/signA.php"), credentials());
    EXPECT_FALSE(HttpClient::waitFor(pending, 200));

    std::thread([&] { runner.stop(); }).join();
    EXPECT_EQ(runner.peer(), nullptr);
    EXPECT_TRUE(HttpClient::waitFor(pending));
    EXPECT_NE(pending->error, QNetworkReply::NoError);
    const HttpResult after = client.api(QStringLiteral("draw_num"), credentials());
    EXPECT_EQ(after.error, QNetworkReply::ConnectionRefusedError);

    // And again, on a new thread.
    ASSERT_TRUE(runner.start());
    EXPECT_EQ(client.run(QStringLiteral("GET"), QStringLiteral("/"), {}, 0).status, 0); // old port: nobody
    HttpClient second(runner.baseUrl());
    EXPECT_EQ(second.api(QStringLiteral("draw_num"), credentials()).object()[QStringLiteral("retcode")].toInt(-1), 0);
    runner.stop();
    runner.stop(); // idempotent
}

TEST(WebServiceThreadRunner, TakenPortIsRefused)
{
    WebServicePeer first;
    ASSERT_TRUE(first.start());
    WebServiceThread runner;
    EXPECT_FALSE(runner.start(first.port()));
    EXPECT_EQ(runner.peer(), nullptr);
    EXPECT_TRUE(runner.baseUrl().isEmpty());

    WebServicePeer second;
    EXPECT_FALSE(second.start(first.port()));
}

} // namespace
