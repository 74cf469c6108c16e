#pragma once

#include <QFocusFrame>
#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QKeyEvent;
class QWidget;

// The desktop's keyboard conventions: Tab and Shift+Tab walk the window's controls and leave an embedded web
// page; Return presses the focused button; the control with the focus wears a yellow ring; a pop-up lying over
// a window keeps Tab inside itself while it is up, takes the focus when it comes (its default button) and gives
// it back when it goes, presses its default button on Return and its cancel (or close) button on Escape. A
// pop-up without a cancel button cannot be dismissed by Escape.
// A window whose keys belong elsewhere (the session's: the cloud computer's) keeps them while its focus is on
// its home control; the conventions hold there only inside its pop-ups (those that take the focus when they
// come, and the bars and banners the user reaches by a key of the window's own).
namespace Keyboard {

// Makes the conventions hold in this application (once; later calls do nothing). The composition root calls
// it at start; marking a pop-up calls it too.
void install();

// Marks popUp (a child widget lying over its window's content) as a pop-up. Either button may be null.
void markPopUp(QWidget *popUp, QAbstractButton *defaultButton, QAbstractButton *cancelButton);
// The same for a pop-up whose leaving is its host's to do (an embedded page laid over a form): Escape runs
// `leave`.
void markLeavablePopUp(QWidget *popUp, QAbstractButton *defaultButton, std::function<void()> leave);
// A pop-up that does not take the focus when it comes (a bar or a banner beside the work, in a window whose keys
// belong elsewhere; a list opened beside a form): Return and Escape act on it while the focus is in it; Escape
// presses the cancel button, or runs `leave` when there is none. In a window whose keys are left alone Tab walks
// every such pop-up shown; elsewhere Tab keeps the window's order.
void markSidePopUp(QWidget *popUp, QAbstractButton *defaultButton, QAbstractButton *cancelButton,
                   std::function<void()> leave = {});
// Gives the focus to the pop-up's default button (or its first control): what showing it does.
void focusPopUp(QWidget *popUp);

// A control drawn and clicked by a widget of its own (a list's cell, a picture tile): Tab reaches it (a click
// gives it no focus) and Return or Space does what its click does, `press`.
void makePressable(QWidget *control, std::function<void()> press);

// Keys in this window are not ours while its focus is outside its pop-ups: nothing acts on them there (the
// session's window).
void leaveKeysAlone(QWidget *window);
// Tab and Shift+Tab walk this window's controls in reading order, whatever order they were made in: a band
// across the top left to right, then the columns under it left to right, each top to bottom.
void tabInReadingOrder(QWidget *window);
// Where the focus goes in the window when a pop-up that had it goes and the control that had it before is
// gone or disabled: the window's default action (never its close button), or in a window whose keys are left
// alone the control that keeps them for where they belong.
void setHome(QWidget *window, QWidget *home);
// Gives the focus to the window's home; one disabled for the moment takes it once enabled, unless the user has
// moved the focus meanwhile (and a pop-up that comes meanwhile gives it back there).
void focusHome(QWidget *window);
// The window's close button: a pop-up never gives the focus back to it (the next Return would quit); the
// window's home takes it instead.
void markClose(QWidget *closeButton);
// Whether, in a window whose keys are left alone, one of its pop-ups has the focus (and so its keys); false in
// any other window.
bool popUpHasKeys(const QWidget *focused);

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
