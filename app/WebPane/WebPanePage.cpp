#include "WebPanePage.h"

#include "WebPane.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWebPane)

WebPaneMessageHandler::WebPaneMessageHandler(QObject *parent) : QObject(parent) {}

void WebPaneMessageHandler::postMessage(const QVariant &body)
{
    emit messagePosted(body);
}

WebPaneFocusReporter::WebPaneFocusReporter(QObject *parent) : QObject(parent) {}

void WebPaneFocusReporter::focusedLink(const QString &url)
{
    emit focusedLinkChanged(url);
}

WebPanePage::WebPanePage(QWebEngineProfile *profile, WebPane *pane) : QWebEnginePage(profile, pane), m_pane(pane) {}

namespace {

WebPane::NavigationType toPaneType(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return WebPane::NavigationType::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped:
        return WebPane::NavigationType::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return WebPane::NavigationType::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return WebPane::NavigationType::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return WebPane::NavigationType::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return WebPane::NavigationType::Redirect;
    case QWebEnginePage::NavigationTypeOther:
        break;
    }
    return WebPane::NavigationType::Other;
}

} // namespace

// The engine reports a script's navigation (location.assign, a scripted a.click()) as a link click too:
// only one that follows the user's own click on the view is called one.
bool WebPanePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    WebPane::NavigationRequest request{url, toPaneType(type), isMainFrame, false, false};
    if (request.type == WebPane::NavigationType::LinkClicked) {
        request.userGesture = m_pane->takeUserGesture(url);
        if (!request.userGesture)
            request.type = WebPane::NavigationType::Other;
    }
    return m_pane->decideNavigation(request);
}

// A window asked for without the user's click (window.open or a target="_blank" click from a script) is
// never made and reaches no policy. One asked for while a click on a link waits becomes a stand-in, a child
// of this page so that it goes before the profile they share; its first navigation takes the gesture only
// when it goes to that link's address. One whose window never navigates (window.open() with no address)
// stays until the pane goes, and a few of those are the most there can be.
QWebEnginePage *WebPanePage::createWindow(WebWindowType)
{
    if (!m_pane->gestureWaiting()) {
        qCInfo(lcWebPane) << "page asked for a window without a click; dropped";
        return nullptr;
    }
    constexpr qsizetype kMaxOpenCatchers = 8;
    if (findChildren<WebPaneWindowCatcher *>(Qt::FindDirectChildrenOnly).size() >= kMaxOpenCatchers) {
        qCWarning(lcWebPane) << "page keeps opening windows; refused";
        return nullptr;
    }
    return new WebPaneWindowCatcher(profile(), m_pane, this);
}

WebPaneWindowCatcher::WebPaneWindowCatcher(QWebEngineProfile *profile, WebPane *pane, QObject *parent)
    : QWebEnginePage(profile, parent), m_pane(pane)
{
}

// The window was made while the user's click on a link waited: its first navigation carries that click when
// it goes to the link's address; any other (a window a handler opened on the click) reaches no policy.
bool WebPaneWindowCatcher::acceptNavigationRequest(const QUrl &url, NavigationType type, bool)
{
    if (!m_decided) {
        m_decided = true;
        if (!m_pane->takeUserGesture(url)) {
            qCInfo(lcWebPane) << "page opened a window to another address than the link clicked; dropped";
            deleteLater();
            return false;
        }
        WebPane::NavigationType paneType = toPaneType(type);
        if (paneType == WebPane::NavigationType::Other)
            paneType = WebPane::NavigationType::LinkClicked;
        m_pane->decideNavigation({url, paneType, true, true, true});
        // Not from inside the engine's call into this page.
        deleteLater();
    }
    return false;
}

void WebPanePage::javaScriptAlert(const QUrl &, const QString &msg)
{
    m_pane->presentAlert(msg);
}

// The pages we show do not ask questions; one that does gets "no" at once rather than a box the user
// did not expect from a login page.
bool WebPanePage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    qCInfo(lcWebPane) << "page" << securityOrigin.toDisplayString() << "asked to confirm" << msg << "- answered no";
    return false;
}

bool WebPanePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &, QString *)
{
    qCInfo(lcWebPane) << "page" << securityOrigin.toDisplayString() << "asked for text" << msg << "- cancelled";
    return false;
}
