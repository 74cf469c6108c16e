#include "UI/Navigator.h"

#include <QLoggingCategory>

#include "UI/Page.h"

Q_LOGGING_CATEGORY(lcNavigator, "qv.ui.navigator")

namespace UI {

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("Navigator"));
}

Navigator::~Navigator()
{
    // Pages go with the stacked widget; their contexts go first so that nothing of theirs runs while the
    // widget tree is being torn down.
    for (const QPointer<Page> &page : std::as_const(m_pages)) {
        if (page)
            page->releaseContext();
    }
}

bool Navigator::push(Page *page)
{
    if (!page || pages().contains(page)) {
        qCWarning(lcNavigator) << "push refused:" << (page ? "page already on the stack" : "no page");
        return false;
    }
    Page *leaving = topPage();
    page->m_navigator = this;
    addWidget(page);
    m_pages.append(page);
    switchTo(page, leaving, {});
    return true;
}

bool Navigator::back()
{
    if (m_pages.size() < 2)
        return false;
    Page *leaving = m_pages.takeLast();
    switchTo(topPage(), leaving, {leaving});
    return true;
}

bool Navigator::replace(Page *page)
{
    if (m_pages.isEmpty())
        return push(page);
    if (!page || pages().contains(page)) {
        qCWarning(lcNavigator) << "replace refused:" << (page ? "page already on the stack" : "no page");
        return false;
    }
    Page *leaving = m_pages.takeLast();
    page->m_navigator = this;
    addWidget(page);
    m_pages.append(page);
    switchTo(page, leaving, {leaving});
    return true;
}

bool Navigator::popToRoot()
{
    if (m_pages.size() < 2)
        return false;
    Page *leaving = m_pages.last();
    QList<Page *> released;
    while (m_pages.size() > 1)
        released.append(m_pages.takeLast());
    // Pages under the top were not showing: they neither appear nor disappear, they are only released.
    switchTo(topPage(), leaving, released);
    return true;
}

Page *Navigator::topPage() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().data();
}

Page *Navigator::rootPage() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.first().data();
}

QList<Page *> Navigator::pages() const
{
    QList<Page *> result;
    for (const QPointer<Page> &page : m_pages)
        result.append(page.data());
    return result;
}

void Navigator::switchTo(Page *entering, Page *leaving, const QList<Page *> &released)
{
    // The released pages drop their observers before any hook runs, so nothing they registered can hear
    // what the entering page's hooks post.
    for (Page *page : released) {
        if (page && page != leaving)
            release(page);
    }
    const bool leavingReleased = released.contains(leaving);
    if (leaving && leavingReleased)
        leaving->releaseContext();
    if (leaving)
        leaving->viewWillDisappear();
    if (entering)
        entering->viewWillAppear();
    if (entering)
        setCurrentWidget(entering);
    if (leaving)
        leaving->viewDidDisappear();
    if (entering)
        entering->viewDidAppear();
    if (leaving && leavingReleased)
        release(leaving);
    emit topPageChanged(entering);
}

void Navigator::release(Page *page)
{
    page->releaseContext();
    page->m_navigator = nullptr;
    removeWidget(page);
    page->hide();
    page->deleteLater();
}

} // namespace UI
