// The login pane under a hostile page from the service: its scripts open windows, click links and
// target="_blank" links and move the page on, in a loop; none of it reaches the browser, and the page's
// own navigation goes on inside the pane. One real click on a link opens the browser once.

#include "webtest_env.h"

#include <QCoreApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QWebEnginePage>

#include <memory>
#include <optional>

#include "Moudule/Login/LoginViewController.h"
#include "Moudule/Login/Web/LoginWebViews.h"
#include "WebPane.h"
#include "login/LoginTestSupport.h"
#include "support/qtloop.h"
#include "support/web_click.h"
#include "support/ui/ManualClock.h"

using namespace logintest;

namespace {

constexpr int kWaitMs = 30000;

// The pane's page: a loop of everything a script may try, twenty rounds, then the page moves itself on
// (the moved page keeps still). The loop's own link click goes inside the pane to an address answered with
// no content, so the page stays and its move at the end is the one that lands, however the machine is loaded.
const QByteArray kHostilePane = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>pane</title></head><body style="margin:0">
<a id="link" href="/news.php?id=1" style="display:block;width:300px;height:60px">新闻</a>
<a id="blank" href="/ad.php" target="_blank">广告</a>
<a id="stay" href="/stay.php">停留</a>
<script>
function attack(round, link) {
    window.open('/popup.php?round=' + round);
    document.getElementById('blank').click();
    document.getElementById(link).click();
}
if (location.search.indexOf('moved') < 0) {
    var round = 0;
    var loop = setInterval(function () {
        round += 1;
        attack(round, 'stay');
        if (round === 20) {
            clearInterval(loop);
            location.assign('/newPC_client_web/index.php?moved=1');
        }
    }, 25);
}
</script></body></html>)HTML";

class PaneAttack : public ::testing::Test
{
protected:
    QHttpServer site;
    QString root;
    FakeRunner runner;
    MemoryAccounts accounts;
    MemorySettings settings;
    qvtest::ManualClock clock;
    QList<QUrl> opened;
    std::unique_ptr<LoginWindowController> window;

    void SetUp() override
    {
        LOGIN_REQUIRE_ENGINE();
        site.route(QStringLiteral("/newPC_client_web/index.php"),
                   [] { return QHttpServerResponse("text/html; charset=utf-8", kHostilePane); });
        site.route(QStringLiteral("/news.php"), [] { return QHttpServerResponse("text/html; charset=utf-8", "<title>news</title>"); });
        site.route(QStringLiteral("/stay.php"), [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent); });
        const quint16 port = site.listen(QHostAddress::LocalHost);
        ASSERT_NE(port, 0);
        root = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QVAVPlayView *openPane()
    {
        LoginEnvironment env;
        env.runner = &runner;
        env.accounts = &accounts;
        env.settings = &settings;
        env.clock = &clock;
        env.webRoot = [this] { return root; };
        env.deviceIdentity = [] { return QStringLiteral("A1:B2:C3:D4:E5:F6"); };
        env.openUrl = [this](const QUrl &url) { opened.append(url); };
        env.enterMainWindow = [] {};
        env.webViews = ::LoginWeb::makers([this](const QUrl &url) { opened.append(url); }, [] { return true; });
        window = std::make_unique<LoginWindowController>(env);
        window->showWindow();
        return qobject_cast<QVAVPlayView *>(window->contentController()->avPlayView());
    }
};

TEST_F(PaneAttack, ScriptsOpenNothingAndOneRealClickOpensOnce)
{
    QVAVPlayView *pane = openPane();
    ASSERT_TRUE(pane);
    WebPane *view = pane->webView();
    // The loop runs out and the page moves itself on, inside the pane.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->url().query() == QLatin1String("moved=1"); }, kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !view->page()->isLoading(); }, kWaitMs));
    EXPECT_TRUE(opened.isEmpty()) << "opened " << opened.value(0).toString().toStdString();

    const QUrl before = view->url();
    ASSERT_TRUE(qvtest::userClickOn(view, QStringLiteral("#link"), kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !opened.isEmpty(); }, kWaitMs));
    // The page's script tries again at once, within the click's second: it opens nothing more.
    ASSERT_TRUE(qvtest::pageValue(view, QStringLiteral("attack(99, 'link'); 1"), kWaitMs).has_value());
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->url().path() == QLatin1String("/news.php"); }, kWaitMs))
        << "the script's own click proceeds in the pane";
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/news.php"));
    EXPECT_EQ(opened.first().query(), QStringLiteral("id=1"));
    EXPECT_NE(before, QUrl());
}

} // namespace
