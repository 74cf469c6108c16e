#pragma once

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The status-area menu: "工具条(显示/隐藏)" and "退出". The menu and its actions exist whether or not the
// desktop has a tray; the icon is only shown when it has one. Without a tray the two actions are reached by
// keyboard instead: Ctrl+Alt+H and Ctrl+Q, in the windows attachTo() has given them to. The session window
// never gets them: there every key belongs to the cloud computer (its toolbar has Ctrl+Shift+E).
class StatusMenu : public QObject
{
    Q_OBJECT
public:
    explicit StatusMenu(QObject *parent = nullptr);
    ~StatusMenu() override;

    QMenu *menu() const { return m_menu; }
    QAction *toolbarAction() const { return m_toolbar; }
    QAction *quitAction() const { return m_quit; }
    // Null when the desktop has no tray.
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // Without a tray: adds the two actions (and so their shortcuts) to this window. Nothing with a tray.
    void attachTo(QWidget *window);

signals:
    void toggleToolbarRequested();
    void quitRequested();

private:
    QMenu *m_menu = nullptr;
    QAction *m_toolbar = nullptr;
    QAction *m_quit = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
};
