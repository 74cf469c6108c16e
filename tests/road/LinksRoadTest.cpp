// The pages the client hands the user's browser, on the road: the signed-in recharge page, the
// customer-service chat page (from the "人工客服" tile and the lucky draw's help link), the cloud-disk
// explainer, and the About page's QQ contact. The road's browser records each address the client hands
// over; the test opens it against the test cloud's web service as a browser would and looks at the page.

#include "RoadKit.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Controls/QVButton.h"
#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "Moudule/AboutUs/AboutUsView.h"
#include "Moudule/CloundPan/QVCloudPanView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Moudule/CustomerService/QVCustomerServiceView.h"
#include "Main/HomeViewController.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "WebServicePeer.h"
#include "support/signed_in_key.h"
#include "support/ui/UiActions.h"

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

class LinksRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
        road = std::make_unique<road::Road>();
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
        ASSERT_TRUE(road->signIn(kPassword));
        ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
        main = ViewController::share();
        // The pop-ups of a fresh sign-in (notices, the advert) closed as a person would.
        road::waitFor([this] {
            road->dismissPopUps();
            HomeViewController *home = QVConnectController::forHost(*main)->homePage();
            return home && home->connectButton() && home->connectButton()->isEnabled();
        }, 15000);
        road->dismissPopUps();
    }

    // The pop-ups that come by themselves (notices, the start-up advert) closed before a stage is grabbed.
    void grab(const QString &stage)
    {
        // Done once a second has passed with nothing left to close (at most 5 s).
        for (int quiet = 0, rounds = 0; quiet < 10 && rounds < 50; ++rounds) {
            quiet = road->dismissPopUps() == 0 ? quiet + 1 : 0;
            QTest::qWait(100);
        }
        road::grabStage(road->currentWindow(), stage);
    }

    // The next address the client hands the browser.
    QUrl nextOpened(qsizetype before)
    {
        road::waitFor([&] { return road->opened().size() > before; }, 5000);
        return road->opened().size() > before ? road->opened().at(before) : QUrl();
    }

    QString serviceRoot() const { return road->webService()->baseUrl().toString() + QStringLiteral("/"); }

    int requestsTo(const QString &endpoint) const
    {
        int n = 0;
        for (const auto &request : road->webService()->peer()->requestLog())
            n += request.endpoint == endpoint ? 1 : 0;
        return n;
    }

    template <typename T>
    T *shownPage(const char *slot)
    {
        T *page = nullptr;
        road::waitFor([&] {
            page = qobject_cast<T *>(ViewController::share() ? ViewController::share()->page(QString::fromLatin1(slot)) : nullptr);
            return page && page->isVisible();
        }, 10000);
        return page;
    }

    std::unique_ptr<road::Road> road;
    ViewController *main = nullptr;
};

} // namespace

