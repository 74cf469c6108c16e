#pragma once
// An embedded web page: the WeChat and QQ login views and the login window's pane show product pages
// through it. Pages talk to the client the way they expect to on every desktop we ship on:
//   window.webkit.messageHandlers.callbackHandler.postMessage(body)
// which reaches C++ as scriptMessage("callbackHandler", body). The owner decides every navigation
// (setNavigationPolicy) and how a page's alert() is shown (setAlertPresenter).
//
// Threads: GUI thread only, like every widget. The browser engine runs in helper processes; all the
// callbacks below arrive on the GUI thread.
//
// Start-up: call WebPane::prepareApplication() before the QApplication exists.

#include <QUrl>
#include <QVariant>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>

#include <functional>

class QWebChannel;
class QWebEngineProfile;
class WebPanePage;
class WebPaneMessageHandler;

class WebPane : public QWebEngineView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebPane)

public:
    // The one script message handler pages can post to.
    static constexpr const char *kMessageHandlerName = "callbackHandler";

    enum class NavigationType { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

    struct NavigationRequest
    {
        QUrl url;
        NavigationType type = NavigationType::Other;
        bool isMainFrame = true;
        // The page asked for a new window (a target="_blank" link, window.open). The pane opens no
        // windows: the answer is ignored and the navigation never happens in the pane.
        bool newWindow = false;
    };

    // true lets the navigation proceed, false cancels it. Called once per navigation, on the GUI
    // thread, while the engine waits for the answer: it must not delete the pane, and a new load()
    // it wants started goes through a queued call.
    using NavigationPolicy = std::function<bool(const NavigationRequest &request)>;

    // Shows a page's alert text. The page continues at once; whatever the presenter shows must not
    // block (no exec()).
    using AlertPresenter = std::function<void(QWidget *parent, const QString &text)>;

    // Environment the browser engine needs, set before the QApplication is made: software rendering
    // (no GPU is assumed), the shared OpenGL contexts Qt WebEngine requires, and, only when running
    // as root (where the engine's sandbox refuses to start), the sandbox switched off.
    static void prepareApplication();

    explicit WebPane(QWidget *parent = nullptr);
    ~WebPane() override;

    // An empty policy accepts every navigation (the default).
    void setNavigationPolicy(NavigationPolicy policy);
    // An empty presenter restores the default: showPlainAlert.
    void setAlertPresenter(AlertPresenter presenter);

    // The default alert presenter: a window-modal message box over parent with the text as plain
    // text and a single OK button that does nothing but close it. Returns at once.
    static void showPlainAlert(QWidget *parent, const QString &text);

signals:
    // A page posted to window.webkit.messageHandlers.<name>. Strings arrive as QString, numbers as
    // double, objects as QVariantMap, arrays as QVariantList, null as an invalid QVariant.
    void scriptMessage(const QString &name, const QVariant &body);

    // A load of url ended in an error (in addition to loadFinished(false)). errorCode is the
    // engine's code in its domain: a network error (negative) or an HTTP status. errorText is the
    // engine's description, plain text.
    void loadFailed(const QUrl &url, QWebEngineLoadingInfo::ErrorDomain domain, int errorCode, const QString &errorText);

    // The page's renderer process ended abnormally (crashed, killed, or could not start): the pane
    // shows nothing more until the next load.
    void rendererFailed(int exitCode);

private:
    friend class WebPanePage;
    friend class WebPaneWindowCatcher;

    bool decideNavigation(const NavigationRequest &request);
    void presentAlert(const QString &text);
    void installBridge();

    // Destroyed in reverse: the page before the profile it was made with.
    QWebEngineProfile *m_profile = nullptr;
    WebPanePage *m_page = nullptr;
    QWebChannel *m_channel = nullptr;
    WebPaneMessageHandler *m_handler = nullptr;
    NavigationPolicy m_policy;
    AlertPresenter m_alertPresenter;
};
