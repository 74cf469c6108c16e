#pragma once

#include <memory>

#include "USB/UsbEventSource.h"

// Watches USB devices for the whole run and posts "kNotificationName_USBOpticalMouse" (no userInfo) for
// every attached device whose name contains "USB Optical Mouse" (case-sensitive), devices present at start
// included. Removals are only traced. Lives on the main thread.
class QVUSBManager
{
public:
    static constexpr const char *kOpticalMouseName = "USB Optical Mouse";
    static constexpr const char *kNotification = "kNotificationName_USBOpticalMouse";

    // The process-wide watcher over the system's device manager, made on first use and never released.
    static QVUSBManager *shareInstance();

    // A watcher over another event source (tests).
    explicit QVUSBManager(std::unique_ptr<IUsbEventSource> source);
    ~QVUSBManager();

    // Starts watching and reports the devices already attached during the call. Later calls do nothing.
    void ListenUsbConnectEvent();
    // Stops watching (at quit).
    void stop();

    void isAttached(const UsbDevice &device);
    void isRemoved(const UsbDevice &device);

private:
    std::unique_ptr<IUsbEventSource> m_source;
    bool m_listening = false;
};