// The home panel's "充值" opens the recharge page (page code 0) signed in as the account that logged in;
// the test cloud's page decodes the key and says whom it signed in.
TEST_F(LinksRoadTest, RechargeOpensTheSignedInPageOfTheAccount)
{
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    auto *recharge = qvtest::ui::byName<QPushButton>(home, "RcgBtn");
    ASSERT_NE(recharge, nullptr);
    const qsizetype before = road->opened().size();
    ASSERT_TRUE(qvtest::ui::click(recharge));
    const QUrl address = nextOpened(before);
    ASSERT_TRUE(address.isValid()) << "the browser was never asked to open anything";
    EXPECT_EQ(address.toString(QUrl::RemoveQuery), serviceRoot() + QStringLiteral("ucenter/userLogin.php"));
    const auto key = qvtest::signedInKey(address);
    ASSERT_TRUE(key) << address.toString().toStdString();
    EXPECT_EQ(key->param(1), QStringLiteral("0")) << "an account login";
    EXPECT_EQ(key->value(5), QStringLiteral("0")) << "the recharge page itself";
    EXPECT_EQ(key->param4Text().mid(8), kPassword);
    EXPECT_FALSE(key->value(3).isEmpty()) << "no user id";

    QString text;
    ASSERT_TRUE(road::browse(address, QStringLiteral("recharge"), &text)) << "the recharge page did not load";
    EXPECT_TRUE(text.contains(QStringLiteral("账户充值"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("已登录：tester"))) << text.toStdString();
}

// The customer-service chat page: from the "人工客服" tile and from the lucky draw's "帮助与反馈>", the one
// page below the account service; the cloud disk's explainer and the About page's QQ number likewise.
// Opening the lucky draw asks for the draws left once.
TEST_F(LinksRoadTest, CustomerServiceLuckyDrawHelpCloudDiskExplainerAndAboutContact)
{
    const QUrl chat(serviceRoot() + QStringLiteral("ucenter/kefu.php"));

    main->navigationToolAction(NavigationOperation::ServiceAction);
    auto *service = shownPage<QVCustomerServiceView>(MainPages::kCustomerService);
    ASSERT_NE(service, nullptr) << "no customer-service page";
    ASSERT_FALSE(service->items().isEmpty());
    grab(QStringLiteral("customer-service-page"));
    qsizetype before = road->opened().size();
    ASSERT_TRUE(qvtest::ui::click(service->items().first()));
    EXPECT_EQ(nextOpened(before), chat);
    QString text;
    ASSERT_TRUE(road::browse(chat, QStringLiteral("customer-service"), &text)) << "the chat page did not load";
    EXPECT_TRUE(text.contains(QStringLiteral("在线客服"))) << text.toStdString();

    const int drawCounts = requestsTo(QStringLiteral("draw_num"));
    main->navigationToolAction(NavigationOperation::ShowLuckyDraw);
    auto *draw = shownPage<QVLuckyDrawView>(MainPages::kLuckyDraw);
    ASSERT_NE(draw, nullptr) << "no lucky-draw page";
    EXPECT_TRUE(road::waitFor([draw] { return !draw->counterText().isEmpty(); }, 10000)) << "no draws left shown";
    // The hand-over of prizes, tiers and rules is the page's last step on opening: a second count asked for
    // on opening has gone out by then.
    EXPECT_TRUE(road::waitFor([draw] { return draw->rulesView() && !draw->rulesView()->rulesStr().isEmpty(); }, 10000))
        << "the page never showed its rules";
    EXPECT_EQ(requestsTo(QStringLiteral("draw_num")) - drawCounts, 1) << "the draws left were asked for more than once";
    auto *help = qvtest::ui::byName<QPushButton>(draw, "helpBtn");
    ASSERT_NE(help, nullptr);
    before = road->opened().size();
    ASSERT_TRUE(qvtest::ui::click(help));
    EXPECT_EQ(nextOpened(before), chat);

    main->navigationToolAction(NavigationOperation::ShowCloudPan);
    auto *disk = shownPage<QVCloudPanView>(MainPages::kCloudPan);
    ASSERT_NE(disk, nullptr) << "no cloud-disk page";
    before = road->opened().size();
    ASSERT_TRUE(qvtest::ui::click(disk->explainCloudPanBtn()));
    const QUrl explainer = nextOpened(before);
    EXPECT_EQ(explainer, QUrl(serviceRoot() + QStringLiteral("video/js7m.mp4")));
    ASSERT_TRUE(road::browse(explainer, QStringLiteral("cloud-disk-explainer"), &text)) << "the explainer did not load";
    EXPECT_TRUE(text.contains(QStringLiteral("云盘"))) << text.toStdString();

    main->navigationToolAction(NavigationOperation::AboutUs);
    auto *about = shownPage<AboutUsView>(MainPages::kAboutUs);
    ASSERT_NE(about, nullptr) << "no About page";
    EXPECT_TRUE(about->detailLabel()->text().endsWith(QStringLiteral("联系QQ:800800"))) << about->detailLabel()->text().toStdString();
    grab(QStringLiteral("about"));
}

// After the sign-in the platform reports the client's public address; the client keeps it and asks the web
// service, with GET requests, where that address lies and which line serves it.
TEST_F(LinksRoadTest, TheCurrentAddressIsLookedUpWithGetAfterSignIn)
{
    const auto lookups = [this] {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : road->webService()->peer()->requestLog()) {
            if (request.endpoint == QLatin1String("region") || request.endpoint == QLatin1String("ip"))
                found.append(request);
        }
        return found;
    };
    ASSERT_TRUE(road::waitFor([&] { return lookups().size() >= 2; }, 15000)) << "no region and line lookups";
    const QString ip = UserDefaults_getString(QStringLiteral("kUserDefaultsKey_curIp"));
    EXPECT_FALSE(ip.isEmpty()) << "the platform's address was not kept";
    for (const auto &request : lookups()) {
        EXPECT_EQ(request.method, QStringLiteral("GET")) << request.endpoint.toStdString();
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_TRUE(request.params.contains({QStringLiteral("ip"), ip})) << request.endpoint.toStdString();
        EXPECT_TRUE(request.params.contains({QStringLiteral("typeId"), QStringLiteral("1")}));
    }
    EXPECT_TRUE(road::waitFor([] { return UserDefaults_getString(QStringLiteral("position")) == QStringLiteral("湖南省 - 长沙市"); },
                              5000))
        << UserDefaults_getString(QStringLiteral("position")).toStdString();
}
