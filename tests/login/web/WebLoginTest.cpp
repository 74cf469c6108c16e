// The login window with the real browser engine against the test web service: the WeChat and QQ pages,
// the login pane's links and offline picture, page alerts, and the screenshots of every view.

#include "webtest_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEnginePage>

#include <memory>
#include <optional>

#include "CommonTool/CommonTool.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Manager/QVUserManager.h"
#include "Login/LoginViewController.h"
#include "Login/PopView/OptionPopover.h"
#include "Login/AcountComboBox/QVComboBoxView.h"
#include "Login/QVProcolRuleView.h"
#include "Login/Web/LoginWebViews.h"
#include "Network/QVWebService.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "WebPane.h"
#include "WebServicePeer.h"
#include "login/LoginTestSupport.h"
#include "support/qtloop.h"
#include "support/web_click.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"

using namespace logintest;
using Request = peers::WebServicePeer::Request;

namespace {

// An upper limit for each wait, not a delay: pumpUntil goes on as soon as its condition holds.
constexpr int kWaitMs = 30000;
// Given to the window as the device identity and expected back as the token in the page requests.
const QString kIdentity = QStringLiteral("A1:B2:C3:D4:E5:F6");

// The first value under that name. A missing parameter gives a marker text, so it cannot be
// mistaken for one sent empty.
QString param(const Request &request, const QString &name)
{
    for (const auto &p : request.params) {
        if (p.first == name)
            return p.second;
    }
    return QStringLiteral("<absent>");
}

// The loaded page's answer to a script, or none in time.
std::optional<QVariant> runJs(WebPane *pane, const QString &script)
{
    return qvtest::pageValue(pane, script, kWaitMs);
}

// Builds the whole login window around the real engine, with the peer as web service and fakes for
// accounts, settings and the login runner. A test sets root, connected or realNetworkCheck first
// and then calls open(), which loads the pane.
class LoginWeb : public ::testing::Test
{
protected:
    peers::WebServicePeer peer;
    FakeRunner runner;
    MemoryAccounts accounts;
    MemorySettings settings;
    qvtest::ManualClock clock;
    // Collects the addresses from both ways out to the browser, the environment's openUrl and the
    // web views' opener. An empty list therefore means that neither was used.
    QList<QUrl> opened;
    // Read through a lambda at each check, not copied at open(). It has no effect while
    // realNetworkCheck is set.
    bool connected = true;
    bool realNetworkCheck = false;
    QString root;
    // The window holds plain pointers to the fakes above, so it has to go before them. TearDown
    // resets it explicitly, and its place as the last member gives the same order.
    std::unique_ptr<LoginWindowController> window;

    void SetUp() override
    {
        LOGIN_REQUIRE_ENGINE();
        ASSERT_TRUE(peer.start());
        root = peer.baseUrl().toString() + QLatin1Char('/');
        QVWebService::share()->setBaseUrl(peer.baseUrl());
        // The '&' shows whether the channel reaches the service as one value or is split into two
        // parameters.
        settings.stored.channel = QStringLiteral("official&test");
    }
    void TearDown() override
    {
        // The window goes first, then the deletions it left pending run while the peer is still
        // there, and last the shared service loses the peer's address.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVWebService::share()->setBaseUrl(QUrl());
    }

    // Replaces any earlier window. The returned controller belongs to the window, so pointers from
    // a previous call are invalid afterwards and must be fetched again.
    LoginViewController *open()
    {
        LoginEnvironment env;
        env.runner = &runner;
        env.accounts = &accounts;
        env.settings = &settings;
        env.clock = &clock;
        env.webRoot = [this] { return root; };
        env.deviceIdentity = [] { return kIdentity; };
        env.openUrl = [this](const QUrl &url) { opened.append(url); };
        env.enterMainWindow = [] {};
        // The client's own network check, or the test's answer.
        env.webViews = realNetworkCheck
                           ? ::LoginWeb::makers([this](const QUrl &url) { opened.append(url); })
                           : ::LoginWeb::makers([this](const QUrl &url) { opened.append(url); }, [this] { return connected; });
        window = std::make_unique<LoginWindowController>(env);
        window->showWindow();
        return window->contentController();
    }

