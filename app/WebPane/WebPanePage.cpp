#include "WebPanePage.h"

#include "WebPane.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWebPane)

WebPaneMessageHandler::WebPaneMessageHandler(QObject *parent) : QObject(parent) {}

void WebPaneMessageHandler::postMessage(const QVariant &body)
{
    emit messagePosted(body);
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

bool WebPanePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    return m_pane->decideNavigation({url, toPaneType(type), isMainFrame, false});
}

// Children of this page, so that they go before the profile they share. A stand-in whose window never
// navigates (window.open() with no address) stays until the pane goes, so a page that opens windows in
// a loop is cut off at a few.
QWebEnginePage *WebPanePage::createWindow(WebWindowType)
{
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

bool WebPaneWindowCatcher::acceptNavigationRequest(const QUrl &url, NavigationType type, bool)
{
    if (!m_decided) {
        m_decided = true;
        m_pane->decideNavigation({url, toPaneType(type), true, true});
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
