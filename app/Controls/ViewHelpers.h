#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

#include "UI/Design.h"

class QWidget;

// The controller that owns a root view. It lives as a direct child object of that view, so it goes
// with the view; QVAdd::viewController() finds it.
class QVViewController : public QObject
{
    Q_OBJECT
public:
    explicit QVViewController(QWidget *view);
    QWidget *view() const;
};

// The frame operations of UI/Design.h applied to a widget's geometry (its rectangle in its parent, in
// Qt's top-left coordinates; frames given for a bottom-left origin go through BottomLeft first). Widget
// geometry is whole pixels, so setters round the result.
namespace QVAdd {

qreal left(const QWidget *view);
qreal top(const QWidget *view);
qreal right(const QWidget *view);
qreal bottom(const QWidget *view);
qreal width(const QWidget *view);
qreal height(const QWidget *view);
qreal centerX(const QWidget *view);
qreal centerY(const QWidget *view);
QPointF origin(const QWidget *view);
QSizeF size(const QWidget *view);

void setLeft(QWidget *view, qreal x);
void setTop(QWidget *view, qreal y);
void setRight(QWidget *view, qreal right);
void setBottom(QWidget *view, qreal bottom);
void setWidth(QWidget *view, qreal width);
void setHeight(QWidget *view, qreal height);
void setCenterX(QWidget *view, qreal centerX);
void setCenterY(QWidget *view, qreal centerY);
void setOrigin(QWidget *view, const QPointF &origin);
void setSize(QWidget *view, const QSizeF &size);

// The first controller found on the parents of the view, starting with its parent (a controller's own
// root view therefore gives the controller of an enclosing view, never its own). Null when none.
QVViewController *viewController(const QWidget *view);

// Opacity (0.0 to 1.0) of the view's own rendering (children included, window background excluded) at a
// point in the view's coordinates.
qreal alphaOfPoint(QWidget *view, const QPointF &point);

using MakeView = std::function<QWidget *(int index)>;

// Reuses the given views for the items: surplus views are removed from the container (and deleted later),
// missing ones are made with make(index) and added to the container; configure runs for each kept view in
// order. The given list is not changed; the result is the list after reuse. make must be given whenever
// there are more items than views.
template <typename Item>
QList<QWidget *> enumerateSubviews(QWidget *container, const QList<QWidget *> &views, const QList<Item> &items,
                                   const MakeView &make,
                                   const std::function<void(QWidget *, const Item &, int)> &configure);

// The same for a wanted count of views; a negative count is taken as 0.
QList<QWidget *> enumerateSubviews(QWidget *container, const QList<QWidget *> &views, int number,
                                   const MakeView &make, const std::function<void(QWidget *, int)> &configure);

// Adds a dashed grey separator (0.5 wide, 20 drawn and 5 skipped) across the view at half its height.
// Each call adds one more line; nothing removes it.
void showDottedLine(QWidget *view);

namespace detail {
void recycle(QWidget *view);
void adopt(QWidget *container, QWidget *view);
} // namespace detail

// enumerateSubviews over a list of one kind of view (rows of a table): the list becomes the views after
// reuse; each kept view is given its item with setModel().
template <typename View, typename Item>
void enumerateSubviews(QWidget *container, QList<View *> &views, const QList<Item> &items,
                       const std::function<View *(int index)> &make)
{
    const QList<QWidget *> reused = enumerateSubviews<Item>(
        container, QList<QWidget *>(views.begin(), views.end()), items,
        [&make](int index) -> QWidget * { return make(index); },
        [](QWidget *view, const Item &item, int) { static_cast<View *>(view)->setModel(item); });
    views.clear();
    for (QWidget *view : reused)
        views.append(static_cast<View *>(view));
}

template <typename Item>
QList<QWidget *> enumerateSubviews(QWidget *container, const QList<QWidget *> &views, const QList<Item> &items,
                                   const MakeView &make,
                                   const std::function<void(QWidget *, const Item &, int)> &configure)
{
    QList<QWidget *> result = views;
    if (items.size() < views.size()) {
        for (int i = 0; i < views.size(); ++i) {
            QWidget *view = views.at(i);
            if (i < items.size()) {
                if (configure)
                    configure(view, items.at(i), i);
            } else {
                detail::recycle(view);
                result.removeOne(view);
            }
        }
        return result;
    }
    for (int i = 0; i < items.size(); ++i) {
        QWidget *view = i < views.size() ? views.at(i) : nullptr;
        if (!view) {
            view = make ? make(i) : nullptr;
            if (!view)
                continue;
            detail::adopt(container, view);
            result.append(view);
        }
        if (configure)
            configure(view, items.at(i), i);
    }
    return result;
}

} // namespace QVAdd
