/*
 * Defers work until a window has been exposed, then runs it from a zero timer tied to a context
 * object. Work for whichever window comes first is collected by one shared filter on the
 * application, which hands out its whole list at the first exposure it sees and removes itself.
 * Work for a particular window gets its own filter, which races the exposure against a deadline.
 */
#include "UI/FirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace FirstPaint {

namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> work;
};

// Watches the application's events until a window is exposed; a window paints while it handles its
// exposure, so what waits runs on the pass after it.
class Watcher : public QObject
{
public:
    bool painted = false;
    std::vector<Waiting> waiting;

    void add(QObject *context, std::function<void()> work)
    {
        // The filter sees the events of the whole application, so it goes in only with the first
        // entry.
        if (waiting.empty() && !painted)
            QCoreApplication::instance()->installEventFilter(this);
        waiting.push_back({context, std::move(work)});
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(watched);
            // An expose event also arrives when a window stops being visible, hence the isExposed
            // check.
            if (window && window->isExposed()) {
                painted = true;
                QCoreApplication::instance()->removeEventFilter(this);
                for (Waiting &w : std::exchange(waiting, {})) {
                    if (w.context)
                        QTimer::singleShot(0, w.context.data(), std::move(w.work));
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

Watcher *watcher()
{
    // One for the application: it goes with it.
    static QPointer<Watcher> shared;
    // The pointer clears itself when the application deletes the watcher, so a later application
    // object gets a new one.
    if (!shared) {
        shared = new Watcher;
        shared->setParent(QCoreApplication::instance());
    }
    return shared;
}

// Waits for one window's first exposure, or for its deadline, whichever comes first; goes with the work.
class WindowWatcher : public QObject
{
public:
    WindowWatcher(QWidget *window, QObject *context, std::function<void()> work)
        : QObject(context)
        , m_window(window)
        , m_work(std::move(work))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    // Runs the work on the next pass, once.
    void finish()
    {
        if (!m_work)
            return;
        QCoreApplication::instance()->removeEventFilter(this);
        // The timer hangs on the context, not on this object, which is about to be deleted.
        // Emptying m_work makes a second call return at once.
        QTimer::singleShot(0, parent(), std::exchange(m_work, {}));
        deleteLater();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The handle is looked up at each event: the native window may not exist yet when the wait
        // begins, and the widget may have moved to another window since.
        if (event->type() == QEvent::Expose && m_window && watched == m_window->window()->windowHandle()
            && m_window->window()->windowHandle()->isExposed())
            finish();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_work;
};

} // namespace

void afterWindow(QWidget *window, QObject *context, std::function<void()> work, int latestMs)
{
    if (!context || !work || !QCoreApplication::instance())
        return;
    if (window && window->window()->windowHandle() && window->window()->windowHandle()->isExposed()) {
        QTimer::singleShot(0, context, std::move(work));
        return;
    }
    // With a null window no exposure can match, so the work runs at the deadline. The watcher is
    // that timer's context: once it is deleted, the deadline does nothing.
    auto *watcher = new WindowWatcher(window, context, std::move(work));
    QTimer::singleShot(latestMs, watcher, [watcher] { watcher->finish(); });
}

void after(QObject *context, std::function<void()> work)
{
    if (!context || !work || !QCoreApplication::instance())
        return;
    Watcher *w = watcher();
    if (w->painted)
        QTimer::singleShot(0, context, std::move(work));
    else
        w->add(context, std::move(work));
}

bool happened()
{
    return QCoreApplication::instance() && watcher()->painted;
}

} // namespace FirstPaint
