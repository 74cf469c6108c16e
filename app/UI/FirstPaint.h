#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Work the first picture of the client does not need (a window's icon, pictures shown only under the mouse
// or the focus) waits until that picture is on the screen: it runs on the event loop's first pass after the
// application's first window was exposed and painted.
namespace FirstPaint {

// Runs work once, on the first pass after the first window of the application was painted, or on the next
// pass when one already was. Nothing runs when context is gone by then.
void after(QObject *context, std::function<void()> work);

// Runs work once, on the first pass after `window` (or the window a widget lies in by then) was first painted
// (its first exposure), or on the next pass when it already was; when it has not been `latestMs` after this
// call (never shown, minimised, on a display that does not show it), work runs then. Nothing runs when context
// is gone by then.
void afterWindow(QWidget *window, QObject *context, std::function<void()> work, int latestMs);

// True once a window of the application has been painted.
bool happened();

} // namespace FirstPaint
