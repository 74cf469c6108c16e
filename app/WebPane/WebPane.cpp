#include "WebPane.h"

#include "WebPanePage.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcWebPane, "qv.webpane")

namespace {

// Page side of the message handler. It runs before any script of the page (document creation), so
// a page may post at once: messages wait in a bounded queue until the web channel is connected, then
// go out in the order they were posted. The bound only protects against a page that posts in a loop
// while the channel never comes up; real pages post a handful.
constexpr const char *kBridgeShim = R"JS(
(function () {
    'use strict';
    var name = '%1';
    var maxQueued = 256;
    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = window.webkit.messageHandlers || {};
    if (window.webkit.messageHandlers[name])
        return;
    var handler = null;
    var queued = [];
    window.webkit.messageHandlers[name] = {
        postMessage: function (body) {
            if (body === undefined)
                body = null;
            if (handler)
                handler.postMessage(body);
            else if (queued.length < maxQueued)
                queued.push(body);
        }
    };
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined')
        return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
        handler = channel.objects[name];
        var pending = queued;
        queued = [];
        pending.forEach(function (body) { handler.postMessage(body); });
    });
})();
)JS";

void appendFlag(QByteArray &flags, const QByteArray &flag)
{
    if (flags.split(' ').contains(flag))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += flag;
}

} // namespace

void WebPane::prepareApplication()
{
    if (QCoreApplication::instance())
        qCWarning(lcWebPane) << "prepareApplication called after the application was made: too late for the web engine";
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Software rendering everywhere: no GPU is assumed, and the pages shown are simple.
    appendFlag(flags, "--disable-gpu");
    // The engine's sandbox refuses to run as root; everywhere else it stays on.
    if (::geteuid() == 0) {
        appendFlag(flags, "--no-sandbox");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

WebPane::WebPane(QWidget *parent) : QWebEngineView(parent)
{
    // A profile of its own that keeps nothing on disk: cookies and caches of one pane never reach
    // another, nor survive it.
    m_profile = new QWebEngineProfile(this);
    m_page = new WebPanePage(m_profile, this);
    m_handler = new WebPaneMessageHandler(this);
    m_handler->setObjectName(QString::fromLatin1(kMessageHandlerName));
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QString::fromLatin1(kMessageHandlerName), m_handler);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    installBridge();

    connect(m_handler, &WebPaneMessageHandler::messagePosted, this,
            [this](const QVariant &body) { emit scriptMessage(QString::fromLatin1(kMessageHandlerName), body); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
            return;
        qCWarning(lcWebPane) << "load of" << info.url().toDisplayString() << "failed:" << info.errorDomain()
                             << info.errorCode() << info.errorString();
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
    delete m_profile;
}

void WebPane::installBridge()
{
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        qCWarning(lcWebPane) << "qwebchannel.js is missing from the Qt resources: pages cannot post messages";
        return;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("qv-message-handlers"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromUtf8(channelScript.readAll()) + QLatin1Char('\n') +
                         QString::fromLatin1(kBridgeShim).arg(QString::fromLatin1(kMessageHandlerName)));
    m_page->scripts().insert(script);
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