    // Returns copies in the order of the log, so first() is the earliest request to that endpoint.
    // The log grows through the whole test and counts add up over several page loads.
    QList<Request> requestsTo(const QString &endpoint) const
    {
        QList<Request> found;
        for (const Request &request : peer.requestLog()) {
            if (request.endpoint == endpoint)
                found.append(request);
        }
        return found;
    }

    // The spy hears only signals sent after its creation, so a load that ended earlier is
    // recognised by the page's valid address instead. Waiting for isLoading() alone could pass
    // before the load has begun, hence the two waits in this order. A load that fails ends the
    // wait too.
    bool waitLoaded(WebPane *pane)
    {
        QSignalSpy finished(pane, &QWebEngineView::loadFinished);
        return qvtest::pumpUntil([&] { return !finished.isEmpty() || pane->page()->url().isValid(); }, kWaitMs)
               && qvtest::pumpUntil([&] { return !pane->page()->isLoading(); }, kWaitMs);
    }
};

} // namespace

TEST_F(LoginWeb, WechatPageFromTheFakeSiteWithAlertsAsPlainMessages)
{
    LoginViewController *content = open();
    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("wechatBtn")));
    auto *view = qobject_cast<WechatLoginView *>(content->wechatLoginView());
    ASSERT_TRUE(view);
    // The request is made by the engine in its own time, so it must be in the log before first()
    // is called on the list.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !requestsTo(QStringLiteral("newPcWxLogin/index")).isEmpty(); }, kWaitMs));
    const Request page = requestsTo(QStringLiteral("newPcWxLogin/index")).first();
    EXPECT_EQ(param(page, QStringLiteral("token")), kIdentity);
    EXPECT_EQ(param(page, QStringLiteral("presentor")), QStringLiteral("official&test"));
    ASSERT_TRUE(waitLoaded(view->webView()));

    // A page alert is a plain message: dismissing it leaves the page where it is.
    ASSERT_TRUE(runJs(view->webView(), QStringLiteral("alert('<b>扫码</b>成功'); 1")));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return content->alertView() && content->alertView()->isVisible(); }, kWaitMs));
    // The tags arrive as typed characters; the message is not turned into markup on its way.
    EXPECT_EQ(content->alertView()->errorMsg(), QStringLiteral("<b>扫码</b>成功"));
    content->alertView()->dismiss();
    EXPECT_EQ(content->leftBoxFront(), view);
}

// The WeChat page of the test cloud's site, left with the view's own back button: the pending logins are
// forgotten, the form comes back, and pressing WeChat again builds a new view that loads the page anew.
TEST_F(LoginWeb, WechatBackButtonLeavesThePageAndASecondPressLoadsItAnew)
{
    LoginViewController *content = open();
    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("wechatBtn")));
    // A QPointer turns null when its object is destroyed, which makes the release of the view
    // testable below.
    QPointer<WechatLoginView> view = qobject_cast<WechatLoginView *>(content->wechatLoginView());
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitLoaded(view->webView()));
    ASSERT_EQ(requestsTo(QStringLiteral("newPcWxLogin/index")).size(), 1);

    ASSERT_TRUE(qvtest::ui::clickName(view, QStringLiteral("wechatBackBtn")));
    // Leaving the page calls the runner's removal once, in the same step that brings the form
    // back.
    EXPECT_EQ(runner.removeCalls, 1);
    EXPECT_EQ(content->wechatLoginView(), nullptr);
    EXPECT_EQ(content->leftBoxFront(), content->loginView());
    // Pending deferred deletions run here, before the pointer is checked; the controller has
    // already let go of the view at this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view) << "going back releases the page";

    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("wechatBtn")));
    EXPECT_EQ(runner.wechatCalls, 2);
    auto *again = qobject_cast<WechatLoginView *>(content->wechatLoginView());
    ASSERT_TRUE(again);
    ASSERT_TRUE(waitLoaded(again->webView()));
    // Two requests in total over both visits, so the second press fetched the page and did not
    // show a kept copy.
    EXPECT_EQ(requestsTo(QStringLiteral("newPcWxLogin/index")).size(), 2);
}

