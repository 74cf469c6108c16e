// The web pane with the real browser engine on a local page: messages a page posts, navigation
// decisions, alerts, load failures, a renderer that dies, and what the pane looks like.

#include "WebPaneFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace {

using webpanetest::kWaitMs;
using webpanetest::WebPaneTest;

QJsonValue asJson(const QVariant &value)
{
    return QJsonValue::fromVariant(value);
}

QJsonValue parseJson(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// ---- messages posted to callbackHandler ----

// A page posts a string while it is still being parsed (before the channel is connected) and then,
// from a later script, a string with markup, objects (one with an "id" key, which the channel must
// not mistake for one of its own object references) and an array. All reach C++ in order, under the
// handler's name, with the same content.
TEST_F(WebPaneTest, MessagesPostedByThePageReachCppInOrderWithTheirContent)
{
    const QUrl page = writePage(QStringLiteral("messages.html"), QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>messages</title>
<script>window.webkit.messageHandlers.callbackHandler.postMessage("early 早");</script>
</head><body><p>messages</p></body></html>)HTML"));
    QSignalSpy messages(m_pane.get(), &WebPane::scriptMessage);
    ASSERT_TRUE(loadAndWait(page));

    const auto posted = runJs(QStringLiteral(R"(
        var h = window.webkit.messageHandlers.callbackHandler;
        h.postMessage("登录 <b>ok</b> & \"quoted\"");
        h.postMessage({account: "用户1", retcode: 0, ratio: 1.5, flags: [true, false, null], nested: {x: "y"}});
        h.postMessage({id: "42", name: "room"});
        h.postMessage([1, "two", {three: 3}]);
        'posted';)"));
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->toString(), QStringLiteral("posted"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return messages.size() >= 5; }, kWaitMs)) << messages.size();
    qvtest::pumpFor(200);
    ASSERT_EQ(messages.size(), 5);

    for (const QList<QVariant> &message : messages)
        EXPECT_EQ(message.at(0).toString(), QStringLiteral("callbackHandler"));

    EXPECT_EQ(messages.at(0).at(1).typeId(), QMetaType::QString);
    EXPECT_EQ(messages.at(0).at(1).toString(), QStringLiteral("early 早"));
    EXPECT_EQ(messages.at(1).at(1).typeId(), QMetaType::QString);
    EXPECT_EQ(messages.at(1).at(1).toString(), QStringLiteral("登录 <b>ok</b> & \"quoted\""));
    EXPECT_EQ(asJson(messages.at(2).at(1)),
              parseJson(R"({"account": "用户1", "retcode": 0, "ratio": 1.5, "flags": [true, false, null], "nested": {"x": "y"}})"));
    EXPECT_EQ(asJson(messages.at(3).at(1)), parseJson(R"({"id": "42", "name": "room"})"));
    EXPECT_EQ(asJson(messages.at(4).at(1)), parseJson(R"([1, "two", {"three": 3}])"));
}

// ---- navigation policy ----

const QString kNavPage = QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>nav</title></head><body>
<a id="link" href="next.html?token=00:1A:2B:3C:4D:5E&amp;presentor=%E6%B8%A0%E9%81%93">next</a>
<a id="blank" href="next.html?token=00:1A:2B:3C:4D:5E&amp;presentor=%E6%B8%A0%E9%81%93" target="_blank">elsewhere</a>
<form id="form" action="sent.html" method="get"><input name="q" value="1"></form>
<iframe src="frame.html" width="100" height="40"></iframe>
</body></html>)HTML");

struct NavigationCase
{
    const char *name;
    const char *script;     // run in the loaded page; empty: the user clicks `click`
    const char *click;      // the element the user clicks
    const char *targetFile; // the file the navigation asks for
    const char *targetQuery;
    WebPane::NavigationType type;
    bool accept;
    bool newWindow; // the page asks for a new window: the pane never navigates, whatever the answer
    bool userGesture;
};

