#include "ScreenView/ScreenViewController/QVScreenWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmapCache>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include "Controls/KeyboardConventions.h"
#include "Controls/WindowFactory.h"
#include "Network/QVImageLoader.h"
#include "Platform/ProcessMemory.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"

namespace {

QPointer<QVScreenWindow> g_currentWindow;

// The session window: frameless, black, the size of the primary screen, not resizable (but by the window
// itself when the screen changes).
QWidget *makeSessionWindow()
{
    auto *window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setObjectName(QStringLiteral("QVScreenWindow"));
    window->setWindowTitle(QStringLiteral("云电脑")); // as the login and main windows
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->setFixedSize(screen->geometry().size());
    return window;
}

} // namespace

QVScreenWindow::QVScreenWindow(QWidget *window)
    : QVWindowController(window)
{
    window->installEventFilter(this);
    // Every key in the session goes to the cloud computer: no Tab, Return or Escape of the desktop here, but
    // in the session's own toolbar (shown by its key) and dialogs while they have the keyboard.
    Keyboard::leaveKeysAlone(window);
    followPrimaryScreen(&QScreen::geometryChanged, [this] { coverPrimaryScreen(); });
}

void QVScreenWindow::coverPrimaryScreen()
{
    QWidget *w = window();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!w || !screen || m_closing)
        return;
    const QRect area = screen->geometry();
    w->setFixedSize(area.size());
    w->setGeometry(area);
    if (QWindow *handle = w->windowHandle())
        handle->setScreen(screen);
}

bool QVScreenWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window() && event->type() == QEvent::Close && !m_closing) {
        // The session ends only by its own question: a close request asks it, as "下机" does.
        event->ignore();
        if (QVScreenViewController *session = controller())
            session->askToLeave();
        return true;
    }
    return QVWindowController::eventFilter(watched, event);
}

QVScreenWindow::~QVScreenWindow()
{
    if (g_currentWindow == this)
        g_currentWindow = nullptr;
}

std::unique_ptr<QVScreenWindow> QVScreenWindow::screenWindowController()
{
    return create(QVScreenSessionServices());
}

std::unique_ptr<QVScreenWindow> QVScreenWindow::create(const QVScreenSessionServices &services)
{
    QWidget *window = makeSessionWindow();
    std::unique_ptr<QVScreenWindow> controller(new QVScreenWindow(window));
    g_currentWindow = controller.get();
    auto *session = new QVScreenViewController(window, services, controller.get());
    controller->m_controller = session;
    // The parts of the session drawn over the video attach during the start-up, right after the surface.
    QVScreenWindow *self = controller.get();
    session->setToolsAttach([self] { SessionTools::attach(self); });
    session->viewDidLoad();
    return controller;
}

void QVScreenWindow::registerWindow()
{
    WindowFactory::registerMaker(QString::fromLatin1(kIdentifier),
                                 [] { return std::unique_ptr<QVWindowController>(screenWindowController()); });
}

QVScreenViewController *QVScreenWindow::controller() const
{
    return static_cast<QVScreenViewController *>(m_controller.data());
}

QVScreenWindow *QVScreenWindow::current()
{
    return g_currentWindow.data();
}

QWidget *QVScreenWindow::overlayHost() const
{
    return window();
}

void QVScreenWindow::showWindow()
{
    QWidget *w = window();
    if (!w)
        return;
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Nothing the main window's pages drew shows during the session: the pictures (every loader's: the
        // shared one's and the activity views' own) and drawings kept for them go as the window first shows,
        // before the session's pictures take memory, which then takes theirs. They are fetched from the disk
        // cache and drawn again when those pages are next built. Once the main window has gone and the
        // session has settled, the memory that was theirs goes back.
        QVImageLoader::dropAllKept();
        QPixmapCache::clear();
        QTimer::singleShot(kGiveBackMemoryMs, this,
                           [] { QThreadPool::globalInstance()->start([] { ProcessMemory::giveBackFreeMemory(); }); });
    }
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        w->setFixedSize(screen->geometry().size());
        w->setGeometry(screen->geometry());
        w->winId();
        if (QWindow *handle = w->windowHandle())
            handle->setScreen(screen);
    }
    w->showFullScreen();
    w->raise();
    w->activateWindow();
}

void QVScreenWindow::orderOut()
{
    m_closing = true;
    if (QWidget *w = window()) {
        if (w->isFullScreen())
            w->showNormal();
        w->close();
    }
}

void QVScreenWindow::announceClose()
{
    if (g_currentWindow == this)
        g_currentWindow = nullptr;
    if (m_closeAnnounced)
        return;
    m_closeAnnounced = true;
    emit aboutToClose();
}
