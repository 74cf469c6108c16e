#pragma once

#include <memory>

#include "AppDelegate.h"
#include "Main/LoginServiceWindows.h"
#include "Login/LoginBackends.h"
#include "Shell/AppServices.h"
#include "Shell/MainWindowUpdate.h"
#include "Shell/ScreenFit.h"

class IEngineApi;

// The client as one run assembles it, in dependency order: the process-wide services, the login window's
// environment, the application delegate over them, every window and page maker registered with the
// window factory, the carrier of the login service's window signals, and the main window's answer to a
// forced update, and the watch on the desktop's scale. main() makes one; the road
// tests and the composition tests make the same one, so what they reach is what the user reaches.
// Main thread; one per process at a time.
class ClientRoot
{
public:
    // `engine`: the engine's entry points (null: the engine library). `webViews`: the embedded WeChat, QQ
    // and pane pages (they live in a library of their own; empty makers show placeholders).
    explicit ClientRoot(IEngineApi *engine = nullptr, LoginWebViews webViews = {});
    // The delegate's orderly stop first (engine stopped, threads joined), then the services.
    ~ClientRoot();
    ClientRoot(const ClientRoot &) = delete;
    ClientRoot &operator=(const ClientRoot &) = delete;

    // The login window becomes the first window; the launch sequence runs on the event loop's first pass
    // after that window's first picture, or kLaunchLatestMs after this call when the window has not been
    // painted by then (or now, with `launchNow`).
    void start(bool launchNow = false);
    static constexpr int kLaunchLatestMs = 1000;

    AppServices &services() { return *m_services; }
    AppDelegate &delegate() { return *m_delegate; }

private:
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<LoginServiceWindows> m_loginServiceWindows;
    std::unique_ptr<MainWindowUpdate> m_mainWindowUpdate;
    ScreenFit::ScaleWatch m_scaleWatch;
};
