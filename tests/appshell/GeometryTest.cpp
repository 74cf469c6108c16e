/*
 * Checks the view geometry helpers against numbers worked out by hand. The first tests do pure
 * rectangle arithmetic; the later ones apply the helpers to real widgets, so a QApplication must
 * exist before they run. Bottom-left frames measure y upwards from the container's bottom edge,
 * and the tests follow them into Qt's top-left coordinates and back. The last group covers
 * controller lookup, reading painted alpha and reusing a list of subviews. Each test builds its
 * own widgets on the stack, which delete the children they still have, so the order of the tests
 * does not matter.
 */
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "UI/Design.h"
#include "Controls/ViewHelpers.h"

namespace {

// One row of the setter table: change edits a copy of start in place, and the result must equal
// expected.
struct SetterCase
{
    // Printed when the row fails, since every row shares one assertion line.
    const char *name;
    QRectF start;
    std::function<void(QRectF &)> change;
    QRectF expected;
};

TEST(FrameGeometry, SettersMoveOnePartAndKeepTheRest)
{
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    const QRectF f(10, 20, 30, 40);
    // Edge and centre setters move the rectangle and never resize it: right 100 on width 30 gives
    // x = 100 - 30 = 70, and centerY 0 on height 40 gives y = 0 - 20 = -20. Size setters leave the
    // origin alone. NaN becomes 0, but a negative width passes through unchanged.
    const SetterCase cases[] = {
        {"left", f, [](QRectF &r) { QVAdd::setLeft(r, 5); }, {5, 20, 30, 40}},
        {"top", f, [](QRectF &r) { QVAdd::setTop(r, -7); }, {10, -7, 30, 40}},
        {"right 100 on width 30", f, [](QRectF &r) { QVAdd::setRight(r, 100); }, {70, 20, 30, 40}},
        {"bottom", f, [](QRectF &r) { QVAdd::setBottom(r, 100); }, {10, 60, 30, 40}},
        {"width", f, [](QRectF &r) { QVAdd::setWidth(r, 12.5); }, {10, 20, 12.5, 40}},
        {"height", f, [](QRectF &r) { QVAdd::setHeight(r, 3); }, {10, 20, 30, 3}},
        {"height NaN is 0", f, [nan](QRectF &r) { QVAdd::setHeight(r, nan); }, {10, 20, 30, 0}},
        {"centerX 50 on width 25", {0, 0, 25, 10}, [](QRectF &r) { QVAdd::setCenterX(r, 50); }, {37.5, 0, 25, 10}},
        {"centerY", f, [](QRectF &r) { QVAdd::setCenterY(r, 0); }, {10, -20, 30, 40}},
        {"origin", f, [](QRectF &r) { QVAdd::setOrigin(r, {1, 2}); }, {1, 2, 30, 40}},
        {"size", f, [](QRectF &r) { QVAdd::setSize(r, {3, 4}); }, {10, 20, 3, 4}},
        {"negative width is kept", f, [](QRectF &r) { QVAdd::setWidth(r, -4); }, {10, 20, -4, 40}},
    };
    for (const SetterCase &c : cases) {
        // The table is const and the setters write through a reference, so each row works on a
        // copy.
        QRectF r = c.start;
        c.change(r);
        EXPECT_EQ(r, c.expected) << c.name;
    }
}

TEST(FrameGeometry, GettersReadEdgesAndCentre)
{
    // Right and bottom are origin plus size, 10 + 30 = 40 and 10 + 40 = 50, without the one-pixel
    // offset of QRect::right() and QRect::bottom().
    const QRectF f(10, 10, 30, 40);
    EXPECT_EQ(QVAdd::left(f), 10);
    EXPECT_EQ(QVAdd::top(f), 10);
    EXPECT_EQ(QVAdd::bottom(f), 50);
    EXPECT_EQ(QVAdd::right(f), 40);
    EXPECT_EQ(QVAdd::centerX(f), 25);
    EXPECT_EQ(QVAdd::centerY(f), 30);
    EXPECT_EQ(QVAdd::origin(f), QPointF(10, 10));
    EXPECT_EQ(QVAdd::size(f), QSizeF(30, 40));
}

TEST(BottomLeftFrame, ConvertsBothWaysWithTheContainerHeight)
{
    // A 100 x 20 bar 30 above the bottom of a 600 high container sits 550 below its top.
    const QRectF designed(15, 30, 100, 20);
    // y becomes container height - y - height: 600 - 30 - 20 = 550. The same formula undoes
    // itself, 600 - 550 - 20 = 30, so one function serves both directions.
    const QRectF qt = BottomLeft::toTopLeft(designed, 600);
    EXPECT_EQ(qt, QRectF(15, 550, 100, 20));
    EXPECT_EQ(BottomLeft::toTopLeft(qt, 600), designed);
    // A point has no height to subtract, so y 0 lands on the container's bottom edge at 600.
    EXPECT_EQ(BottomLeft::pointToTopLeft({3, 0}, 600), QPointF(3, 600));
    // Before rounding y is 100 - 10.6 - 9.4 = 80; then x 0.4 becomes 0, width 9.5 becomes 10 and
    // height 9.4 becomes 9.
    EXPECT_EQ(BottomLeft::toTopLeftRect({0.4, 10.6, 9.5, 9.4}, 100), QRect(0, 80, 10, 9));
}

TEST(BottomLeftFrame, PlacesAChildInItsParent)
{
    QWidget parent;
    parent.resize(400, 300);
    auto *child = new QWidget(&parent);
    // The parent's height supplies the flip: 300 - 0 - 40 puts the child's top at 260.
    BottomLeft::setFrame(child, QRectF(20, 0, 50, 40));
    EXPECT_EQ(child->geometry(), QRect(20, 260, 50, 40));
    EXPECT_EQ(BottomLeft::frame(child), QRectF(20, 0, 50, 40));
}

TEST(BottomLeftFrame, PinnedFrameFollowsTheParentsHeight)
{
    QWidget parent;
    parent.resize(400, 300);
    auto *child = new QWidget(&parent);
    // The distance to the bottom stays 10 while the parent grows: y is 300 - 10 - 40 = 250, then
    // 500 - 10 - 40 = 450.
    BottomLeft::pinFrame(child, QRectF(20, 10, 50, 40));
    parent.show(); // a hidden widget gets its resize events only when shown
    EXPECT_EQ(child->geometry(), QRect(20, 250, 50, 40));
    parent.resize(400, 500);
    EXPECT_EQ(child->geometry(), QRect(20, 450, 50, 40));
    BottomLeft::setFrame(child, QRectF(0, 0, 10, 10)); // replaces the pinned frame
    parent.resize(400, 100);
    // The new frame is followed in turn: 100 - 0 - 10 = 90. The old one would have given 100 - 10
    // - 40 = 50.
    EXPECT_EQ(child->geometry(), QRect(0, 90, 10, 10));
}

TEST(ViewHelpers, WidgetSettersRoundToPixels)
{
    QWidget parent;
    auto *view = new QWidget(&parent);
    view->setGeometry(0, 0, 25, 10);
    QVAdd::setCenterX(view, 50);
    EXPECT_EQ(view->x(), 38); // 37.5 rounds up
    // The width stays 25, so x = 100 - 25 = 75.
    QVAdd::setRight(view, 100);
    EXPECT_EQ(view->geometry(), QRect(75, 0, 25, 10));
    QVAdd::setHeight(view, std::numeric_limits<qreal>::quiet_NaN());
    EXPECT_EQ(view->height(), 0);
    EXPECT_EQ(QVAdd::bottom(view), 0);
}

// The lookup skips the widget it is given, even one with a controller, and takes the nearest
// controller above it. Middle has none, so root's search goes on to outer; a top-level widget
// yields null.
TEST(ViewHelpers, ViewControllerIsSearchedFromTheParentUp)
{
    QWidget outer;
    auto *outerController = new QVViewController(&outer);
    auto *middle = new QWidget(&outer);
    auto *root = new QWidget(middle);
    new QVViewController(root);
    auto *leaf = new QWidget(root);

    EXPECT_EQ(QVAdd::viewController(root), outerController); // never its own
    EXPECT_EQ(QVAdd::viewController(leaf)->view(), root);
    EXPECT_EQ(QVAdd::viewController(&outer), nullptr);
    QWidget lonely;
    EXPECT_EQ(QVAdd::viewController(&lonely), nullptr);
}

// Paints only its left half, so at width 40 x = 5 is opaque and x = 35 stays transparent.
class HalfOpaque : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width() / 2, height()), Qt::red);
    }
};

