#pragma once
// The session's keyboard and mouse capture: an application event filter that sees every spontaneous mouse
// and key event once (at its window, before the widgets get it), sends it to the remote computer through the
// input sink, and lets it through unchanged. Every key goes to the remote computer except the toolbar's
// toggle, Ctrl+Shift+E (its E key), which calls the toggle handler instead, and the keys pressed while the
// session's own controls (the toolbar shown by that key, a dialog, a banner reached from the toolbar) have the
// keyboard: those are theirs, and what the remote computer held is released when they take it. It also releases on the remote
// everything it pressed there when the session window loses the keyboard, the application goes inactive, or
// capture stops. In mouse mode the local pointer is held (confined to the session window and hidden) while
// the session window has the keyboard.

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>

#include "ScreenView/SessionKeys.h"

class IInputSink;
class PointerHold;
class QWheelEvent;
class QWidget;
class QWindow;
class XRawMotion;

namespace SessionMouse {

// The remote pointer position of a view position: x and y clamped into the view, then scaled to the
// 1920 x 1080 input space and truncated toward zero (y grows downward on both sides).
QPoint mapToRemote(QPointF viewPos, QSize viewSize);
// The vertical amount a wheel event sends: the wheel's own count (about 1 a notch; pixels for a device
// that scrolls by pixels), truncated toward zero; the horizontal amount is dropped.
int wheelAmount(const QWheelEvent &wheel);
// Button id sent to the remote computer: 0 left, 1 right, 2 any other.
int buttonId(Qt::MouseButton button);

} // namespace SessionMouse

class SessionInputCapture : public QObject
{
    Q_OBJECT
public:
    // `view`: the session's content (positions are taken in it); `sink`: where input goes.
    SessionInputCapture(QWidget *view, IInputSink *sink, QObject *parent = nullptr);
    ~SessionInputCapture() override;

    // Releases the left button at the current position, then installs the filter on the application (and
    // the raw-motion source on X11). Idempotent: a second call while active does nothing.
    void start();
    // Removes the filter, releases everything held, then releases the left button at the current position.
    void stop();
    bool active() const { return m_active; }

    // Mouse mode (relative): positions sent are the remote cursor's, deltas are the mouse's own motion.
    void setMouseMode(bool on);
    bool mouseMode() const { return m_mouseMode; }
    // The remote cursor's last reported position (used in mouse mode).
    void setCursorPosition(int x, int y);

    // Last position sent in absolute mode (the remote input space).
    int absX() const { return m_absX; }
    int absY() const { return m_absY; }
    void setAbs(int x, int y);

    // Releases button 0 at (absX, absY), no wheel.
    void releaseMouse();
    // Releases every key, modifier and button the remote believes held.
    void releaseAll();

    // Called on the Tab key (down and up); the session re-focuses its focus holder.
    void setTabHandler(std::function<void()> handler) { m_onTab = std::move(handler); }
    // Called when Ctrl+Shift+E goes down in the session window (the toolbar's show/hide key).
    void setToggleHandler(std::function<void()> handler) { m_onToggle = std::move(handler); }
    // Whether the local pointer is held inside the session window now (mouse mode with the keyboard).
    bool pointerHeld() const { return m_held; }
    // Raw motion from the X server drives mouse mode (false: the pointer is warped back to the centre).
    bool rawMotionAvailable() const;
    // One relative motion (raw motion source, or tests).
    void rawMotion(double dx, double dy);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handleKey(QEvent *event);
    void handleMouse(QObject *watched, QEvent *event);
    void sendPress(int code);
    void sendRelease(int code);
    // The mouse calls to the sink; each notes the position the engine now holds.
    void sendMouseMoved(QPoint pos, int relz, int relx, int rely);
    void sendMousePressed(QPoint pos, int button);
    void sendMouseReleased(QPoint pos, int button);
    QPoint position() const;
    bool ours(QWindow *window) const;
    void focusWindowChanged(QWindow *window);
    // Holds or lets go of the local pointer as mouse mode, capture and the keyboard focus say.
    void updatePointerHold();
    bool isToggleKey(const SessionKeys::KeyInput &input) const;
    // Whether the focus is on one of the session window's own controls (keys are theirs).
    bool keysLocal() const;

    static constexpr int kToggleKey = 14; // E

    QPointer<QWidget> m_view;
    IInputSink *m_sink;
    bool m_active = false;
    bool m_mouseMode = false;
    int m_absX = 0;
    int m_absY = 0;
    int m_cursorX = 0;
    int m_cursorY = 0;
    // The pointer position the engine last had from this capture; unknown until the capture has sent one (the
    // engine may have refused the opening release, before the session's first connection).
    std::optional<QPoint> m_engineAt;
    double m_rawX = 0;
    double m_rawY = 0;
    bool m_havePrevGlobal = false;
    QPointF m_prevGlobal;
    bool m_warping = false;
    QPoint m_warpTarget;
    SessionKeys::ModifierTracker m_modifiers;
    std::map<int, int> m_heldKeys;     // physical key -> scan code pressed and not released
    std::set<int> m_heldButtons;       // button ids pressed and not released
    std::function<void()> m_onTab;
    std::function<void()> m_onToggle;
    std::set<int> m_localKeys;         // physical keys down that stay here (the toggle's E among them)
    bool m_held = false;
    std::unique_ptr<PointerHold> m_hold;
    std::unique_ptr<XRawMotion> m_raw;
    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_controlFocusConnection;
    QMetaObject::Connection m_stateConnection;
};
