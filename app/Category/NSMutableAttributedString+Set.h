#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <optional>
#include <vector>

class QTextDocument;

// A range {location, length} over a text, counted in UTF-16 units as QString counts.
struct NSRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const NSRange &) const = default;
};

// Paragraph attributes: alignment in the platform's numbering (0 left, 1 right, 2 centre, 3 justified,
// 4 natural) and the extra space between lines.
struct NSParagraphStyle
{
    qint64 alignment = 4;
    double lineSpacing = 0.0;
    bool operator==(const NSParagraphStyle &) const = default;
    Qt::Alignment qtAlignment() const;
};

// A text with runs of character attributes and a paragraph style, styled by chainable calls. Adding
// attributes over a range merges them into what is there: the same attribute is overridden, the others
// stay. Ranges reaching past the text are cut to it.
class NSMutableAttributedString
{
public:
    // Strikethrough colour has no Qt attribute of its own; it is kept under this property.
    static constexpr int kStrikeOutColorProperty = QTextFormat::UserProperty + 1;

    explicit NSMutableAttributedString(const QString &text = QString());

    const QString &string() const { return m_text; }
    qsizetype length() const { return m_text.size(); }

    // {0, length}; setting it has no effect.
    NSRange range() const { return nx_range(); }
    void setRange(NSRange) {}
    NSRange nx_range() const { return NSRange{0, m_text.size()}; }

    NSMutableAttributedString &nx_addFont(const QFont &font, NSRange range);
    NSMutableAttributedString &nx_addForegroundColor(const QColor &color, NSRange range);
    NSMutableAttributedString &nx_addUnderline(const QColor &color, NSRange range);
    // A new default paragraph style with that line spacing, over the whole text.
    NSMutableAttributedString &nx_addLineSpace(double spacing);

    // The application font at that point size, and a default paragraph style centred, over the range.
    void setFont(qint64 pointSize, NSRange range);
    // A new paragraph style with that alignment over the whole text.
    void setParagraphStyle(qint64 alignment);
    void setKernSpace(qint64 points, NSRange range);
    void setForegroundColor(const QColor &color, NSRange range);
    void setBackgroundColor(const QColor &color, NSRange range);
    void setStrokeColor(const QColor &color, qint64 width, NSRange range);
    void setStrikethrough(const QColor &color, NSRange range);
    void setUnderline(const QColor &color, NSRange range);

    // Merges the format's properties into every character of the range.
    void addAttributes(const QTextCharFormat &format, NSRange range);

    // The attributes of one character (an empty format outside the text).
    QTextCharFormat formatAt(qsizetype index) const;
    std::optional<NSParagraphStyle> paragraphStyleAt(qsizetype index) const;
    // The character attributes as runs for QTextLayout (adjacent equal runs joined, unstyled runs left out).
    QList<QTextLayout::FormatRange> formats() const;
    // Writes text, runs and the first character's paragraph style into the document.
    void applyTo(QTextDocument *document) const;
    // The text as rich text for a label: every run a span with its font, colours and lines; the text is
    // escaped (it may come from a server), line breaks and tabs kept. The paragraph style is the label's
    // alignment (paragraphStyleAt(0)->qtAlignment()).
    QString toHtml() const;

private:
    // The part of the range inside the text; empty when none.
    NSRange clamp(NSRange range) const;
    void setParagraph(const NSParagraphStyle &style, NSRange range);

    QString m_text;
    std::vector<QTextCharFormat> m_formats;                   // one per UTF-16 unit
    std::vector<std::optional<NSParagraphStyle>> m_paragraph; // one per UTF-16 unit
};
