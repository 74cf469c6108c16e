#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "AppDelegate.h"
#include "Controls/WindowController.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Platform/MainWindowPlaceholder.h"
#include "Shell/CredentialStore.h"
#include "Shell/EngineBridge.h"
#include "Shell/QVWindowController.h"
#include "Shell/SingleInstance.h"
#include "Shell/WindowFactory.h"

namespace {

// Time the first window gets to lay out and paint before --screenshot grabs it.
constexpr int kScreenshotDelayMs = 800;

void registerWindows()
{
    WindowFactory::registerMaker(QString::fromLatin1(WindowController::kIdentifier),
                                 [] { return std::unique_ptr<QVWindowController>(WindowController::windowController()); });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVClient"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("云电脑 client"));
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a PNG of the first window to <file>, then quit."),
                                        QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.process(app);

    // A second launch raises the running client instead of starting a second engine.
    std::unique_ptr<SingleInstance> instance = SingleInstance::forProfile();
    if (!instance->claim()) {
        const bool raised = instance->notifyPrimary();
        std::fprintf(stderr, "qvclient: already running; %s\n",
                     raised ? "brought it to the front" : "it did not answer");
        return raised ? 0 : 1;
    }

    // The keyring is wired in by its own module; until then the client runs with a stand-in that
    // remembers nothing.
    MemoryCredentialStore credentials;

    // The readers of platform packets and speed-test results hook into the bridge before the engine loads,
    // so that nothing the engine sends at start-up is missed.
    PlatformPacketDispatcher::share();
    QVSpeedTest::share();

    AppDelegate::Services services;
    services.engine = QVEngineManager::share();
    services.credentials = &credentials;
    AppDelegate delegate(services);
    registerWindows();
    QObject::connect(instance.get(), &SingleInstance::raiseRequested, &delegate, &AppDelegate::raiseCurrentWindow);

    // The login window is the first window; the start-up window stands in for it.
    delegate.setMainWindowController(std::make_unique<QVWindowController>(createStartupWindow()));
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(kScreenshotDelayMs, &delegate, [&delegate, file] {
            QWidget *window = delegate.mainWindowController() ? delegate.mainWindowController()->window() : nullptr;
            const bool saved = window && window->grab().save(file, "PNG");
            std::fprintf(stderr, "qvclient: screenshot %s %s\n", qPrintable(file), saved ? "saved" : "FAILED");
            delegate.shutdown();
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
