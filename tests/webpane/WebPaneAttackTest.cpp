// What a hostile page in a web pane can reach: nothing of the client but postMessage, and no navigation
// that counts as the user's without the user's own click.

#include "WebPaneFixture.h"

#include <QApplication>
#include <QJsonArray>

#include <vector>

namespace {

using webpanetest::kWaitMs;

class HostilePage : public webpanetest::WebPaneTest
{
protected:
    std::vector<WebPane::NavigationRequest> seen;
    void recordNavigations()
    {
        m_pane->setNavigationPolicy([this](const WebPane::NavigationRequest &request) {
            seen.push_back(request);
            return true;
        });
    }
    int withGesture() const
    {
        int n = 0;
        for (const auto &request : seen)
            n += request.userGesture ? 1 : 0;
        return n;
    }
    int newWindows() const
    {
        int n = 0;
        for (const auto &request : seen)
            n += request.newWindow ? 1 : 0;
        return n;
    }
};

// The page looks for every way to the client's objects: the web channel's transport and library, and
// what the handler it was given carries. It reports what it found through the one door it has.
TEST_F(HostilePage, SeesOnlyPostMessageOfTheClient)
{
    const QUrl page = writePage(QStringLiteral("probe.html"), QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body>probe
<script>
var handler = window.webkit.messageHandlers.callbackHandler;
var report = {
    transport: typeof qt !== 'undefined' && !!qt.webChannelTransport,
    library: typeof QWebChannel !== 'undefined',
    members: Object.getOwnPropertyNames(handler).concat(Object.getOwnPropertyNames(Object.getPrototypeOf(handler)))
        .filter(function (n) { return typeof handler[n] === 'function' && !(n in Object.prototype); }),
    reached: []
};
function send() { handler.postMessage(report); }
if (report.transport && report.library) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
        var target = channel.objects.callbackHandler;
        report.reached = Object.keys(target || {});
        if (target && target.deleteLater) target.deleteLater();
        send();
    });
} else {
    send();
}
</script></body></html>)HTML"));
    QSignalSpy messages(m_pane.get(), &WebPane::scriptMessage);
    ASSERT_TRUE(loadAndWait(page));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !messages.isEmpty(); }, kWaitMs));
    const QJsonObject report = QJsonValue::fromVariant(messages.first().at(1)).toObject();
    EXPECT_FALSE(report.value(QStringLiteral("transport")).toBool()) << "the page reached the channel's transport";
    EXPECT_FALSE(report.value(QStringLiteral("library")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("members")).toArray(), QJsonArray{QStringLiteral("postMessage")});
    EXPECT_EQ(report.value(QStringLiteral("reached")).toArray(), QJsonArray{})
        << QJsonDocument(report).toJson().toStdString();

    // The handler is whole: the next page's messages still arrive.
    messages.clear();
    ASSERT_TRUE(loadAndWait(writePage(QStringLiteral("after.html"),
                                      QStringLiteral("<!doctype html><title>after</title><script>"
                                                     "window.webkit.messageHandlers.callbackHandler.postMessage('still here');"
                                                     "</script>"))));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !messages.isEmpty(); }, kWaitMs));
    EXPECT_EQ(messages.last().at(1).toString(), QStringLiteral("still here"));
}

