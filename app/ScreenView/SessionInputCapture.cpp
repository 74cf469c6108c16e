#include "ScreenView/SessionInputCapture.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>

#include "Controls/KeyboardConventions.h"
#include "Engine/Events/SessionInterfaces.h"
#include "ScreenView/PointerHold.h"
#include "ScreenView/XRawMotion.h"

namespace SessionMouse {

QPoint mapToRemote(QPointF viewPos, QSize viewSize)
{
    const int width = viewSize.width();
    const int height = viewSize.height();
    if (width <= 0 || height <= 0)
        return QPoint(0, 0);
    const double px = std::clamp(viewPos.x(), 0.0, double(width));
    const double py = std::clamp(viewPos.y(), 0.0, double(height));
    const double scaleWidth = 1920.0 / width;
    const double scaleHeight = 1080.0 / height;
    return QPoint(int(std::trunc(px * scaleWidth)), int(std::trunc(py * scaleHeight)));
}

int wheelAmount(const QWheelEvent &wheel)
{
    // Pixels from a device that scrolls by pixels; otherwise notches (Qt counts 120 to a notch).
    const double amount = wheel.pixelDelta().isNull() ? wheel.angleDelta().y() / 120.0 : double(wheel.pixelDelta().y());
    return int(std::trunc(amount));
}

int buttonId(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::RightButton:
        return 1;
    default:
        return 2;
    }
}

} // namespace SessionMouse

SessionInputCapture::SessionInputCapture(QWidget *view, IInputSink *sink, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_sink(sink)
{
}

SessionInputCapture::~SessionInputCapture()
{
    stop();
}

void SessionInputCapture::start()
{
    if (m_active || !qApp)
        return;
    // The engine holds back presses after the previous session's service went down until a release
    // comes; capture begins with one, so the first click of this session reaches the remote computer.
    releaseMouse();
    m_engineAt.reset();
    m_active = true;
    qApp->installEventFilter(this);
    m_focusConnection = connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                &SessionInputCapture::focusWindowChanged);
    // The session's own controls taking the keyboard (its toolbar, a dialog) end what the cloud computer holds.
    m_controlFocusConnection = connect(qApp, &QApplication::focusChanged, this, [this] {
        if (keysLocal())
            releaseAll();
    });
    m_stateConnection = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                [this](Qt::ApplicationState state) {
                                    if (state != Qt::ApplicationActive)
                                        releaseAll();
                                    updatePointerHold();
                                });
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_raw = std::make_unique<XRawMotion>([this](double dx, double dy) { rawMotion(dx, dy); });
    if (m_view)
        m_hold = std::make_unique<PointerHold>(m_view->window());
    updatePointerHold();
}

void SessionInputCapture::stop()
{
    if (!m_active)
        return;
    m_active = false;
    if (qApp)
        qApp->removeEventFilter(this);
    disconnect(m_focusConnection);
    disconnect(m_controlFocusConnection);
    disconnect(m_stateConnection);
    updatePointerHold();
    m_hold.reset();
    m_raw.reset();
    releaseAll();
    releaseMouse();
}

void SessionInputCapture::setMouseMode(bool on)
{
    m_mouseMode = on;
    m_rawX = m_rawY = 0;
    m_havePrevGlobal = false;
    updatePointerHold();
}

void SessionInputCapture::updatePointerHold()
{
    const bool want = m_active && m_mouseMode && m_hold && ours(QGuiApplication::focusWindow())
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (want && !m_held) {
        m_held = m_hold->hold();
    } else if (!want && m_held) {
        m_hold->release();
        m_held = false;
    }
}

void SessionInputCapture::setCursorPosition(int x, int y)
{
    m_cursorX = x;
    m_cursorY = y;
}

void SessionInputCapture::setAbs(int x, int y)
{
    m_absX = x;
    m_absY = y;
}

bool SessionInputCapture::rawMotionAvailable() const
{
    return m_raw && m_raw->available();
}

QPoint SessionInputCapture::position() const
{
    return m_mouseMode ? QPoint(m_cursorX, m_cursorY) : QPoint(m_absX, m_absY);
}