void PrintTo(const NavigationCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebPaneNavigationTest : public WebPaneTest, public ::testing::WithParamInterface<NavigationCase>
{
};

// The first load (typed) and the frame's load come to the policy as what they are; then a click or a
// form submission is decided by the policy: a refusal leaves the page where it was, an acceptance
// navigates. Only the user's own click is a link click; the page's script clicking a link is Other. A
// link the user clicked that wants a new window is put to the policy too, and the pane stays.
TEST_P(WebPaneNavigationTest, PolicyDecidesEachNavigation)
{
    const NavigationCase &c = GetParam();
    const QUrl nav = writePage(QStringLiteral("nav.html"), kNavPage);
    writePage(QStringLiteral("frame.html"), QStringLiteral("<!doctype html><title>frame</title><p>frame</p>"));
    const QUrl target = writePage(QString::fromLatin1(c.targetFile),
                                  QStringLiteral("<!doctype html><html><head><title>%1</title></head><body>%1</body></html>")
                                      .arg(QString::fromLatin1(c.targetFile)));
    QUrl expectedUrl = target;
    expectedUrl.setQuery(QString::fromUtf8(c.targetQuery));

    std::vector<WebPane::NavigationRequest> seen;
    m_pane->setNavigationPolicy([&seen, &c](const WebPane::NavigationRequest &request) {
        seen.push_back(request);
        return request.type == c.type ? c.accept : true;
    });

    ASSERT_TRUE(loadAndWait(nav));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return seen.size() >= 2; }, kWaitMs));
    EXPECT_EQ(seen.at(0).url, nav);
    EXPECT_EQ(seen.at(0).type, WebPane::NavigationType::Typed);
    EXPECT_TRUE(seen.at(0).isMainFrame);
    EXPECT_EQ(seen.at(1).url, QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("frame.html"))));
    EXPECT_FALSE(seen.at(1).isMainFrame);

    seen.clear();
    QSignalSpy finished(m_pane.get(), &QWebEngineView::loadFinished);
    if (*c.script)
        ASSERT_TRUE(runJs(QString::fromLatin1(c.script)).has_value());
    else
        ASSERT_TRUE(userClick(m_pane.get(), QString::fromLatin1(c.click)));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !seen.empty(); }, kWaitMs)) << "the policy was not asked";
    EXPECT_EQ(seen.front().type, c.type);
    EXPECT_TRUE(seen.front().isMainFrame);
    EXPECT_EQ(seen.front().newWindow, c.newWindow);
    EXPECT_EQ(seen.front().userGesture, c.userGesture);
    EXPECT_EQ(seen.front().url, expectedUrl) << seen.front().url.toString().toStdString();

    if (c.accept && !c.newWindow) {
        ASSERT_TRUE(finished.wait(kWaitMs));
        EXPECT_TRUE(finished.last().at(0).toBool());
        EXPECT_EQ(m_pane->url(), expectedUrl);
        EXPECT_EQ(runJs(QStringLiteral("document.title")).value_or(QVariant()).toString(), QString::fromLatin1(c.targetFile));
    } else {
        // Nothing more is to happen: give a navigation that should not start the time to show itself.
        qvtest::pumpFor(1000);
        EXPECT_EQ(m_pane->url(), nav);
        EXPECT_EQ(runJs(QStringLiteral("document.title")).value_or(QVariant()).toString(), QStringLiteral("nav"));
        EXPECT_EQ(seen.size(), 1u);
    }
}

