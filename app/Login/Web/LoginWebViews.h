#pragma once
// The embedded pages of the login window on the browser engine: the WeChat page (left box), the QQ page
// (over the whole window) and the login pane (right box). Kept out of the application library: the client
// loads them as the module qvwebviews.so after the login window's first paint (Shell/WebViewsModule, entry
// in WebViewsEntry.cpp); tests link them as qvloginweb.

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "Login/LoginBackends.h"
#include "Login/LoginRules.h"

class WebPane;

namespace LoginWeb {

// The makers the login window uses. `openUrl` opens a page in the browser (null: CommonTool::OpenUrl);
// `connected` tells whether the machine has a network path (null: a default route exists).
LoginWebViews makers(std::function<void(const QUrl &)> openUrl = {}, std::function<bool()> connected = {});

// The machine has a usable network path: a default route.
bool isConnectedToNetwork();

} // namespace LoginWeb

// The WeChat page in the left box (300 x 640): a title, the page with its QR code in a box, and a back
// control that abandons the login.
class WechatLoginView : public QWidget
{
    Q_OBJECT
public:
    WechatLoginView(QWidget *parent, const QUrl &page, std::function<void()> back,
                    std::function<void(const QString &)> alert);
    WebPane *webView() const { return m_mainWebView; }
    void backToLoginView();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WebPane *m_mainWebView = nullptr;
    std::function<void()> m_back;
};

// The QQ page laid over the whole login window: a dimmed veil that takes every click, the page in a box and
// the "关闭" button. The first address of QQ's authorisation is loaded anew inside the view, once.
class QVQQLoginView : public QWidget
{
    Q_OBJECT
public:
    QVQQLoginView(QWidget *host, const QUrl &page, std::function<void()> close,
                  std::function<void(const QString &)> alert);
    WebPane *webView() const { return m_mainWebView; }
    qint64 index() const { return m_pageState.reloads; }
    void CloseAction();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutParts();
    // A message the page posted to "callbackHandler": an informational sheet on the login window.
    void showScriptMessage(const QString &text);

    QWidget *m_box = nullptr;
    WebPane *m_mainWebView = nullptr;
    QWidget *m_closeBtn = nullptr;
    LoginRules::QQPageState m_pageState; // its reload count is the view's `index`
    std::function<void()> m_close;
};

// The login pane in the right box (850 x 640): the account web service's page in a box with rounded
// corners. Only pages of the service's own origin load here; a link the user clicks opens in the browser.
// When the machine is offline a failed load covers the pane with the picture "default_avplayer"; online, the
// pane says in words that its page failed.
class QVAVPlayView : public QWidget
{
    Q_OBJECT
public:
    QVAVPlayView(QWidget *parent, const QUrl &page, std::function<void(const QUrl &)> openUrl,
                 std::function<bool()> connected);
    // The page's view; made now if the pane has not made it yet.
    WebPane *webView();
    int comeCount() const { return m_comeCount; }
    int offlineImages() const { return m_offlineImages; }
    void addImageView();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The browser engine starts with the first view; the window is painted and takes input before that.
    void makeWebView();
    void showFailure(int code);

    QWidget *m_box = nullptr;
    WebPane *m_mainWebView = nullptr;
    QUrl m_page;
    int m_comeCount = 0;
    int m_offlineImages = 0;
    std::function<void(const QUrl &)> m_openUrl;
    std::function<bool()> m_connected;
};
