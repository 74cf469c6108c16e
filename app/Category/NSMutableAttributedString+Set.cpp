/*
 * Keeps one character format and one optional paragraph style for each UTF-16 unit of a text, and
 * turns them into layout runs, a styled document or HTML. The setters cut their range with
 * clamp(), then either merge a small format into the units through addAttributes() or replace
 * whole paragraph styles through setParagraph(). Because paragraph styles are replaced, a later
 * setFont(), setParagraphStyle() or nx_addLineSpace() drops the alignment or spacing stored
 * earlier for the same units. formats() and toHtml() join equal neighbours into runs each time
 * they are called, and applyTo() builds on formats().
 */
#include "Category/NSMutableAttributedString+Set.h"

#include <QGuiApplication>
#include <QPen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

Qt::Alignment NSParagraphStyle::qtAlignment() const
{
    // AlignAbsolute keeps 0 and 1 on their physical side; without it Qt swaps left and right in a
    // right-to-left layout. Natural alignment (4) and unknown numbers take the default branch,
    // which does follow the layout direction.
    switch (alignment) {
    case 0:
        return Qt::AlignLeft | Qt::AlignAbsolute;
    case 1:
        return Qt::AlignRight | Qt::AlignAbsolute;
    case 2:
        return Qt::AlignHCenter;
    case 3:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeading;
    }
}

// Both vectors get one entry per UTF-16 unit and no method resizes them or edits the text, so an
// index checked against m_text.size() is valid in all three.
NSMutableAttributedString::NSMutableAttributedString(const QString &text)
    : m_text(text), m_formats(size_t(text.size())), m_paragraph(size_t(text.size()))
{
}

NSRange NSMutableAttributedString::clamp(NSRange range) const
{
    // Negative, empty and past-the-end ranges become {0, 0}, so the loops of the callers run zero
    // times.
    if (range.location < 0 || range.length <= 0 || range.location >= m_text.size())
        return NSRange{0, 0};
    // The length is compared with what is left instead of adding location and length, so a huge
    // length cannot overflow. For a text of 5 units, {3, 10} becomes {3, 2}.
    return NSRange{range.location, std::min(range.length, m_text.size() - range.location)};
}

void NSMutableAttributedString::addAttributes(const QTextCharFormat &format, NSRange range)
{
    const NSRange r = clamp(range);
    for (qsizetype i = r.location; i < r.location + r.length; ++i)
        m_formats[size_t(i)].merge(format);
}

void NSMutableAttributedString::setParagraph(const NSParagraphStyle &style, NSRange range)
{
    const NSRange r = clamp(range);
    for (qsizetype i = r.location; i < r.location + r.length; ++i)
        m_paragraph[size_t(i)] = style;
}

NSMutableAttributedString &NSMutableAttributedString::nx_addFont(const QFont &font, NSRange range)
{
    QTextCharFormat f;
    // Only what the font itself specifies: a font carries no underline or strike-out of its own, so those
    // added over the range stay.
    f.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    addAttributes(f, range);
    return *this;
}

NSMutableAttributedString &NSMutableAttributedString::nx_addForegroundColor(const QColor &color, NSRange range)
{
    setForegroundColor(color, range);
    return *this;
}

NSMutableAttributedString &NSMutableAttributedString::nx_addUnderline(const QColor &color, NSRange range)
{
    setUnderline(color, range);
    return *this;
}

NSMutableAttributedString &NSMutableAttributedString::nx_addLineSpace(double spacing)
{
    // Starts from a default style, so the alignment goes back to natural (4) for the whole text.
    NSParagraphStyle style;
    style.lineSpacing = spacing;
    setParagraph(style, range());
    return *this;
}

void NSMutableAttributedString::setFont(qint64 pointSize, NSRange range)
{
    // A size of zero or less leaves the application font's size alone. The cap at 4096 is applied
    // while the value is still 64 bits wide, so the cast to int cannot wrap.
    QFont font = QGuiApplication::font();
    if (pointSize > 0)
        font.setPointSize(int(std::min<qint64>(pointSize, 4096)));
    QTextCharFormat f;
    f.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    addAttributes(f, range);
    // Only the alignment is set here, so the line spacing of these units returns to 0.
    NSParagraphStyle centred;
    centred.alignment = 2;
    setParagraph(centred, range);
}

void NSMutableAttributedString::setParagraphStyle(qint64 alignment)
{
    NSParagraphStyle style;
    style.alignment = alignment;
    setParagraph(style, range());
}

void NSMutableAttributedString::setKernSpace(qint64 points, NSRange range)
{
    QTextCharFormat f;
    // The type has to be set with the value: letter spacing counts as a percentage by default, and
    // 2 would then mean 2 percent instead of 2 units between letters.
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(double(points));
    addAttributes(f, range);
}

void NSMutableAttributedString::setForegroundColor(const QColor &color, NSRange range)
{
    QTextCharFormat f;
    f.setForeground(color);
    addAttributes(f, range);
}

void NSMutableAttributedString::setBackgroundColor(const QColor &color, NSRange range)
{
    QTextCharFormat f;
    f.setBackground(color);
    addAttributes(f, range);
}

void NSMutableAttributedString::setStrokeColor(const QColor &color, qint64 width, NSRange range)
{
    QTextCharFormat f;
    // A negative width means stroke and fill on the platform; the outline pen is the same either way.
    f.setTextOutline(QPen(color, double(width < 0 ? -width : width)));
    addAttributes(f, range);
}

void NSMutableAttributedString::setStrikethrough(const QColor &color, NSRange range)
{
    QTextCharFormat f;
    f.setFontStrikeOut(true);
    // The colour takes part in the comparison of properties, so neighbouring units struck out in
    // different colours stay in separate runs.
    f.setProperty(kStrikeOutColorProperty, color);
    addAttributes(f, range);
}

