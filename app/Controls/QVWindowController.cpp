#include "Controls/QVWindowController.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

// The toolkit follows a new scale only where a window's size in points changes: at the same size it keeps the X
// window, its store of pixels and the textures of what draws through OpenGL (the web pages) at their old sizes in
// pixels, which no longer hold the window's points (at 1.5 times a 1170-point window in 1170 pixels shows two
// thirds of it, the rest of it not drawn). So the window, and each part of it drawn as a texture, is made a
// point smaller and given its size back once the toolkit has taken the smaller size (its queued work done, no
// user input), which has all of it laid out and drawn at the new scale. Main thread; not re-entered.
void redrawAtNewScale(QWidget *window)
{
    static bool redrawing = false;
    if (redrawing)
        return;
    redrawing = true;
    QList<QPointer<QWidget>> widgets{window};
    for (QWidget *part : window->findChildren<QWidget *>()) {
        if (part->inherits("QQuickWidget") && part->isVisible())
            widgets.append(part);
    }
    for (const QPointer<QWidget> &widget : widgets) {
        if (!widget)
            continue;
        const QSize size = widget->size();
        const QSize minimum = widget->minimumSize();
        const QSize maximum = widget->maximumSize();
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        widget->resize(size - QSize(1, 1));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!widget)
            continue;
        widget->setMinimumSize(minimum);
        widget->setMaximumSize(maximum);
        widget->resize(size);
    }
    redrawing = false;
}

} // namespace

QVWindowController::QVWindowController(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    followPrimaryScreen(&QScreen::availableGeometryChanged, [this] { followScreen(); });
}

void QVWindowController::followPrimaryScreen(ScreenChange change, const std::function<void()> &act)
{
    // The connection to the screen that is primary now; a new primary screen takes its place.
    auto watch = std::make_shared<QMetaObject::Connection>();
    const auto watchPrimary = [this, watch, change, act] {
        disconnect(*watch);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            *watch = connect(screen, change, this, act);
    };
    watchPrimary();
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [watchPrimary, act] {
        watchPrimary();
        act();
    });
}

void QVWindowController::followScreen()
{
    if (!m_window)
        return;
    // At a new scale the X window keeps its old size in pixels.
    if (QWindow *handle = m_window->windowHandle(); handle && handle->size() != m_window->size())
        redrawAtNewScale(m_window);
    // The redraw runs queued work, which may have closed the window.
    if (m_window && m_window->isVisible())
        centreOnScreen(m_window);
}

QVWindowController::~QVWindowController()
{
    delete m_window.data();
}

void QVWindowController::showWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QVWindowController::orderOut()
{
    if (m_window)
        m_window->close();
}

void QVWindowController::centreOnScreen(QWidget *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!window || !screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    frame.moveLeft(std::max(area.left(), frame.left()));
    frame.moveTop(std::max(area.top(), frame.top()));
    window->move(frame.topLeft());
}
