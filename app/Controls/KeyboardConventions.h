#pragma once

#include <QFocusFrame>
#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QKeyEvent;
class QWidget;

// The desktop's keyboard conventions for every window but the session's (whose keys all belong to the cloud
// computer): Tab and Shift+Tab walk the window's controls and leave an embedded web page; Return presses the
// focused button; the control with the focus wears a yellow ring; a pop-up lying over a window keeps Tab
// inside itself while it is up, takes the focus when it comes (its default button) and gives it back when it
// goes, presses its default button on Return and its cancel (or close) button on Escape. A pop-up without a
// cancel button cannot be dismissed by Escape.
namespace Keyboard {

// Makes the conventions hold in this application (once; later calls do nothing). The composition root calls
// it at start; marking a pop-up calls it too.
void install();

// Marks popUp (a child widget lying over its window's content) as a pop-up. Either button may be null.
void markPopUp(QWidget *popUp, QAbstractButton *defaultButton, QAbstractButton *cancelButton);
// The same for a pop-up whose leaving is its host's to do (an embedded page laid over a form): Escape runs
// `leave`.
void markLeavablePopUp(QWidget *popUp, QAbstractButton *defaultButton, std::function<void()> leave);
// Gives the focus to the pop-up's default button (or its first control): what showing it does.
void focusPopUp(QWidget *popUp);

// A control drawn and clicked by a widget of its own (a list's cell, a picture tile): Tab reaches it (a click
// gives it no focus) and Return or Space does what its click does, `press`.
void makePressable(QWidget *control, std::function<void()> press);

// Keys in this window are not ours: nothing here acts on them (the session's window).
void leaveKeysAlone(QWidget *window);

// The pop-up that lies on top in the widget's window, or null.
QWidget *topPopUp(const QWidget *inWindow);

// The ring drawn around the control with the focus (one for the application; none before install()).
QFocusFrame *focusMark();

// The ring: 2 points of the client's yellow around the control, 3 points off it; its corners follow the
// control's property "focusRadius" (points), else the border radius of its style sheet, else 4.
class FocusMark : public QFocusFrame
{
    Q_OBJECT
public:
    static constexpr int kMargin = 3;

    explicit FocusMark(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Keyboard
