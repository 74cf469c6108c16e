// The home content request and its records, and the rule that turns service links into addresses.
#include <QUrlQuery>

#include "ContentTestSupport.h"
#include "Moudule/PictureLoop/QVCycleScrllModel.h"

using contenttest::LiveService;

namespace {

// Parses a literal for the cases below. QJsonDocument::object() gives an empty object when the
// text does not parse or its top level is not an object, so a typo in a literal reads as a reply
// with no keys and raises no parse error here.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// One reply and what is expected of each list. The ok flags are kept apart from the counts because
// both an empty list and a missing one hold zero items: "emptyBanner" expects true with 0,
// "noContent" expects false with 0.
struct ShapeCase
{
    const char *name;
    const char *reply;
    bool bannersOk, videosOk, newsOk;
    int banners, videos, news;
};

// googletest finds this overload through the argument's namespace and prints the case name where
// it would otherwise dump the struct's bytes.
void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplyShape : public ::testing::TestWithParam<ShapeCase>
{};

} // namespace

TEST_P(ReplyShape, ListsAreReadOrMarkedMissing)
{
    const ShapeCase &c = GetParam();
    const QVHomeContent content = QVHomeContent::fromReply(json(c.reply));
    EXPECT_EQ(content.banners.ok, c.bannersOk);
    EXPECT_EQ(content.videos.ok, c.videosOk);
    EXPECT_EQ(content.news.ok, c.newsOk);
    EXPECT_EQ(content.banners.items.size(), c.banners);
    EXPECT_EQ(content.videos.items.size(), c.videos);
    EXPECT_EQ(content.news.items.size(), c.news);
}

