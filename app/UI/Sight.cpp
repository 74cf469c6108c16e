/*
 * Computes the part of a widget left visible by walking from it up to its window, clipping to each
 * parent and subtracting what is stacked above at each level. A separate event filter reports
 * changes: show and hide events of the widget, joined with the cover signal of its window, end in
 * the same two callbacks. The region is computed afresh on each call, and nothing is cached
 * between calls.
 */
#include "UI/Sight.h"

#include <QBrush>
#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QWidget>

#include <functional>

#include "Platform/WindowCover.h"

namespace UI {

QRegion inSight(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || widget->window()->isMinimized()
        || Platform::WindowCover::instance().isCovered(widget))
        return {};
    // Whether a widget paints every pixel of its rectangle.
    const auto opaque = [](const QWidget *w) {
        if (w->testAttribute(Qt::WA_OpaquePaintEvent))
            return true;
        const QBrush &fill = w->palette().brush(w->backgroundRole());
        return w->autoFillBackground() && fill.style() != Qt::NoBrush && fill.isOpaque();
    };
    // What a widget (at `at` in the window) and its children cover.
    const std::function<QRegion(const QWidget *, QPoint)> covered = [&](const QWidget *w, QPoint at) {
        if (!w->isVisible() || w->isWindow())
            return QRegion();
        // Children are clipped to their parent, so below an opaque widget they could add nothing
        // and the recursion stops here.
        if (opaque(w))
            return QRegion(QRect(at, w->size()));
        QRegion r;
        for (const QObject *child : w->children())
            if (const auto *c = qobject_cast<const QWidget *>(child))
                r += covered(c, at + c->pos()) & QRect(at, w->size());
        return r;
    };
    // A shade over the whole of a parent that keeps the input from what lies beneath.
    const auto veils = [](const QWidget *above, const QWidget *parent) {
        // Both rectangles are in the parent's coordinates, so they compare without mapping.
        return above->isVisible() && !above->isWindow() && !above->testAttribute(Qt::WA_TransparentForMouseEvents)
            && above->geometry().contains(parent->rect());
    };
    const QWidget *top = widget->window();
    QRegion sight(QRect(widget->mapTo(top, QPoint(0, 0)), widget->size()));
    for (const QWidget *w = widget; w != top && w->parentWidget() && !sight.isEmpty(); w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        // A widget 40 high at y 80 in a parent 100 high keeps only its top 20 rows.
        sight &= QRect(parent->mapTo(top, QPoint(0, 0)), parent->size());
        const QObjectList &siblings = parent->children();
        // Qt keeps child widgets in stacking order, so only the siblings after this one can lie
        // over it.
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(w)) + 1; i < siblings.size(); ++i) {
            if (const auto *above = qobject_cast<const QWidget *>(siblings.at(i))) {
                if (veils(above, parent))
                    return {};
                sight -= covered(above, above->mapTo(top, QPoint(0, 0)));
            }
        }
    }
    return sight;
}

namespace {

// Hands a widget's show and hide events to followSight's calls.
class SightFilter : public QObject
{
public:
    SightFilter(QWidget *widget, std::function<void()> seen, std::function<void()> unseen)
        : QObject(widget), m_seen(std::move(seen)), m_unseen(std::move(unseen))
    {
    }
    // Both callbacks must hold a callable, since calling an empty std::function throws.
    void seen() { m_seen(); }
    void unseen() { m_unseen(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            // The window is there once its widget shows: its cover is watched from then on.
            Platform::WindowCover::instance().watch(static_cast<QWidget *>(watched));
            m_seen();
        } else if (event->type() == QEvent::Hide) {
            m_unseen();
        }
        return false;
    }

private:
    std::function<void()> m_seen;
    std::function<void()> m_unseen;
};

} // namespace

void followSight(QWidget *widget, std::function<void()> seen, std::function<void()> unseen)
{
    // Attach before the widget is first shown: neither callback runs here, and the cover watch is
    // requested on a Show event. The filter is the widget's child and the connection's context, so
    // the captured pointers do not outlive the connection.
    auto *filter = new SightFilter(widget, std::move(seen), std::move(unseen));
    widget->installEventFilter(filter);
    QObject::connect(&Platform::WindowCover::instance(), &Platform::WindowCover::coverChanged, filter,
                     [widget, filter](QWidget *window, bool covered) {
                         if (widget->window() != window)
                             return;
                         // A widget covered and then hidden gets unseen() twice, so the callbacks
                         // must tolerate repeats.
                         if (covered)
                             filter->unseen();
                         else if (widget->isVisible() && !window->isMinimized())
                             filter->seen();
                     });
}

} // namespace UI
