/*
 * Builds the three embedded login pages and connects them to the login window through callbacks.
 * The makers return functions that each create one view, and each view owns a web pane whose
 * navigation requests are translated and put to the login rules for a decision. The WeChat and QQ
 * views create their pane and load the page in the constructor, and leave what happens on back or
 * close to the caller. The login pane creates its web pane later, from a paint, a timer or a
 * direct request, whichever comes first, and covers the page with a picture or a message when
 * loading fails.
 */
#include "Login/Web/LoginWebViews.h"

#include <QEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include "CommonTool/CommonTool.h"
#include "Controls/ImageNamed.h"
#include "Login/LoginWebPlaceholder.h"
#include "UI/Design.h"
#include "WebPane.h"

namespace {

// With this factor the 270-point box gives the page a layout width of about 270 / 0.7 = 386.
constexpr qreal kWechatZoom = 0.7;
// The login pane's page view is made after the window's first paint; this long after the pane is made
// when no paint came (a window that is never shown).
constexpr int kPaneFallbackMs = 1000;

// Copies a pane's request into the rules' own request type, so the decision functions need no
// WebPane type. A field added to the rules' request has to be filled here too, or the rules see
// its default.
LoginRules::NavigationRequest toRule(const WebPane::NavigationRequest &request)
{
    LoginRules::NavigationRequest rule;
    rule.url = request.url;
    rule.isMainFrame = request.isMainFrame;
    rule.newWindow = request.newWindow;
    rule.userGesture = request.userGesture;
    // There is no default branch, so a compiler that checks enum switches can point out a
    // navigation type that was added to WebPane but not mapped here.
    switch (request.type) {
    case WebPane::NavigationType::LinkClicked: rule.type = LoginRules::Navigation::LinkClicked; break;
    case WebPane::NavigationType::Typed: rule.type = LoginRules::Navigation::Typed; break;
    case WebPane::NavigationType::FormSubmitted: rule.type = LoginRules::Navigation::FormSubmitted; break;
    case WebPane::NavigationType::BackForward: rule.type = LoginRules::Navigation::BackForward; break;
    case WebPane::NavigationType::Reload: rule.type = LoginRules::Navigation::Reload; break;
    case WebPane::NavigationType::Redirect: rule.type = LoginRules::Navigation::Redirect; break;
    case WebPane::NavigationType::Other: rule.type = LoginRules::Navigation::Other; break;
    }
    return rule;
}

void paintBox(QWidget *box, const QColor &fill)
{
    QPainter painter(box);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(box->rect()), 10, 10);
    painter.fillPath(path, fill);
}

// A box with rounded corners that clips what it holds.
class RoundedBox : public QWidget
{
public:
    RoundedBox(QWidget *parent, const QColor &fill)
        : QWidget(parent)
        , m_fill(fill)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A fill with alpha 0, as the login pane uses, means no painting at all; the mask still
        // rounds the corners.
        if (m_fill.alpha() > 0)
            paintBox(this, m_fill);
    }
    // Keeps the mask and the children at the size of the box. The mask cuts off the children's
    // corners, which painting a rounded background alone would not do; its radius matches the one
    // in paintBox.
    void resizeEvent(QResizeEvent *) override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
        // Only direct children are stretched, and only when the box is resized. A child added
        // later must set its own geometry, as the login pane's covers do.
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
    }

private:
    QColor m_fill;
};

} // namespace

namespace LoginWeb {

bool isConnectedToNetwork()
{
    return !CommonTool::routerEn().isEmpty();
}

LoginWebViews makers(std::function<void(const QUrl &)> openUrl, std::function<bool()> connected)
{
    LoginWebViews views;
    views.makeWechat = [](QWidget *parent, const QUrl &page, std::function<void()> back,
                          std::function<void(const QString &)> alert) -> QWidget * {
        return new WechatLoginView(parent, page, std::move(back), std::move(alert));
    };
    views.makeQQ = [](QWidget *parent, const QUrl &page, std::function<void()> close,
                      std::function<void(const QString &)> alert) -> QWidget * {
        return new QVQQLoginView(parent, page, std::move(close), std::move(alert));
    };
    // Both functions are copied into the maker and again into each pane, so the maker can be
    // called more than once. Empty ones are passed on as they are; the pane picks the fallback at
    // the moment of use.
    views.makePane = [openUrl, connected](QWidget *parent, const QUrl &page) -> QWidget * {
        return new QVAVPlayView(parent, page, openUrl, connected);
    };
    return views;
}

} // namespace LoginWeb