void SessionInputCapture::releaseMouse()
{
    m_heldButtons.erase(0);
    sendMouseReleased(QPoint(m_absX, m_absY), 0);
}

void SessionInputCapture::sendMouseMoved(QPoint pos, int relz, int relx, int rely)
{
    m_engineAt = pos;
    m_sink->vClienMouseMovedWithAbsX(pos.x(), pos.y(), relz, relx, rely);
}

void SessionInputCapture::sendMousePressed(QPoint pos, int button)
{
    // The engine sends a press with the way from its last position to the press's, the button already
    // held: a drag on the remote computer. A press where the engine's pointer is not yet (the session's
    // first, when no move came before it) is brought there first by a move without motion.
    if (m_engineAt != pos)
        sendMouseMoved(pos, 0, 0, 0);
    m_sink->vClienMousePressedWithAbsx(pos.x(), pos.y(), 0, button);
}

void SessionInputCapture::sendMouseReleased(QPoint pos, int button)
{
    m_engineAt = pos;
    m_sink->vClienMouseReleasedWithAbsx(pos.x(), pos.y(), 0, button);
}

void SessionInputCapture::releaseAll()
{
    const std::map<int, int> keys = std::exchange(m_heldKeys, {});
    for (const auto &[physical, code] : keys)
        m_sink->vClienKeyReleasedWithKeycode(code);
    for (const SessionKeys::KeyAction &action : m_modifiers.releaseAll())
        m_sink->vClienKeyReleasedWithKeycode(action.code);
    const QPoint pos = position();
    const std::set<int> buttons = std::exchange(m_heldButtons, {});
    for (int id : buttons)
        sendMouseReleased(pos, id);
}

bool SessionInputCapture::ours(QWindow *window) const
{
    return window && m_view && m_view->window() && m_view->window()->windowHandle() == window;
}

void SessionInputCapture::focusWindowChanged(QWindow *window)
{
    if (!ours(window))
        releaseAll();
    updatePointerHold();
}

void SessionInputCapture::rawMotion(double dx, double dy)
{
    if (!m_active || !m_mouseMode)
        return;
    // Whole units go out; the fractions add up for the next motion.
    m_rawX += dx;
    m_rawY += dy;
    const int rx = int(std::trunc(m_rawX));
    const int ry = int(std::trunc(m_rawY));
    if (rx == 0 && ry == 0)
        return;
    m_rawX -= rx;
    m_rawY -= ry;
    sendMouseMoved(QPoint(m_cursorX, m_cursorY), 0, rx, ry);
}

bool SessionInputCapture::eventFilter(QObject *watched, QEvent *event)
{
    // Every event reaches its window first and its widgets after: acting at the window sees each once.
    if (!m_active || !watched->isWindowType())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        handleKey(event);
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        handleMouse(watched, event);
        break;
    case QEvent::FocusOut:
        if (ours(qobject_cast<QWindow *>(watched)))
            releaseAll();
        break;
    default:
        break;
    }
    return false; // nothing is withheld
}

void SessionInputCapture::sendPress(int code)
{
    m_sink->vClienKeyPressedWithKeycode(code);
}

void SessionInputCapture::sendRelease(int code)
{
    m_sink->vClienKeyReleasedWithKeycode(code);
}

bool SessionInputCapture::keysLocal() const
{
    QWidget *focused = QApplication::focusWidget();
    return focused && m_view && focused->window() == m_view->window() && Keyboard::popUpHasKeys(focused);
}

