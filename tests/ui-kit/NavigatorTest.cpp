#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "CommonTool/HelpMethod.h"
#include "UI/Navigator.h"
#include "UI/Page.h"
#include "support/ui/UiActions.h"

namespace {

const QString kPing = QStringLiteral("uikit.test.ping");

// A page that writes its hooks into a shared journal ("A+" will appear, "A*" did appear, "A-" will
// disappear, "A." did disappear) and, like a real screen, observes a notification and keeps timers.
class JournalPage : public UI::Page
{
public:
    JournalPage(QString name, QStringList &journal)
        : m_name(std::move(name))
        , m_journal(journal)
    {
        setObjectName(m_name);
    }

    void viewWillAppear() override { m_journal << m_name + "+"; }
    void viewDidAppear() override { m_journal << m_name + "*"; }
    void viewWillDisappear() override { m_journal << m_name + "-"; }
    void viewDidDisappear() override { m_journal << m_name + "."; }

private:
    QString m_name;
    QStringList &m_journal;
};

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct LifecycleCase
{
    const char *name;
    std::function<void(UI::Navigator &, QStringList &)> act;
    QStringList journal; // hooks after the setup push of A and B
    QStringList stack;   // object names from root to top
};

TEST(Navigator, HooksRunInOrderForEveryChange)
{
    const LifecycleCase cases[] = {
        {"push", [](UI::Navigator &n, QStringList &j) { n.push(new JournalPage("C", j)); },
         {"B-", "C+", "B.", "C*"}, {"A", "B", "C"}},
        {"back", [](UI::Navigator &n, QStringList &) { n.back(); }, {"B-", "A+", "B.", "A*"}, {"A"}},
        {"replace", [](UI::Navigator &n, QStringList &j) { n.replace(new JournalPage("C", j)); },
         {"B-", "C+", "B.", "C*"}, {"A", "C"}},
        {"popToRoot after a third page",
         [](UI::Navigator &n, QStringList &j) {
             n.push(new JournalPage("C", j));
             j.clear();
             n.popToRoot();
         },
         {"C-", "A+", "C.", "A*"}, {"A"}},
    };
    for (const LifecycleCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList journal;
        UI::Navigator navigator;
        navigator.push(new JournalPage("A", journal));
        navigator.push(new JournalPage("B", journal));
        EXPECT_EQ(journal, QStringList({"A+", "A*", "A-", "B+", "A.", "B*"}));
        journal.clear();
        c.act(navigator, journal);
        EXPECT_EQ(journal, c.journal);
        QStringList stack;
        for (UI::Page *page : navigator.pages())
            stack << page->objectName();
        EXPECT_EQ(stack, c.stack);
        EXPECT_EQ(navigator.currentWidget(), navigator.topPage());
        flushDeletes();
    }
}

TEST(Navigator, RefusesWhatWouldBreakTheStack)
{
    QStringList journal;
    UI::Navigator navigator;
    EXPECT_FALSE(navigator.back());
    EXPECT_FALSE(navigator.push(nullptr));
    auto *root = new JournalPage("A", journal);
    ASSERT_TRUE(navigator.push(root));
    EXPECT_FALSE(navigator.push(root)) << "a page already on the stack";
    EXPECT_FALSE(navigator.back()) << "the root stays";
    EXPECT_FALSE(navigator.popToRoot());
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.rootPage(), root);
}

// A released page must leave nothing behind: no bus registration, no live timer, no pending delayed task.
TEST(Navigator, ReleasedPageLeavesNoRegistrationsOrTimers)
{
    QStringList journal;
    UI::Navigator navigator;
    navigator.push(new JournalPage("A", journal));
    const int registrationsBefore = Notification_registrationCount();

    auto *page = new JournalPage("B", journal);
    int heard = 0;
    int fired = 0;
    page->observe(kPing, [&heard](const QVariantMap &) { ++heard; });
    Notification_register(kPing, page->context(), [&heard](const QVariantMap &) { ++heard; });
    auto *repeating = new QTimer(page->context());
    repeating->start(1);
    QPointer<QTimer> timer(repeating);
    QTimer::singleShot(1, page->context(), [&fired] { ++fired; });
    // Through dispatch_after_on_main: due long before the wait below ends.
    const auto delayed = page->after(0.005, [&fired] { ++fired; });
    const QObject *context = page->context();
    QPointer<UI::Page> guard(page);
    navigator.push(page);

    Notification_send(kPing);
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(Notification_registrationCount(context), 2);

    ASSERT_TRUE(navigator.back());
    // Gone at once, before the widget itself is deleted.
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->context(), nullptr);
    EXPECT_EQ(Notification_registrationCount(context), 0);
    EXPECT_EQ(Notification_registrationCount(), registrationsBefore);
    EXPECT_TRUE(timer.isNull());
    EXPECT_EQ(delayed->state(), 2u) << "the delayed task is cancelled";
    guard->observe(kPing, [](const QVariantMap &) {});
    EXPECT_EQ(Notification_registrationCount(), registrationsBefore) << "a released page registers nothing";
    EXPECT_EQ(guard->after(1, [] {}), nullptr) << "a released page schedules nothing";
    Notification_send(kPing);
    QTest::qWait(50);
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(fired, 0);

    flushDeletes(); // the widget itself goes on a later turn (the wait above may already have run it)
    EXPECT_TRUE(guard.isNull());
}

// A page may leave through its own button: the click handler runs on a page that is being released.
TEST(Navigator, PageCanGoBackFromItsOwnButton)
{
    QStringList journal;
    UI::Navigator navigator;
    navigator.resize(200, 100);
    navigator.push(new JournalPage("A", journal));
    auto *page = new JournalPage("B", journal);
    auto *button = new QPushButton(QStringLiteral("返回"), page);
    QObject::connect(button, &QPushButton::clicked, page->context(), [page] { page->navigator()->back(); });
    navigator.push(page);
    navigator.show();
    QPointer<UI::Page> guard(page);
    ASSERT_TRUE(qvtest::ui::clickText(&navigator, QStringLiteral("返回")));
    EXPECT_EQ(navigator.depth(), 1);
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
}

TEST(Navigator, DeletingTheNavigatorReleasesEveryPage)
{
    QStringList journal;
    auto *navigator = new UI::Navigator;
    auto *page = new JournalPage("A", journal);
    int heard = 0;
    page->observe(kPing, [&heard](const QVariantMap &) { ++heard; });
    navigator->push(page);
    const int before = Notification_registrationCount();
    delete navigator;
    EXPECT_EQ(Notification_registrationCount(), before - 1);
    Notification_send(kPing);
    EXPECT_EQ(heard, 0);
}

} // namespace
