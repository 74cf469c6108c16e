#pragma once
// The pane's own page and the object pages post messages to. Used by WebPane only.

#include <QObject>
#include <QVariant>
#include <QWebEnginePage>

class WebPane;

// Registered on the pane's web channel under the handler's name. The channel lives in the pane's own
// script world: pages reach it only through the postMessage of their world, never its QObject members.
class WebPaneMessageHandler : public QObject
{
    Q_OBJECT

public:
    explicit WebPaneMessageHandler(QObject *parent = nullptr);

    // Called by the page through the web channel (GUI thread).
    Q_INVOKABLE void postMessage(const QVariant &body);

signals:
    void messagePosted(const QVariant &body);
};

// Registered on the pane's web channel for the pane's own script: hears which link has the keyboard's focus.
class WebPaneFocusReporter : public QObject
{
    Q_OBJECT

public:
    explicit WebPaneFocusReporter(QObject *parent = nullptr);

    // The focused link's address, "" when the focus is on no link (GUI thread).
    Q_INVOKABLE void focusedLink(const QString &url);

signals:
    void focusedLinkChanged(const QString &url);
};

class WebPanePage : public QWebEnginePage
{
    Q_OBJECT

public:
    WebPanePage(QWebEngineProfile *profile, WebPane *pane);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    WebPane *m_pane;
};

// Stands in for the new window the user asked for with a click (a target="_blank" link, window.open in
// a click handler): the pane never opens windows, but the owner's policy still decides the navigation,
// which it may carry out elsewhere (in the browser, say). The first navigation is handed on and refused;
// the stand-in then goes. Never shown.
class WebPaneWindowCatcher : public QWebEnginePage
{
    Q_OBJECT

public:
    WebPaneWindowCatcher(QWebEngineProfile *profile, WebPane *pane, QObject *parent);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    WebPane *m_pane;
    bool m_decided = false;
};