const NavigationCase kNavigationCases[] = {
    {"LinkByUserRefused", "", "#link", "next.html", "token=00:1A:2B:3C:4D:5E&presentor=%E6%B8%A0%E9%81%93",
     WebPane::NavigationType::LinkClicked, false, false, true},
    {"LinkByUserAccepted", "", "#link", "next.html", "token=00:1A:2B:3C:4D:5E&presentor=%E6%B8%A0%E9%81%93",
     WebPane::NavigationType::LinkClicked, true, false, true},
    {"LinkByScriptRefused", "document.getElementById('link').click(); 1", "", "next.html",
     "token=00:1A:2B:3C:4D:5E&presentor=%E6%B8%A0%E9%81%93", WebPane::NavigationType::Other, false, false, false},
    {"LinkByScriptAccepted", "document.getElementById('link').click(); 1", "", "next.html",
     "token=00:1A:2B:3C:4D:5E&presentor=%E6%B8%A0%E9%81%93", WebPane::NavigationType::Other, true, false, false},
    {"FormRefused", "document.getElementById('form').submit(); 1", "", "sent.html", "q=1",
     WebPane::NavigationType::FormSubmitted, false, false, false},
    {"NewWindowLinkByUserAccepted", "", "#blank", "next.html", "token=00:1A:2B:3C:4D:5E&presentor=%E6%B8%A0%E9%81%93",
     WebPane::NavigationType::LinkClicked, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Navigations, WebPaneNavigationTest, ::testing::ValuesIn(kNavigationCases),
                         [](const ::testing::TestParamInfo<NavigationCase> &info) { return std::string(info.param.name); });

// ---- alerts and other page panels ----

const QString kAlertText = QStringLiteral(R"(提示：<b>登录失败</b> & <a href="x">再试</a>)");

// alert() hands the page's exact text to the presenter, returns to the page at once and does
// nothing else: no navigation, no message, no box of the pane's own.
TEST_F(WebPaneTest, AlertGoesToThePresenterWithItsExactTextAndNothingElse)
{
    const QUrl page = writePage(QStringLiteral("alert.html"), QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>alert</title></head><body>
<button id="warn" onclick="alert(document.getElementById('text').textContent)">warn</button>
<span id="text">%1</span></body></html>)HTML")
                                                               .arg(kAlertText.toHtmlEscaped()));
    std::vector<std::pair<QWidget *, QString>> shown;
    m_pane->setAlertPresenter([&shown](QWidget *parent, const QString &text) { shown.emplace_back(parent, text); });
    QSignalSpy messages(m_pane.get(), &WebPane::scriptMessage);
    ASSERT_TRUE(loadAndWait(page));

    QSignalSpy started(m_pane.get(), &QWebEngineView::loadStarted);
    const auto after = runJs(QStringLiteral("document.getElementById('warn').click(); 'after'"));
    ASSERT_TRUE(after.has_value()) << "the page stayed blocked in alert()";
    EXPECT_EQ(after->toString(), QStringLiteral("after"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, m_pane.get());
    EXPECT_EQ(shown[0].second, kAlertText);

    qvtest::pumpFor(300);
    EXPECT_EQ(started.size(), 0);
    EXPECT_EQ(messages.size(), 0);
    EXPECT_EQ(m_pane->url(), page);
    EXPECT_TRUE(m_pane->findChildren<QMessageBox *>().isEmpty());
}

// Without a presenter of the owner's, the alert opens the plain box over the pane.
TEST_F(WebPaneTest, AlertWithoutPresenterOpensThePlainBoxOverThePane)
{
    ASSERT_TRUE(loadAndWait(writePage(QStringLiteral("plain.html"), QStringLiteral("<!doctype html><title>plain</title>"))));
    const auto after = runJs(QStringLiteral("alert(%1); 'after'").arg(QString::fromUtf8(QJsonDocument(QJsonArray{kAlertText}).toJson(QJsonDocument::Compact)) + QStringLiteral("[0]")));
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !m_pane->findChildren<QMessageBox *>().isEmpty(); }, kWaitMs));
    const auto boxes = m_pane->findChildren<QMessageBox *>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), kAlertText);
    EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
}

// confirm() and prompt() are answered "no" at once; nothing is shown.
TEST_F(WebPaneTest, ConfirmAndPromptAreRefusedWithoutABox)
{
    ASSERT_TRUE(loadAndWait(writePage(QStringLiteral("ask.html"), QStringLiteral("<!doctype html><title>ask</title>"))));
    const auto answers = runJs(QStringLiteral("JSON.stringify([confirm('继续?'), prompt('名字', 'x')])"));
    ASSERT_TRUE(answers.has_value());
    EXPECT_EQ(answers->toString(), QStringLiteral("[false,null]"));
    EXPECT_TRUE(m_pane->findChildren<QMessageBox *>().isEmpty());
}

// ---- load failures and a dead renderer ----

struct FailureCase
{
    const char *name;
    QWebEngineLoadingInfo::ErrorDomain domain;
    int code; // the engine's network error code
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebPaneLoadFailureTest : public WebPaneTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(WebPaneLoadFailureTest, FailureIsReportedWithItsCode)
{
    const FailureCase &c = GetParam();
    QUrl url;
    if (c.code == -6) {
        url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.html")));
    } else {
        // A loopback port nobody listens on.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/login").arg(server.serverPort()));
        server.close();
    }
    QSignalSpy failed(m_pane.get(), &WebPane::loadFailed);
    EXPECT_FALSE(loadAndWait(url));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !failed.isEmpty(); }, kWaitMs));
    EXPECT_EQ(failed.at(0).at(0).toUrl(), url);
    EXPECT_EQ(failed.at(0).at(1).value<QWebEngineLoadingInfo::ErrorDomain>(), c.domain);
    EXPECT_EQ(failed.at(0).at(2).toInt(), c.code);
    EXPECT_FALSE(failed.at(0).at(3).toString().isEmpty());
}

const FailureCase kFailureCases[] = {
    {"MissingFile", QWebEngineLoadingInfo::InternalErrorDomain, -6},
    {"ConnectionRefused", QWebEngineLoadingInfo::ConnectionErrorDomain, -102},
};

