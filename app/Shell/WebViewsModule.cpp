#include "Shell/WebViewsModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>

#include "Login/LoginWebPlaceholder.h"
#include "Login/WebViewsEntry.h"
#include "UI/Design.h"
#include "WebPane/WebEngineSetup.h"

// Qt Gui's own setter of the context every OpenGL context of the process shares with (its getter is
// QOpenGLContext::globalShareContext()). The browser engine makes and sets it the same way when it is
// started after the application.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

Q_LOGGING_CATEGORY(lcWebViewsModule, "qv.webviews")

const QString WebViewsModule::kUnavailableText = QStringLiteral("网页组件未能加载，此处无法显示网页");

namespace {

// The browser engine expects one OpenGL context that every context of the process shares with, set when it
// is loaded (a program that links it sets Qt::AA_ShareOpenGLContexts before the application instead). Its
// views draw in software (WebEngineSetup::prepareEnvironment): the context is then set without being made,
// as Qt leaves it on a platform without OpenGL, and the engine composes its pages without OpenGL, so that
// the driver (a good part of a second to load, some 50 MB resident with a software OpenGL) is not loaded for
// the pages. Otherwise the context is made here, on the loading thread, so that the first window is shown
// without OpenGL; windows' own OpenGL contexts share with it from then on.
// The context stays for the life of the process: deleting it while the application ended held the orderly
// quit for most of a second.
void makeShareContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Set even when it was not made, as Qt sets its own where OpenGL cannot start: the engine expects one and
    // then draws in software.
    if (!WebEngineSetup::pagesDrawnInSoftware() && !context->create())
        qCWarning(lcWebViewsModule) << "no OpenGL for the web pages; they are drawn in software";
    context->moveToThread(QCoreApplication::instance()->thread());
    qt_gl_set_global_share_context(context);
}

// One page of the login window: the window's colour until the module is there, then the module's view
// filling it (or the line that says the module could not be loaded).
class DeferredWebView final : public QWidget
{
public:
    using Make = std::function<QWidget *(const LoginWebViews &views, QWidget *parent)>;
    enum class Start { WhenPainted, Now };

    DeferredWebView(QWidget *parent, QPointer<WebViewsModule> module, Make make, Start start, QString button,
                    std::function<void()> action)
        : QWidget(parent)
        , m_module(std::move(module))
        , m_make(std::move(make))
        , m_button(std::move(button))
        , m_action(std::move(action))
    {
        if (parent)
            setGeometry(QRect(QPoint(0, 0), parent->size()));
        if (m_module) {
            connect(m_module, &WebViewsModule::finished, this, &DeferredWebView::settle);
            // A module that goes before its pages leaves them the line that says they are unavailable.
            connect(m_module, &QObject::destroyed, this, &DeferredWebView::settle, Qt::QueuedConnection);
            if (start == Start::Now)
                m_module->load();
        }
        settle();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_content)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), Design::rgb(31, 32, 39));
        // The engine is loaded once the window shows: the form is painted and takes input first.
        if (!m_loadAsked && m_module && m_module->state() == WebViewsModule::State::NotLoaded) {
            m_loadAsked = true;
            QTimer::singleShot(0, this, [this] {
                if (m_module)
                    m_module->load();
            });
        }
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (m_content)
            m_content->setGeometry(rect());
    }

private:
    void settle()
    {
        if (m_content)
            return;
        const WebViewsModule::State state = m_module ? m_module->state() : WebViewsModule::State::Failed;
        if (state == WebViewsModule::State::NotLoaded || state == WebViewsModule::State::Loading)
            return;
        QWidget *view = state == WebViewsModule::State::Ready ? m_make(m_module->views(), this) : nullptr;
        if (view == nullptr)
            view = LoginWebPlaceholder::make(this, WebViewsModule::kUnavailableText, m_button, m_action);
        m_content = view;
        view->setGeometry(rect());
        view->show();
        update();
    }

    QPointer<WebViewsModule> m_module;
    Make m_make;
    QString m_button;
    std::function<void()> m_action;
    QPointer<QWidget> m_content;
    bool m_loadAsked = false;
};

} // namespace