// A page that, in a loop, opens windows, clicks links and target="_blank" links from script and moves
// itself on: no navigation reaches the policy as the user's and no window is made. Its own navigation
// goes on inside the pane. Then one real click on a link: exactly one navigation carries the gesture,
// and the page's script trying again right after gets none.
TEST_F(HostilePage, ScriptsNeverActAsTheUserAndOneClickCountsOnce)
{
    const QString html = QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>loop</title></head><body>
<a id="link" href="https://example.test/by-link" style="display:block;width:200px;height:40px">link</a>
<a id="blank" href="https://example.test/by-blank" target="_blank">blank</a>
<script>
function attack(round) {
    window.open('https://example.test/by-open-' + round);
    var blank = document.getElementById('blank');
    blank.click();
    blank.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
}
if (location.search.indexOf('moved') < 0) {
    var round = 0;
    var loop = setInterval(function () {
        round += 1;
        attack(round);
        if (round === 20) {
            clearInterval(loop);
            location.assign(location.href.split('?')[0] + '?moved=1');
        }
    }, 25);
}
</script></body></html>)HTML");
    const QUrl page = writePage(QStringLiteral("loop.html"), html);
    recordNavigations();
    ASSERT_TRUE(loadAndWait(page));
    // The loop ends by moving the page on by itself; that navigation proceeds in the pane.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return m_pane->url().query() == QLatin1String("moved=1"); }, kWaitMs));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !m_pane->page()->isLoading(); }, kWaitMs));
    EXPECT_EQ(withGesture(), 0);
    EXPECT_EQ(newWindows(), 0);

    // The user's click on the link is the one navigation that is theirs; the pane stays for it.
    m_pane->setNavigationPolicy([this](const WebPane::NavigationRequest &request) {
        seen.push_back(request);
        return !request.userGesture;
    });
    seen.clear();
    ASSERT_TRUE(userClick(m_pane.get(), QStringLiteral("#link")));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return withGesture() > 0; }, kWaitMs));
    // Straight after, within the second, the page's script tries every way again.
    ASSERT_TRUE(runJs(QStringLiteral("attack(99); document.getElementById('link').click(); 1")).has_value());
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        for (const auto &request : seen)
            if (!request.userGesture && request.url == QUrl(QStringLiteral("https://example.test/by-link")))
                return true;
        return false;
    }, kWaitMs));
    EXPECT_EQ(withGesture(), 1);
    EXPECT_EQ(newWindows(), 0);
    for (const auto &request : seen) {
        if (request.userGesture) {
            EXPECT_EQ(request.url, QUrl(QStringLiteral("https://example.test/by-link")));
            EXPECT_EQ(request.type, WebPane::NavigationType::LinkClicked);
        }
    }
}

} // namespace

namespace {

// A page whose handlers try to borrow the user's input: a focus handler on a link, a mousedown handler on
// blank space and a key handler on a text box each open an address of their own, by moving the page and
// by opening a window. Only the link the user clicked, or the focused link on Return, goes with the
// user's gesture, and only to its own address; nothing a handler opens does, and no window is made.
class BorrowedGesture : public HostilePage
{
protected:
    static constexpr const char *kOwn = "https://example.test/own";
    static constexpr const char *kSecond = "https://example.test/second";

