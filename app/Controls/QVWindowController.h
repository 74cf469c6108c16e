#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Keeps one top-level window alive and shows or removes it. The controller owns its window: deleting the
// controller deletes the window.
class QVWindowController : public QObject
{
    Q_OBJECT
public:
    explicit QVWindowController(QWidget *window, QObject *parent = nullptr);
    ~QVWindowController() override;

    QWidget *window() const { return m_window; }

    // Shows the window in front and gives it the keyboard.
    virtual void showWindow();
    // Centres the window on its screen's available area (the primary screen's when it has none yet). A
    // window larger than that area keeps its top-left corner, with the close button, inside it.
    static void centreOnScreen(QWidget *window);
    // The screen changed (its size, its scale, or which screen is primary): the default centres a shown window
    // on the screen's available area again, as centreOnScreen places it.
    virtual void followScreen();
    // Takes the window off the screen. The default closes it (a closed window also leaves the count of
    // visible windows that decides when the application quits); the window itself stays until the
    // controller goes.
    virtual void orderOut();

private:
    void watchScreen();

    QPointer<QWidget> m_window;
    QMetaObject::Connection m_screenWatch;
};
