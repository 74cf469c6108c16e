/*
 * Checks the helpers that the interface tests rest on: the hand-moved clock, the finding, typing
 * and clicking of widgets, and the screenshot writer. The widget tests build real Qt widgets, act
 * on them through the helpers and then read the widgets' own state, so a helper that reports
 * success without effect is caught.
 */
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "SampleScreen.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"

namespace {

TEST(ManualClock, RunsDueTasksInDueOrderWithTheirOwnTime)
{
    qvtest::ManualClock clock;
    QStringList ran;
    clock.callLater(2, [&] { ran << QStringLiteral("b@%1").arg(clock.now()); });
    // Runs at 1 and schedules a2 for 1 + 0.5 = 1.5, which still lies within the advance to 2.5.
    clock.callLater(1, [&] {
        ran << QStringLiteral("a@%1").arg(clock.now());
        // Scheduled from a task and due within the same advance.
        clock.callLater(0.5, [&] { ran << QStringLiteral("a2@%1").arg(clock.now()); });
    });
    auto cancelled = clock.callLater(1.5, [&] { ran << QStringLiteral("never"); });
    // Due at 2 like b but scheduled after it, so the tie must be settled by scheduling order.
    clock.callLater(2, [&] { ran << QStringLiteral("c@%1").arg(clock.now()); });
    clock.callLater(9, [&] { ran << QStringLiteral("late"); });
    cancelled->cancel();

    // The earliest task is due at 1, so nothing may run yet.
    clock.advance(0.5);
    EXPECT_TRUE(ran.isEmpty());
    clock.advance(2);
    // The times show that now() is each task's due time while it runs, not the 2.5 the clock ends
    // at.
    EXPECT_EQ(ran, QStringList({"a@1", "a2@1.5", "b@2", "c@2"}));
    EXPECT_EQ(clock.now(), 2.5);
    // Only the task due at 9 is left; the cancelled one no longer counts.
    EXPECT_EQ(clock.pending(), 1);
}

TEST(UiActions, TypeAndClickReachTheWidgetsAsForAUser)
{
    SampleScreen screen;
    screen.show();
    ASSERT_TRUE(qvtest::ui::typeInto(&screen, QStringLiteral("account"), QStringLiteral("user01")));
    EXPECT_EQ(qvtest::ui::byName<QLineEdit>(&screen, QStringLiteral("account"))->text(), QStringLiteral("user01"));
    ASSERT_TRUE(qvtest::ui::typeInto(&screen, QStringLiteral("account"), QStringLiteral("user02")));
    EXPECT_EQ(qvtest::ui::byName<QLineEdit>(&screen, QStringLiteral("account"))->text(), QStringLiteral("user02"))
        << "typing replaces what the field held";

    auto *remember = qvtest::ui::byName<QPushButton>(&screen, QStringLiteral("rememberPassword"));
    ASSERT_TRUE(remember);
    // The button is checkable, so this click turns it on and the click by name below turns it off
    // again.
    ASSERT_TRUE(qvtest::ui::clickText(&screen, QStringLiteral("记住密码")));
    EXPECT_TRUE(remember->isChecked());
    ASSERT_TRUE(qvtest::ui::clickName(&screen, QStringLiteral("rememberPassword")));
    EXPECT_FALSE(remember->isChecked());

    EXPECT_FALSE(qvtest::ui::clickText(&screen, QStringLiteral("没有这个按钮")));
    EXPECT_FALSE(qvtest::ui::typeInto(&screen, QStringLiteral("login"), QStringLiteral("x"))) << "not a text field";
    // Comes after the toggles above, which need the button enabled.
    remember->setEnabled(false);
    EXPECT_FALSE(qvtest::ui::click(remember)) << "a disabled button is not clicked";
    EXPECT_TRUE(qvtest::ui::labelByText(&screen, QStringLiteral("账号")));
}

TEST(UiActions, TwoWidgetsWithTheSameNameOrTextAreNotGuessedBetween)
{
    // Owns the widgets created below as their parent and deletes them when the test ends.
    QWidget root;
    new QPushButton(QStringLiteral("确定"), &root);
    // The ampersand is Qt's shortcut marker, not visible text. The lookup has to ignore it, or
    // only the first button would match and be returned.
    new QPushButton(QStringLiteral("&确定"), &root);
    auto *a = new QLabel(&root);
    a->setObjectName(QStringLiteral("twin"));
    auto *b = new QLabel(&root);
    b->setObjectName(QStringLiteral("twin"));
    root.show();
    EXPECT_EQ(qvtest::ui::buttonByText(&root, QStringLiteral("确定")), nullptr);
    EXPECT_EQ(qvtest::ui::byName<QLabel>(&root, QStringLiteral("twin")), nullptr);
    EXPECT_FALSE(qvtest::ui::clickText(&root, QStringLiteral("确定")));
}

TEST(ScreenGrab, WritesThePngUnderTheBuildScreensFolder)
{
    QLabel label(QStringLiteral("截图"));
    label.resize(80, 30);
    const QString path = qvtest::grabScreen(&label, QStringLiteral("ui-kit-grab-check"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(qvtest::screensDir()));
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    // Pictures are in device pixels: at a ratio of 2 the 80 x 30 label gives 160 x 60.
    EXPECT_EQ(QImage(path).size(), QSize(80, 30) * label.devicePixelRatioF());
    EXPECT_TRUE(qvtest::grabScreen(nullptr, QStringLiteral("x")).isEmpty());
}

} // namespace