// The QQ page leads to the authorisation inside the view, once; a message the page posts to the client is
// an informational sheet on the login window, in plain text, and nothing else follows from it.
TEST_F(LoginWeb, QQPageOpensTheAuthorisationInsideTheViewOnceAndItsMessageIsASheet)
{
    LoginViewController *content = open();
    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("qqBtn")));
    // Sends the notification of the first login step, which the test raises itself because the
    // runner is a fake. The view is looked up after it.
    Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {{QStringLiteral("message"), QStringLiteral("登录成功")}});
    auto *view = qobject_cast<QVQQLoginView *>(content->qqLoginView());
    ASSERT_TRUE(view);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->index() == 1; }, kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !requestsTo(QStringLiteral("qq/oauth2.0/authorize")).isEmpty(); }, kWaitMs));
    const QList<Request> pages = requestsTo(QStringLiteral("qq/test"));
    // Without a request for the QQ page there would be no first() to read the token from, hence
    // the ASSERT.
    ASSERT_FALSE(pages.isEmpty()) << "the authorisation came without the QQ page";
    EXPECT_EQ(param(pages.first(), QStringLiteral("token")), kIdentity);
    // The QQ page moves on by script: the service may have the authorisation's request before the view has
    // heard that it loads again, so the view is watched until it shows the authorisation, loaded.
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        return view->webView()->url().path().contains(QLatin1String("oauth2.0")) && !view->webView()->page()->isLoading();
    }, kWaitMs)) << "the authorisation page is not in the view: " << view->webView()->url().toString().toStdString();
    // The authorisation was loaded by the view itself; nothing was handed to the browser.
    EXPECT_TRUE(opened.isEmpty());
    QWidget *close = view->findChild<QWidget *>(QStringLiteral("qqCloseBtn"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->size(), QSize(60, 30));

    // The authorisation page's button posts {event: 'authorized', state: <token>}.
    ASSERT_TRUE(runJs(view->webView(), QStringLiteral("document.getElementById('authorize').click(); 1")));
    QMessageBox *sheet = nullptr;
    // The posted message travels from the page to the client asynchronously, so the sheet is
    // looked up by its name until it is there and visible.
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        sheet = window->window()->findChild<QMessageBox *>(QStringLiteral("qqScriptMessage"));
        return sheet && sheet->isVisible();
    }, kWaitMs));
    EXPECT_EQ(sheet->text(), QStringLiteral("Message from JavaScript"));
    // The page's data is in the informative text, apart from the fixed heading, and just a part of
    // it is compared.
    EXPECT_TRUE(sheet->informativeText().contains(QStringLiteral("authorized"))) << sheet->informativeText().toStdString();
    EXPECT_EQ(sheet->icon(), QMessageBox::Information);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(content->alertView() && content->alertView()->isVisible()) << "not the login message box";
    sheet->button(QMessageBox::Ok)->click();
    // findChild would still find a sheet that is merely hidden, so this waits until it has been
    // removed from the window.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !window->window()->findChild<QMessageBox *>(QStringLiteral("qqScriptMessage")); }, kWaitMs));
    EXPECT_EQ(content->qqLoginView(), view) << "the page stays";
    // Reading and closing the message leaves the pending login alone. It is the close button below
    // that removes it, and the counter goes from 0 to 1 there.
    EXPECT_EQ(runner.removeCalls, 0);

    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("qqCloseBtn")));
    EXPECT_EQ(runner.removeCalls, 1);
    EXPECT_EQ(content->qqLoginView(), nullptr);
}

