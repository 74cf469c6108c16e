/*
 * Confines the pointer to a window with an X11 pointer grab, where the build and the running
 * platform have one; elsewhere hold() returns false. One flag records whether the grab is ours,
 * which makes repeated calls to hold() and release() harmless, and the destructor gives back a
 * grab still held.
 */
#include "ScreenView/PointerHold.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtDebug>

#ifdef QV_HAVE_XCB_XINPUT
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

xcb_connection_t *x11Connection()
{
    // Null without an application object or on a platform other than X11, such as Wayland.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace
#endif

PointerHold::PointerHold(QWidget *window)
    : m_window(window)
{
}

PointerHold::~PointerHold()
{
    release();
}

bool PointerHold::hold()
{
    if (m_holding)
        return true;
    // X11 refuses a grab on a window that is not viewable.
    if (!m_window || !m_window->isVisible())
        return false;
#ifdef QV_HAVE_XCB_XINPUT
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return false;
    const auto window = static_cast<xcb_window_t>(m_window->winId());
    const uint16_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION
        | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    // Owner events: the application's windows get their events as before; the grab only keeps the pointer in.
    // No cursor of its own: the window's cursors show (none over the video, the arrow over the panels).
    xcb_grab_pointer_reply_t *reply = xcb_grab_pointer_reply(
        connection,
        xcb_grab_pointer(connection, 1, window, events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, window, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr);
    // -1 marks a missing reply and is no X11 status, so the log tells it from a refusal. The
    // status is copied before the reply is freed.
    const int status = reply ? reply->status : -1;
    std::free(reply);
    if (status != XCB_GRAB_STATUS_SUCCESS) {
        qInfo("session: the pointer could not be held in the window (status %d)", status);
        return false;
    }
    m_holding = true;
    return true;
#else
    return false;
#endif
}

void PointerHold::release()
{
    if (!m_holding)
        return;
    m_holding = false;
#ifdef QV_HAVE_XCB_XINPUT
    if (xcb_connection_t *connection = x11Connection()) {
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        // xcb only queues the ungrab; without the flush the pointer could stay confined until
        // something else is sent.
        xcb_flush(connection);
    }
#endif
}