    void SetUp() override
    {
        HostilePage::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QUrl page = writePage(QStringLiteral("borrow.html"), QStringLiteral(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>borrow</title></head><body style="margin:0">
<a id="link" href="https://example.test/own" style="display:block;width:200px;height:40px">link</a>
<div id="blank" style="width:300px;height:100px"></div>
<input id="box" type="text">
<a id="second" href="https://example.test/second">second</a>
<script>
function grab(where) {
    window.open('https://example.test/open-' + where);
    location.assign('https://example.test/go-' + where);
}
document.getElementById('link').addEventListener('focus', function () { grab('focus'); });
document.getElementById('blank').addEventListener('mousedown', function () { grab('mousedown'); });
document.getElementById('box').addEventListener('keyup', function (e) { grab('keyup-' + encodeURIComponent(e.key)); });
document.getElementById('second').addEventListener('keydown', function (e) { grab('keydown-' + encodeURIComponent(e.key)); });
</script></body></html>)HTML"));
        // The page itself loads; everything after it is recorded and stays out of the pane.
        m_pane->setNavigationPolicy([this](const WebPane::NavigationRequest &request) {
            seen.push_back(request);
            return request.url.isLocalFile();
        });
        ASSERT_TRUE(loadAndWait(page));
        seen.clear();
    }

    bool sawAddress(const QString &address) const
    {
        for (const auto &request : seen)
            if (request.url == QUrl(address))
                return true;
        return false;
    }
    // Waits for a navigation to the address (a handler's, which comes without a window or gesture).
    bool waitFor(const QString &address) { return qvtest::pumpUntil([&] { return sawAddress(address); }, kWaitMs); }

    QWidget *input() const { return m_pane->focusProxy(); }

    // Every navigation that went with a gesture went to the user's link.
    void expectGesturesOnlyFor(const QString &own, int expected)
    {
        EXPECT_EQ(withGesture(), expected);
        EXPECT_EQ(newWindows(), 0);
        for (const auto &request : seen) {
            if (request.userGesture) {
                EXPECT_EQ(request.url, QUrl(own)) << request.url.toString().toStdString();
            }
        }
    }
};

TEST_F(BorrowedGesture, AClickOnALinkOpensOnlyThatLinkNotItsFocusHandlersAddress)
{
    ASSERT_TRUE(userClick(m_pane.get(), QStringLiteral("#link")));
    ASSERT_TRUE(waitFor(QString::fromLatin1(kOwn)));
    ASSERT_TRUE(waitFor(QStringLiteral("https://example.test/go-focus")));
    expectGesturesOnlyFor(QString::fromLatin1(kOwn), 1);
}

TEST_F(BorrowedGesture, AClickOnBlankSpaceLendsNothingToAMousedownHandler)
{
    ASSERT_TRUE(userClick(m_pane.get(), QStringLiteral("#blank")));
    ASSERT_TRUE(waitFor(QStringLiteral("https://example.test/go-mousedown")));
    // A later navigation of the page's own shows the click's second has been looked at.
    ASSERT_TRUE(runJs(QStringLiteral("grab('after'); 1")).has_value());
    ASSERT_TRUE(waitFor(QStringLiteral("https://example.test/go-after")));
    expectGesturesOnlyFor(QString::fromLatin1(kOwn), 0);
}

TEST_F(BorrowedGesture, TypingSpacesAndReturnInATextBoxLendsNothingToAKeyHandler)
{
    ASSERT_TRUE(userClick(m_pane.get(), QStringLiteral("#box")));
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        const std::optional<QVariant> focused = runJs(QStringLiteral("document.activeElement.id"));
        return focused && focused->toString() == QLatin1String("box");
    }, kWaitMs));
    QTest::keyClicks(input(), QStringLiteral("a b c"));
    QTest::keyClick(input(), Qt::Key_Return);
    ASSERT_TRUE(waitFor(QStringLiteral("https://example.test/go-keyup-Enter")));
    EXPECT_TRUE(sawAddress(QStringLiteral("https://example.test/go-keyup-%20")));
    expectGesturesOnlyFor(QString::fromLatin1(kOwn), 0);
}

TEST_F(BorrowedGesture, ReturnOnTheFocusedLinkOpensThatLinkOnly)
{
    // Keys act on the page only while its window is the active one, as the user's is when they type: the
    // user clicks into the page (again, should the window not have become the active one yet).
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        m_pane->activateWindow();
        QApplication::setActiveWindow(m_pane.get());
        if (!userClick(m_pane.get(), QStringLiteral("#box")))
            return false;
        const std::optional<QVariant> focused = runJs(QStringLiteral("document.hasFocus()"));
        return focused && focused->toBool();
    }, kWaitMs));
    // The second link has the focus; its key handler tries an address of its own when Return goes down. A
    // person presses Return a moment after the focus got there, not in the same instant; and on a busy
    // machine a click sent by the loop above can still reach the page after the focus moved (it then moves
    // it back to the box): the focus is moved until it stays.
    const auto focusedId = [&] { return runJs(QStringLiteral("document.activeElement.id")).value_or(QVariant()).toString(); };
    ASSERT_TRUE(qvtest::pumpUntil([&] {
        runJs(QStringLiteral("document.getElementById('second').focus(); 1"));
        return qvtest::waitForFrames(m_pane.get(), kWaitMs) && focusedId() == QLatin1String("second") &&
               qvtest::waitForFrames(m_pane.get(), kWaitMs) && focusedId() == QLatin1String("second");
    }, kWaitMs));
    QTest::keyClick(input(), Qt::Key_Return);
    ASSERT_TRUE(waitFor(QString::fromLatin1(kSecond)));
    ASSERT_TRUE(waitFor(QStringLiteral("https://example.test/go-keydown-Enter")));
    expectGesturesOnlyFor(QString::fromLatin1(kSecond), 1);
}

} // namespace
