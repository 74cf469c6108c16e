/*
 * Finds widgets by name or text, drives them with synthetic input and reads back what they show.
 * The click helpers resolve a widget first and pass the result to click, whose null check turns a
 * missing or ambiguous match into false. shownToolTip reads the tooltip through shownText, so
 * labels and tooltips have their markup reduced in the same way. inkLeft stands apart: it judges
 * by rendered pixels instead of properties.
 */
#include "support/ui/UiActions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolTip>

namespace qvtest::ui {

namespace {

// Drops the mnemonic marks, so a button set up as \"&Open\" is found as \"Open\".
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

QAbstractButton *buttonByText(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    QAbstractButton *match = nullptr;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (plain(button->text()) != text)
            continue;
        if (match)
            return nullptr; // two buttons with that text: ambiguous
        match = button;
    }
    return match;
}

QString shownText(const QLabel *label)
{
    if (!label)
        return QString();
    const QString text = label->text();
    // Under Qt::AutoText the label decides by content, so the same guess is made here with
    // Qt::mightBeRichText.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

QString shownToolTip(QWidget *widget)
{
    if (!widget)
        return QString();
    const QPoint middle = widget->rect().center();
    // Sent straight to the widget, the event is handled before sendEvent returns, so there is no
    // hover delay to wait for.
    QHelpEvent rest(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QCoreApplication::sendEvent(widget, &rest);
    QString shown;
    if (QToolTip::isVisible()) {
        // QToolTip gives no access to the label it draws with, so that label is picked out of the
        // top-level widgets by its object name.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
                shown = shownText(qobject_cast<QLabel *>(top));
        }
    }
    QToolTip::hideText();
    return shown;
}

QWidget *labelByText(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    QLabel *match = nullptr;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // Compares the raw text: '&' marks and markup tags count here, unlike in buttonByText and
        // shownText.
        if (label->text() != text)
            continue;
        if (match)
            return nullptr;
        match = label;
    }
    return match;
}

bool click(QWidget *widget)
{
    if (!widget || !widget->isVisible() || !widget->isEnabled())
        return false;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    return true;
}

bool clickName(QWidget *root, const QString &objectName)
{
    return click(byName<QWidget>(root, objectName));
}

bool clickText(QWidget *root, const QString &text)
{
    return click(buttonByText(root, text));
}

bool typeInto(QWidget *root, const QString &objectName, const QString &text)
{
    QWidget *target = byName<QWidget>(root, objectName);
    if (!target || !target->isVisible() || !target->isEnabled())
        return false;
    // Selecting the old content makes the first typed key replace it; a widget of another type is
    // refused before it gets focus or keys.
    if (auto *line = qobject_cast<QLineEdit *>(target))
        line->selectAll();
    else if (auto *edit = qobject_cast<QTextEdit *>(target))
        edit->selectAll();
    else if (auto *plainEdit = qobject_cast<QPlainTextEdit *>(target))
        plainEdit->selectAll();
    else
        return false;
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(target, text);
    return true;
}

int inkLeft(QWidget *widget, QWidget *within)
{
    if (!widget || widget->size().isEmpty())
        return -1;
    QImage drawn(widget->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise fill the
    // transparent image and count as ink.
    widget->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // Columns form the outer loop, so the first hit has the smallest x: with ink at (7, 3) and (4,
    // 20) the result is 4, or 14 when the widget sits 10 pixels into `within`.
    for (int x = 0; x < drawn.width(); ++x) {
        for (int y = 0; y < drawn.height(); ++y) {
            if (qAlpha(drawn.pixel(x, y)) > 0)
                return within ? widget->mapTo(within, QPoint(x, 0)).x() : x;
        }
    }
    return -1;
}

} // namespace qvtest::ui
