// The composition root: the client is assembled once (ClientRoot: every process-wide service in dependency
// order, the windows and pages, the application delegate) and handed to the event loop. The class methods
// the screens reach the services by (QVUserManager::share(), QVEngineManager::share(), ...) return these
// same objects.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>


#include "AppDelegate.h"
#include "AppLog/ClientLog.h"
#include "Controls/QVWindowController.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Main/ViewController/ViewController.h"
#include "Platform/ChildProcess.h"
#include "Platform/ProcessMemory.h"
#include "Platform/UnsavedSettings.h"
#include "Platform/UrlOpener.h"
#include "Resources/Artwork.h"
#include "Shell/ClientDesktop.h"
#include "Shell/ClientRoot.h"
#include "Shell/CommandLine.h"
#include "Shell/DisplayPlatform.h"
#include "Shell/FontConfigWarmUp.h"
#include "Shell/ScreenFit.h"
#include "Shell/LibraryExit.h"
#include "Shell/SignalQuit.h"
#include "Shell/SingleInstance.h"
#include "Shell/TunnelPortsNotice.h"
#include "Shell/WebViewsModule.h"
#include "UpdateDownload/UpdateRestart.h"
#include "WebPane/WebEngineSetup.h"

namespace {

// Time the first window gets to lay out and paint before --screenshot grabs it.
constexpr int kScreenshotDelayMs = 800;
// How long a client that cannot have the lock asks at the rendezvous whether another one runs.
constexpr int kAskWithoutLockMs = 300;

// A message for the user in the window that is up (the main window's or the login window's message box).
void showInCurrentWindow(const QString &text)
{
    if (ViewController *main = ViewController::share())
        main->showAlertView(text);
    else if (LoginViewController *login = LoginViewController::share())
        login->showAlertView(text);
    else
        qDebug("no window up for the message: %s", qPrintable(text));
}

} // namespace

