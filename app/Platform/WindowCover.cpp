/*
 * Keeps a table, keyed by native window id, of whether the X server last reported each watched
 * window as fully obscured. watch() enters a window and adds visibility events to what the server
 * sends for it. The native event filter, installed once on the first successful watch, updates the
 * table from those events and emits coverChanged() when the state flips. isCovered() only reads
 * the table and asks the server nothing. Built without QV_HAVE_XCB_XINPUT, the table stays empty
 * and the answer is false.
 */
#include "Platform/WindowCover.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#ifdef QV_HAVE_XCB_XINPUT
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace Platform {

WindowCover &WindowCover::instance()
{
    static WindowCover *cover = new WindowCover; // lives with the process: the filter may outlast any owner
    return *cover;
}

void WindowCover::watch(const QWidget *widget)
{
#ifdef QV_HAVE_XCB_XINPUT
    QWidget *window = widget ? widget->window() : nullptr;
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!window || !connection || !window->windowHandle())
        return;
    const quintptr id = window->windowHandle()->winId();
    if (id == 0)
        return;
    auto known = m_windows.find(id);
    // The id alone is not enough: the server can reuse the id of a destroyed window. An entry
    // whose widget differs or is gone is replaced below and starts again as not covered.
    if (known != m_windows.end() && known->window == window)
        return;
    m_windows.insert(id, Watched{window, false});
    // The visibility notices are added to what the platform plugin already asks of the window.
    const auto xid = xcb_window_t(id);
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, xid), nullptr);
    if (!attributes)
        return;
    // XCB_CW_EVENT_MASK replaces this client's whole mask, so the present bits are carried over.
    // Without them Qt would stop receiving its own events for the window.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(connection, xid, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    if (!m_filtering) {
        m_filtering = true;
        qApp->installNativeEventFilter(this);
    }
#else
    (void)widget;
#endif
}

bool WindowCover::isCovered(const QWidget *widget) const
{
    const QWidget *window = widget ? widget->window() : nullptr;
    if (!window || !window->windowHandle())
        return false;
    const auto known = m_windows.constFind(quintptr(window->windowHandle()->winId()));
    return known != m_windows.constEnd() && known->window == window && known->covered;
}

bool WindowCover::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef QV_HAVE_XCB_XINPUT
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks an event sent by another client, so it is masked off before
    // comparing.
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto *notice = static_cast<const xcb_visibility_notify_event_t *>(message);
    const auto known = m_windows.find(quintptr(notice->window));
    if (known == m_windows.end())
        return false;
    // The QPointer is null once the widget is deleted, so its stale entry is dropped when a late
    // notice arrives.
    if (!known->window) {
        m_windows.erase(known);
        return false;
    }
    const bool covered = notice->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (covered != known->covered) {
        known->covered = covered;
        emit coverChanged(known->window, covered);
    }
#else
    (void)eventType;
    (void)message;
#endif
    return false;
}

} // namespace Platform
