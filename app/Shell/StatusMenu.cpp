#include "Shell/StatusMenu.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtDebug>

#include "Controls/ImageNamed.h"

namespace {

// "BarTitle" from the resources, or a plain cloud drawn here when the resources carry none.
QIcon barTitleIcon()
{
    QPixmap image = imageNamed(QStringLiteral("BarTitle"));
    if (!image.isNull())
        return QIcon(image);
    QPixmap drawn(32, 32);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(4, 13, 12, 12));
    cloud.addEllipse(QRectF(10, 7, 14, 14));
    cloud.addEllipse(QRectF(17, 12, 12, 12));
    cloud.addRect(QRectF(10, 17, 13, 8));
    painter.fillPath(cloud.simplified(), QColor(0x3d, 0x8b, 0xf2));
    return QIcon(drawn);
}

} // namespace

StatusMenu::StatusMenu(QObject *parent)
    : QObject(parent)
    , m_menu(new QMenu)
{
    m_toolbar = m_menu->addAction(QStringLiteral("工具条(显示/隐藏)"));
    m_quit = m_menu->addAction(QStringLiteral("退出"));
    connect(m_toolbar, &QAction::triggered, this, &StatusMenu::toggleToolbarRequested);
    connect(m_quit, &QAction::triggered, this, &StatusMenu::quitRequested);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The menu cannot be shown; its two items stay within reach from the keyboard.
        m_toolbar->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
        m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        // Each acts only in the window it was given to (never in the session window, see attachTo).
        m_toolbar->setShortcutContext(Qt::WindowShortcut);
        m_quit->setShortcutContext(Qt::WindowShortcut);
        qInfo("status menu: this desktop has no system tray; Ctrl+Alt+H shows or hides the toolbar, "
              "Ctrl+Q quits");
        return;
    }
    m_tray = new QSystemTrayIcon(barTitleIcon(), this);
    m_tray->setContextMenu(m_menu);
    m_tray->setToolTip(QStringLiteral("云电脑"));
    m_tray->show();
}

void StatusMenu::attachTo(QWidget *window)
{
    if (m_tray || !window)
        return;
    window->addAction(m_toolbar);
    window->addAction(m_quit);
}

StatusMenu::~StatusMenu()
{
    if (m_tray)
        m_tray->hide();
    delete m_menu;
}