TEST(ViewHelpers, AlphaOfPointReadsTheViewsOwnPainting)
{
    HalfOpaque view;
    view.resize(40, 20);
    EXPECT_DOUBLE_EQ(QVAdd::alphaOfPoint(&view, {5, 5}), 1.0);
    EXPECT_DOUBLE_EQ(QVAdd::alphaOfPoint(&view, {35, 5}), 0.0);
}

// Makes children owned by the container and returns them in creation order.
QList<QWidget *> makeChildren(QWidget *container, int count)
{
    QList<QWidget *> views;
    for (int i = 0; i < count; ++i)
        views.append(new QWidget(container));
    return views;
}

TEST(ViewHelpers, ReusingThreeViewsForFiveItemsMakesTwo)
{
    QWidget container;
    const QList<QWidget *> views = makeChildren(&container, 3);
    QList<int> madeAt;
    QList<QPair<int, QString>> configured;
    const QList<QString> items = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                  QStringLiteral("d"), QStringLiteral("e")};
    const QList<QWidget *> result = QVAdd::enumerateSubviews<QString>(
        &container, views, items,
        [&](int index) {
            // Runs only for indexes with no view to reuse, here 3 and 4. The new widget has no
            // parent yet; it has been put in the container by the time it is configured.
            madeAt.append(index);
            return new QWidget;
        },
        [&](QWidget *view, const QString &item, int index) {
            EXPECT_EQ(view->parentWidget(), &container);
            configured.append({index, item});
        });
    EXPECT_EQ(madeAt, (QList<int>{3, 4}));
    ASSERT_EQ(result.size(), 5);
    EXPECT_EQ(result.mid(0, 3), views);
    EXPECT_EQ(configured.size(), 5);
    for (int i = 0; i < configured.size(); ++i) {
        EXPECT_EQ(configured.at(i).first, i);
        EXPECT_EQ(configured.at(i).second, items.at(i));
    }
    EXPECT_EQ(container.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 5);
}