TEST_F(LoginWeb, PaneLinkOpensInTheBrowserAndThePaneStays)
{
    LoginViewController *content = open();
    auto *pane = qobject_cast<QVAVPlayView *>(content->avPlayView());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pane->webView()->url().path().endsWith(QLatin1String("index.php")); }, kWaitMs));
    ASSERT_TRUE(waitLoaded(pane->webView()));
    // The address to compare with after the click: the link must not move the pane.
    const QUrl before = pane->webView()->url();
    EXPECT_TRUE(opened.isEmpty()) << "the page's own load opens no browser";

    // The user's own click on the first tile: a script's click would open nothing.
    ASSERT_TRUE(qvtest::userClickOn(pane->webView(), QStringLiteral("a"), kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !opened.isEmpty(); }, kWaitMs));
    // The wait above ends at the first opening. These 300 ms more give a second opening time to
    // show up before the count is checked.
    qvtest::pumpFor(300);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/newPC_client_web/index.php"));
    EXPECT_EQ(pane->webView()->url(), before);
    EXPECT_EQ(pane->offlineImages(), 0);
}

TEST_F(LoginWeb, PaneShowsTheOfflinePictureWhenOffline)
{
    // Both values are set before open(), because the pane starts loading as soon as the window is
    // built.
    connected = false;
    root = QStringLiteral("http://127.0.0.1:9/"); // nothing listens there
    LoginViewController *content = open();
    auto *pane = qobject_cast<QVAVPlayView *>(content->avPlayView());
    ASSERT_TRUE(pane);
    // Exactly one picture is expected. The load fails since nothing answers, and the failed load
    // together with connected being false leads to the picture.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pane->offlineImages() == 1; }, kWaitMs));
    EXPECT_TRUE(opened.isEmpty());
}

// With the web service out of reach, no view of the login window shows the browser engine's error page:
// the pane says in words that its page failed, or shows its offline picture when the machine has no network; the WeChat and QQ
// pages stay blank. The service is a loopback port nobody listens on or a name that cannot resolve (the
// reserved ".invalid" domain); whether the machine is online is the client's own reading of the routing
// table (a default route or none), here a system root of the test's own.
struct FailureCase
{
    const char *name;
    const char *view; // "pane", "wechat" or "qq"
    // Chooses how the load fails: a name without an address, or else a refused connection. The
    // load fails in both, so online decides which picture or words appear and not whether the page
    // loads.
    bool nameNotResolved;
    bool online;
};

