#pragma once
// An embedded web page: the WeChat and QQ login views and the login window's pane show product pages
// through it. Pages talk to the client the way they expect to on every desktop we ship on:
//   window.webkit.messageHandlers.callbackHandler.postMessage(body)
// which reaches C++ as scriptMessage("callbackHandler", body). The owner decides every navigation
// (setNavigationPolicy) and how a page's alert() is shown (setAlertPresenter).
//
// The page's own scripts see nothing of the client but that one postMessage: the channel to the client
// lives in a script world of the pane's own, which the page cannot reach, and only hears the page's
// messages through the DOM.
//
// A user's click is told from a page's script by the input the view itself received: a left click on a
// link (or Return or Enter while a link has the keyboard's focus) lends its gesture, for kGestureWindowMs,
// to one navigation to that link's own address. The link under the pointer is the one the engine reports
// as hovered when the button is released; the focused one is reported by the pane's own script, from the
// browser's focus changes. A click elsewhere, any other key, or a navigation to another address (a page's
// focus, mousedown or key handler) gets no gesture. The engine calls a script's navigation a link click as
// well; without a gesture the pane calls it Other, and a window a script asks for without a gesture is
// never made.
//
// Threads: GUI thread only, like every widget. The browser engine runs in helper processes; all the
// callbacks below arrive on the GUI thread.
//
// Start-up: call WebPane::prepareApplication() before the QApplication exists.

#include <QElapsedTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>

#include <functional>

class QWebChannel;
class QWebEngineProfile;
class WebPanePage;
class WebPaneMessageHandler;
class WebPaneFocusReporter;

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
        // windows: the answer is ignored and the navigation never happens in the pane. Only asked for
        // with a user's gesture.
        bool newWindow = false;
        // A real click (or key) on the view led here. Each gesture is lent to one navigation at most.
        bool userGesture = false;
    };

    // How long after a click on a link a navigation to it may still take it as the user's.
    static constexpr int kGestureWindowMs = 3000;

    // true lets the navigation proceed, false cancels it. Called once per navigation, on the GUI
    // thread, while the engine waits for the answer: it must not delete the pane, and a new load()
    // it wants started goes through a queued call.
    using NavigationPolicy = std::function<bool(const NavigationRequest &request)>;

    // Shows a page's alert text. The page continues at once; whatever the presenter shows must not
    // block (no exec()).
    using AlertPresenter = std::function<void(QWidget *parent, const QString &text)>;

    // Environment the browser engine needs, set before the QApplication is made
    // (WebEngineSetup::prepareApplication, which programs that load the pane later call themselves).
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A page posted to window.webkit.messageHandlers.<name>. Strings arrive as QString, numbers as
    // double, objects as QVariantMap, arrays as QVariantList, null as an invalid QVariant.
    void scriptMessage(const QString &name, const QVariant &body);

    // A load of url ended in an error (in addition to loadFinished(false)). The pane shows no error page
    // of the engine's for it: it stays blank, and the owner shows its own failure look if it has one.
    // errorCode is the engine's code in its domain: a network error (negative) or an HTTP status.
    // errorText is the engine's description, plain text.
    void loadFailed(const QUrl &url, QWebEngineLoadingInfo::ErrorDomain domain, int errorCode, const QString &errorText);

    // The page's renderer process ended abnormally (crashed, killed, or could not start): the pane
    // shows nothing more until the next load.
    void rendererFailed(int exitCode);

private:
    friend class WebPanePage;
    friend class WebPaneWindowCatcher;

    bool decideNavigation(const NavigationRequest &request);
    // True once for a gesture of the last kGestureWindowMs on the link to url; it is used up by the call.
    bool takeUserGesture(const QUrl &url);
    // Whether a gesture of the last kGestureWindowMs waits (on whatever link); not used up.
    bool gestureWaiting() const;
    void startGesture(const QString &link);
    void watchInput(QObject *object);
    void presentAlert(const QString &text);
    void installBridge();

    // Destroyed in reverse: the page before the profile it was made with.
    QWebEngineProfile *m_profile = nullptr;
    WebPanePage *m_page = nullptr;
    QWebChannel *m_channel = nullptr;
    WebPaneMessageHandler *m_handler = nullptr;
    WebPaneFocusReporter *m_focusReporter = nullptr;
    NavigationPolicy m_policy;
    QElapsedTimer m_lastGesture; // invalid: no gesture waiting
    QString m_gestureLink;       // the link the waiting gesture was made on
    QString m_hoveredLink;       // the link the engine last reported under the pointer
    QString m_focusedLink;       // the link that has the keyboard's focus, as the pane's script reported it
    AlertPresenter m_alertPresenter;
};