// --- WeChat -------------------------------------------------------------------------------------------------

WechatLoginView::WechatLoginView(QWidget *parent, const QUrl &page, std::function<void()> back,
                                 std::function<void(const QString &)> alert)
    : QWidget(parent)
    , m_back(std::move(back))
{
    setObjectName(QStringLiteral("wechatLoginView"));
    // The frames below are meant for this size, and the view does not place them again if it is
    // resized. Counted from the bottom, the back button spans 80 to 116, the box 140 to 520, the
    // hint 530 to 554 and the title 560 to 596.
    resize(300, 640);

    auto *title = new QLabel(QStringLiteral("微信扫码登录"), this);
    title->setObjectName(QStringLiteral("wechatTitle"));
    title->setAlignment(Qt::AlignCenter);
    Design::setFont(title, 20, true);
    Design::setTextColor(title, Qt::white);
    BottomLeft::setFrame(title, QRectF(20, 560, 260, 36));

    auto *hint = new QLabel(QStringLiteral("请使用微信扫描二维码登录"), this);
    hint->setObjectName(QStringLiteral("wechatHint"));
    hint->setAlignment(Qt::AlignCenter);
    Design::setFont(hint, 13);
    Design::setTextColor(hint, Design::rgb(150, 152, 160));
    BottomLeft::setFrame(hint, QRectF(20, 530, 260, 24));

    auto *box = new RoundedBox(this, Design::rgb(43, 46, 59));
    box->setObjectName(QStringLiteral("WechatLogin_box"));
    BottomLeft::setFrame(box, QRectF(15, 140, 270, 380));
    m_mainWebView = new WebPane(box);
    m_mainWebView->setObjectName(QStringLiteral("wechatWebView"));
    m_mainWebView->setGeometry(box->rect());
    // The product's QR page is laid out for a wider column than the left box: shown a little smaller.
    m_mainWebView->setZoomFactor(kWechatZoom);
    // A clicked link is not followed; the page's alerts are plain messages.
    m_mainWebView->setNavigationPolicy(
        [](const WebPane::NavigationRequest &request) { return LoginRules::wechatAllows(toRule(request)); });
    // An alert with an empty text is dropped, so it does not reach the caller's function.
    m_mainWebView->setAlertPresenter([alert](QWidget *, const QString &text) {
        if (alert && !text.isEmpty())
            alert(text);
    });

    auto *backBtn = new QPushButton(QStringLiteral("返回账号登录"), this);
    backBtn->setObjectName(QStringLiteral("wechatBackBtn"));
    backBtn->setCursor(Qt::PointingHandCursor);
    Design::setFont(backBtn, 14);
    backBtn->setStyleSheet(QStringLiteral("QPushButton { color: rgb(255, 196, 31); background: transparent; border: 1px solid rgb(255, 196, 31); border-radius: 18px; }"));
    BottomLeft::setFrame(backBtn, QRectF(40, 80, 220, 36));
    connect(backBtn, &QPushButton::clicked, this, &WechatLoginView::backToLoginView);

    // Loading comes last, so the navigation rule and the alert presenter are in place before the
    // first request.
    m_mainWebView->load(page);
}

// The view neither hides nor deletes itself; what happens next is up to the callback. Without a
// callback the button does nothing.
void WechatLoginView::backToLoginView()
{
    if (m_back)
        m_back();
}

void WechatLoginView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Design::rgb(43, 46, 59));
}

// --- QQ -----------------------------------------------------------------------------------------------------

