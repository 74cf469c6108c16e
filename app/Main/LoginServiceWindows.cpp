/*
 * Connects the login service's signals to actions on whichever window is up. The constructor first
 * fills the empty members of Deps with functions that look a window up through share() when
 * called, and only then makes the connections, so the handlers call them without checking. Giving
 * up a relogin leaves the current window and schedules a message on the clock; a newer message
 * replaces a waiting one, and the destructor cancels it. The other handlers act on the main
 * window's box without a delay.
 */
#include "Main/LoginServiceWindows.h"

#include <QtDebug>

#include "CommonTool/HelpMethod.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVLoginService.h"
#include "Login/LoginViewController.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/Clock.h"

LoginServiceWindows::LoginServiceWindows(QVLoginService *service, Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    if (!m_deps.clock)
        m_deps.clock = &UI::mainClock();
    if (!m_deps.leaveMainWindow) {
        m_deps.leaveMainWindow = [] {
            ViewController *main = ViewController::share();
            if (main)
                main->jumpToLoginView();
            // Only compares the pointer; it is not followed again after the jump, which may have
            // ended the window.
            return main != nullptr;
        };
    }
    if (!m_deps.leaveSessionWindow) {
        m_deps.leaveSessionWindow = [] {
            QVScreenViewController *session = QVScreenViewController::share();
            if (session)
                session->jumpToLoginViewController();
            return session != nullptr;
        };
    }
    if (!m_deps.showInMainWindow) {
        m_deps.showInMainWindow = [](const QString &text) {
            ViewController *main = ViewController::share();
            if (main)
                main->showAlertView(text);
            return main != nullptr;
        };
    }
    if (!m_deps.showInLoginWindow) {
        m_deps.showInLoginWindow = [](const QString &text) {
            LoginViewController *login = LoginViewController::share();
            if (login)
                login->showAlertView(text);
            return login != nullptr;
        };
    }
    if (!m_deps.withdrawFromMainWindow) {
        m_deps.withdrawFromMainWindow = [](const QString &text) {
            ViewController *main = ViewController::share();
            QVAlertView *box = main ? main->alertView() : nullptr;
            // Matched by text, so a box that has since come to show something else stays open.
            if (box && !box->isHidden() && box->errorMessage() == text)
                box->dismissSelfAction();
        };
    }
    // With no service the object stays idle, though its defaults are already in place.
    if (!service)
        return;
    connect(service, &QVLoginService::loginSucceeded, this, [this] {
        m_deps.withdrawFromMainWindow(QString::fromUtf8(QVLoginService::kReloginStartedText));
    });
    connect(service, &QVLoginService::reloginGaveUp, this, &LoginServiceWindows::reloginGaveUp);
    connect(service, &QVLoginService::reloginStateChanged, this, &LoginServiceWindows::reloginStateChanged);
    connect(service, &QVLoginService::freeTimeUsedUp, this, &LoginServiceWindows::freeTimeUsedUp);
}

LoginServiceWindows::~LoginServiceWindows()
{
    // Without this the message could still appear after this object is gone, as the scheduled
    // function does not depend on it.
    if (m_pendingMessage)
        m_pendingMessage->cancel();
}

bool LoginServiceWindows::messagePending() const
{
    return m_pendingMessage && m_pendingMessage->state() == 0;
}

// The session window is tried only when leaveMainWindow() returned false.
void LoginServiceWindows::reloginGaveUp(const QString &message)
{
    // (An ordinary log-out changes no window: whoever asked for it does that.) The main window and the
    // session window are never up together. The message tells the user why the window they were in went;
    // when neither was up (the login window is already the current one), nothing went and nothing is said.
    if (!m_deps.leaveMainWindow() && !m_deps.leaveSessionWindow())
        return;
    if (m_pendingMessage)
        m_pendingMessage->cancel();
    // Copied so that the delayed function needs nothing from this object. The login window is
    // looked for only after the delay, and if none is up by then the message is dropped.
    const auto show = m_deps.showInLoginWindow;
    m_pendingMessage = m_deps.clock->callLater(kLoginMessageDelaySeconds, [show, message] {
        if (!show(message))
            qInfo("login window not up; message dropped");
    });
}

// A running cycle at attempt 0 shows the text; attempt 1, or running being false, shows nothing.
void LoginServiceWindows::reloginStateChanged(bool running, int attempt)
{
    // Only the start of a cycle is announced, and only in the main window.
    if (running && attempt == 0)
        m_deps.showInMainWindow(QString::fromUtf8(QVLoginService::kReloginStartedText));
}

void LoginServiceWindows::freeTimeUsedUp()
{
    m_deps.showInMainWindow(QString::fromUtf8(QVLoginService::kFreeTimeUsedUpText));
}
