#pragma once

#include <QString>

#include <functional>
#include <memory>

// One USB device as the watcher reports it.
struct UsbDevice
{
    QString name;           // the product name the device gives ("USB Optical Mouse"), possibly empty
    quint16 productId = 0;  // idProduct
};

// Where USB attach and remove events come from: the system's device manager, or a fake in tests.
class IUsbEventSource
{
public:
    struct Callbacks
    {
        std::function<void(const UsbDevice &)> attached;
        std::function<void(const UsbDevice &)> removed;
    };

    virtual ~IUsbEventSource() = default;

    // Reports every device already present through attached() before it returns, then keeps reporting
    // attach and remove events on the calling thread's event loop until stop(). False when no device
    // events can be received (the devices present may still have been reported).
    virtual bool start(Callbacks callbacks) = 0;
    virtual void stop() = 0;
};

// The udev source (USB devices of subsystem "usb", type "usb_device").
std::unique_ptr<IUsbEventSource> makeUdevUsbEventSource();
