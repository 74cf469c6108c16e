#include "WebPane.h"

#include "WebEngineSetup.h"
#include "WebPanePage.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

// Debug lines only when asked for ("qv.webpane.debug=true").
Q_LOGGING_CATEGORY(lcWebPane, "qv.webpane", QtInfoMsg)

namespace {

// The page's side of the message handler, in the page's own world. It hands each message on as a DOM
// event, as JSON text (text is what crosses between script worlds unchanged); a page can do no more
// with it than post.
constexpr const char *kPageShim = R"JS(
(function () {
    'use strict';
    var name = '%1';
    var eventName = '%2';
    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = window.webkit.messageHandlers || {};
    if (window.webkit.messageHandlers[name])
        return;
    var dispatch = EventTarget.prototype.dispatchEvent;
    var Event = CustomEvent;
    var stringify = JSON.stringify;
    var root = document;
    var handler = {
        postMessage: function (body) {
            var text;
            try {
                text = stringify(body === undefined ? null : body);
            } catch (e) {
                return;
            }
            if (text === undefined)
                text = 'null';
            dispatch.call(root, new Event(eventName, {detail: text}));
        }
    };
    Object.freeze(handler);
    window.webkit.messageHandlers[name] = handler;
})();
)JS";

// The client's side, in the pane's own world: listens for the page's messages and forwards them over
// the web channel. It runs before any script of the page (document creation), so a page may post at
// once: messages wait in a bounded queue until the channel is connected, then go out in the order they
// were posted. The bound only protects against a page that posts in a loop while the channel never
// comes up; real pages post a handful.
//
// It also tells the client which link has the keyboard's focus (the text "" when none), as the user moves
// it: Return follows that link. Only focus changes the browser itself made count, not events a page made up.
constexpr const char *kClientShim = R"JS(
(function () {
    'use strict';
    var name = '%1';
    var eventName = '%2';
    var focusName = '%3';
    var maxQueued = 256;
    var handler = null;
    var queued = [];
    var focusReporter = null;
    var focusedLink = '';
    function reportFocus(link) {
        focusedLink = link;
        if (focusReporter)
            focusReporter.focusedLink(link);
    }
    function activeLink() {
        var active = document.activeElement;
        var link = active && active.closest ? active.closest('a[href]') : null;
        return link && typeof link.href === 'string' ? link.href : '';
    }
    document.addEventListener('focusin', function (event) {
        if (event.isTrusted)
            reportFocus(activeLink());
    }, true);
    // The focus leaves an element for another, or the window loses it (the element stays the active one).
    document.addEventListener('focusout', function (event) {
        if (event.isTrusted)
            setTimeout(function () { reportFocus(activeLink()); }, 0);
    }, true);
    function forward(text) {
        var body;
        try {
            body = JSON.parse(text);
        } catch (e) {
            return;
        }
        if (handler)
            handler.postMessage(body);
        else if (queued.length < maxQueued)
            queued.push(body);
    }
    document.addEventListener(eventName, function (event) {
        if (typeof event.detail === 'string')
            forward(event.detail);
    }, true);
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined')
        return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
        handler = channel.objects[name];
        // A new document: what had the focus in the one before has gone.
        focusReporter = channel.objects[focusName];
        if (focusReporter)
            focusReporter.focusedLink(focusedLink);
        var pending = queued;
        queued = [];
        pending.forEach(function (body) { handler.postMessage(body); });
    });
})();
)JS";

// The DOM event that carries a page's message from its world to the pane's.
constexpr const char *kMessageEvent = "qv-callback-message";

// The channel's object that hears which link has the keyboard's focus (the pane's world only).
constexpr const char *kFocusReporterName = "qvFocusedLink";

} // namespace

void WebPane::prepareApplication()
{
    WebEngineSetup::prepareApplication();
}

