/*
 * Reports USB devices through udev, first those already attached and then each arrival and
 * removal. start() opens the udev context, arms a netlink monitor and lists the devices present; a
 * socket notifier on the monitor then runs readEvents() from the event loop. Both paths describe a
 * device the same way and pass it to the stored callbacks, until stop() frees everything.
 */
#include "USB/UsbEventSource.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QtDebug>

#include <libudev.h>

namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

// The product string of a device: the descriptor's own text while the device is present; on removal the
// attributes are gone and only the event's properties remain.
UsbDevice describe(udev_device *device)
{
    UsbDevice result;
    result.name = text(udev_device_get_sysattr_value(device, "product"));
    if (result.name.isEmpty())
        result.name = text(udev_device_get_property_value(device, "ID_MODEL_FROM_DATABASE"));
    // ID_MODEL carries underscores in place of spaces: "USB_Optical_Mouse" becomes "USB Optical
    // Mouse", so a search for the spaced name also works on this fallback.
    if (result.name.isEmpty())
        result.name = text(udev_device_get_property_value(device, "ID_MODEL")).replace(QLatin1Char('_'),
                                                                                      QLatin1Char(' '));
    bool ok = false;
    // A missing attribute gives an empty string, which fails to parse and leads to the PRODUCT
    // fallback below.
    const QString product = text(udev_device_get_sysattr_value(device, "idProduct"));
    result.productId = product.toUShort(&ok, 16);
    if (!ok) {
        // PRODUCT is "vendor/product/bcdDevice" in hex.
        const QStringList parts = text(udev_device_get_property_value(device, "PRODUCT")).split(QLatin1Char('/'));
        // The middle part is the product: "1a2c/21/110" gives 0x21, which is 33. With fewer than
        // two parts, or one that is not hex, the id is 0.
        result.productId = parts.size() >= 2 ? parts.at(1).toUShort(&ok, 16) : 0;
        if (!ok)
            result.productId = 0;
    }
    return result;
}

bool isUsbDevice(udev_device *device)
{
    // The interfaces of a USB device belong to the subsystem "usb" too, with the type
    // "usb_interface"; they and devices without a type are turned away here.
    const char *type = udev_device_get_devtype(device);
    return type && qstrcmp(type, "usb_device") == 0;
}

class UdevUsbEventSource final : public IUsbEventSource
{
public:
    ~UdevUsbEventSource() override { stop(); }

    bool start(Callbacks callbacks) override
    {
        // A second start() drops the earlier monitor and context first, so neither leaks nor keeps
        // reporting.
        stop();
        m_callbacks = std::move(callbacks);
        m_udev = udev_new();
        if (!m_udev) {
            qWarning("usb: no device manager available; USB devices are not watched");
            return false;
        }
        // Arm the monitor before listing, so that a device arriving in between is not missed.
        const bool watching = startMonitor();
        // Runs even when the monitor failed. A device arriving between the two steps can be both
        // listed and queued as an event, so attached() may be called twice for it.
        listPresent();
        return watching;
    }

    void stop() override
    {
        // The notifier goes before the monitor, since it watches a descriptor that the monitor
        // owns. The pointers are cleared so that a repeated stop() does nothing.
        delete m_notifier;
        m_notifier = nullptr;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        if (m_udev)
            udev_unref(m_udev);
        m_udev = nullptr;
    }

private:
    bool startMonitor()
    {
        // The "udev" source delivers events after the udev rules have run, so the properties
        // describe() falls back on are filled in. The filter is set before receiving is enabled,
        // which keeps other events out of the queue.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0
            || udev_monitor_enable_receiving(m_monitor) < 0) {
            qWarning("usb: device events are not available here; only devices present now are reported");
            if (m_monitor)
                udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return false;
        }
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
        return true;
    }

    void listPresent()
    {
        udev_enumerate *enumerate = udev_enumerate_new(m_udev);
        if (!enumerate)
            return;
        udev_enumerate_add_match_subsystem(enumerate, "usb");
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device *device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
            // A device unplugged since the scan can no longer be opened and is skipped.
            if (!device)
                continue;
            if (isUsbDevice(device) && m_callbacks.attached)
                m_callbacks.attached(describe(device));
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }

    void readEvents()
    {
        // The monitor socket is non-blocking: drain whatever is queued.
        while (m_monitor) {
            udev_device *device = udev_monitor_receive_device(m_monitor);
            if (!device)
                return;
            // An event without an action gives an empty array, which matches neither "add" nor
            // "remove"; other actions are ignored as well.
            const QByteArray action = udev_device_get_action(device);
            if (isUsbDevice(device)) {
                const UsbDevice described = describe(device);
                if (action == "add" && m_callbacks.attached)
                    m_callbacks.attached(described);
                else if (action == "remove" && m_callbacks.removed)
                    m_callbacks.removed(described);
            }
            udev_device_unref(device);
        }
    }

    Callbacks m_callbacks;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

std::unique_ptr<IUsbEventSource> makeUdevUsbEventSource()
{
    return std::make_unique<UdevUsbEventSource>();
}
