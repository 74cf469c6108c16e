// The login pane under a hostile page from the service: its scripts open windows, click links and
// target="_blank" links and move the page on, in a loop; none of it reaches the browser, and the page's
// own navigation goes on inside the pane. One real click on a link opens the browser once.

#include "webtest_env.h"

#include <QCoreApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <memory>
#include <optional>

#include "Login/LoginViewController.h"
#include "Login/Web/LoginWebViews.h"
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
    QHttpServer elsewhere;
    QString elsewhereRoot;
    int elsewhereHits = 0;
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
        // Another origin (another port): what a page might try to take the pane to.
        elsewhere.route(QStringLiteral("/phish.php"), [this] {
            ++elsewhereHits;
            return QHttpServerResponse("text/html; charset=utf-8", "<title>phish</title><p>登录</p>");
        });
        const quint16 otherPort = elsewhere.listen(QHostAddress::LocalHost);
        ASSERT_NE(otherPort, 0);
        elsewhereRoot = QStringLiteral("http://127.0.0.1:%1/").arg(otherPort);
        // The service's own address that sends the pane elsewhere.
        site.route(QStringLiteral("/out.php"), [this] {
            QHttpServerResponse moved(QHttpServerResponder::StatusCode::Found);
            moved.setHeader("Location", (elsewhereRoot + QStringLiteral("phish.php?by=redirect")).toUtf8());
            return moved;
        });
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

// The page's scripts cannot take the pane to another origin, however they try: the pane stays on the
// service's page, the other site is never asked, and nothing opens in the browser.
TEST_F(PaneAttack, ScriptsCannotTakeThePaneToAnotherOrigin)
{
    QVAVPlayView *pane = openPane();
    ASSERT_TRUE(pane);
    WebPane *view = pane->webView();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->url().query() == QLatin1String("moved=1"); }, kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !view->page()->isLoading(); }, kWaitMs));
    const QUrl home = view->url();

    struct Case
    {
        const char *name;
        QString script; // %1: the other origin's address
    };
    const QList<Case> cases = {
        {"location.assign", QStringLiteral("location.assign('%1phish.php?by=assign'); 1")},
        {"scripted link click", QStringLiteral("var a = document.createElement('a'); a.href = '%1phish.php?by=link';"
                                               " document.body.appendChild(a); a.click(); 1")},
        {"form submitted by script", QStringLiteral("var f = document.createElement('form'); f.method = 'post';"
                                                    " f.action = '%1phish.php?by=form'; document.body.appendChild(f);"
                                                    " f.submit(); 1")},
        {"the service's redirect", QStringLiteral("location.assign('/out.php'); 1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (view->url() != home) { // a case before this one took the pane away
            view->load(home);
            ASSERT_TRUE(qvtest::pumpUntil([&] { return view->url() == home && !view->page()->isLoading(); }, kWaitMs));
        }
        const int decisions = pane->comeCount();
        const int hits = elsewhereHits;
        bool ended = false;
        const QMetaObject::Connection watch = QObject::connect(
            view->page(), &QWebEnginePage::loadingChanged, view,
            [&ended](const QWebEngineLoadingInfo &info) { ended = ended || info.status() != QWebEngineLoadingInfo::LoadStartedStatus; });
        ASSERT_TRUE(qvtest::pageValue(view, c.script.arg(elsewhereRoot), kWaitMs).has_value());
        // The navigation was put to the pane and ended, one way or the other.
        const bool decided = qvtest::pumpUntil([&] { return pane->comeCount() > decisions; }, kWaitMs);
        const bool over = decided && qvtest::pumpUntil([&] { return ended; }, kWaitMs);
        QObject::disconnect(watch);
        ASSERT_TRUE(decided);
        ASSERT_TRUE(over);
        ASSERT_TRUE(qvtest::pumpUntil([&] { return !view->page()->isLoading(); }, kWaitMs));
        EXPECT_EQ(view->url(), home) << "the pane went to " << view->url().toString().toStdString();
        EXPECT_EQ(elsewhereHits, hits) << "the other site was asked";
        EXPECT_EQ(qvtest::pageValue(view, QStringLiteral("document.title"), kWaitMs).value_or(QVariant()).toString(),
                  QStringLiteral("pane"));
    }
    EXPECT_TRUE(opened.isEmpty()) << "opened " << opened.value(0).toString().toStdString();
}

} // namespace