// GoogleTest finds this function by the argument's type and prints the case by its name; without
// it the struct would be printed as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoginWebFailure : public LoginWeb, public ::testing::WithParamInterface<FailureCase>
{
protected:
    // Holds the test's own routing table. The directory is removed with the fixture, after
    // TearDown has pointed the client away from it.
    QTemporaryDir system;

    void SetUp() override
    {
        LoginWeb::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(system.isValid());
        ASSERT_TRUE(QDir(system.path()).mkpath(QStringLiteral("proc/net")));
        QFile route(system.filePath(QStringLiteral("proc/net/route")));
        ASSERT_TRUE(route.open(QIODevice::WriteOnly));
        route.write("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        // The default route has zero for both destination and mask, and it is present in the
        // online cases alone. The row after it, a route to the local network, is written in either
        // case: an interface with a local route and no default route still counts as offline.
        if (GetParam().online)
            route.write("eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
        route.write("eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
        // Closing writes out the buffered rows before the client reads the file.
        route.close();
        CommonTool::setSystemRoot(system.path());
        // Makes open() use the client's own check, which reads the table above, in place of the
        // fixed answer in connected.
        realNetworkCheck = true;
        if (GetParam().nameNotResolved) {
            root = QStringLiteral("http://qv-web-service.invalid/");
        } else {
            // Listening on port 0 lets the system pick a free port. The server closes at the end
            // of this block, so the port is known but has no listener, and connections to it are
            // refused.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            root = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        }
    }
    void TearDown() override
    {
        // The window goes first, so no view is left to consult the routing table when the system
        // root is put back.
        LoginWeb::TearDown();
        CommonTool::setSystemRoot(QString());
    }
};

TEST_P(LoginWebFailure, NoViewShowsTheEnginesErrorPage)
{
    const FailureCase &c = GetParam();
    const QString view = QString::fromLatin1(c.view);
    LoginViewController *content = open();
    // Checks the setup itself: if the client did not read the test's table, the expectations for
    // online and offline below would mean nothing.
    ASSERT_EQ(::LoginWeb::isConnectedToNetwork(), c.online) << "the client reads the test's routing table";

    WebPane *web = nullptr;
    QVAVPlayView *pane = nullptr;
    if (view == QLatin1String("pane")) {
        pane = qobject_cast<QVAVPlayView *>(content->avPlayView());
        ASSERT_TRUE(pane);
        web = pane->webView();
    } else if (view == QLatin1String("wechat")) {
        ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("wechatBtn")));
        auto *wechat = qobject_cast<WechatLoginView *>(content->wechatLoginView());
        ASSERT_TRUE(wechat);
        web = wechat->webView();
    } else {
        ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("qqBtn")));
        // The QQ view needs the first login step before it is looked up; the WeChat view above is
        // there after the press.
        Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {{QStringLiteral("message"), QStringLiteral("登录成功")}});
        auto *qq = qobject_cast<QVQQLoginView *>(content->qqLoginView());
        ASSERT_TRUE(qq);
        web = qq->webView();
    }
    ASSERT_TRUE(web);
    // The spy has to exist before the load ends, so there is no wait for the page between opening
    // the view and this line.
    QSignalSpy finished(web, &QWebEngineView::loadFinished);
    ASSERT_TRUE(finished.wait(kWaitMs)) << "the page's load never ended";
    // The signal's argument tells whether the load succeeded. The case is about a failed load, so
    // it must be false.
    EXPECT_FALSE(finished.first().at(0).toBool());

    const std::optional<QString> text = qvtest::pageText(web, kWaitMs);
    // No answer from the page is a failure of its own and must not be taken for an empty page.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QString()) << "the view shows text after the failed load";
    // Text alone would miss an icon or a drawing, so the view's pixels are checked as well.
    EXPECT_TRUE(qvtest::showsOneColour(web)) << "the view draws something after the failed load";
    EXPECT_TRUE(opened.isEmpty());
    if (pane) {
        // Offline: the picture over the box; online: the words of the failure over the blank page.
        const int images = c.online ? 0 : 1;
        // For an online case the expected count is 0, which can hold at once; the wait for the
        // failure words below is the one that gives the pane its time.
        ASSERT_TRUE(qvtest::pumpUntil([&] { return pane->offlineImages() == images; }, kWaitMs));
        const auto pictures = pane->findChildren<QLabel *>(QStringLiteral("offlineImage"));
        ASSERT_EQ(pictures.size(), images);
        if (images == 1) {
            EXPECT_TRUE(pictures.first()->isVisible());
            EXPECT_EQ(pictures.first()->geometry(), QRect(0, 0, 850, 640));
        }
        QWidget *failure = pane->findChild<QWidget *>(QStringLiteral("paneFailure"));
        if (c.online) {
            // The lookup is repeated inside the condition and kept in failure, because the words
            // may be put up after the load has ended. Offline the single lookup above has to give
            // null.
            ASSERT_TRUE(qvtest::pumpUntil([&] { return (failure = pane->findChild<QWidget *>(QStringLiteral("paneFailure"))); }, kWaitMs))
                << "the failed load says nothing";
            auto *words = failure->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
            ASSERT_TRUE(words);
            EXPECT_TRUE(words->isVisible());
            // Only the opening words are fixed; what follows them is left open.
            EXPECT_TRUE(words->text().startsWith(QStringLiteral("页面加载失败"))) << words->text().toStdString();
            EXPECT_EQ(failure->geometry(), QRect(0, 0, 850, 640));
        } else {
            EXPECT_EQ(failure, nullptr) << "offline, the picture alone says it";
        }
        // The picture's name depends on online alone, so a refused case and its unresolved twin
        // would write the same file. One of each pair takes it.
        if (!c.nameNotResolved) {
            const QString name = c.online ? QStringLiteral("login-pane-unreachable@1x") : QStringLiteral("login-pane-offline@1x");
            EXPECT_FALSE(qvtest::grabScreen(window->window(), name).isEmpty());
        }
    }
}