void NSMutableAttributedString::setUnderline(const QColor &color, NSRange range)
{
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    f.setUnderlineColor(color);
    addAttributes(f, range);
}

QTextCharFormat NSMutableAttributedString::formatAt(qsizetype index) const
{
    if (index < 0 || index >= m_text.size())
        return QTextCharFormat();
    return m_formats[size_t(index)];
}

std::optional<NSParagraphStyle> NSMutableAttributedString::paragraphStyleAt(qsizetype index) const
{
    // Empty both outside the text and for a unit that never got a paragraph style; the caller
    // cannot tell the two apart.
    if (index < 0 || index >= m_text.size())
        return std::nullopt;
    return m_paragraph[size_t(index)];
}

QList<QTextLayout::FormatRange> NSMutableAttributedString::formats() const
{
    // i marks the start of a run and j the first unit that differs. With a colour on units 1 and 2
    // of "abcd", the loop sees the runs 0-0, 1-2 and 3-3 and returns only {start 1, length 2}.
    QList<QTextLayout::FormatRange> runs;
    qsizetype i = 0;
    while (i < m_text.size()) {
        qsizetype j = i + 1;
        // Compared by properties: QTextFormat's own == also compares a hash that brushes do not feed equally.
        while (j < m_text.size() && m_formats[size_t(j)].properties() == m_formats[size_t(i)].properties())
            ++j;
        if (m_formats[size_t(i)].propertyCount() > 0) {
            QTextLayout::FormatRange run;
            run.start = int(i);
            run.length = int(j - i);
            run.format = m_formats[size_t(i)];
            runs.append(run);
        }
        i = j;
    }
    return runs;
}

void NSMutableAttributedString::applyTo(QTextDocument *document) const
{
    if (!document)
        return;
    // The text goes in first because it replaces the document's content; the positions of the runs
    // refer to this new text.
    document->setPlainText(m_text);
    QTextCursor cursor(document);
    for (const QTextLayout::FormatRange &run : formats()) {
        cursor.setPosition(run.start);
        cursor.setPosition(run.start + run.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(run.format);
    }
    // A document gets one paragraph style for all its blocks, taken from unit 0. An empty text, or
    // a first unit without a style, leaves the block formats as they are.
    if (const auto style = paragraphStyleAt(0)) {
        cursor.select(QTextCursor::Document);
        QTextBlockFormat block;
        block.setAlignment(style->qtAlignment());
        if (style->lineSpacing > 0)
            block.setLineHeight(style->lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(block);
    }
}

namespace {

QString cssColour(const QColor &colour)
{
    // An opaque colour is written as #rrggbb; otherwise alpha becomes a fraction with three
    // decimals, so 128 of 255 gives 0.502.
    if (colour.alpha() == 255)
        return colour.name();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

QString runStyle(const QTextCharFormat &format)
{
    QStringList style;
    // Without one of these properties format.font() would still return a font filled with
    // defaults, and the span would then override the label's own font.
    if (format.hasProperty(QTextFormat::FontPixelSize) || format.hasProperty(QTextFormat::FontPointSize)
        || format.hasProperty(QTextFormat::FontFamilies)) {
        const QFont font = format.font();
        // A QFont has its size in pixels or in points, and the unused one reads as -1. After
        // setFont(12, ...) the result is "font-size:12pt".
        if (font.pixelSize() > 0)
            style << QStringLiteral("font-size:%1px").arg(font.pixelSize());
        else if (font.pointSizeF() > 0)
            style << QStringLiteral("font-size:%1pt").arg(font.pointSizeF());
        if (!font.family().isEmpty())
            style << QStringLiteral("font-family:'%1'").arg(font.family().remove(QLatin1Char('\'')));
        if (font.bold())
            style << QStringLiteral("font-weight:bold");
    }
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        style << QStringLiteral("color:%1").arg(cssColour(format.foreground().color()));
    if (format.hasProperty(QTextFormat::BackgroundBrush))
        style << QStringLiteral("background-color:%1").arg(cssColour(format.background().color()));
    // Both lines go into a single text-decoration, since a second declaration would override the
    // first. An underline style other than the single line, such as a wavy one, is written as a
    // plain underline.
    QStringList lines;
    if (format.fontUnderline() || format.underlineStyle() != QTextCharFormat::NoUnderline)
        lines << QStringLiteral("underline");
    if (format.fontStrikeOut())
        lines << QStringLiteral("line-through");
    if (!lines.isEmpty())
        style << QStringLiteral("text-decoration:%1").arg(lines.join(QLatin1Char(' ')));
    if (format.hasProperty(QTextFormat::FontLetterSpacing))
        style << QStringLiteral("letter-spacing:%1px").arg(format.fontLetterSpacing());
    return style.join(QStringLiteral("; "));
}

QString escapedRun(const QString &text)
{
    // Escaping has to come before the replacements; done afterwards it would turn the inserted
    // "&nbsp;" and "<br/>" into visible text.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\t'), QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return html;
}

} // namespace

QString NSMutableAttributedString::toHtml() const
{
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    qsizetype i = 0;
    while (i < m_text.size()) {
        qsizetype j = i + 1;
        while (j < m_text.size() && m_formats[size_t(j)].properties() == m_formats[size_t(i)].properties())
            ++j;
        const QString run = escapedRun(m_text.mid(i, j - i));
        const QString style = runStyle(m_formats[size_t(i)]);
        // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the
        // user's text is kept as it is. Two chained calls would replace it.
        html += style.isEmpty() ? run : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, run);
        i = j;
    }
    return html + QStringLiteral("</span>");
}
