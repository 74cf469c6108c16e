// Where an address lies and which operator serves it, against the live test web service: the answers,
// sent as GET with a query, no request without an account, and a transport failure.
#include "Moudule/Setting/NewSetting/QVSettingMapTool.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own peer, client and account. Members are destroyed in reverse order, so the
// client goes before the peer it talks to.
struct Lookup : ::testing::Test
{
    peers::WebServicePeer peer;
    QVWebService client;
    QObject context;
    QString account = QStringLiteral("tester");

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no case goes on without a
        // started peer.
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
        client.setTimeoutMs(5000);
        // The lambda captures the fixture, not a copy of the account, so a test changes the
        // credentials by assigning the member after set-up.
        client.setCredentialsProvider([this] {
            return QVWebCredentials{account, QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
        });
    }
};

} // namespace

TEST_F(Lookup, RegionAndOperatorOfAnAddress)
{
    std::optional<QVSettingMapPosModel> position;
    // The marker text stands for "no answer yet". Success leaves the failure null, so an empty
    // string could not tell a finished lookup from a waiting one.
    QString failure = QStringLiteral("pending");
    QVSettingMapTool::getSettingMapWithId(client, QStringLiteral("203.0.113.7"), &context,
                                          [&](const std::optional<QVSettingMapPosModel> &p, const QString &f) {
                                              position = p;
                                              failure = f;
                                          });
    ASSERT_TRUE(spinUntil([&] { return failure != QLatin1String("pending"); }));
    // Fatal, because the lines below dereference the optional; the failure text is printed to say
    // why it is empty.
    ASSERT_TRUE(position.has_value()) << failure.toStdString();
    EXPECT_EQ(position->province, QStringLiteral("湖南省"));
    EXPECT_EQ(position->city, QStringLiteral("长沙市"));
    EXPECT_EQ(position->district, QStringLiteral("岳麓区"));
    EXPECT_EQ(QVSettingMapTool::positionText(position), QStringLiteral("湖南省 - 长沙市"));
    EXPECT_EQ(QVSettingMapTool::positionText(std::nullopt), QStringLiteral("定位失败"));

    QString op;
    // Without this reset the failure left by the first lookup would end the next wait at once,
    // before the operator has arrived.
    failure = QStringLiteral("pending");
    QVSettingMapTool::getSettingIPWithIp(client, QStringLiteral("203.0.113.7"), &context, [&](const QString &o, const QString &f) {
        op = o;
        failure = f;
    });
    ASSERT_TRUE(spinUntil([&] { return failure != QLatin1String("pending"); }));
    EXPECT_EQ(op, QStringLiteral("电信"));
    EXPECT_TRUE(failure.isNull());

    // Both went as GET requests whose query carries the address, "typeId" 1 and the credentials; no body.
    int seen = 0;
    // Requests to other endpoints are skipped, so the checks in the loop could pass without
    // running; the count after it proves that both lookups were seen.
    for (const auto &request : peer.requestLog()) {
        if (request.endpoint != QLatin1String("region") && request.endpoint != QLatin1String("ip"))
            continue;
        ++seen;
        EXPECT_EQ(request.method, QStringLiteral("GET"));
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_TRUE(request.params.contains({QStringLiteral("typeId"), QStringLiteral("1")}));
        EXPECT_TRUE(request.params.contains({QStringLiteral("ip"), QStringLiteral("203.0.113.7")}));
        EXPECT_TRUE(request.params.contains({QStringLiteral("uname"), QStringLiteral("tester")}));
        EXPECT_TRUE(request.params.contains({QStringLiteral("type"), QStringLiteral("0")}));
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(Lookup, NoAccountNoRequestAndTransportFailures)
{
    account.clear();
    QString failure;
    // Waiting on a flag rather than on the text lets a wrong message fail at its comparison
    // instead of as a time-out.
    bool ran = false;
    QVSettingMapTool::getSettingMapWithId(client, QStringLiteral("203.0.113.7"), &context,
                                          [&](const std::optional<QVSettingMapPosModel> &p, const QString &f) {
                                              ran = true;
                                              EXPECT_FALSE(p.has_value());
                                              failure = f;
                                          });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    EXPECT_EQ(failure, QStringLiteral("账号异常"));
    // The empty log shows that the refusal came without the peer being contacted.
    EXPECT_TRUE(peer.requestLog().isEmpty());

    // The account has to be back first, or the lookup would be refused for it and never reach the
    // network.
    account = QStringLiteral("tester");
    client.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
    ran = false;
    QVSettingMapTool::getSettingIPWithIp(client, QStringLiteral("203.0.113.7"), &context, [&](const QString &o, const QString &f) {
        ran = true;
        EXPECT_TRUE(o.isEmpty());
        failure = f;
    });
    // The wait is longer than the client's own limit of 5000 ms, so a connection that hangs rather
    // than being refused can still report its failure.
    ASSERT_TRUE(spinUntil([&] { return ran; }, 10000));
    EXPECT_EQ(failure, QStringLiteral("网络异常"));
}
