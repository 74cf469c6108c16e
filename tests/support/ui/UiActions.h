#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;

// Click and type helpers for offscreen widget tests. Widgets are found under a root by objectName or by
// their shown text; the helpers fail loudly (a null result, false) instead of acting on another widget.
namespace qvtest::ui {

// The single visible descendant (or the root itself) of type T with that objectName; null when there is
// none or more than one.
template <typename T = QWidget>
T *byName(QWidget *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    QList<T *> found;
    if (auto *self = qobject_cast<T *>(root); self && root->objectName() == objectName)
        found.append(self);
    for (T *child : root->findChildren<T *>(objectName))
        found.append(child);
    return found.size() == 1 ? found.first() : nullptr;
}

// The single button (QAbstractButton) under the root whose text, without '&' marks, equals `text`.
QAbstractButton *buttonByText(QWidget *root, const QString &text);
// The single label under the root showing exactly `text`.
QWidget *labelByText(QWidget *root, const QString &text);

// The characters a label shows: its text as it is when it is shown as plain text, else (rich text: the format
// says so, or the automatic format takes the text for markup) the characters its markup draws (a picture is
// U+FFFC, a tag is nothing).
QString shownText(const QLabel *label);
// The tooltip the widget shows when the pointer rests on it, as its characters are shown (see shownText), as a
// user's resting pointer brings it (the widget's tooltip event); empty when it shows none. The tooltip is
// hidden again.
QString shownToolTip(QWidget *widget);

// A left click in the middle of the widget (QTest::mouseClick). False for a null, hidden or disabled one.
bool click(QWidget *widget);
bool clickName(QWidget *root, const QString &objectName);
bool clickText(QWidget *root, const QString &text);

// Focuses the line edit (or text edit) with that objectName, selects what it holds and types `text`
// key by key (QTest::keyClicks), so validators and text-change handlers run as for a user.
bool typeInto(QWidget *root, const QString &objectName, const QString &text);

// The left edge, in `within`'s coordinates, of what the widget itself draws (its text or picture, without
// its background), found in a rendering of it on a transparent image; -1 when it draws nothing.
int inkLeft(QWidget *widget, QWidget *within);

} // namespace qvtest::ui