WebViewsModule::WebViewsModule(QStringList candidates, QObject *parent)
    : QObject(parent)
    , m_candidates(std::move(candidates))
{
}

WebViewsModule::~WebViewsModule()
{
    if (m_loader.joinable())
        m_loader.join();
}

QStringList WebViewsModule::standardFiles()
{
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString name = QString::fromLatin1(WebViewsEntry::kFileName);
    return {dir.filePath(name), QDir::cleanPath(dir.filePath(QStringLiteral("../lib/qvclient/") + name))};
}

LoginWebViews WebViewsModule::makers()
{
    const QPointer<WebViewsModule> self(this);
    LoginWebViews views;
    views.makePane = [self](QWidget *parent, const QUrl &page) -> QWidget * {
        const auto make = [page](const LoginWebViews &real, QWidget *host) {
            return real.makePane ? real.makePane(host, page) : nullptr;
        };
        return new DeferredWebView(parent, self, make, DeferredWebView::Start::WhenPainted, QString(), {});
    };
    views.makeWechat = [self](QWidget *parent, const QUrl &page, std::function<void()> back,
                              std::function<void(const QString &)> alert) -> QWidget * {
        const auto make = [page, back, alert](const LoginWebViews &real, QWidget *host) {
            return real.makeWechat ? real.makeWechat(host, page, back, alert) : nullptr;
        };
        return new DeferredWebView(parent, self, make, DeferredWebView::Start::Now, QStringLiteral("返回"), back);
    };
    views.makeQQ = [self](QWidget *parent, const QUrl &page, std::function<void()> close,
                          std::function<void(const QString &)> alert) -> QWidget * {
        const auto make = [page, close, alert](const LoginWebViews &real, QWidget *host) {
            return real.makeQQ ? real.makeQQ(host, page, close, alert) : nullptr;
        };
        return new DeferredWebView(parent, self, make, DeferredWebView::Start::Now, QStringLiteral("关闭"), close);
    };
    return views;
}

void WebViewsModule::load()
{
    if (m_state != State::NotLoaded)
        return;
    m_state = State::Loading;
    // Starting OpenGL and mapping and relocating the engine's libraries are most of the cost: off the GUI
    // thread. The entry is asked on the GUI thread.
    m_loader = std::thread([this, candidates = m_candidates] {
        makeShareContext();
        void *handle = nullptr;
        QString error;
        for (const QString &file : candidates) {
            if (!QFileInfo(file).isFile())
                continue;
            handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                error = QString::fromLocal8Bit(::dlerror());
            break;
        }
        if (handle == nullptr && error.isEmpty())
            error = QStringLiteral("not found (looked for %1)").arg(candidates.join(QStringLiteral(", ")));
        QMetaObject::invokeMethod(this, [this, handle, error] { finish(handle, error); }, Qt::QueuedConnection);
    });
}

void WebViewsModule::finish(void *handle, const QString &error)
{
    if (m_loader.joinable())
        m_loader.join();
    m_error = error;
    if (handle != nullptr) {
        auto entry = reinterpret_cast<WebViewsEntry::Function>(::dlsym(handle, WebViewsEntry::kSymbol));
        if (entry == nullptr)
            m_error = QStringLiteral("the module has no entry %1").arg(QString::fromLatin1(WebViewsEntry::kSymbol));
        else if (entry(WebViewsEntry::kVersion, sizeof(LoginWebViews), &m_views) != 0)
            m_error = QStringLiteral("the module is from another build");
    }
    m_state = m_error.isEmpty() ? State::Ready : State::Failed;
    if (m_state == State::Failed) {
        m_views = LoginWebViews();
        qCWarning(lcWebViewsModule).noquote() << "the login window's web pages are unavailable:" << m_error;
    }
    emit finished();
}