void SessionInputCapture::handleKey(QEvent *event)
{
    auto *key = static_cast<QKeyEvent *>(event);
    const bool press = event->type() == QEvent::KeyPress;
    const SessionKeys::KeyInput input = SessionKeys::classify(*key);
    // A key that went down here (the toolbar's toggle, or any key while the session's own controls have the
    // keyboard) stays here until it comes up, repeats included. A fresh press of it means its release went to
    // another window.
    if (const auto it = m_localKeys.find(input.physical); it != m_localKeys.end()) {
        if (!press || key->isAutoRepeat()) {
            if (!press && !key->isAutoRepeat())
                m_localKeys.erase(it);
            return;
        }
        m_localKeys.erase(it);
    }
    // A held key repeats as release + press pairs: the presses go out, the releases do not.
    if (!press && key->isAutoRepeat())
        return;
    if (keysLocal()) {
        // The toolbar, a dialog or a banner of the session has the keyboard: the key is theirs, but for the
        // toolbar's toggle, which works wherever the focus is.
        if (press) {
            m_localKeys.insert(input.physical);
            const Qt::KeyboardModifiers held =
                key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
            if (input.keyNumber == kToggleKey && held == (Qt::ControlModifier | Qt::ShiftModifier) && m_onToggle)
                m_onToggle();
        }
        return;
    }
    if (input.modifier) {
        if (press && key->isAutoRepeat())
            return;
        for (const SessionKeys::KeyAction &action : m_modifiers.keyEvent(*input.modifier, input.physical, press))
            action.press ? sendPress(action.code) : sendRelease(action.code);
        return;
    }
    if (press && isToggleKey(input)) {
        m_localKeys.insert(input.physical);
        if (m_onToggle)
            m_onToggle();
        return;
    }
    if (!input.keyNumber)
        return; // no counterpart on the remote keyboard
    const std::optional<int> code = SessionKeys::transferScancode(*input.keyNumber);
    if (!code)
        return;
    if (press) {
        m_heldKeys[input.physical] = *code;
        sendPress(*code);
    } else {
        m_heldKeys.erase(input.physical);
        sendRelease(*code);
    }
    if (*input.keyNumber == 48 && m_onTab)
        m_onTab();
}

bool SessionInputCapture::isToggleKey(const SessionKeys::KeyInput &input) const
{
    using SessionKeys::Modifier;
    return input.keyNumber == kToggleKey && m_modifiers.pressed(Modifier::Control) && m_modifiers.pressed(Modifier::Shift)
        && !m_modifiers.pressed(Modifier::Option) && !m_modifiers.pressed(Modifier::Command);
}

void SessionInputCapture::handleMouse(QObject *watched, QEvent *event)
{
    if (!m_view)
        return;
    auto *window = qobject_cast<QWindow *>(watched);
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        sendMouseMoved(position(), SessionMouse::wheelAmount(*wheel), 0, 0);
        return;
    }
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPointF global = mouse->globalPosition();
    if (!m_mouseMode) {
        const QPoint remote = SessionMouse::mapToRemote(m_view->mapFromGlobal(global), m_view->size());
        m_absX = remote.x();
        m_absY = remote.y();
    }
    if (event->type() == QEvent::MouseMove) {
        // Moves with only other buttons held are not sent.
        if (mouse->buttons() != Qt::NoButton && !(mouse->buttons() & (Qt::LeftButton | Qt::RightButton)))
            return;
        if (m_mouseMode) {
            if (rawMotionAvailable())
                return; // the raw motion carries the deltas
            // No raw motion: the pointer is brought back to the middle of the window after each move, and
            // the move that brings it back is not sent.
            QWidget *top = m_view->window();
            const QPoint centre = top->mapToGlobal(QPoint(top->width() / 2, top->height() / 2));
            const QPoint now = global.toPoint();
            if (m_warping && now == m_warpTarget) {
                m_warping = false;
                return;
            }
            const QPoint delta = now - centre;
            sendMouseMoved(QPoint(m_cursorX, m_cursorY), 0, delta.x(), delta.y());
            if (window && delta != QPoint(0, 0)) {
                m_warping = true;
                m_warpTarget = centre;
                QCursor::setPos(window->screen(), centre);
            }
            return;
        }
        int dx = 0;
        int dy = 0;
        if (m_havePrevGlobal) {
            dx = int(std::trunc(global.x() - m_prevGlobal.x()));
            dy = int(std::trunc(global.y() - m_prevGlobal.y()));
        }
        m_prevGlobal = global;
        m_havePrevGlobal = true;
        sendMouseMoved(QPoint(m_absX, m_absY), 0, dx, dy);
        return;
    }
    const int id = SessionMouse::buttonId(mouse->button());
    const QPoint pos = position();
    if (event->type() == QEvent::MouseButtonPress) {
        m_heldButtons.insert(id);
        sendMousePressed(pos, id);
    } else {
        m_heldButtons.erase(id);
        sendMouseReleased(pos, id);
    }
}
