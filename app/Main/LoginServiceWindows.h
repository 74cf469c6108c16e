#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QVLoginService;
class dispatchAfter;

namespace UI {
class IClock;
}

// What LoginServiceWindows acts on. Each member left empty takes the application's own.
struct LoginServiceWindowsDeps
{
    UI::IClock *clock = nullptr; // the main-queue clock
    // Hands the main window over to the login window; false when no main window is up.
    std::function<bool()> leaveMainWindow;
    // The same for the session window.
    std::function<bool()> leaveSessionWindow;
    // The main window's message box; false when no main window is up.
    std::function<bool(const QString &text)> showInMainWindow;
    // The login window's message box; false when no login window is up.
    std::function<bool(const QString &text)> showInLoginWindow;
    // Closes the main window's message box when it shows this text (no main window: nothing).
    std::function<void(const QString &text)> withdrawFromMainWindow;
};

// Carries the login service's window signals to the window that is current when each one arrives:
// - a relogin cycle that gave up ("服务器断开连接") takes the user from the main window or the session window
//   to the login window before the log-out that follows, and the login window shows the message 0.8 s later
//   (with neither window up there is nothing to leave and no message);
// - the start of a relogin cycle and the end of the free time are shown in the main window's message box; the
//   relogin's message goes again when the relogin signs the user in (the link it spoke of is back).
// Every window is looked up when it is acted on, never kept, so nothing reaches a window that has gone.
// One per process (the composition root makes it); main thread only.
class LoginServiceWindows : public QObject
{
    Q_OBJECT
public:
    static constexpr double kLoginMessageDelaySeconds = 0.8;

    using Deps = LoginServiceWindowsDeps;

    LoginServiceWindows(QVLoginService *service, Deps deps = Deps(), QObject *parent = nullptr);
    ~LoginServiceWindows() override;

    // Whether a login-window message is waiting for its delay.
    bool messagePending() const;

private:
    void reloginGaveUp(const QString &message);
    void reloginStateChanged(bool running, int attempt);
    void freeTimeUsedUp();

    Deps m_deps;
    std::shared_ptr<dispatchAfter> m_pendingMessage;
};
