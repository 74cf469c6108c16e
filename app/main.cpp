// The composition root: every process-wide service of the client is made here, once, in dependency order
// (AppServices), and handed to what uses it. The class methods the screens reach them by
// (QVUserManager::share(), QVEngineManager::share(), EngineEvents::share(), ...) return these same objects.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "AppDelegate.h"
#include "Controls/WindowController.h"
#include "Main/FeaturePages.h"
#include "Main/LoginServiceWindows.h"
#include "Main/MainWindow.h"
#include "Moudule/Home/HomePages.h"
#include "Moudule/Login/LoginViewController.h"
#include "Moudule/Login/Web/LoginWebViews.h"
#include "Moudule/MachineRoom/MachineRoomPages.h"
#include "Moudule/Sidebar/ActivityPages.h"
#include "ScreenView/QVScreenWindow.h"
#include "Shell/AppServices.h"
#include "Shell/MainWindowUpdate.h"
#include "Shell/QVWindowController.h"
#include "Shell/SignalQuit.h"
#include "Shell/SingleInstance.h"
#include "Shell/WindowFactory.h"
#include "UpdateDownload/QVDownLoadWindowController.h"
#include "WebPane.h"

namespace {

// Time the first window gets to lay out and paint before --screenshot grabs it.
constexpr int kScreenshotDelayMs = 800;

void registerWindows()
{
    MainWindow::registerWindow();
    QVScreenWindow::registerWindow();
    QVDownLoadWindowController::registerWindow();
    WindowFactory::registerMaker(QString::fromLatin1(LoginWindowController::kIdentifier),
                                 [] { return std::unique_ptr<QVWindowController>(LoginWindowController::loginWindowController()); });
}

} // namespace

int main(int argc, char *argv[])
{
    // The login window's embedded pages need the browser engine's settings before the application exists.
    WebPane::prepareApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVClient"));
    QApplication::setApplicationVersion(QStringLiteral(QV_APP_VERSION));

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

    // SIGTERM, SIGINT and SIGHUP take the same orderly way out as "退出" once the event loop runs; one that
    // comes before that waits in the pipe.
    SignalQuit signalQuit;

    AppServices services;
    // The login window signs in through the session's services; it tells the user when the engine's
    // command channel never opened.
    LoginEnvironment::installStandard(&services.credentials, [&services] { return services.bridge.receiveThreadRunning(); });
    LoginEnvironment::standard().webViews = LoginWeb::makers();

    AppDelegate::Services delegateServices;
    delegateServices.engine = &services.bridge;
    delegateServices.credentials = &services.credentials;
    delegateServices.usb = &services.usb;
    AppDelegate delegate(delegateServices);
    registerWindows();
    registerMainWindowPages();
    registerActivityPages();
    registerMachineRoomPages();
    registerHomePages();
    // The login service's log-out, relogin and free-time signals reach whichever window is current.
    LoginServiceWindows loginServiceWindows(&services.login);
    // A forced update reported while the main window is up is announced there.
    MainWindowUpdate mainWindowUpdate(&services.events);
    QObject::connect(&signalQuit, &SignalQuit::signalReceived, &delegate, [&delegate](int signalNumber) {
        std::fprintf(stderr, "qvclient: signal %d received; quitting\n", signalNumber);
        delegate.exit();
        SignalQuit::orderlyQuitDone();
    });
    QObject::connect(instance.get(), &SingleInstance::raiseRequested, &delegate, &AppDelegate::raiseCurrentWindow);

    // The login window is the first window.
    delegate.setMainWindowController(LoginWindowController::loginWindowController());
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
    const int status = app.exec();
    delegate.shutdown();
    return status;
}
