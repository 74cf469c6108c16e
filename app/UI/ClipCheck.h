#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

class QWidget;

namespace Design {

// A text that does not fit the room its widget gives it.
struct ClippedText
{
    QPointer<QWidget> widget;
    QString objectName;
    QString text;
    QSize needed;    // what the text takes, in device-independent pixels
    QSize available; // the room the widget gives it
};

// Walks the widget and every descendant shown with it, and reports each QLabel and QAbstractButton whose
// plain text does not fit: one line wider or taller than the room, or (word-wrapped labels) more lines
// than fit the height. Rich-text labels and widgets hidden from the root are skipped.
QList<ClippedText> findClippedText(const QWidget *root);

// One line per report ("objectName 'text': needs WxH, has WxH"), for test failure messages.
QString describe(const QList<ClippedText> &clipped);

} // namespace Design
