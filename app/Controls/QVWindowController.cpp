#include "Controls/QVWindowController.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

QVWindowController::QVWindowController(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    watchScreen();
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        watchScreen();
        followScreen();
    });
}

void QVWindowController::watchScreen()
{
    disconnect(m_screenWatch);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_screenWatch = connect(screen, &QScreen::availableGeometryChanged, this, [this] { followScreen(); });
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
