// The test cloud and its account web service keep one account: the service starts from the platform's
// balances, and what a request changes there (a points-shop exchange, a sign-in reward) moves the
// platform's, which is what the signed-in client's user record carries.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "WebServicePeer.h"
#include "support/qtloop.h"
#include "testcloud.h"
#include "websessions.h"

namespace {

using qvtest::pumpUntil;

// Runs a test cloud and an account web service side by side and checks that both hold the same
// balances. SetUp starts the two and joins them with shareAccount; the tests then send HTTP
// requests to the service through call() and read the outcome from cloud->balances(). A change may
// reach the platform after the reply, so the tests poll for it with pumpUntil.
class CloudAccount : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cloudsim::TestCloudConfig cfg;
        cfg.audio = false;
        cfg.heartbeat = std::chrono::milliseconds(0);
        cloud = std::make_unique<cloudsim::TestCloud>(cfg);
        ASSERT_TRUE(cloud->start()) << cloud->error();
        ASSERT_TRUE(web.start());
        account = QString::fromStdString(cfg.account);
        // The service gets the cloud's own account name and password, so the credentials call()
        // adds to each request match.
        web.peer()->addAccount(account, QString::fromStdString(cfg.password), QString::fromStdString(cloud->qrUnionId()));
        cloudsim::shareAccount(*web.peer(), *cloud);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the service may not
        // have started here. It stops before the cloud whose account it shares.
        web.stop();
        if (cloud)
            cloud->stop();
    }

    // One app_api request with the account's credentials; the reply's "retcode".
    int call(const QString &endpoint, QList<QPair<QString, QString>> params)
    {
        QUrl url = web.baseUrl();
        url.setPath(QStringLiteral("/ucenter/app_api/%1.php").arg(endpoint));
        QUrlQuery query;
        params.append({QStringLiteral("uname"), account});
        params.append({QStringLiteral("type"), QStringLiteral("0")});
        params.append({QStringLiteral("uword"), QString::fromStdString(cloud->config().password)});
        query.setQueryItems(params);
        url.setQuery(query);
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        // The reply finishes through this thread's event loop, so the wait has to turn it; a plain
        // blocking wait would never see the end.
        if (!pumpUntil([reply] { return reply->isFinished(); }))
            return -1;
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        // A body that is not a JSON object, or one without an integer retcode, gives -1, the same
        // as a timeout.
        return object.value(QStringLiteral("retcode")).toInt(-1);
    }

    std::unique_ptr<cloudsim::TestCloud> cloud;
    peers::WebServiceThread web;
    QNetworkAccessManager network;
    QString account;
};

TEST_F(CloudAccount, TheServiceStartsFromThePlatformsBalances)
{
    const cloudsim::UserBalances platform = cloud->balances();
    const std::optional<peers::AccountBalances> service = web.peer()->balances(account);
    ASSERT_TRUE(service);
    // The names cross over: the service's points are the platform's integral, while the platform's
    // points are the service's balance.
    EXPECT_EQ(service->points, int(platform.integral));
    EXPECT_EQ(service->balance, int(platform.points));
    EXPECT_EQ(service->coins, int(platform.activityCoins));
}

TEST_F(CloudAccount, AnExchangeAndASignInRewardMoveThePlatformsBalances)
{
    const cloudsim::UserBalances before = cloud->balances();
    // The checks below expect before.integral - 600, so the account must start with at least that
    // much.
    ASSERT_GE(before.integral, 600u);

    // "1小时尊享体验券" costs 600 积分.
    ASSERT_EQ(call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("102")}}), 0);
    ASSERT_TRUE(pumpUntil([&] { return cloud->balances().integral == before.integral - 600; }))
        << cloud->balances().integral;

    // The first day's sign-in reward: 10 Tarvik点.
    call(QStringLiteral("signIn"), {{QStringLiteral("activityId"), QStringLiteral("12")}});
    // The sign-in's retcode is not looked at; the balance is the proof, for example 500 becoming
    // 510.
    ASSERT_TRUE(pumpUntil([&] { return cloud->balances().points == before.points + 10; })) << cloud->balances().points;
    EXPECT_EQ(cloud->balances().integral, before.integral - 600);
    EXPECT_EQ(cloud->balances().freeMinutes, before.freeMinutes) << "the free minutes are the platform's alone";

    // A refused request moves nothing.
    EXPECT_NE(call(QStringLiteral("exchange"), {{QStringLiteral("prizeId"), QStringLiteral("104")}}), 0);
    EXPECT_EQ(cloud->balances().integral, before.integral - 600);
}

} // namespace
