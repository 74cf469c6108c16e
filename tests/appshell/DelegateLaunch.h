#pragma once
// One application delegate over fakes (engine bridge, credential store, USB source, a config.plist in a
// temporary folder), the main window handed to it, and the application's event loop run until it is left:
// what the delegate's tests and the quit deadline's share.

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

#include "AppDelegate.h"
#include "Controls/QVWindowController.h"
#include "Platform/PropertyList.h"
#include "support/FakeEngineBridge.h"
#include "support/MemoryCredentialStore.h"
#include "USB/QVUSBManager.h"

// A USB event source that counts its starts and stops.
class CountingUsbSource : public IUsbEventSource
{
public:
    bool start(Callbacks) override
    {
        ++starts;
        if (onStart)
            onStart();
        return true;
    }
    void stop() override
    {
        ++stops;
        if (onStop)
            onStop();
    }
    int starts = 0;
    int stops = 0;
    std::function<void()> onStart;
    std::function<void()> onStop;
};

// One delegate over the fakes.
class Launch
{
public:
    explicit Launch(const QVariant &config = QVariant())
        : usbSource(new CountingUsbSource)
        , usb(std::unique_ptr<IUsbEventSource>(usbSource))
    {
        const QString path = dir.filePath(QStringLiteral("config.plist"));
        if (config.isValid())
            PropertyList::writeFile(path, config);
        AppDelegate::Services services;
        services.engine = &engine;
        services.credentials = &credentials;
        services.usb = &usb;
        services.configPath = path;
        delegate = std::make_unique<AppDelegate>(services);
    }
    ~Launch() { delegate.reset(); }

    QTemporaryDir dir;
    FakeEngineBridge engine;
    MemoryCredentialStore credentials;
    CountingUsbSource *usbSource;
    QVUSBManager usb;
    std::unique_ptr<AppDelegate> delegate;
};

// Runs the application's event loop until it is left; `after` ms later the test leaves it itself with 42.
inline int runEventLoop(int after)
{
    QObject deadline; // a loop left earlier takes its deadline with it: it cannot end a later test's loop
    QTimer::singleShot(after, &deadline, [] { QCoreApplication::exit(42); });
    return QApplication::exec();
}

// A new main window for the delegate, shown.
inline QPointer<QWidget> showNewController(AppDelegate &delegate, QPointer<QVWindowController> *controllerOut = nullptr)
{
    auto *window = new QWidget;
    window->resize(200, 100);
    auto controller = std::make_unique<QVWindowController>(window);
    if (controllerOut)
        *controllerOut = controller.get();
    delegate.setMainWindowController(std::move(controller));
    return window;
}
