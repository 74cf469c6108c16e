/*
 * Turns the events of a USB event source into trace lines and, for a matching device name, a
 * notification. ListenUsbConnectEvent() hands the source two callbacks bound to this object, which
 * lead to isAttached() and isRemoved(); stop() ends the watch and lets a later call start it
 * again.
 */
#include "USB/QVUSBManager.h"

#include "AppLog/ClientLog.h"
#include "CommonTool/HelpMethod.h"

namespace {

void traceName(const UsbDevice &device)
{
    ClientLog::traceLine(QStringLiteral("\tName:\t\t") + device.name);
}

void traceProduct(const UsbDevice &device)
{
    // Hex without padding: product id 33 is traced as 0x21.
    ClientLog::traceLine(QStringLiteral("\tidProduct:\t0x%1").arg(unsigned(device.productId), 0, 16));
}

} // namespace

QVUSBManager *QVUSBManager::shareInstance()
{
    static QVUSBManager *instance = new QVUSBManager(makeUdevUsbEventSource());
    return instance;
}

QVUSBManager::QVUSBManager(std::unique_ptr<IUsbEventSource> source)
    : m_source(std::move(source))
{
}

QVUSBManager::~QVUSBManager()
{
    stop();
}

void QVUSBManager::ListenUsbConnectEvent()
{
    if (m_listening || !m_source)
        return;
    // Set before start(), because start() already calls isAttached() for the devices present;
    // without a source nothing is started.
    m_listening = true;
    IUsbEventSource::Callbacks callbacks;
    callbacks.attached = [this](const UsbDevice &device) { isAttached(device); };
    callbacks.removed = [this](const UsbDevice &device) { isRemoved(device); };
    m_source->start(std::move(callbacks));
}

void QVUSBManager::stop()
{
    if (m_source && m_listening)
        m_source->stop();
    m_listening = false;
}

void QVUSBManager::isAttached(const UsbDevice &device)
{
    traceName(device);
    if (device.name.contains(QLatin1String(kOpticalMouseName), Qt::CaseSensitive))
        Notification_send(QString::fromLatin1(kNotification), QVariantMap());
    traceProduct(device);
}

void QVUSBManager::isRemoved(const UsbDevice &device)
{
    traceName(device);
    traceProduct(device);
}