WebPane::WebPane(QWidget *parent) : QWebEngineView(parent)
{
    // A profile of its own that keeps nothing on disk: cookies and caches of one pane never reach
    // another, nor survive it.
    m_profile = new QWebEngineProfile(this);
    // A failed load never shows the engine's own error page (its English "can't be reached" text and the
    // failing address): the pane stays blank, and its owner shows whatever it shows for a failure. Set on the
    // profile, every page made with it (the stand-ins for windows too) inherits it; set on the page as well,
    // so that nothing made later can turn it back on for the page shown.
    m_profile->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    m_page = new WebPanePage(m_profile, this);
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    m_handler = new WebPaneMessageHandler(this);
    m_handler->setObjectName(QString::fromLatin1(kMessageHandlerName));
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QString::fromLatin1(kMessageHandlerName), m_handler);
    m_focusReporter = new WebPaneFocusReporter(this);
    m_channel->registerObject(QString::fromLatin1(kFocusReporterName), m_focusReporter);
    connect(m_focusReporter, &WebPaneFocusReporter::focusedLinkChanged, this,
            [this](const QString &url) { m_focusedLink = url; });
    // The channel lives in the pane's own world: the page's scripts never see it (nor the handler's
    // QObject members, deleteLater among them).
    m_page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    installBridge();
    watchInput(this);

    // The engine reports the link under the pointer as it changes (the empty text when none).
    connect(m_page, &QWebEnginePage::linkHovered, this, [this](const QString &url) { m_hoveredLink = url; });
    connect(m_handler, &WebPaneMessageHandler::messagePosted, this,
            [this](const QVariant &body) { emit scriptMessage(QString::fromLatin1(kMessageHandlerName), body); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
            return;
        // The query and the fragment stay out of the log: the login pages' addresses carry the device
        // identity there, other pages' a key.
        qCWarning(lcWebPane) << "load of"
                             << info.url()
                                    .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                    .toDisplayString()
                             << "failed:" << info.errorDomain() << info.errorCode() << info.errorString();
        emit loadFailed(info.url(), info.errorDomain(), info.errorCode(), info.errorString());
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                qCWarning(lcWebPane) << "the page's renderer ended:" << status << "exit code" << exitCode;
                emit rendererFailed(exitCode);
            });
    setPage(m_page);
}

WebPane::~WebPane()
{
    // The page first (it refers to the profile and the channel), then what it used.
    delete m_page;
    m_page = nullptr;
    delete m_channel;
    delete m_handler;
    delete m_focusReporter;
    delete m_profile;
}

void WebPane::installBridge()
{
    const QString handlerName = QString::fromLatin1(kMessageHandlerName);
    const QString eventName = QString::fromLatin1(kMessageEvent);

    QWebEngineScript pageSide;
    pageSide.setName(QStringLiteral("qv-message-handlers"));
    pageSide.setInjectionPoint(QWebEngineScript::DocumentCreation);
    pageSide.setWorldId(QWebEngineScript::MainWorld);
    pageSide.setRunsOnSubFrames(false);
    pageSide.setSourceCode(QString::fromLatin1(kPageShim).arg(handlerName, eventName));
    m_page->scripts().insert(pageSide);

    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        qCWarning(lcWebPane) << "qwebchannel.js is missing from the Qt resources: pages cannot post messages";
        return;
    }
    QWebEngineScript clientSide;
    clientSide.setName(QStringLiteral("qv-message-channel"));
    clientSide.setInjectionPoint(QWebEngineScript::DocumentCreation);
    clientSide.setWorldId(QWebEngineScript::ApplicationWorld);
    clientSide.setRunsOnSubFrames(false);
    clientSide.setSourceCode(QString::fromUtf8(channelScript.readAll()) + QLatin1Char('\n') +
                             QString::fromLatin1(kClientShim)
                                 .arg(handlerName, eventName, QString::fromLatin1(kFocusReporterName)));
    m_page->scripts().insert(clientSide);
}

void WebPane::setNavigationPolicy(NavigationPolicy policy)
{
    m_policy = std::move(policy);
}

void WebPane::setAlertPresenter(AlertPresenter presenter)
{
    m_alertPresenter = std::move(presenter);
}

bool WebPane::decideNavigation(const NavigationRequest &request)
{
    return m_policy ? m_policy(request) : true;
}

bool WebPane::gestureWaiting() const
{
    return m_lastGesture.isValid() && !m_lastGesture.hasExpired(kGestureWindowMs);
}

bool WebPane::takeUserGesture(const QUrl &url)
{
    if (!gestureWaiting() || url.isEmpty() || url.toString() != m_gestureLink)
        return false;
    m_lastGesture.invalidate();
    m_gestureLink.clear();
    return true;
}

// A gesture only on a link: the one the engine reports under the pointer, or the one the keyboard focused.
void WebPane::startGesture(const QString &link)
{
    if (link.isEmpty()) {
        m_lastGesture.invalidate();
        m_gestureLink.clear();
        return;
    }
    m_gestureLink = link;
    m_lastGesture.start();
}

// The view draws and takes input through a child widget the engine makes (and makes anew when a
// renderer is replaced): every child is watched as it comes.
void WebPane::watchInput(QObject *object)
{
    object->installEventFilter(this);
    for (QObject *child : object->children()) {
        if (child->isWidgetType())
            watchInput(child);
    }
}

bool WebPane::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType())
            watchInput(child);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            startGesture(m_hoveredLink);
        break;
    case QEvent::KeyPress: {
        // Return and Enter follow the focused link; Space scrolls or types, and follows no link.
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat())
            startGesture(m_focusedLink);
        break;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void WebPane::presentAlert(const QString &text)
{
    if (m_alertPresenter)
        m_alertPresenter(this, text);
    else
        showPlainAlert(this, text);
}

void WebPane::showPlainAlert(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    // Page text is never markup to us.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}
