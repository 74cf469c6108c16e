#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The login window's rules that need no widget: the addresses of the pages it shows or opens, and what
// each embedded page may do when it navigates. The web views apply these decisions; tests check them as
// tables.
namespace LoginRules {

// --- Addresses ------------------------------------------------------------------------------------
// Every address is built with QUrl/QUrlQuery from the account web service's root (ending in "/"), so a
// token or channel holding '&', '#', spaces or non-ASCII text stays one escaped value.

// <root>ucenter/newPcWxLogin/index.php?token=<identity>&presentor=<channel>
QUrl wechatLoginPage(const QString &root, const QString &deviceIdentity, const QString &channel);
// <root>qq/test.php?token=<identity>&presentor=<channel>
QUrl qqLoginPage(const QString &root, const QString &deviceIdentity, const QString &channel);
// <root>newPC_client_web/index.php
QUrl loginPanePage(const QString &root);
// <root>ucenter/userReg.php?type=4&presentor=<channel>
QUrl registerPage(const QString &root, const QString &channel);
// <root>ucenter/userPwdfind.php
QUrl findPasswordPage(const QString &root);

// A device identity the web logins may be paired with: six hexadecimal pairs, not all zero. An all-zero
// identity is shared by every machine without a default route, so a login paired with it could reach
// another machine.
bool isUsableDeviceIdentity(const QString &identity);

// --- Navigation ---------------------------------------------------------------------------------------
enum class Navigation { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

struct NavigationRequest
{
    QUrl url;
    Navigation type = Navigation::Other;
    bool isMainFrame = true;
    bool newWindow = false; // the page asked for a new window (target="_blank", window.open)
    bool userGesture = false; // the user's own click on the view led here (a script's never does)
};

// Only web pages load inside the embedded views; any other scheme (custom handlers, files) is refused.
bool isWebScheme(const QUrl &url);

// WeChat page: a link the user clicked is not followed; other web navigations (the page's script's
// included) proceed.
bool wechatAllows(const NavigationRequest &request);

// QQ page: the first navigation whose percent-decoded address contains "oauth2.0" is loaded anew inside
// the view (once per view, `reloads` goes from 0 to 1). A form re-submission is cancelled: a reload of, or
// a step back or forward to, a page that answered a form the page submitted (and not by a redirect) would
// post the form again. Every other web navigation proceeds.
struct QQDecision
{
    bool allow = true;
    std::optional<QUrl> loadInView;
};
// What one QQ view remembers between its navigations.
struct QQPageState
{
    qint64 reloads = 0;
    QSet<QUrl> formAnswers;                // main-frame pages that answered a submitted form
    std::optional<QUrl> pendingFormAnswer; // the last submission, until a redirect answers it instead
};
QQDecision qqDecide(const NavigationRequest &request, QQPageState &state);

// Whether two web addresses share their origin: scheme, host and port (the scheme's own port when none is
// given).
bool sameOrigin(const QUrl &a, const QUrl &b);

// Login pane: its own first navigation (the page `home`) loads in the pane. Later, a link the user clicked
// in the main frame (or one that asks for a new window) opens in the browser when it is an http or https
// address, and never in the pane; other web navigations, the page's script's among them, open nothing; a
// window a script asks for opens nowhere; any other scheme is ignored. Only the user's click opens the
// browser. The pane itself shows only pages of home's origin (the web service's): a main-frame navigation
// elsewhere (a script's, a form's, a redirect's) is refused, and the page stays where it is; sub-frames
// may load any web address.
struct PaneDecision
{
    bool allow = true;
    std::optional<QUrl> openInBrowser;
};
PaneDecision paneDecide(const NavigationRequest &request, int &decisions, const QUrl &home);

// The pane covers itself with the offline picture when a load failed because the machine is offline:
// the engine's "internet disconnected" error, or any failure while the machine has no network path.
constexpr int kInternetDisconnectedError = -106;
bool paneShowsOffline(int errorCode, bool connected);

} // namespace LoginRules
