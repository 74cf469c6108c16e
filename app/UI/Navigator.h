#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>

namespace UI {

class Page;

// The stack of pages in the main window's content area. The navigator owns its pages: a page that is
// popped or replaced is released at once (its context goes: no registration or timer of it stays) and
// deleted on a later turn of the event loop, so a page may call navigator()->back() from its own handler.
//
// Every change calls, in this order: leaving->viewWillDisappear, entering->viewWillAppear, the switch,
// leaving->viewDidDisappear, entering->viewDidAppear. A page that is being released hears its disappear
// hooks after its context has gone, so nothing it registers there stays.
class Navigator : public QStackedWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // Shows the page on top of the current one and takes ownership of it. A null page or one already on
    // the stack is refused (false, with a log line).
    bool push(Page *page);
    // Releases the top page and shows the one below. The root page stays: false when only one is left.
    bool back();
    // Releases the top page and shows the given one in its place (on an empty stack: pushes it).
    bool replace(Page *page);
    // Releases every page above the root and shows the root. False when nothing was above it.
    bool popToRoot();

    Page *topPage() const;
    Page *rootPage() const;
    int depth() const { return static_cast<int>(m_pages.size()); }
    QList<Page *> pages() const;

signals:
    // After the hooks of a change have run.
    void topPageChanged(UI::Page *page);

private:
    void switchTo(Page *entering, Page *leaving, const QList<Page *> &released);
    void release(Page *page);

    QList<QPointer<Page>> m_pages;
};

} // namespace UI
