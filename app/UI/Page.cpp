#include "UI/Page.h"

#include <utility>

#include "UI/Clock.h"
#include "UI/Navigator.h"

namespace UI {

Page::Page(QWidget *parent)
    : QWidget(parent)
    , m_context(new QObject(this))
{
    m_context->setObjectName(QStringLiteral("PageContext"));
}

Page::~Page()
{
    releaseContext();
}

Navigator *Page::navigator() const
{
    return m_navigator.data();
}

void Page::observe(const QString &name, NotificationMethod method)
{
    if (m_context)
        Notification_register(name, m_context.data(), std::move(method));
}

std::shared_ptr<dispatchAfter> Page::after(double seconds, std::function<void()> task)
{
    if (!m_context)
        return nullptr;
    // The guard keeps a task that was already handed to the main queue from touching a page that went
    // between its cancellation check and its run.
    QPointer<QObject> guard = m_context.data();
    auto handle = (m_clock ? *m_clock : mainClock()).callLater(seconds, [guard, task = std::move(task)] {
        if (guard && task)
            task();
    });
    // Forget handles that are no longer pending, so a page that schedules all its life keeps a short list.
    std::erase_if(m_delayed, [](const std::weak_ptr<dispatchAfter> &weak) {
        const auto strong = weak.lock();
        return !strong || strong->state() != 0;
    });
    m_delayed.push_back(handle);
    return handle;
}

void Page::releaseContext()
{
    for (const auto &weak : m_delayed) {
        if (const auto handle = weak.lock())
            handle->cancel();
    }
    m_delayed.clear();
    const std::vector<QPointer<Page>> inner = std::exchange(m_inner, {});
    for (const QPointer<Page> &page : inner) {
        if (page)
            page->releaseContext();
    }
    // Deleting the context drops its bus registrations (the bus watches QObject observers), its child
    // timers and every connection made with it as context.
    delete m_context.data();
}

void Page::releaseAlongWith(Page *inner)
{
    if (!inner || inner == this)
        return;
    if (!m_context) {
        inner->releaseContext();
        return;
    }
    m_inner.emplace_back(inner);
}

} // namespace UI
