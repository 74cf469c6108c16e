// Replies of any size from the service: a list of 100,000 entries is data, a reply past the size limit is
// refused as "数据异常" (not a network failure).
#include <QJsonArray>

#include "WebServiceTestSupport.h"

namespace {

const QVWebService::Call kGoods{QStringLiteral("prize"),
                                {{QStringLiteral("presentor"), QStringLiteral("269358")},
                                 {QStringLiteral("vest"), QStringLiteral("3")},
                                 {QStringLiteral("type"), QStringLiteral("1")}}};

TEST_F(WebServiceFixture, AReplyPastTheSizeLimitIsADataFailure)
{
    peer.setFault(QStringLiteral("prize"), peers::WebServicePeer::Fault::Oversized);
    const Outcome outcome = run(kGoods);
    EXPECT_EQ(outcome.failure, QStringLiteral("数据异常"));
    EXPECT_TRUE(outcome.result.isUndefined() || outcome.result.isNull());
}

TEST_F(WebServiceFixture, AHundredThousandEntriesAreStillData)
{
    peer.setFault(QStringLiteral("prize"), peers::WebServicePeer::Fault::LongList);
    const Outcome outcome = run(kGoods);
    EXPECT_TRUE(outcome.failure.isNull()) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.result.toArray().size(), peers::WebServicePeer::kLongListLength);
}

} // namespace
