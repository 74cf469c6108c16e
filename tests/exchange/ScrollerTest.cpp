// The fading overlay scroller, on a clock moved by hand.
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Moudule/IntergralExchange/QVScroller.h"
#include "support/ui/ManualClock.h"

namespace {

// Every change of value restarts the wait before the fade. The ten changes take 5 s in all, far
// longer than one wait, yet the scroller stays opaque because they are only 0.5 s apart.
TEST(FadingScroller, StaysWhileScrollingAndFadesAfterTheLastChange)
{
    qvtest::ManualClock clock;
    QVScroller scroller(nullptr, &clock);
    scroller.setRange(0, 1000);
    EXPECT_EQ(scroller.alpha(), 1.0);
    EXPECT_FALSE(scroller.fadeOutPending());
    EXPECT_EQ(scroller.sizeHint().width(), 35);

    for (int i = 1; i <= 10; ++i) {
        scroller.setValue(i * 50);
        clock.advance(0.5);
        EXPECT_EQ(scroller.targetAlpha(), 1.0) << i;
    }
    clock.advance(0.9); // 1.4 s after the last change
    EXPECT_EQ(scroller.targetAlpha(), 1.0);
    // Now 1.6 s after the last change, so the wait must end between 1.4 s and 1.6 s. Once the fade
    // has begun it no longer counts as pending.
    clock.advance(0.2);
    EXPECT_EQ(scroller.targetAlpha(), 0.0);
    EXPECT_FALSE(scroller.fadeOutPending());
}

TEST(FadingScroller, PointerEnteringCancelsTheFadeAndLeavingFades)
{
    qvtest::ManualClock clock;
    QVScroller scroller(nullptr, &clock);
    scroller.setRange(0, 1000);
    scroller.setValue(100);
    clock.advance(1.0);
    scroller.pointerEntered();
    EXPECT_FALSE(scroller.fadeOutPending());
    // Long enough for the fade scheduled by setValue() to have fired, had entering not cancelled
    // it.
    clock.advance(5.0);
    EXPECT_EQ(scroller.targetAlpha(), 1.0); // stays while the pointer is inside
    scroller.pointerExited();
    // Leaving starts the fade without any wait: the clock has not moved since pointerExited().
    EXPECT_EQ(scroller.targetAlpha(), 0.0);

    // Scrolling with the pointer inside: moving does not cancel the fade scrolling scheduled.
    scroller.pointerEntered();
    scroller.setValue(200);
    scroller.pointerMoved();
    EXPECT_TRUE(scroller.fadeOutPending());
    clock.advance(1.6);
    EXPECT_EQ(scroller.targetAlpha(), 0.0);
    scroller.pointerMoved();
    EXPECT_EQ(scroller.alpha(), 1.0); // shown again at once
}

// The scroller lies over the viewport's right edge, so the viewport keeps the full width less the
// frame on both sides.
TEST(FadingScroller, OverlayFollowsTheAreaWithoutTakingItsRoom)
{
    QScrollArea area;
    area.resize(300, 200);
    auto *content = new QWidget;
    content->setMinimumSize(280, 1000);
    area.setWidget(content);
    QVScroller *scroller = QVScroller::overlay(&area);
    area.show();
    EXPECT_EQ(area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area.viewport()->width(), 300 - 2 * area.frameWidth());
    EXPECT_EQ(scroller->width(), 35);
    EXPECT_EQ(scroller->geometry().right(), area.viewport()->geometry().right());
    EXPECT_EQ(scroller->maximum(), area.verticalScrollBar()->maximum());
    // The content is at least 1000 high in an area of 200, so the maximum is at least 800 and
    // neither 300 nor 120 is clamped. Setting one bar and reading the other checks both
    // directions.
    scroller->setValue(300);
    EXPECT_EQ(area.verticalScrollBar()->value(), 300);
    area.verticalScrollBar()->setValue(120);
    EXPECT_EQ(scroller->value(), 120);
}

} // namespace