// The two flags are nameNotResolved and online, in that order: "PaneOffline" is false, false, a
// refused port without a default route. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
const FailureCase kFailureCases[] = {
    {"PaneRefused", "pane", false, true},
    {"PaneNameNotResolved", "pane", true, true},
    {"PaneOffline", "pane", false, false},
    {"PaneOfflineNameNotResolved", "pane", true, false},
    {"WechatRefused", "wechat", false, true},
    {"WechatNameNotResolved", "wechat", true, true},
    {"WechatOffline", "wechat", false, false},
    {"QQRefused", "qq", false, true},
    {"QQNameNotResolved", "qq", true, true},
    {"QQOffline", "qq", false, false},
};

INSTANTIATE_TEST_SUITE_P(Unreachable, LoginWebFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// Screenshots of every view of the login window, at the scale factor of the run (1x or 2x), each
// checked for clipped text.
TEST_F(LoginWeb, Screens)
{
    // Exactly "2" gives the @2x names. An unset variable or another value, such as "1.5", gives
    // @1x.
    const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") && qgetenv("QT_SCALE_FACTOR") == "2"
                              ? QStringLiteral("@2x")
                              : QStringLiteral("@1x");
    LoginViewController *content = open();
    QWidget *top = window->window();
    // Captures by reference, so after top is assigned again below it takes the new window. Events
    // are processed first to let pending layout and painting finish before the clipping check and
    // the picture.
    const auto shoot = [&](const QString &name) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(Design::findClippedText(top).isEmpty()) << name.toStdString() << ": "
                                                             << Design::describe(Design::findClippedText(top)).toStdString();
        EXPECT_FALSE(qvtest::grabScreen(top, name + scale).isEmpty());
    };
    // The ASSERT macros return without a value, so the lambda returns nothing, and a failure in it
    // leaves the lambda and not the test.
    const auto waitPane = [&] {
        auto *pane = qobject_cast<QVAVPlayView *>(content->avPlayView());
        ASSERT_TRUE(pane);
        ASSERT_TRUE(waitLoaded(pane->webView()));
        qvtest::pumpFor(800); // pictures of the pane
    };
    waitPane();
    shoot(QStringLiteral("login-form-empty"));

    // Again with remembered accounts: the first fills the form.
    accounts.list = {{QStringLiteral("13800138000"), QStringLiteral("pw")}, {QStringLiteral("tester"), QStringLiteral("pw")},
                     {QStringLiteral("cloud_player_2024"), QStringLiteral("pw")}};
    // open() destroys the first window, so both pointers have to be fetched again. The accounts
    // were set just before, in time for the new form.
    content = open();
    top = window->window();
    waitPane();
    shoot(QStringLiteral("login-form"));

    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("chooseBtn")));
    shoot(QStringLiteral("login-accounts"));
    // The second press closes the account list again, so that it does not cover the form in the
    // next pictures.
    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("chooseBtn")));

    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("loginBtn")));
    shoot(QStringLiteral("login-progress"));
    // The fake runner holds the login open until this call, which is why the progress could be
    // photographed. No value together with an error text ends it as a failed login.
    runner.finishAccount(std::nullopt, QStringLiteral("密码错误"));
    shoot(QStringLiteral("login-error"));
    content->alertView()->dismiss();

    // Hands the text straight to the controller, as a successful reply would, so the picture does
    // not depend on what the service returns.
    content->loginProcolDelegate(QStringLiteral(
        "一、总则\n欢迎使用云电脑服务。请您在使用前仔细阅读本协议的全部内容，登录或注册即表示您同意本协议。\n\n"
        "二、账号\n您应妥善保管账号与密码，因保管不善造成的损失由您自行承担。\n\n"
        "三、隐私\n我们仅为提供服务之必要收集信息，不会向第三方出售您的个人信息。"));
    shoot(QStringLiteral("login-agreement"));
    // Closes the agreement, whose veil covers the whole window and takes its clicks, before the
    // next button is pressed.
    for (QVProcolRuleView *panel : content->findChildren<QVProcolRuleView *>())
        panel->procolAction();

    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("wechatBtn")));
    auto *wechat = qobject_cast<WechatLoginView *>(content->wechatLoginView());
    ASSERT_TRUE(wechat);
    ASSERT_TRUE(waitLoaded(wechat->webView()));
    qvtest::pumpFor(500);
    shoot(QStringLiteral("login-wechat"));
    // Returns to the form, where the QQ button is.
    wechat->backToLoginView();

    ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("qqBtn")));
    // Sent without a message this time; the view comes up all the same.
    Notification_send(EngineNames::kNotificationName_qqLoginFirstStep, {});
    auto *qq = qobject_cast<QVQQLoginView *>(content->qqLoginView());
    ASSERT_TRUE(qq);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return qq->index() == 1; }, kWaitMs));
    ASSERT_TRUE(waitLoaded(qq->webView()));
    qvtest::pumpFor(500);
    shoot(QStringLiteral("login-qq"));
}