QVQQLoginView::QVQQLoginView(QWidget *host, const QUrl &page, std::function<void()> close,
                             std::function<void(const QString &)> alert)
    : QWidget(host)
    , m_close(std::move(close))
{
    setObjectName(QStringLiteral("qqLoginView"));
    if (host) {
        setGeometry(QRect(QPoint(0, 0), host->size()));
        host->installEventFilter(this);
    }
    m_pageState = LoginRules::QQPageState();
    m_box = new RoundedBox(this, Design::rgb(43, 46, 59, 0.8));
    m_box->setObjectName(QStringLiteral("qqBox"));
    // The pane gets no geometry here: the box stretches it in its own resize event.
    m_mainWebView = new WebPane(m_box);
    m_mainWebView->setObjectName(QStringLiteral("qqWebView"));
    QPointer<WebPane> pane(m_mainWebView);
    m_mainWebView->setNavigationPolicy([this, pane](const WebPane::NavigationRequest &request) {
        // The page state lives in the view and is passed with every request, so a decision can
        // depend on what came before.
        const LoginRules::QQDecision decision = LoginRules::qqDecide(toRule(request), m_pageState);
        if (decision.loadInView) {
            // The engine waits for this answer: the new load starts on the next turn.
            const QUrl again = *decision.loadInView;
            // The address is copied because the decision is gone by the time the timer fires. With
            // the pane as its context, the timer is dropped if the pane is deleted first.
            QTimer::singleShot(0, pane, [pane, again] {
                if (pane)
                    pane->load(again);
            });
        }
        return decision.allow;
    });
    m_mainWebView->setAlertPresenter([alert](QWidget *, const QString &text) {
        if (alert && !text.isEmpty())
            alert(text);
    });
    // A string is shown as it is; a structured body becomes compact JSON, so a map with a = 1
    // reads {"a":1}.
    connect(m_mainWebView, &WebPane::scriptMessage, this, [this](const QString &, const QVariant &body) {
        // Shown as plain text and nothing else: the page cannot drive the client.
        const QString text = body.typeId() == QMetaType::QString
                                 ? body.toString()
                                 : QString::fromUtf8(QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact));
        showScriptMessage(text);
    });

    auto *closeBtn = new QPushButton(QStringLiteral("关闭"), this);
    closeBtn->setObjectName(QStringLiteral("qqCloseBtn"));
    closeBtn->setCursor(Qt::PointingHandCursor);
    closeBtn->setIcon(QIcon(imageNamed(QStringLiteral("Disc_close"))));
    closeBtn->setIconSize(QSize(12, 12));
    Design::setFont(closeBtn, 16);
    closeBtn->setStyleSheet(QStringLiteral("QPushButton { color: rgb(31, 32, 39); background: rgb(255, 196, 31); border: none; border-radius: 10px; }"));
    connect(closeBtn, &QPushButton::clicked, this, &QVQQLoginView::CloseAction);
    m_closeBtn = closeBtn;
    layoutParts();

    m_mainWebView->load(page);
}

void QVQQLoginView::showScriptMessage(const QString &text)
{
    // An informational sheet on the login window: the fixed title line, the page's words below it, "OK".
    auto *sheet = new QMessageBox(QMessageBox::Information, QString(), QStringLiteral("Message from JavaScript"),
                                  QMessageBox::Ok, window());
    sheet->setObjectName(QStringLiteral("qqScriptMessage"));
    sheet->setTextFormat(Qt::PlainText);
    // This call creates the informative label, so the lookup below has to follow it. That label
    // has a text format of its own, which setTextFormat on the box does not reach; left alone, it
    // would detect and render markup. An empty text may leave no label, hence the null test.
    sheet->setInformativeText(text);
    if (auto *informative = sheet->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once instead of running a nested event loop, so the page's message handler is not
    // held up. The sheet deletes itself on closing, and as a child of the window it can outlast
    // this view.
    sheet->open();
}

// As in the agreement panel, y counts from the bottom edge: at a height of 640 the box has its top
// at 640 - 50 - 500 = 90 and the button at 640 - 70 - 30 = 540.
void QVQQLoginView::layoutParts()
{
    const qreal h = height();
    m_box->setGeometry(BottomLeft::toTopLeftRect(QRectF(200, 50, 740, 500), h));
    m_closeBtn->setGeometry(BottomLeft::toTopLeftRect(QRectF(530, 70, 60, 30), h));
    // The button lies within the area of the box and is its sibling, so it must stay on top or the
    // page would cover it.
    m_closeBtn->raise();
}

// Only reports the wish to close; removing the view is left to the callback.
void QVQQLoginView::CloseAction()
{
    if (m_close)
        m_close();
}

void QVQQLoginView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Design::fillRepaint(painter, event, Design::veil());
}

void QVQQLoginView::mousePressEvent(QMouseEvent *event)
{
    // An ignored press would travel on to the parent widget, so accepting it keeps the click from
    // the login window.
    event->accept();
}

bool QVQQLoginView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(QRect(QPoint(0, 0), parentWidget()->size()));
        // This class has no resize handler, so the parts are placed here; height() already returns
        // the new value after setGeometry.
        layoutParts();
    }
    return QWidget::eventFilter(watched, event);
}

// --- Login pane ---------------------------------------------------------------------------------------------

