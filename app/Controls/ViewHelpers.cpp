#include "Controls/ViewHelpers.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>

QVViewController::QVViewController(QWidget *view)
    : QObject(view)
{
}

QWidget *QVViewController::view() const
{
    return qobject_cast<QWidget *>(parent());
}

namespace {

QRectF frameOf(const QWidget *view)
{
    return view ? QRectF(view->geometry()) : QRectF();
}

template <typename Change>
void changeFrame(QWidget *view, Change change)
{
    if (!view)
        return;
    QRectF frame = frameOf(view);
    change(frame);
    view->setGeometry(frame.toRect());
}

// The dashed separator. The dashes are drawn one by one: Qt's raster engine draws pens thinner than a
// pixel as solid lines and would lose the dash pattern.
class DottedLine : public QWidget
{
public:
    explicit DottedLine(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f));
        pen.setWidthF(kLineWidth);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        const qreal y = height() / 2.0;
        for (qreal x = 0; x < width(); x += kDash + kGap)
            painter.drawLine(QPointF(x, y), QPointF(qMin<qreal>(x + kDash, width()), y));
    }

private:
    static constexpr qreal kLineWidth = 0.5;
    static constexpr qreal kDash = 20;
    static constexpr qreal kGap = 5;
};

} // namespace

namespace QVAdd {

qreal left(const QWidget *view) { return left(frameOf(view)); }
qreal top(const QWidget *view) { return top(frameOf(view)); }
qreal right(const QWidget *view) { return right(frameOf(view)); }
qreal bottom(const QWidget *view) { return bottom(frameOf(view)); }
qreal width(const QWidget *view) { return width(frameOf(view)); }
qreal height(const QWidget *view) { return height(frameOf(view)); }
qreal centerX(const QWidget *view) { return centerX(frameOf(view)); }
qreal centerY(const QWidget *view) { return centerY(frameOf(view)); }
QPointF origin(const QWidget *view) { return origin(frameOf(view)); }
QSizeF size(const QWidget *view) { return size(frameOf(view)); }

void setLeft(QWidget *view, qreal x) { changeFrame(view, [&](QRectF &f) { setLeft(f, x); }); }
void setTop(QWidget *view, qreal y) { changeFrame(view, [&](QRectF &f) { setTop(f, y); }); }
void setRight(QWidget *view, qreal r) { changeFrame(view, [&](QRectF &f) { setRight(f, r); }); }
void setBottom(QWidget *view, qreal b) { changeFrame(view, [&](QRectF &f) { setBottom(f, b); }); }
void setWidth(QWidget *view, qreal w) { changeFrame(view, [&](QRectF &f) { setWidth(f, w); }); }
void setHeight(QWidget *view, qreal h) { changeFrame(view, [&](QRectF &f) { setHeight(f, h); }); }
void setCenterX(QWidget *view, qreal c) { changeFrame(view, [&](QRectF &f) { setCenterX(f, c); }); }
void setCenterY(QWidget *view, qreal c) { changeFrame(view, [&](QRectF &f) { setCenterY(f, c); }); }
void setOrigin(QWidget *view, const QPointF &o) { changeFrame(view, [&](QRectF &f) { setOrigin(f, o); }); }
void setSize(QWidget *view, const QSizeF &s) { changeFrame(view, [&](QRectF &f) { setSize(f, s); }); }

QVViewController *viewController(const QWidget *view)
{
    for (const QWidget *current = view ? view->parentWidget() : nullptr; current;
         current = current->parentWidget()) {
        if (auto *controller = current->findChild<QVViewController *>(QString(), Qt::FindDirectChildrenOnly))
            return controller;
    }
    return nullptr;
}

qreal alphaOfPoint(QWidget *view, const QPointF &point)
{
    if (!view)
        return 0.0;
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(Qt::transparent);
    {
        QPainter painter(&pixel);
        painter.translate(-point.x(), -point.y());
        // No window background: only what the view and its children paint themselves counts.
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return qAlpha(pixel.pixel(0, 0)) / 255.0;
}

QList<QWidget *> enumerateSubviews(QWidget *container, const QList<QWidget *> &views, int number,
                                   const MakeView &make, const std::function<void(QWidget *, int)> &configure)
{
    number = std::max(number, 0);
    QList<QWidget *> result = views;
    if (number < views.size()) {
        for (int i = 0; i < views.size(); ++i) {
            QWidget *view = views.at(i);
            if (i < number) {
                if (configure)
                    configure(view, i);
            } else {
                detail::recycle(view);
                result.removeOne(view);
            }
        }
        return result;
    }
    for (int i = 0; i < number; ++i) {
        QWidget *view = i < views.size() ? views.at(i) : nullptr;
        if (!view) {
            view = make ? make(i) : nullptr;
            if (!view)
                continue;
            detail::adopt(container, view);
            result.append(view);
        }
        if (configure)
            configure(view, i);
    }
    return result;
}

void showDottedLine(QWidget *view)
{
    if (!view)
        return;
    auto *line = new DottedLine(view);
    line->show();
}

namespace detail {

// A removed view may be the one whose handler is running (a cell recycling itself), so it is only
// detached and hidden here and deleted on a later turn of the event loop.
void recycle(QWidget *view)
{
    if (!view)
        return;
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
}

void adopt(QWidget *container, QWidget *view)
{
    if (container && view->parentWidget() != container)
        view->setParent(container);
    view->show();
}

} // namespace detail

} // namespace QVAdd
