#pragma once

#include <QString>

#include <memory>

class QVWindowController;

// The one current top-level window of the application and the hand-over to the next one. The application's
// delegate holds it; screens reach it through shared() without knowing the delegate. Main thread only.
class WindowHolder
{
public:
    virtual ~WindowHolder();

    // The holder of the running application (the latest one made that still exists), or null.
    static WindowHolder *shared();

    virtual QVWindowController *mainWindowController() const = 0;
    // Shows the new window first, then takes the old one off the screen and releases it later.
    virtual void setMainWindowController(std::unique_ptr<QVWindowController> controller) = 0;
    // The distribution channel read from the client's configuration at launch.
    virtual QString channel() const = 0;

protected:
    WindowHolder();
    WindowHolder(const WindowHolder &) = delete;
    WindowHolder &operator=(const WindowHolder &) = delete;
};