TEST(ViewHelpers, ReusingFiveViewsForThreeItemsRemovesTheRest)
{
    QWidget container;
    const QList<QWidget *> views = makeChildren(&container, 5);
    // A QPointer turns null when its widget is deleted, so the test can tell detached from
    // destroyed.
    QPointer<QWidget> fourth = views.at(3);
    int configured = 0;
    // No view has to be made, so the maker may be null.
    const QList<QWidget *> result = QVAdd::enumerateSubviews<int>(
        &container, views, QList<int>{7, 8, 9}, nullptr, [&](QWidget *, const int &, int) { ++configured; });
    EXPECT_EQ(result, views.mid(0, 3));
    EXPECT_EQ(configured, 3);
    EXPECT_EQ(fourth->parentWidget(), nullptr);
    // No event loop runs here, so the pending deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(fourth.isNull()); // released on a later turn, not inside the call
    EXPECT_EQ(container.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

TEST(ViewHelpers, NegativeCountRemovesEveryView)
{
    QWidget container;
    const QList<QWidget *> views = makeChildren(&container, 2);
    // A negative count acts like zero: nothing is made or configured, so both callbacks may be
    // null.
    const QList<QWidget *> result = QVAdd::enumerateSubviews(&container, views, -1, nullptr, nullptr);
    EXPECT_TRUE(result.isEmpty());
    for (QWidget *view : views)
        EXPECT_EQ(view->parentWidget(), nullptr);
}

TEST(ViewHelpers, CountVariantMakesMissingViewsInOrder)
{
    QWidget container;
    QList<int> configured;
    // With no views to reuse, the maker supplies all three.
    const QList<QWidget *> result = QVAdd::enumerateSubviews(
        &container, {}, 3, [](int) { return new QWidget; }, [&](QWidget *, int i) { configured.append(i); });
    EXPECT_EQ(result.size(), 3);
    EXPECT_EQ(configured, (QList<int>{0, 1, 2}));
}

TEST(ViewHelpers, DottedLineIsDrawnAcrossTheMiddle)
{
    QWidget view;
    view.resize(200, 20);
    QVAdd::showDottedLine(&view);
    QVAdd::showDottedLine(&view);
    EXPECT_EQ(view.findChildren<QWidget *>().size(), 2);
    // A dash starts at the left edge; the line leaves the top and bottom rows untouched.
    EXPECT_GT(QVAdd::alphaOfPoint(&view, {2, 10}), 0.0);
    // The view is 20 high, so its middle is y = 10 and row 1 lies clear of the line.
    EXPECT_EQ(QVAdd::alphaOfPoint(&view, {2, 1}), 0.0);
    // 20 drawn, then 5 skipped.
    EXPECT_EQ(QVAdd::alphaOfPoint(&view, {22.5, 10}), 0.0);
}

} // namespace
