/*
 * Listens for raw pointer motion on Qt's own xcb connection and passes the x and y change of an
 * event to a callback. The constructor selects the events on the root window and installs the
 * object as a native event filter; nativeEventFilter then picks raw motion out of the event stream
 * and decodes it, asking device() whether the source sends positions or deltas. m_available is set
 * only after the whole setup succeeded, and the destructor undoes the setup on that condition
 * alone.
 */
#include "ScreenView/XRawMotion.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtDebug>

#ifdef QV_HAVE_XCB_XINPUT
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>
#endif

XRawMotion::XRawMotion(Handler handler)
    : m_handler(std::move(handler))
{
#ifdef QV_HAVE_XCB_XINPUT
    // The X11 interface is null when Qt runs on another platform such as Wayland; the object then
    // stays inert.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(connection, &xcb_input_id);
    if (!ext || !ext->present)
        return;
    // The application's connection has announced its XInput 2 version already (the platform plugin uses
    // XInput 2 itself); announcing another one here could be refused, so the selection below is the test.
    m_opcode = ext->major_opcode;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    // The request reads the mask words directly behind the header, so both must lie together in
    // one struct; mask_len counts 32-bit words.
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask;
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.mask = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    // Waits for the server's answer, so a refusal is known before the filter goes in. Null means
    // success; an error belongs to the caller and must be freed.
    xcb_generic_error_t *error =
        xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, screen->root, 1, &mask.head));
    if (error) {
        qInfo("session: no raw mouse motion from the X server (error %d)", int(error->error_code));
        std::free(error);
        return;
    }
    m_available = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

XRawMotion::~XRawMotion()
{
#ifdef QV_HAVE_XCB_XINPUT
    if (!m_available)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask;
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    // An empty mask ends this connection's selection for the master devices on the root window.
    // xcb only queues the request, hence the flush below.
    mask.mask = 0;
    if (screen)
        xcb_input_xi_select_events(connection, screen->root, 1, &mask.head);
    xcb_flush(connection);
#endif
}

XRawMotion::Device &XRawMotion::device(int sourceId)
{
    const auto found = m_devices.find(sourceId);
    if (found != m_devices.end())
        return found->second;
    // The entry is made before the server is asked, so a failed query leaves the source treated as
    // relative and is not repeated. The blocking round trip thus happens once per source id.
    Device &d = m_devices[sourceId];
#ifdef QV_HAVE_XCB_XINPUT
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return d;
    xcb_input_xi_query_device_reply_t *reply = xcb_input_xi_query_device_reply(
        connection, xcb_input_xi_query_device(connection, xcb_input_device_id_t(sourceId)), nullptr);
    if (!reply)
        return d;
    for (auto info = xcb_input_xi_query_device_infos_iterator(reply); info.rem; xcb_input_xi_device_info_next(&info)) {
        // The server's test device reports where the pointer was put, not how far it moved.
        const QByteArray name(xcb_input_xi_device_info_name(info.data), xcb_input_xi_device_info_name_length(info.data));
        if (name.contains("XTEST"))
            d.absolute[0] = d.absolute[1] = true;
        for (auto c = xcb_input_xi_device_info_classes_iterator(info.data); c.rem; xcb_input_device_class_next(&c)) {
            if (c.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR)
                continue;
            const auto *valuator = reinterpret_cast<const xcb_input_valuator_class_t *>(c.data);
            // Only axes 0 and 1 have a slot in the arrays, so the number is tested before it is
            // used as an index.
            if (valuator->number < 2 && valuator->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE)
                d.absolute[valuator->number] = true;
        }
    }
    std::free(reply);
#endif
    return d;
}

bool XRawMotion::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef QV_HAVE_XCB_XINPUT
    if (eventType != "xcb_generic_event_t" || !m_handler)
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit only marks events sent by another client, so it is masked off before the
    // comparison.
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
        return false;
    auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
    // Extensions share the generic event type, so the event number means raw motion only together
    // with XInput's opcode.
    if (ge->extension != m_opcode || ge->event_type != XCB_INPUT_RAW_MOTION)
        return false;
    auto *raw = reinterpret_cast<xcb_input_raw_motion_event_t *>(event);
    const int maskLength = xcb_input_raw_button_press_valuator_mask_length(raw);
    const uint32_t *valuatorMask = xcb_input_raw_button_press_valuator_mask(raw);
    const int count = xcb_input_raw_button_press_axisvalues_raw_length(raw);
    const xcb_input_fp3232_t *values = xcb_input_raw_button_press_axisvalues_raw(raw);
    Device &source = device(raw->sourceid);
    double delta[2] = {0, 0};
    int index = 0;
    // Values are packed: there is one for each set mask bit, not one per axis. With bits 1 and 3
    // set, values[0] belongs to axis 1 and values[1] to axis 3, so index must also advance for
    // axes that are not used.
    for (int axis = 0; axis < maskLength * 32 && index < count; ++axis) {
        if (!(valuatorMask[axis / 32] & (1u << (axis % 32))))
            continue;
        if (axis < 2) {
            // 32.32 fixed point: integral -2 with frac 2147483648 gives -2 + 0.5 = -1.5.
            const double value = double(values[index].integral) + double(values[index].frac) / 4294967296.0;
            if (source.absolute[axis]) {
                // The first position only sets the reference: positions 100 and then 130 give
                // deltas 0 and 30.
                delta[axis] = source.haveLast[axis] ? value - source.last[axis] : 0.0;
                source.last[axis] = value;
                source.haveLast[axis] = true;
            } else {
                delta[axis] = value;
            }
        }
        ++index;
    }
    if (delta[0] != 0 || delta[1] != 0)
        m_handler(delta[0], delta[1]);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}
