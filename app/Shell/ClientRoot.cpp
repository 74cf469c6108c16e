#include "Shell/ClientRoot.h"

#include <memory>
#include <utility>

#include "Controls/KeyboardConventions.h"
#include "Controls/QVWindowController.h"
#include "Controls/WindowFactory.h"
#include "Main/FeaturePages.h"
#include "Main/MainWindow.h"
#include "Main/HomePages.h"
#include "Login/LoginViewController.h"
#include "UI/FirstPaint.h"
#include "Moudule/Setting/MachineRoomPages.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "UpdateDownload/QVDownLoadWindowController.h"

namespace {

// The window and page makers; registering again replaces them with the same ones.
void registerWindowsAndPages()
{
    MainWindow::registerWindow();
    QVScreenWindow::registerWindow();
    QVDownLoadWindowController::registerWindow();
    WindowFactory::registerMaker(QString::fromLatin1(LoginWindowController::kIdentifier),
                                 [] { return std::unique_ptr<QVWindowController>(LoginWindowController::loginWindowController()); });
    registerMainWindowPages();
    registerActivityPages();
    registerMachineRoomPages();
    registerHomePages();
}

} // namespace

ClientRoot::ClientRoot(IEngineApi *engine, LoginWebViews webViews)
    : m_services(std::make_unique<AppServices>(engine))
{
    AppServices &s = *m_services;
    // The login window signs in through the session's services; it tells the user when the engine's
    // command channel never opened.
    LoginEnvironment::installStandard(&s.credentials);
    LoginEnvironment::standard().webViews = std::move(webViews);

    AppDelegate::Services delegateServices;
    delegateServices.engine = &s.bridge;
    delegateServices.credentials = &s.credentials;
    delegateServices.usb = &s.usb;
    m_delegate = std::make_unique<AppDelegate>(delegateServices);
    registerWindowsAndPages();
    // The session holds the user's line while its window is up: a speed test asked for meanwhile (a
    // relogin's) waits until the window goes.
    // (The window says so as its return begins; one that goes without a return, at quit, when it goes.)
    QVSpeedTest *speedTest = &s.speedTest;
    QObject *context = &s.events; // goes with the services: nothing reaches them once they are gone
    WindowFactory::registerMaker(QString::fromLatin1(QVScreenWindow::kIdentifier), [speedTest, context] {
        std::unique_ptr<QVScreenWindow> window = QVScreenWindow::screenWindowController();
        speedTest->setSessionStreaming(true);
        const auto up = std::make_shared<bool>(true);
        const auto ended = [speedTest, up] {
            if (std::exchange(*up, false))
                speedTest->setSessionStreaming(false);
        };
        QObject::connect(window.get(), &QVScreenWindow::aboutToClose, context, ended);
        QObject::connect(window.get(), &QObject::destroyed, context, ended);
        return std::unique_ptr<QVWindowController>(std::move(window));
    });
    // The login service's log-out, relogin and free-time signals reach whichever window is current.
    m_loginServiceWindows = std::make_unique<LoginServiceWindows>(&s.login);
    // A forced update reported while the main window is up is announced there.
    m_mainWindowUpdate = std::make_unique<MainWindowUpdate>(&s.events);
}

ClientRoot::~ClientRoot()
{
    // The session window's maker above reaches the services, which go with this root.
    QVScreenWindow::registerWindow();
    m_delegate->shutdown();
    m_mainWindowUpdate.reset();
    m_loginServiceWindows.reset();
    m_delegate.reset();
    m_services.reset();
}

void ClientRoot::start(bool launchNow)
{
    // Tab, Return, Escape and the focus ring, in every window but the session's.
    Keyboard::install();
    // The login window is the first window.
    std::unique_ptr<LoginWindowController> first = LoginWindowController::loginWindowController();
    QWidget *login = first ? first->window() : nullptr;
    m_delegate->setMainWindowController(std::move(first));
    if (launchNow) {
        m_delegate->applicationDidFinishLaunching();
        return;
    }
    // The launch sequence starts the engine and waits for its port: the login window's first picture comes
    // first.
    AppDelegate *delegate = m_delegate.get();
    FirstPaint::afterWindow(login, delegate,
                            [delegate] { delegate->applicationDidFinishLaunching(); }, kLaunchLatestMs);
}
