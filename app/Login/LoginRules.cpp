/*
 * Builds the addresses of the login pages and decides what each embedded page may do when it
 * navigates, without touching a widget. A decider takes one request and returns its answer, and
 * refuses any scheme but http and https. What must be remembered between navigations belongs to
 * the caller: QQPageState for the QQ page, a counter for the pane. Each view needs its own, passed
 * in for every navigation in the order they happen.
 */
#include "Login/LoginRules.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace LoginRules {

namespace {

QUrl below(const QString &root, const QString &path)
{
    QString base = root;
    // resolved() replaces whatever follows the base's last slash: a root ending in "/web" would
    // lose "web", while "/web/" gives "/web/qq/test.php".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base).resolved(QUrl(path));
}

QUrl withQuery(QUrl url, const QList<QPair<QString, QString>> &items)
{
    // Each value goes in percent-encoded, so '&', '=', '+', '#', '%', spaces and non-ASCII text arrive as
    // the one value they are.
    QUrlQuery query;
    // A value "a&b=1" goes in as "a%26b%3D1". The names are not encoded, which holds as long as
    // they are plain ASCII words like those below.
    for (const auto &item : items)
        query.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    url.setQuery(query);
    return url;
}

} // namespace

QUrl wechatLoginPage(const QString &root, const QString &deviceIdentity, const QString &channel)
{
    return withQuery(below(root, QStringLiteral("ucenter/newPcWxLogin/index.php")),
                     {{QStringLiteral("token"), deviceIdentity}, {QStringLiteral("presentor"), channel}});
}

QUrl qqLoginPage(const QString &root, const QString &deviceIdentity, const QString &channel)
{
    return withQuery(below(root, QStringLiteral("qq/test.php")),
                     {{QStringLiteral("token"), deviceIdentity}, {QStringLiteral("presentor"), channel}});
}

QUrl loginPanePage(const QString &root)
{
    return below(root, QStringLiteral("newPC_client_web/index.php"));
}

QUrl registerPage(const QString &root, const QString &channel)
{
    return withQuery(below(root, QStringLiteral("ucenter/userReg.php")),
                     {{QStringLiteral("type"), QStringLiteral("4")}, {QStringLiteral("presentor"), channel}});
}

QUrl findPasswordPage(const QString &root)
{
    return below(root, QStringLiteral("ucenter/userPwdfind.php"));
}

bool isUsableDeviceIdentity(const QString &identity)
{
    static const QRegularExpression kShape(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!kShape.match(identity).hasMatch())
        return false;
    // The shape is already checked, so any character but '0' and ':' is a non-zero digit: zeros
    // ending in ":01" pass at the last character.
    for (const QChar c : identity) {
        if (c != QLatin1Char('0') && c != QLatin1Char(':'))
            return true;
    }
    return false;
}

bool isWebScheme(const QUrl &url)
{
    // An address without a scheme gives an empty string and is refused, as are "about:" and
    // "data:" addresses.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool wechatAllows(const NavigationRequest &request)
{
    if (!isWebScheme(request.url))
        return false;
    // Both conditions are needed: a link followed by script has no user gesture, and a form the
    // user sends is not a link click. Frames are not told apart, so a click in a sub-frame is
    // refused too.
    return !(request.type == Navigation::LinkClicked && request.userGesture);
}

QQDecision qqDecide(const NavigationRequest &request, QQPageState &state)
{
    QQDecision decision;
    if (!isWebScheme(request.url)) {
        decision.allow = false;
        return decision;
    }
    // Sub-frames neither read nor change the record of forms. For the main frame: a form sent to
    // /a records /a, and reloading /a is then refused; if a redirect to /b comes next instead, /a
    // is struck off and both can be revisited.
    if (request.isMainFrame) {
        const bool again = request.type == Navigation::Reload || request.type == Navigation::BackForward;
        if (again && state.formAnswers.contains(request.url)) {
            decision.allow = false; // the form would be posted once more
            return decision;
        }
        if (request.type == Navigation::Redirect && state.pendingFormAnswer)
            state.formAnswers.remove(*state.pendingFormAnswer); // answered by a redirect: the page is fetched
        // Any main-frame navigation that gets this far ends the wait, so a later, unrelated
        // redirect strikes nothing off. The refused repeat above returns earlier and leaves the
        // wait as it was.
        state.pendingFormAnswer.reset();
        if (request.type == Navigation::FormSubmitted) {
            state.formAnswers.insert(request.url);
            state.pendingFormAnswer = request.url;
        }
    }
    const QString decoded = QUrl::fromPercentEncoding(request.url.toEncoded());
    if (state.reloads == 0 && decoded.contains(QLatin1String("oauth2.0"))) {
        // Counted before the address is loaded, because that load comes through here again and
        // would otherwise start another without end. An address that turns out invalid uses up the
        // one chance as well.
        state.reloads = 1;
        // Decoding can leave spaces or stray '%' signs in the text; tolerant parsing repairs them
        // where strict parsing would reject the address.
        const QUrl again(decoded, QUrl::TolerantMode);
        if (again.isValid() && isWebScheme(again))
            decision.loadInView = again;
    }
    return decision;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    if (!isWebScheme(a) || !isWebScheme(b))
        return false;
    const auto port = [](const QUrl &url) {
        // Falls back to the scheme's port, so an https address with ":443" and one without a port
        // count as the same origin.
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

PaneDecision paneDecide(const NavigationRequest &request, int &decisions, const QUrl &home)
{
    PaneDecision decision;
    // Counted before any check, so a refused navigation or a sub-frame's uses up the "first" place
    // too. Being first only skips the click and new-window rules; the origin check at the end
    // still applies.
    ++decisions;
    if (!isWebScheme(request.url)) {
        decision.allow = false;
        return decision;
    }
    if (decisions > 1) {
        if (request.type == Navigation::LinkClicked && request.userGesture) {
            decision.allow = false;
            // A click inside a sub-frame that asks for no new window is refused without opening
            // anything.
            if (request.isMainFrame || request.newWindow)
                decision.openInBrowser = request.url;
            return decision;
        }
        // A window the page opens by script never reaches the browser: only what the user clicked does.
        if (request.newWindow) {
            decision.allow = false;
            return decision;
        }
    }
    // The pane shows the service's pages only: a page cannot take it elsewhere.
    if (request.isMainFrame && !sameOrigin(request.url, home))
        decision.allow = false;
    return decision;
}

bool paneShowsOffline(int errorCode, bool connected)
{
    // Meant to be asked only after a load has failed: without a connection it answers true for any
    // code, even 0.
    return errorCode == kInternetDisconnectedError || !connected;
}

} // namespace LoginRules