int main(int argc, char *argv[])
{
    // Programs the client starts get the environment the user gave it, without what is set below for the
    // client's own use (the browser engine's switches, the windowing platform, the debug lines).
    ChildProcess::keepUserEnvironment();
    // --help and --version are answered without a display; --verbose is known before the first message.
    CommandLine commandLine(QStringLiteral(QV_APP_VERSION));
    if (const std::optional<int> answered = commandLine.answerBeforeTheApplication(argc, argv))
        return *answered;
    // Every message from here on goes to the client's log file; the terminal gets warnings and errors, and
    // debug lines only when asked for.
    ClientLog::install(commandLine.verbose());
    // Before any thread: the allocator's arenas are limited for the whole process, and large blocks go back
    // to the system as they are freed.
    ProcessMemory::limitAllocatorArenas();
    ProcessMemory::mapLargeBlocksApart();
    // The login window's embedded pages need the browser engine's switches before the application exists;
    // the engine itself, and OpenGL for it, are started only after the window's first paint.
    WebEngineSetup::prepareEnvironment();
    // Drawn in software, the pages need no OpenGL: the engine's warning that it found none is a debug line.
    if (WebEngineSetup::pagesDrawnInSoftware())
        ClientLog::treatAsDebugLine(QString::fromLatin1(WebEngineSetup::kNoGraphicsBackendLine));
    // In a Wayland session the client runs through XWayland where it can (mouse mode needs X).
    DisplayPlatform displayPlatform;
    // Where the desktop's scale would put the login or main window past the screen's edges, both are drawn
    // smaller, at the largest scale at which they fit.
    std::shared_ptr<void> screenProbe = ScreenFit::prepareEnvironment();
    // The font configuration is read while the application connects to the display.
    FontConfigWarmUp fontConfig;
    ClientLog::setStartingDisplay(true);
    QApplication app(argc, argv);
    ClientLog::setStartingDisplay(false);
    fontConfig.finish(); // before the environment changes again
    screenProbe.reset(); // the application has its own connection now
    displayPlatform.applicationMade();
    // The windows' class (WM_CLASS) is this name: the desktop entry's StartupWMClass names it too.
    QApplication::setApplicationName(QStringLiteral("QVClient"));
    QApplication::setApplicationVersion(QStringLiteral(QV_APP_VERSION));
    ClientDesktop::apply(QStringLiteral(QV_APP_ID));

    commandLine.process(app);

    // Settings that cannot be written (a read-only or full home) are said once, in the window that is up.
    UnsavedSettings::setListener([](const QString &text) {
        QMetaObject::invokeMethod(qApp, [text] { showInCurrentWindow(text); }, Qt::QueuedConnection);
    });

    // A second launch raises the running client instead of starting a second engine.
    std::unique_ptr<SingleInstance> instance = SingleInstance::forProfile();
    if (!instance->claim() && instance->lockError() != 0) {
        // No lock can be had here. Where the profile cannot be written two clients cannot spoil it: this one runs
        // unless one already runs on it (and answers).
        const QString folder = QFileInfo(instance->lockPath()).absolutePath();
        if (!instance->canRunWithoutLock()) {
            const QString why = QString::fromLocal8Bit(std::strerror(instance->lockError()));
            std::fprintf(stderr, "qvclient: cannot lock %s (%s); not starting a second client on this profile\n",
                         qPrintable(instance->lockPath()), qPrintable(why));
            QMessageBox::critical(nullptr, QStringLiteral("云电脑"),
                                  QStringLiteral("无法锁定 %1（%2），云电脑无法启动。").arg(instance->lockPath(), why));
            return 1;
        }
        // A client of this profile that answers on the local socket is the one that runs; one launched at the
        // same moment may take the socket first, and is then the one to ask.
        if (instance->notifyPrimary(kAskWithoutLockMs)
            || (!instance->listenWithoutLock() && instance->notifyPrimary(kAskWithoutLockMs))) {
            std::fprintf(stderr, "qvclient: already running; brought it to the front\n");
            return 0;
        }
        UnsavedSettings::report(folder, QString::fromLocal8Bit(std::strerror(instance->lockError())));
    } else if (!instance->isPrimary()) {
        const bool raised = instance->notifyPrimary();
        std::fprintf(stderr, "qvclient: already running; %s\n",
                     raised ? "brought it to the front" : "it did not answer");
        if (commandLine.screenshotAsked()) {
            // The running client's window is not this process's to grab.
            std::fprintf(stderr, "qvclient: screenshot %s not taken: another client is running with this profile\n",
                         qPrintable(commandLine.screenshotFile()));
            return 1;
        }
        return raised ? 0 : 1;
    }

    // Forwarding pages (a signed-in address's key) that an earlier client left behind when it was killed.
    DesktopBrowser::removeLeftOverPages();

    // SIGTERM, SIGINT and SIGHUP take the same orderly way out as "退出" once the event loop runs; one that
    // comes before that waits in the pipe.
    SignalQuit signalQuit;

    // The login form's pictures are drawn on a thread of their own while the services and the form are made.
    Artwork::Preparation loginPictures(LoginView::firstPictures(), app.devicePixelRatio());

    // The services, the windows and their pages, and the application delegate (ClientRoot). The login
    // window's web pages come from the module beside the executable, loaded once the window is painted.
    WebViewsModule webViews;
    ClientRoot root(nullptr, webViews.makers());
    AppDelegate &delegate = root.delegate();
    // The tunnel's local ports held by another program: one line on the terminal.
    TunnelPortsNotice tunnelPorts(&root.services().events);
    QObject::connect(&signalQuit, &SignalQuit::signalReceived, &delegate, [&delegate](int signalNumber) {
        std::fprintf(stderr, "qvclient: signal %d received; quitting\n", signalNumber);
        delegate.exit();
        SignalQuit::orderlyQuitDone();
    });
    QObject::connect(instance.get(), &SingleInstance::raiseRequested, &delegate, &AppDelegate::raiseCurrentWindow);

    // The login window first; the launch sequence on the event loop's first turn.
    root.start();

    if (commandLine.screenshotAsked()) {
        const QString file = commandLine.screenshotFile();
        QTimer::singleShot(kScreenshotDelayMs, &delegate, [&delegate, file] {
            QWidget *window = delegate.mainWindowController() ? delegate.mainWindowController()->window() : nullptr;
            const bool saved = window && window->grab().save(file, "PNG");
            std::fprintf(stderr, "qvclient: screenshot %s %s\n", qPrintable(file), saved ? "saved" : "FAILED");
            delegate.shutdown();
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    LibraryExit::arm(&delegate);
    const int status = app.exec();
    LibraryExit::disarm();
    delegate.shutdown();
    SignalQuit::orderlyQuitDone();
    // A newly installed copy takes over the single-instance lock and the engine's ports: it starts only now.
    instance.reset();
    if (!UpdateRestart::scheduledProgram().isEmpty() && !UpdateRestart::runScheduled())
        std::fprintf(stderr, "qvclient: the updated client did not start\n");
    return status;
}
