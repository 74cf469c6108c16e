#pragma once
// What the login window shows where an embedded page cannot be: the window's dark colour, a line of plain
// text and, for the pages that cover the form, the button that leaves them.

#include <QString>

#include <functional>

class QWidget;

namespace LoginWebPlaceholder {

// `text` is shown as plain text (object name "webPlaceholderText"); an empty `button` makes no button
// ("webBackBtn"), which runs `action` when clicked.
QWidget *make(QWidget *parent, const QString &text, const QString &button, std::function<void()> action);

} // namespace LoginWebPlaceholder
