#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "CommonTool/HelpMethod.h"

namespace UI {

class IClock;
class Navigator;

// One screen of the main window's navigator.
//
// A page owns a context object: every notification observer and timer the page sets up goes through it
// (observe(), after(), or a QTimer / connection made with context() as its parent or context). When the
// navigator releases the page the context goes at once, so a page that is leaving hears no further
// notification and no timer of it fires, even before the widget itself is deleted.
class Page : public QWidget
{
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);
    ~Page() override;

    // The navigator showing the page, null when it is not on one.
    Navigator *navigator() const;

    // Owner of the page's registrations and timers. Null once the page has been released.
    QObject *context() const { return m_context; }

    // Registers an observer of a named notification for as long as the page lives. Ignored after release.
    void observe(const QString &name, NotificationMethod method);
    // Runs the task on the main thread after `seconds` unless the page has been released by then.
    // Returns the handle (cancel() stops the task); null after release.
    std::shared_ptr<dispatchAfter> after(double seconds, std::function<void()> task);

    // The clock of after(); the main clock unless a test gives another.
    void setClock(IClock *clock) { m_clock = clock; }

    // Drops every registration and timer of the page now, and those of the pages released along with it.
    // The navigator calls it when the page leaves; calling it again does nothing.
    void releaseContext();
    // A page shown inside this one (not on the navigator) whose registrations and timers go when this
    // page is released. Released at once when this page already has been.
    void releaseAlongWith(Page *inner);

    // Appearance hooks, called by the navigator around every change of the shown page.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

private:
    friend class Navigator;

    QPointer<Navigator> m_navigator;
    QPointer<QObject> m_context;
    IClock *m_clock = nullptr;
    std::vector<std::weak_ptr<dispatchAfter>> m_delayed;
    std::vector<QPointer<Page>> m_inner;
};

} // namespace UI
