#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class QScreen;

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
    // The screen changed (its size, its scale, or which screen is primary): the default gives the window its
    // size at the screen's scale now and centres a shown window on the available area, as centreOnScreen places it.
    virtual void followScreen();
    // Takes the window off the screen. The default closes it (a closed window also leaves the count of
    // visible windows that decides when the application quits); the window itself stays until the
    // controller goes.
    virtual void orderOut();

protected:
    using ScreenChange = void (QScreen::*)(const QRect &);
    // Runs act on every `change` of the primary screen (a QScreen geometry signal), and when another screen
    // becomes primary, whose changes it then follows.
    void followPrimaryScreen(ScreenChange change, const std::function<void()> &act);

private:
    QPointer<QWidget> m_window;
};
