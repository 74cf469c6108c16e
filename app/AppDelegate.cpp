#include "AppDelegate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QThreadPool>
#include <QtDebug>

#include <algorithm>

#include "AppLog/ClientLog.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/QVWindowController.h"
#include "Engine/Bridge/EngineBridge.h"
#include "Manager/QVUserManager.h"
#include "Network/PictureBudget.h"
#include "Platform/QuitDeadline.h"
#include "Platform/UrlOpener.h"
#include "Platform/UserDefaultsStore.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "Shell/SignalQuit.h"
#include "Shell/StatusMenu.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "USB/QVUSBManager.h"

namespace {
AppDelegate *g_shared = nullptr;
} // namespace

AppDelegate::AppDelegate(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    g_shared = this;
    // Closing the last window ends the application through the event loop; the engine still has to stop
    // before the process tears down.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::shutdown);
}

AppDelegate::~AppDelegate()
{
    shutdown();
    if (m_mainWindowController) {
        delete m_mainWindowController;
        m_mainWindowController = nullptr;
    }
    if (g_shared == this)
        g_shared = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return g_shared;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // A quit that came first (a signal before the login window was painted) leaves nothing to launch.
    if (m_launched || m_shutDown)
        return;
    m_launched = true;

    saveLogId();
    createStateBarItem();
    ClientLog::traceLine(QStringLiteral("temp: ") + screenResolution());

    const QString path = m_services.configPath.isEmpty() ? ConfigTool::defaultPath() : m_services.configPath;
    m_configTool.ConfigRead(path, m_services.credentials);

    _initialeize();

    m_autoLoginTask = dispatch_after_on_main([this] { autoLogin(); }, kAutoLoginDelayMs / 1000.0);

    QVUSBManager *usb = m_services.usb ? m_services.usb : QVUSBManager::shareInstance();
    usb->ListenUsbConnectEvent();

    startStatistics();
}

void AppDelegate::startStatistics()
{
    // The records name the signed-in user (the session manager's login flag, user id and account).
    QVPVStatisticsTool::setSessionSource([] {
        const QVUserManager *session = QVUserManager::share();
        const std::optional<QVUser> user = session->user();
        return QVPVStatisticsTool::Session{session->login(), user ? user->uid : QString(), session->account()};
    });
    QVPVStatisticsTool *statistics = QVPVStatisticsTool::share();
    statistics->uploadPVStatistic();
    statistics->statisticsWithEventId(kLaunchEvent);
}

void AppDelegate::saveLogId()
{
    const QString logId = makeLogId(QRandomGenerator::global()->generate(), getdateString());
    UserDefaults_save(logId, QString::fromLatin1(kLogIdKey));
}

QString AppDelegate::makeLogId(quint32 random, const QString &dateString)
{
    return QStringLiteral("MAC_%1_%2").arg(random % 100).arg(dateString);
}

QString AppDelegate::getdateString()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void AppDelegate::createStateBarItem()
{
    if (m_statusItem)
        return;
    m_statusItem = std::make_unique<StatusMenu>();
    connect(m_statusItem.get(), &StatusMenu::toggleToolbarRequested, this, &AppDelegate::OpenHelpView);
    connect(m_statusItem.get(), &StatusMenu::quitRequested, this, &AppDelegate::exit);
    attachStatusMenu();
}

void AppDelegate::attachStatusMenu()
{
    // The session window keeps every key for the cloud computer: the menu's keys stay out of it.
    if (m_statusItem && m_mainWindowController && !qobject_cast<QVScreenWindow *>(m_mainWindowController))
        m_statusItem->attachTo(m_mainWindowController->window());
}

void AppDelegate::_initialeize()
{
    UserDefaults_save(0, QString::fromLatin1(kEnterBackgroundTimerKey));
    if (m_services.engine)
        m_services.engine->loadInitLibsOnce();
    else
        qWarning("launch: no engine bridge; the engine is not started");
}

void AppDelegate::autoLogin()
{
    m_autoLoginTask.reset();
    if (!m_configTool.isAutoLogin)
        return;
    // Both keys always travel, empty or not; the password is never traced.
    QVariantMap info;
    info.insert(QStringLiteral("account"), m_configTool.userName);
    info.insert(QStringLiteral("password"), m_configTool.password);
    Notification_send(QString::fromLatin1(kAutoLoginNotification), info);
}

void AppDelegate::OpenHelpView()
{
    QVScreenViewController *screen = QVScreenViewController::share();
    if (!screen)
        return;
    screen->releaseMouseup();
    screen->helpView();
}

void AppDelegate::exit()
{
    shutdown();
    QCoreApplication::exit(0);
}

void AppDelegate::downExit(QObject *)
{
    exit();
}

void AppDelegate::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // From here the process ends within the quit deadline whatever a worker is doing, and pictures being
    // decoded are given up (their decoders stop at their next read).
    SignalQuit::armDeadline();
    PictureBudget::abandonAll();
    if (m_autoLoginTask) {
        m_autoLoginTask->cancel();
        m_autoLoginTask.reset();
    }
    // A page that hands a signed-in address (and its key) to the browser does not outlive the client.
    DesktopBrowser::removeOwnPages();
    // Order matters: the engine first (it joins its threads and the bridge's receive thread, which write
    // user defaults), then the watcher and the worker pool, and only then the final write of the defaults.
    if (m_launched && m_services.engine) {
        // Nothing the account holds at the platform runs on (and is charged) once the client has gone. The
        // wait for the engine to have sent it takes at most half of what the quit's orderly part has left (two
        // thirds while a redirect moves the link), so that stopping the engine and writing the settings still
        // fit before the deadline.
        const qint64 left = QuitDeadline::orderlyMsLeft();
        const qint64 wait = std::min<qint64>(kQuitSessionEndMs, left / 2);
        const qint64 movingWait = std::min<qint64>(kQuitSessionMovingEndMs, left * 2 / 3);
        m_services.engine->endPlatformSessionAtQuit(int(wait), int(movingWait));
        qInfo("shutdown: stopping the engine");
        m_services.engine->unloadEngine();
        qInfo("shutdown: the engine is stopped and its threads joined");
    }
    if (m_launched) {
        QVUSBManager *usb = m_services.usb ? m_services.usb : QVUSBManager::shareInstance();
        usb->stop();
    }
    QThreadPool::globalInstance()->waitForDone();
    UserDefaultsStore::standard()->synchronize();
}

QString AppDelegate::screenResolution()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const QRect area = screens.isEmpty() ? QRect() : screens.last()->availableGeometry();
    return QString::asprintf("tt: %f x %f", double(area.width()), double(area.height()));
}

void AppDelegate::setMainWindowController(std::unique_ptr<QVWindowController> controller)
{
    if (controller.get() == m_mainWindowController) {
        (void)controller.release(); // already held
        return;
    }
    QVWindowController *old = m_mainWindowController;
    m_mainWindowController = controller.release();
    if (m_mainWindowController) {
        attachStatusMenu();
        m_mainWindowController->showWindow();
    }
    if (old) {
        old->orderOut();
        old->deleteLater();
    }
}

void AppDelegate::raiseCurrentWindow()
{
    if (m_mainWindowController)
        m_mainWindowController->showWindow();
}
