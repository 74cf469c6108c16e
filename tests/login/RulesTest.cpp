// The addresses of the login pages and what each embedded page may do when it navigates.

#include <QUrlQuery>

#include <gtest/gtest.h>

#include "Login/LoginRules.h"

using namespace LoginRules;

namespace {

// Reads a query value fully decoded, so it compares directly with the text given to the page
// builder. A missing key also reads as an empty string, so for an empty channel this helper alone
// cannot tell an empty value from an absent one.
QString value(const QUrl &url, const QString &key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// The closing false says that no user click came just before. A request built here with
// Navigation::LinkClicked is therefore a click made by a script, while clicked() below builds the
// user's own; the rules treat the two differently.
NavigationRequest nav(const char *url, Navigation type, bool mainFrame = true, bool newWindow = false)
{
    return {QUrl(QString::fromUtf8(url)), type, mainFrame, newWindow, false};
}

// A link the user clicked: the view had the user's click just before.
NavigationRequest clicked(const char *url, bool mainFrame = true, bool newWindow = false)
{
    return {QUrl(QString::fromUtf8(url)), Navigation::LinkClicked, mainFrame, newWindow, true};
}

} // namespace

TEST(LoginRules, PageAddressesKeepTokenAndChannelAsOneValueEach)
{
    const QString root = QStringLiteral("http://127.0.0.1:8080/");
    // Each channel would break an address put together by plain joining: "a&presentor=b" would add
    // a pair, '#' would end the query, '+' and the space could be mistaken for each other, and a
    // lone '%' is no valid escape. The last one is the empty channel.
    for (const QString &channel : {QStringLiteral("official"), QStringLiteral("a&presentor=b"), QStringLiteral("渠道 1+2#x"),
                                   QStringLiteral("100%"), QString()}) {
        SCOPED_TRACE(channel.toStdString());
        const QUrl wechat = wechatLoginPage(root, QStringLiteral("A1:B2:C3:D4:E5:F6"), channel);
        EXPECT_EQ(wechat.path(), QStringLiteral("/ucenter/newPcWxLogin/index.php"));
        EXPECT_EQ(value(wechat, QStringLiteral("token")), QStringLiteral("A1:B2:C3:D4:E5:F6"));
        EXPECT_EQ(value(wechat, QStringLiteral("presentor")), channel);
        // Exactly token and presentor. Pasted in raw, "a&presentor=b" would give three pairs, and
        // the channel would read back as "a". With the empty channel the count is still two, so
        // the presentor key stays in the address with an empty value.
        EXPECT_EQ(QUrlQuery(wechat).queryItems().size(), 2);
        // A raw '#' in the third channel would end the query there and leave "x" as the fragment.
        EXPECT_TRUE(wechat.fragment().isEmpty());

        const QUrl qq = qqLoginPage(root, QStringLiteral("A1:B2:C3:D4:E5:F6"), channel);
        EXPECT_EQ(qq.path(), QStringLiteral("/qq/test.php"));
        EXPECT_EQ(value(qq, QStringLiteral("presentor")), channel);

        // The register page takes no device token. It carries a fixed type of 4 next to the
        // channel.
        const QUrl reg = registerPage(root, channel);
        EXPECT_EQ(value(reg, QStringLiteral("type")), QStringLiteral("4"));
        EXPECT_EQ(value(reg, QStringLiteral("presentor")), channel);
    }
    // The root has no trailing slash here, unlike the one above, and the result still has exactly
    // one slash between host and path.
    EXPECT_EQ(loginPanePage(QStringLiteral("https://ucenter.example")).toString(),
              QStringLiteral("https://ucenter.example/newPC_client_web/index.php"));
}

TEST(LoginRules, DeviceIdentityMustBeAMacThatIsNotAllZeros)
{
    EXPECT_TRUE(isUsableDeviceIdentity(QStringLiteral("A1:B2:C3:D4:E5:F6")));
    // One digit other than zero is enough, even in the last group.
    EXPECT_TRUE(isUsableDeviceIdentity(QStringLiteral("00:00:00:00:00:01")));
    EXPECT_FALSE(isUsableDeviceIdentity(QStringLiteral("00:00:00:00:00:00")));
    EXPECT_FALSE(isUsableDeviceIdentity(QString()));
    // Five groups are too few; six are required.
    EXPECT_FALSE(isUsableDeviceIdentity(QStringLiteral("A1:B2:C3:D4:E5")));
    // The whole text has to match, not just its beginning. Otherwise the tail would pass the check
    // and travel on with the token.
    EXPECT_FALSE(isUsableDeviceIdentity(QStringLiteral("A1:B2:C3:D4:E5:F6&x=1")));
}

TEST(LoginRules, WechatPageFollowsNoLinkAndNoOtherScheme)
{
    struct Case
    {
        NavigationRequest request;
        bool allowed;
    };
    // The fourth and fifth rows are both of type LinkClicked and differ in the user's click, which
    // is what gets the fourth refused. The last two rows are refused for their scheme, whatever
    // the navigation type: even a typed file address does not load.
    const QList<Case> cases = {
        {nav("http://127.0.0.1/ucenter/newPcWxLogin/index.php", Navigation::Typed), true},
        {nav("http://127.0.0.1/img/qr.png", Navigation::Other, false), true},
        {nav("https://127.0.0.1/next", Navigation::Redirect), true},
        {clicked("https://elsewhere.example/"), false},
        // The page's own script moving on (the engine calls it a link click too) is followed.
        {nav("https://127.0.0.1/ucenter/newPcWxLogin/done.php", Navigation::LinkClicked), true},
        {nav("mailto:someone@example.com", Navigation::Other), false},
        {nav("file:///etc/passwd", Navigation::Typed), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wechatAllows(c.request), c.allowed) << c.request.url.toString().toStdString();
}

TEST(LoginRules, QQPageReloadsTheFirstAuthorisationAddressOnce)
{
    // One state goes through all the decisions below, so their order matters: reloads is 0 after
    // the first page, 1 after the authorisation address, and that 1 is what keeps the next visit
    // from asking for another load.
    QQPageState state;
    QQDecision first = qqDecide(nav("https://127.0.0.1/qq/test.php?token=x", Navigation::Typed), state);
    EXPECT_TRUE(first.allow);
    EXPECT_FALSE(first.loadInView);
    EXPECT_EQ(state.reloads, 0);

    // The address is recognised in the middle of a redirect. Its redirect_uri is percent-encoded
    // and stays inside the query, so the path still ends in authorize.php. The decision both
    // allows the navigation and names an address for the view to load.
    const QQDecision auth = qqDecide(
        nav("https://127.0.0.1/qq/oauth2.0/authorize.php?redirect_uri=https%3A%2F%2F127.0.0.1%2Fback", Navigation::Redirect),
        state);
    EXPECT_TRUE(auth.allow);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(auth.loadInView);
    EXPECT_EQ(auth.loadInView->path(), QStringLiteral("/qq/oauth2.0/authorize.php"));
    EXPECT_EQ(state.reloads, 1);

    // The same path arrives with reloads already at 1. It is allowed but brings no further load;
    // without that limit each arrival at the authorisation would ask for yet another one.
    const QQDecision again = qqDecide(nav("https://127.0.0.1/qq/oauth2.0/authorize.php", Navigation::Other), state);
    EXPECT_TRUE(again.allow);
    EXPECT_FALSE(again.loadInView) << "only once per view";
    EXPECT_FALSE(qqDecide(nav("qqapp://open", Navigation::LinkClicked), state).allow);
}

// A form the QQ page submitted is never posted a second time by a reload or a step back or forward to the
// page that answered it; a form answered by a redirect left a fetched page, which may load again.
TEST(LoginRules, QQPageCancelsAFormResubmission)
{
    struct Step
    {
        const char *url;
        Navigation type;
        bool mainFrame;
        bool allowed;
    };
    struct Case
    {
        const char *name;
        QList<Step> steps;
    };
    // The rule goes by address and by how the page was reached. In the second case going back to
    // authorize is refused while going on to next passes, as next was fetched. In the third the
    // redirect takes authorize off the list of form answers, so both the reload and the step back
    // pass. A form in a sub-frame does not mark its address for the main frame, and submitting the
    // form again is a new request of its own, not a repeat, so it passes.
    const QList<Case> cases = {
        {"reload of the form's answer", {{"https://q/login", Navigation::Typed, true, true},
                                         {"https://q/authorize", Navigation::FormSubmitted, true, true},
                                         {"https://q/authorize", Navigation::Reload, true, false}}},
        {"back to the form's answer", {{"https://q/authorize", Navigation::FormSubmitted, true, true},
                                       {"https://q/next", Navigation::LinkClicked, true, true},
                                       {"https://q/authorize", Navigation::BackForward, true, false},
                                       {"https://q/next", Navigation::BackForward, true, true}}},
        {"answered by a redirect", {{"https://q/authorize", Navigation::FormSubmitted, true, true},
                                    {"https://q/done", Navigation::Redirect, true, true},
                                    {"https://q/done", Navigation::Reload, true, true},
                                    {"https://q/authorize", Navigation::BackForward, true, true}}},
        {"reload of a fetched page", {{"https://q/authorize", Navigation::Typed, true, true},
                                      {"https://q/authorize", Navigation::Reload, true, true}}},
        {"a form in a sub-frame", {{"https://q/frame", Navigation::FormSubmitted, false, true},
                                   {"https://q/frame", Navigation::Reload, true, true}}},
        {"the same form submitted anew", {{"https://q/authorize", Navigation::FormSubmitted, true, true},
                                          {"https://q/authorize", Navigation::FormSubmitted, true, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, since several of them use the same authorize address: a
        // form remembered from one case would get a reload in the next refused. Within a case the
        // steps share the state and build on one another.
        QQPageState state;
        int index = 0;
        for (const Step &step : c.steps) {
            // Prints the zero-based position of the step, so a failure in a case with repeated
            // addresses can be placed.
            SCOPED_TRACE(index++);
            EXPECT_EQ(qqDecide(nav(step.url, step.type, step.mainFrame), state).allow, step.allowed);
        }
    }
}

// Only the pane's own first page loads without a question; afterwards only a user's click on a web link
// of the main frame reaches the browser, nothing of another scheme goes anywhere, and the pane itself
// shows only pages of the service's origin.
TEST(LoginRules, PanePolicy)
{
    // No row sets both flags: a link that goes to the browser is refused to the pane, or it would
    // open in both places. Both false means that the navigation is dropped.
    struct Case
    {
        const char *name;
        NavigationRequest request;
        bool allowed;
        bool toBrowser;
    };
    // Origin means scheme, host and port together: port 443 written out equals the https default,
    // while 8443 or plain http on the same host is elsewhere. The origin limit binds the main
    // frame, so a sub-frame may load a foreign player. It does not limit the browser either: a
    // user's click on a foreign link still opens there.
    const QList<Case> cases = {
        {"link in the main frame", clicked("https://127.0.0.1/news?id=1"), false, true},
        {"link asking for a new window", clicked("https://127.0.0.1/ad", true, true), false, true},
        {"link in a sub-frame", clicked("https://127.0.0.1/frame-link", false), false, false},
        {"link to another scheme", clicked("mailto:x@example.com"), false, false},
        // What a page's script does without the user's click opens nothing, whatever the engine calls it:
        // its own navigation stays in the pane, a window it asks for opens nowhere.
        {"scripted link click", nav("https://127.0.0.1/ad?by=script", Navigation::LinkClicked), true, false},
        {"scripted new-window click", nav("https://127.0.0.1/ad?by=script", Navigation::LinkClicked, true, true), false, false},
        {"custom handler by script", nav("weixin://dl/chat", Navigation::Other), false, false},
        {"sub-frame load", nav("https://127.0.0.1/frame", Navigation::Other, false), true, false},
        {"script navigation", nav("https://127.0.0.1/other", Navigation::Other), true, false},
        {"redirect", nav("https://127.0.0.1/moved", Navigation::Redirect), true, false},
        {"window opened by script", nav("https://127.0.0.1/popup", Navigation::Other, true, true), false, false},
        {"form", nav("https://127.0.0.1/search", Navigation::FormSubmitted), true, false},
        {"back within the service", nav("https://127.0.0.1/newPC_client_web/index.php", Navigation::BackForward), true, false},
        {"same origin, explicit port", nav("https://127.0.0.1:443/other", Navigation::Other), true, false},
        // The page cannot take the pane anywhere else: another host, port or scheme is another origin.
        {"script navigation elsewhere", nav("https://attacker.example/phish", Navigation::Other), false, false},
        {"scripted link click elsewhere", nav("https://attacker.example/phish", Navigation::LinkClicked), false, false},
        {"another port", nav("https://127.0.0.1:8443/other", Navigation::Other), false, false},
        {"plain http", nav("http://127.0.0.1/other", Navigation::Other), false, false},
        {"form elsewhere", nav("https://attacker.example/collect", Navigation::FormSubmitted), false, false},
        {"redirect elsewhere", nav("https://attacker.example/moved", Navigation::Redirect), false, false},
        {"sub-frame elsewhere", nav("https://video.example/player", Navigation::Other, false), true, false},
        {"user's link elsewhere", clicked("https://attacker.example/news"), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // paneDecide raises this counter by reference on each call, and its value tells the pane's
        // first load from what follows.
        int decisions = 0;
        const QUrl home(QStringLiteral("https://127.0.0.1/newPC_client_web/index.php"));
        // Uses up the first decision on the pane's own page, so that the row's request is judged
        // as a later one. Asked first, it would be taken at the count meant for the pane's own
        // load.
        const PaneDecision page = paneDecide(nav("https://127.0.0.1/newPC_client_web/index.php", Navigation::Typed), decisions, home);
        EXPECT_TRUE(page.allow);
        EXPECT_FALSE(page.openInBrowser) << "the page's own load opens no browser";
        const PaneDecision later = paneDecide(c.request, decisions, home);
        EXPECT_EQ(later.allow, c.allowed);
        EXPECT_EQ(later.openInBrowser.has_value(), c.toBrowser);
        // Keeps the dereference away from an empty optional; the address must reach the browser
        // whole, with its query.
        if (c.toBrowser) {
            EXPECT_EQ(*later.openInBrowser, c.request.url);
        }
        // Refused navigations count too, so the total is two for every row.
        EXPECT_EQ(decisions, 2);
    }
}

TEST(LoginRules, PaneGoesOfflineOnlyWhenOffline)
{
    // The disconnected error means offline even when the network check says connected. For -105
    // the check decides: offline with false, not offline with true.
    EXPECT_TRUE(paneShowsOffline(kInternetDisconnectedError, true));
    EXPECT_TRUE(paneShowsOffline(-105, false));
    EXPECT_FALSE(paneShowsOffline(-105, true));
    EXPECT_FALSE(paneShowsOffline(404, true));
}
