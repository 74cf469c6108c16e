#include "Controls/QVWindowController.h"

#include <algorithm>
#include <memory>

#include <QGuiApplication>
#include <QScreen>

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
