/*
 * Finds labels and buttons whose text needs more space than they have. findClippedText() starts
 * walk() at the root, which goes down the widget tree, passes labels to checkLabel() and buttons
 * to checkButton(), and collects the reports of those that do not fit. Sizes come from the current
 * geometry and fonts, so layouts must have been applied before the call. describe() then turns the
 * reports into text.
 */
#include "UI/ClipCheck.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

namespace Design {

namespace {

// The label's room for text: its contents rectangle less margin and indent, as QLabel lays text out.
QRect labelTextRect(const QLabel *label)
{
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                -label->margin());
    int indent = label->indent();
    // A negative indent means that none was set. QLabel then indents by half the width of an "x",
    // but only when it has a frame: an "x" of 9 pixels gives 4.
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) {
        // The indent counts only at an edge the text is aligned to. A label aligned left and
        // centred vertically loses room on its left side alone, and a fully centred one loses
        // none.
        const Qt::Alignment align = label->alignment();
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

// Returns true when the text does not fit. The report is filled for a fitting text too, so the
// caller must go by the result; empty, pixmap and rich-text labels return before it is touched.
bool checkLabel(const QLabel *label, ClippedText &report)
{
    const QString text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull())
        return false;
    if (label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return false;
    const QFontMetrics metrics = label->fontMetrics();
    const QRect room = labelTextRect(label);
    QSize needed;
    // Wrapped text is laid out at the room's real width with practically unlimited height (1 << 20
    // pixels), so the height shows how much its lines take. The width can still exceed the room
    // when a single word is wider than it, as lines break only between words.
    if (label->wordWrap()) {
        const QRect bounds =
            metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap | label->alignment(), text);
        needed = bounds.size();
    } else {
        // Both directions are unlimited here, so only line breaks in the text itself start a new
        // line.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), label->alignment(), text);
        needed = QSize(bounds.width(), bounds.height());
    }
    report.text = text;
    report.needed = needed;
    report.available = room.size();
    return needed.width() > room.width() || needed.height() > room.height();
}

// The style is asked for the contents area of the button's kind, which for check boxes and radio
// buttons leaves out the indicator. Other kinds that are not push buttons use their contents
// rectangle. For a push button with an icon, 100 pixels of contents and an icon 16 wide leave 80
// for the text.
QRect buttonTextRoom(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox *>(button))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton *>(button))
        element = QStyle::SE_RadioButtonContents;
    else if (!qobject_cast<const QPushButton *>(button))
        return button->contentsRect();
    QRect room = button->style()->subElementRect(element, &option, button);
    // A push button's icon shares the contents with the text.
    if (element == QStyle::SE_PushButtonContents && !button->icon().isNull())
        room.setWidth(room.width() - button->iconSize().width() - 4);
    return room;
}

bool checkButton(const QAbstractButton *button, ClippedText &report)
{
    QString text = button->text();
    if (text.isEmpty())
        return false;
    // The "&" that marks a shortcut key is not drawn as a character: "&Open" is measured as
    // "Open", while the report keeps the text as it was set.
    text.remove(QLatin1Char('&'));
    const QFontMetrics metrics = button->fontMetrics();
    const QRect room = buttonTextRoom(button);
    const QSize needed(metrics.horizontalAdvance(text), metrics.height());
    report.text = button->text();
    report.needed = needed;
    report.available = room.size();
    return needed.width() > room.width() || needed.height() > room.height();
}

void walk(const QWidget *root, const QWidget *widget, QList<ClippedText> &out)
{
    // Visibility is judged relative to the root, so the check also works on a root that has not
    // been shown. Returning here leaves out the whole subtree of a hidden widget.
    if (widget != root && !widget->isVisibleTo(root))
        return;
    ClippedText report;
    bool clipped = false;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        clipped = checkLabel(label, report);
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        clipped = checkButton(button, report);
    if (clipped) {
        report.widget = const_cast<QWidget *>(widget);
        report.objectName = widget->objectName();
        out.append(report);
    }
    // Child widgets that are windows of their own, such as dialogs, are not laid out inside this
    // one and are left out.
    for (const QObject *child : widget->children()) {
        if (const auto *childWidget = qobject_cast<const QWidget *>(child); childWidget && !childWidget->isWindow())
            walk(root, childWidget, out);
    }
}

} // namespace

QList<ClippedText> findClippedText(const QWidget *root)
{
    QList<ClippedText> out;
    if (root)
        walk(root, root, out);
    return out;
}

QString describe(const QList<ClippedText> &clipped)
{
    QStringList lines;
    for (const ClippedText &c : clipped) {
        lines << QStringLiteral("%1 '%2': needs %3x%4, has %5x%6")
                     .arg(c.objectName, c.text)
                     .arg(c.needed.width())
                     .arg(c.needed.height())
                     .arg(c.available.width())
                     .arg(c.available.height());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace Design
