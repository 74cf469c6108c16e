#pragma once

#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <memory>
#include <utility>

#include "Controls/WindowHolder.h"
#include "Moudule/AutoLogin/ConfigTool.h"

class ICredentialStore;
class IEngineBridge;
class QVUSBManager;
class QVWindowController;
class StatusMenu;
class dispatchAfter;

// The application's delegate: runs the launch sequence, holds the one current top-level window, answers the
// status menu and shuts the application down. Main thread only.
class AppDelegate : public QObject, public WindowHolder
{
    Q_OBJECT
public:
    struct Services
    {
        IEngineBridge *engine = nullptr;          // required
        ICredentialStore *credentials = nullptr;  // where the automatic login's password is kept
        QVUSBManager *usb = nullptr;              // null: the process-wide watcher
        QString configPath;                       // empty: ConfigTool::defaultPath()
    };

    static constexpr const char *kLogIdKey = "UserDefaults_logId";
    static constexpr const char *kEnterBackgroundTimerKey = "kUserDefaultsKey_EnterBackgroundTimer";
    static constexpr const char *kAutoLoginNotification = ConfigTool::kAutoLoginNotification;
    static constexpr int kAutoLoginDelayMs = 1500;
    // The statistics event of a launch.
    static constexpr quint64 kLaunchEvent = 1001;
    // How long the quit waits at most for the engine to have ended what the account holds at the platform
    // (less when the quit's deadline leaves less).
    static constexpr int kQuitSessionEndMs = 500;
    // ... and while a redirect moves the platform link, whose stop then goes on the new link (at most two
    // thirds of what the quit's orderly part has left, so that stopping the engine and writing the notices
    // and settings still fit).
    static constexpr int kQuitSessionMovingEndMs = 800;

    explicit AppDelegate(Services services, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application (the latest one made), or null.
    static AppDelegate *shared();

    // The launch sequence: log id, status menu, trace lines, config.plist, engine start, the automatic
    // login 1.5 s later, the USB watcher, the statistics tool.
    void applicationDidFinishLaunching();

    void saveLogId();
    // "MAC_<random % 100>_<yyyy-MM-dd HH:mm:ss>".
    static QString makeLogId(quint32 random, const QString &dateString);
    // The local time as "yyyy-MM-dd HH:mm:ss".
    static QString getdateString();
    void createStateBarItem();
    void _initialeize();
    // Posts kAutoLoginNotification {"account", "password"} when the configuration asks for it.
    void autoLogin();
    // The statistics tool, its records tied to the session manager's signed-in user; its upload and the
    // launch event.
    void startStatistics();
    // "工具条(显示/隐藏)": releases the remote mouse button and toggles the session's toolbar; nothing
    // without a session.
    void OpenHelpView();
    // "退出": stops the engine (its threads and the bridge's are joined), the USB watcher and the worker
    // pool, writes the user defaults out, then leaves the event loop with status 0.
    void exit();
    void downExit(QObject *sender);
    // The same orderly stop without leaving the event loop; runs once (also when the last window closes).
    void shutdown();

    // "tt: <width> x <height>" of the last screen's available area.
    static QString screenResolution();

    // A random order of the elements (every element once; equal elements are fine).
    template <typename T>
    static QList<T> getRandomArrFrome(const QList<T> &array);

    // The window holder. A hand-over shows the new window first, then takes the old one off the screen and
    // releases it on a later turn of the event loop: a hand-over is usually asked for from inside the old
    // window's own handler, and the application never runs out of windows on the way.
    QVWindowController *mainWindowController() const override { return m_mainWindowController; }
    void setMainWindowController(std::unique_ptr<QVWindowController> controller) override;
    QString channel() const override { return m_configTool.channel; }
    // Brings the current window to the front (a second launch asked for it).
    void raiseCurrentWindow();

    StatusMenu *statusItem() const { return m_statusItem.get(); }
    const ConfigTool &configTool() const { return m_configTool; }

private:
    // Gives the status menu's keys to the current window, unless it is the session window.
    void attachStatusMenu();

    Services m_services;
    std::unique_ptr<StatusMenu> m_statusItem;
    ConfigTool m_configTool;
    QVWindowController *m_mainWindowController = nullptr;
    std::shared_ptr<dispatchAfter> m_autoLoginTask;
    bool m_launched = false;
    bool m_shutDown = false;
};

template <typename T>
QList<T> AppDelegate::getRandomArrFrome(const QList<T> &array)
{
    // Fisher-Yates: every element exactly once, whatever repeats the input holds.
    QList<T> result = array;
    for (qsizetype i = result.size() - 1; i > 0; --i) {
        const qsizetype j = qsizetype(QRandomGenerator::global()->bounded(quint64(i) + 1));
        std::swap(result[i], result[j]);
    }
    return result;
}