QVAVPlayView::QVAVPlayView(QWidget *parent, const QUrl &page, std::function<void(const QUrl &)> openUrl,
                           std::function<bool()> connected)
    : QWidget(parent)
    , m_openUrl(std::move(openUrl))
    , m_connected(std::move(connected))
{
    setObjectName(QStringLiteral("avPlayView"));
    if (parent)
        setGeometry(QRect(QPoint(0, 0), parent->size()));
    m_comeCount = 0;
    m_box = new RoundedBox(this, QColor(0, 0, 0, 0));
    m_box->setObjectName(QStringLiteral("avPlayBox"));
    m_box->setGeometry(0, 0, 850, 640);
    // Kept because the first load happens later, in makeWebView; the navigation rule is also given
    // this address with each request.
    m_page = page;
    // Made after the window's first paint, or a moment later if it is not painted.
    QTimer::singleShot(kPaneFallbackMs, this, [this] { makeWebView(); });
}

WebPane *QVAVPlayView::webView()
{
    makeWebView();
    return m_mainWebView;
}

void QVAVPlayView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The engine is not started inside the paint: the zero timer runs once control is back in the
    // event loop. Several paints may queue several timers, and makeWebView ignores all but the
    // first.
    if (m_mainWebView == nullptr)
        QTimer::singleShot(0, this, [this] { makeWebView(); });
}

// Reached from the fallback timer, from a paint and from webView(). The pointer test makes every
// call after the first do nothing, so the page is created and loaded once.
void QVAVPlayView::makeWebView()
{
    if (m_mainWebView != nullptr)
        return;
    m_mainWebView = new WebPane(m_box);
    m_mainWebView->setObjectName(QStringLiteral("paneWebView"));
    m_mainWebView->setGeometry(m_box->rect());
    // Until (and unless) the page draws, the pane keeps the window's dark colour.
    m_mainWebView->page()->setBackgroundColor(Design::rgb(31, 32, 39));
    m_mainWebView->setNavigationPolicy([this](const WebPane::NavigationRequest &request) {
        const LoginRules::PaneDecision decision = LoginRules::paneDecide(toRule(request), m_comeCount, m_page);
        if (decision.openInBrowser) {
            // The function is tested at each use. It receives the QUrl itself, while the fallback
            // gets a fully encoded string, in which a space, for example, is written as %20.
            if (m_openUrl)
                m_openUrl(*decision.openInBrowser);
            else
                CommonTool::OpenUrl(decision.openInBrowser->toString(QUrl::FullyEncoded));
        }
        return decision.allow;
    });
    // The pane's page alerts are answered at once, without a word.
    m_mainWebView->setAlertPresenter([](QWidget *, const QString &) {});
    connect(m_mainWebView, &WebPane::loadFailed, this,
            [this](const QUrl &, QWebEngineLoadingInfo::ErrorDomain, int code, const QString &) {
                // The connection is checked when the load fails, not when the pane is made, so the
                // choice between picture and message reflects the state at that moment.
                const bool connected = m_connected ? m_connected() : LoginWeb::isConnectedToNetwork();
                if (LoginRules::paneShowsOffline(code, connected))
                    addImageView();
                else
                    showFailure(code);
            });
    m_mainWebView->load(m_page);
    m_mainWebView->show();
}

// Each call adds another picture and counts it, so two offline failures make offlineImages()
// return 2. Nothing in this class takes a picture away again.
void QVAVPlayView::addImageView()
{
    auto *image = new QLabel(m_box);
    image->setObjectName(QStringLiteral("offlineImage"));
    image->setAlignment(Qt::AlignCenter);
    image->setScaledContents(true);
    image->setPixmap(imageNamed(QStringLiteral("default_avplayer")));
    image->setGeometry(m_box->rect());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    image->show();
    image->raise();
    ++m_offlineImages;
}

void QVAVPlayView::showFailure(int code)
{
    // Online, the page failed all the same: the pane says so over the blank page, once.
    if (m_box->findChild<QWidget *>(QStringLiteral("paneFailure"), Qt::FindDirectChildrenOnly))
        return;
    QWidget *failure = LoginWebPlaceholder::make(m_box, QStringLiteral("页面加载失败（%1）").arg(code), QString(), {});
    // The lookup above finds the message by this name, so the two must stay the same. The first
    // failure's code stays on display: after a failure with code 7, a later one with code 9 still
    // leaves 7 in the text.
    failure->setObjectName(QStringLiteral("paneFailure"));
    failure->setGeometry(m_box->rect());
    failure->show();
    failure->raise();
}

void QVAVPlayView::mousePressEvent(QMouseEvent *event)
{
    // Stops a press that reaches the pane itself from passing on to the parent widget.
    event->accept();
}