TEST_F(LoginWeb, PopoverScreen)
{
    const QString scale = qgetenv("QT_SCALE_FACTOR") == "2" ? QStringLiteral("@2x") : QStringLiteral("@1x");
    // Declared before the popover, which gets a pointer to it, and so destroyed after it.
    QVUserManager manager;
    QVUser user;
    user.account = QStringLiteral("tester");
    user.coupon = QStringLiteral("1280");
    user.pwd = QStringLiteral("secret");
    user.freeTriaFlag = QStringLiteral("1");
    user.packageStartDate = QStringLiteral("2026-11-20 09:30:00");
    user.packageMonths = QStringLiteral("3");
    user.packageMinute = QStringLiteral("5400");
    manager.setUser(user);
    manager.setAccount(QStringLiteral("tester"));
    writeFile(QStringLiteral("云端玩家"), QStringLiteral("userName"));

    QWidget host;
    host.resize(360, 420);
    Design::setBackground(&host, Design::rgb(43, 46, 59));
    host.setAutoFillBackground(true);
    auto *portrait = new QWidget(&host);
    portrait->setGeometry(160, 20, 40, 40);
    Design::setBackground(portrait, Design::rgb(255, 196, 31));
    portrait->setAutoFillBackground(true);
    // The popover is placed by the portrait, so the host is shown first to give the portrait a
    // position on the screen.
    host.show();
    OptionPopover popover(&manager);
    popover.showPopup(portrait);
    QCoreApplication::processEvents();
    // The popover is checked and photographed by itself; the host and the portrait serve as its
    // anchor.
    EXPECT_TRUE(Design::findClippedText(&popover).isEmpty()) << Design::describe(Design::findClippedText(&popover)).toStdString();
    EXPECT_FALSE(qvtest::grabScreen(&popover, QStringLiteral("login-popover") + scale).isEmpty());
}