INSTANTIATE_TEST_SUITE_P(Failures, WebPaneLoadFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A load that fails shows no error page of the engine's: the pane is blank (one colour, no text), whatever
// the failure: a loopback port nobody listens on, a host name that cannot resolve (the reserved ".invalid"
// domain), an answer with an error status and no body, a missing file.
class WebPaneErrorPageTest : public WebPaneTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(WebPaneErrorPageTest, FailedLoadLeavesThePaneBlank)
{
    const QString kind = QString::fromLatin1(GetParam());
    // Answers every request with 500 and no body, then closes.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QUrl url;
    if (kind == QLatin1String("ConnectionRefused")) {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/login").arg(closed.serverPort()));
    } else if (kind == QLatin1String("NameNotResolved")) {
        url = QUrl(QStringLiteral("http://qv-web-service.invalid/login"));
    } else if (kind == QLatin1String("ServerErrorWithoutBody")) {
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/login").arg(server.serverPort()));
    } else {
        url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.html")));
    }
    QSignalSpy finished(m_pane.get(), &QWebEngineView::loadFinished);
    m_pane->load(url);
    ASSERT_TRUE(finished.wait(kWaitMs));

    const std::optional<QString> text = qvtest::pageText(m_pane.get(), kWaitMs);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->isEmpty()) << "the pane shows text after a failed load: " << text->toStdString();
    EXPECT_TRUE(qvtest::showsOneColour(m_pane.get())) << "the pane draws something after a failed load";
}

INSTANTIATE_TEST_SUITE_P(Failures, WebPaneErrorPageTest,
                         ::testing::Values("ConnectionRefused", "NameNotResolved", "ServerErrorWithoutBody", "MissingFile"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// A renderer that dies is reported, not fatal: the pane loads the next page.
TEST_F(WebPaneTest, DeadRendererIsReportedAndTheNextLoadWorks)
{
    const QUrl page = writePage(QStringLiteral("alive.html"), QStringLiteral("<!doctype html><title>alive</title>"));
    ASSERT_TRUE(loadAndWait(page));
    const qint64 pid = m_pane->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    QSignalSpy failed(m_pane.get(), &WebPane::rendererFailed);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(failed.wait(kWaitMs));
    ASSERT_TRUE(loadAndWait(page));
    EXPECT_EQ(runJs(QStringLiteral("document.title")).value_or(QVariant()).toString(), QStringLiteral("alive"));
}

// ---- what it looks like ----

bool near(QRgb pixel, QColor want)
{
    return std::abs(qRed(pixel) - want.red()) <= 8 && std::abs(qGreen(pixel) - want.green()) <= 8 &&
           std::abs(qBlue(pixel) - want.blue()) <= 8;
}

// A local page drawn in the pane, saved as screens/webpane.png. The page's colours must be where the
// page puts them, and the Chinese text inside the box must have been drawn.
TEST_F(WebPaneTest, ScreenshotOfALocalPage)
{
    const QColor background(43, 46, 59);
    const QColor box(255, 196, 31);
    const QUrl page = writePage(QStringLiteral("look.html"), QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>look</title><style>
body { margin: 0; background: rgb(43, 46, 59); color: rgb(230, 230, 230); font: 16px sans-serif; }
#qr { position: absolute; left: 40px; top: 40px; width: 240px; height: 80px; background: rgb(255, 196, 31);
      color: rgb(31, 32, 39); font-size: 24px; line-height: 80px; text-align: center; }
p { position: absolute; left: 40px; top: 150px; }
</style></head><body><div id="qr">请使用微信扫码登录</div>
<p>扫码后在手机上确认，即可登录。</p></body></html>)HTML"));
    ASSERT_TRUE(loadAndWait(page));

    QImage shot;
    const bool drawn = qvtest::pumpUntil(
        [&] {
            shot = m_pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return !shot.isNull() && shot.width() >= 600 && near(shot.pixel(45, 45), box) &&
                   near(shot.pixel(600, 400), background);
        },
        kWaitMs);

    const QString dir = qEnvironmentVariable("QV_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/screens");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/webpane.png")));
    ASSERT_TRUE(drawn) << "the page's colours never showed in the pane";

    int textPixels = 0;
    for (int y = 40; y < 120; ++y)
        for (int x = 40; x < 280; ++x)
            textPixels += near(shot.pixel(x, y), QColor(31, 32, 39)) ? 1 : 0;
    EXPECT_GT(textPixels, 200) << "no text drawn in the box";
}

} // namespace

// ---- the plain alert box (no engine needed) ----

// The default presenter: a window-modal box over the parent, the text exactly as given and shown as
// plain text, one OK button; OK closes and deletes the box and does nothing else.
TEST(WebPanePlainAlert, BoxShowsPlainTextWithOneOkButtonThatOnlyCloses)
{
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    WebPane::showPlainAlert(&parent, kAlertText);

    const auto boxes = parent.findChildren<QMessageBox *>();
    ASSERT_EQ(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes[0];
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), kAlertText);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().at(0)), QMessageBox::Ok);

    box->buttons().at(0)->click();
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box.isNull();
    }, 5000));
    EXPECT_TRUE(parent.isVisible());
}
