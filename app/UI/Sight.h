#pragma once

#include <QRegion>

#include <functional>

class QWidget;

namespace UI {

// The parts of a widget that the widgets over it leave in sight, in its window's coordinates: its rectangle
// within its parents, less what opaque widgets above it (and opaque children of translucent ones, such as the
// advert's picture under its veil) cover. A veil over the whole of a parent (a pop-up's shade: a widget above
// that fills the parent and takes the input meant for what lies beneath) leaves nothing beneath it in sight.
// Its own children do not count. Nothing while its window is minimised or not shown (its widgets stay visible
// to Qt then).
QRegion inSight(const QWidget *widget);

// Whether any of it is in sight: what an animation that only the eye needs asks before it wakes the process.
inline bool isInSight(const QWidget *widget)
{
    return !inSight(widget).isEmpty();
}

// For as long as `widget` lives, what an animation that only the eye needs does as the widget goes out of sight
// and comes back: `unseen()` when it is hidden (its page left, its window minimised) or its window is wholly
// covered by other windows (the display server says so), `seen()` when it is shown again or its window, it
// shown, is uncovered.
void followSight(QWidget *widget, std::function<void()> seen, std::function<void()> unseen);

} // namespace UI
