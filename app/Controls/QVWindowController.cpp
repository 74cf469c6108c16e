#include "Controls/QVWindowController.h"

QVWindowController::QVWindowController(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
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