// A list counts as read when it is an array, whatever its elements are. In
// "nonObjectElementsSkipped" the banner array keeps only {"pic":"p"} of its three elements, and
// the video array [[]] keeps none yet is still ok. The last argument turns each name into a test
// name suffix, so names must be unique and use only characters valid in an identifier.
INSTANTIATE_TEST_SUITE_P(
    HomeContent, ReplyShape,
    ::testing::Values(
        ShapeCase{"all", R"({"rest":{"content":{"banner":[{"pic":"a"},{"pic":"b"}],"video":[{}],"news":[{},{},{}]}}})",
                  true, true, true, 2, 1, 3},
        ShapeCase{"noNews", R"({"rest":{"content":{"banner":[{"pic":"a"}],"video":[{}]}}})", true, true, false, 1, 1, 0},
        ShapeCase{"noRest", R"({"retcode":0,"content":{"banner":[{}]}})", false, false, false, 0, 0, 0},
        ShapeCase{"noContent", R"({"rest":{"banner":[{}]}})", false, false, false, 0, 0, 0},
        ShapeCase{"emptyBanner", R"({"rest":{"content":{"banner":[],"video":[],"news":[]}}})", true, true, true, 0, 0, 0},
        ShapeCase{"listIsText", R"({"rest":{"content":{"banner":"数据","video":{"pic":"x"},"news":null}}})", false, false,
                  false, 0, 0, 0},
        ShapeCase{"restIsArray", R"({"rest":[{"content":{}}]})", false, false, false, 0, 0, 0},
        ShapeCase{"nonObjectElementsSkipped", R"({"rest":{"content":{"banner":[1,"x",{"pic":"p"}],"video":[[]],"news":[{}]}}})",
                  true, true, true, 1, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HomeContentRecords, MissingKeysStayEmptyAndUnknownKeysAreIgnored)
{
    // The number 12 is read as the text "12", the absent describe stays empty, and id has no
    // effect on the fields checked.
    const QVVideoModel entry = QVVideoModel::fromJson(json(R"({"pic":"p.png","url":"u","id":7,"picName":12})"));
    EXPECT_EQ(entry.pic, "p.png");
    EXPECT_TRUE(entry.describe.isEmpty());
    EXPECT_EQ(entry.url, "u");
    EXPECT_EQ(entry.picName, "12");
    // An object has no text form, so url ends up empty just like the absent pic.
    const QVCycleScrllModel banner = QVCycleScrllModel::fromJson(json(R"({"url":{"nested":1}})"));
    EXPECT_TRUE(banner.pic.isEmpty());
    EXPECT_TRUE(banner.url.isEmpty());
}

struct HomeContentRequest : LiveService
{
    // Counts, not flags, so that a handler called twice, or both handlers being called, shows up
    // in the expectations.
    struct Outcome
    {
        int successes = 0;
        int failures = 0;
        QVHomeContent content;
        QString error;
    };

    // Sends one request and runs the event loop until a handler has answered, for at most 20 s. On
    // a timeout the expectation fails, but the outcome is still returned with both counts at zero.
    Outcome run()
    {
        Outcome outcome;
        QObject context;
        QVHomeContentRequest::getVersion(
            client, &context,
            [&](const QVHomeContent &content) {
                ++outcome.successes;
                outcome.content = content;
            },
            [&](const QString &error) {
                ++outcome.failures;
                outcome.error = error;
            });
        EXPECT_TRUE(spinUntil([&] { return outcome.successes + outcome.failures > 0; }, 20000));
        // Keeps the loop running for 50 ms after the first answer, so that a surplus second call
        // is counted too.
        contenttest::settle(50);
        return outcome;
    }
};

TEST_F(HomeContentRequest, AsksWithAnEmptyVersionFirstAndNoCredentials)
{
    const Outcome outcome = run();
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_EQ(outcome.content.banners.items.size(), 4);
    EXPECT_EQ(outcome.content.videos.items.size(), 4);
    EXPECT_EQ(outcome.content.news.items.size(), 4);
    EXPECT_FALSE(outcome.content.news.items.first().describe.isEmpty());

    const auto requests = requestsTo(QStringLiteral("pcVersion/index"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, "GET");
    EXPECT_EQ(requests.first().path, "/ucenter/pcVersion/index.php");
    // List equality covers order, names and values, so a parameter added anywhere, credentials
    // included, fails the comparison.
    const QList<QPair<QString, QString>> expected = {
        {"version", ""}, {"presentor", "269358"}, {"vest", "3"}, {"type", "1"}};
    EXPECT_EQ(requests.first().params, expected);
}

TEST_F(HomeContentRequest, FailuresReachOnlyTheFailureHandler)
{
    struct FaultCase
    {
        peers::WebServicePeer::Fault fault;
        QString error;
    };
    // A reply that arrives but is not a JSON object counts as a data failure; a connection that
    // breaks counts as a network failure.
    const FaultCase cases[] = {
        {peers::WebServicePeer::Fault::NotJson, QVWebService::kDataFailure},
        {peers::WebServicePeer::Fault::ArrayReply, QVWebService::kDataFailure},
        {peers::WebServicePeer::Fault::ConnectionReset, QVWebService::kNetworkFailure},
    };
    for (const FaultCase &c : cases) {
        // Until cleared: the network layer may resend a GET whose connection was reset.
        peer.setFault(QStringLiteral("pcVersion/index"), c.fault);
        const Outcome outcome = run();
        peer.clearFaults();
        EXPECT_EQ(outcome.successes, 0) << int(c.fault);
        EXPECT_EQ(outcome.failures, 1) << int(c.fault);
        EXPECT_EQ(outcome.error, c.error) << int(c.fault);
    }
}

TEST_F(HomeContentRequest, NoServiceAddressFailsWithoutARequest)
{
    // Replaces the address that SetUp gave the client. The failure must still come through the
    // handler, while the peer's log stays empty.
    client.setBaseUrl(QUrl());
    const Outcome outcome = run();
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error, QVWebService::kNetworkFailure);
    EXPECT_TRUE(requestsTo(QStringLiteral("pcVersion/index")).isEmpty());
}

TEST(ContentLinkAddress, NormalisesAndAllowsOnlyWebAddresses)
{
    const struct
    {
        const char *link;
        const char *address; // "" when nothing may open
    } cases[] = {
        {"https://example.test/a?b=1", "https://example.test/a?b=1"},
        {"http://example.test/page", "http://example.test/page"},
        {"example.test/page", "https://example.test/page"},
        {"www.example.test", "https://www.example.test"},
        {"  example.test/x  ", "https://example.test/x"},
        {"HTTPS://Example.test/", "https://example.test/"},
        {"errorUrl", ""},
        {"https://example.test/errorUrl", ""},
        {"", ""},
        {"   ", ""},
        {"file:///etc/passwd?https://", ""},
        {"ftp://example.test/file", ""},
        {"javascript:alert(1)", ""},
        {"https://", ""},
        {"smb://host/share#https://x", ""},
    };
    for (const auto &c : cases) {
        const QUrl address = ContentLinks::linkAddress(QString::fromUtf8(c.link));
        // An empty expected address stands for an invalid QUrl. The others are compared as parsed
        // URLs, not as raw text.
        if (*c.address == '\0')
            EXPECT_FALSE(address.isValid()) << c.link << " -> " << address.toString().toStdString();
        else
            EXPECT_EQ(address, QUrl(QString::fromUtf8(c.address))) << c.link;
    }
}

TEST(ContentLinkAddress, ServiceRootIsTheBaseWithASlash)
{
    QVWebService service;
    service.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:8123")));
    EXPECT_EQ(ContentLinks::serviceRoot(service), QUrl(QStringLiteral("http://127.0.0.1:8123/")));
    // With no base address the root is invalid, not a bare "/".
    service.setBaseUrl(QUrl());
    EXPECT_FALSE(ContentLinks::serviceRoot(service).isValid());
}
