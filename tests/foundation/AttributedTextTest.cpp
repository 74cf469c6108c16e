/*
 * Checks how a styled string stores character and paragraph attributes, and how it hands them on
 * to Qt documents and to HTML. The tests set attributes over ranges given as start and length,
 * then read them back either per character or as merged runs. A later call changes only the
 * attribute it names, so the order of calls decides what a character ends up with. Two tests go
 * further and put the result into a `QTextDocument`, directly or through HTML, and inspect what
 * arrives there.
 */
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "Category/NSMutableAttributedString+Set.h"

TEST(AttributedText, ChainingOverTheWholeRangeStylesEveryCharacter)
{
    NSMutableAttributedString text(QStringLiteral("余额：100元"));
    QFont font(QStringLiteral("Sans"));
    font.setPointSize(15);
    // The second call works on what the first returns, yet the checks below read `text`. They pass
    // only if each call changes the string itself and not a copy.
    text.nx_addFont(font, text.nx_range()).nx_addForegroundColor(QColor(255, 0, 0), text.nx_range());
    for (qsizetype i = 0; i < text.length(); ++i) {
        const QTextCharFormat f = text.formatAt(i);
        EXPECT_EQ(f.font().pointSize(), 15) << i;
        EXPECT_EQ(f.foreground().color(), QColor(255, 0, 0)) << i;
    }
    // Seven neighbouring characters with equal formats must come back as one run from 0 to 7, not
    // as one run per character. The assert stops the test before `first()` is called on an empty
    // list.
    ASSERT_EQ(text.formats().size(), 1);
    EXPECT_EQ(text.formats().first().start, 0);
    EXPECT_EQ(text.formats().first().length, text.length());
}

TEST(AttributedText, AddedAttributesMergeOverRanges)
{
    // The three ranges overlap on purpose: red covers 0 to 4, the underline 3 to 6, green 4 and 5.
    // Index 4 gets all three calls and ends up green with a blue underline.
    NSMutableAttributedString text(QStringLiteral("abcdefghij"));
    text.setForegroundColor(Qt::red, NSRange{0, 5});
    text.setUnderline(Qt::blue, NSRange{3, 4});
    text.setForegroundColor(Qt::green, NSRange{4, 2}); // overrides the colour only
    struct Expect
    {
        qsizetype index;
        QColor colour; // invalid: none
        bool underline;
    };
    const Expect table[] = {{0, Qt::red, false}, {2, Qt::red, false}, {3, Qt::red, true},
                            {4, Qt::green, true}, {5, Qt::green, true}, {6, QColor(), true}, {7, QColor(), false}};
    for (const Expect &e : table) {
        const QTextCharFormat f = text.formatAt(e.index);
        // An unset foreground still yields a default brush, so its colour alone can't show that
        // nothing was set. The property's presence is compared instead, with an invalid `QColor`
        // in the table standing for absence.
        EXPECT_EQ(f.hasProperty(QTextFormat::ForegroundBrush), e.colour.isValid()) << e.index;
        if (e.colour.isValid()) {
            EXPECT_EQ(f.foreground().color(), e.colour) << e.index;
        }
        EXPECT_EQ(f.underlineStyle() == QTextCharFormat::SingleUnderline, e.underline) << e.index;
        if (e.underline) {
            EXPECT_EQ(f.underlineColor(), QColor(Qt::blue)) << e.index;
        }
    }
    // Runs: [0,3) red, [3,4) red+underline, [4,6) green+underline, [6,7) underline; [7,10) unstyled.
    const auto runs = text.formats();
    // An assert, because `at(2)` below needs at least three runs.
    ASSERT_EQ(runs.size(), 4);
    EXPECT_EQ(runs.at(2).start, 4);
    EXPECT_EQ(runs.at(2).length, 2);
}

TEST(AttributedText, OtherAttributes)
{
    NSMutableAttributedString text(QStringLiteral("kern"));
    // Kerning goes on the whole text first, so every later call lands on characters that already
    // carry an attribute. The last check reads it back at index 3, after the strikethrough was
    // added there.
    text.setKernSpace(3, text.range());
    text.setBackgroundColor(Qt::yellow, NSRange{0, 1});
    text.setStrokeColor(Qt::black, 2, NSRange{1, 1});
    text.setStrikethrough(Qt::gray, NSRange{2, 2});
    const QTextCharFormat first = text.formatAt(0);
    // The type matters as much as the number: with percentage spacing, 3 would mean three percent
    // of the normal advance and not three units of extra space.
    EXPECT_EQ(first.fontLetterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(first.fontLetterSpacing(), 3.0);
    EXPECT_EQ(first.background().color(), QColor(Qt::yellow));
    EXPECT_EQ(text.formatAt(1).textOutline().color(), QColor(Qt::black));
    EXPECT_DOUBLE_EQ(text.formatAt(1).textOutline().widthF(), 2.0);
    EXPECT_TRUE(text.formatAt(3).fontStrikeOut());
    // `QTextCharFormat` has a colour for underlines but none for strike-outs, so the colour
    // travels in a property of the string's own.
    EXPECT_EQ(text.formatAt(3).property(NSMutableAttributedString::kStrikeOutColorProperty).value<QColor>(),
              QColor(Qt::gray));
    EXPECT_DOUBLE_EQ(text.formatAt(3).fontLetterSpacing(), 3.0) << "earlier attributes stay";
}

TEST(AttributedText, ParagraphStyles)
{
    // Indexes 0 to 2 are "two", 3 is the line break and 4 to 8 are "lines", so index 4 below looks
    // at the second paragraph.
    NSMutableAttributedString text(QStringLiteral("two\nlines"));
    // A text without a paragraph style gives an empty optional, not a default style. The later
    // checks dereference the result and so rely on a style having been set.
    EXPECT_FALSE(text.paragraphStyleAt(0).has_value());
    text.setParagraphStyle(1);
    EXPECT_EQ(text.paragraphStyleAt(4)->alignment, 1);
    text.nx_addLineSpace(6.0); // a new default style: the alignment goes back to natural
    EXPECT_EQ(*text.paragraphStyleAt(0), (NSParagraphStyle{4, 6.0}));
    // Setting a font this way also replaces the paragraph style, but only within its range: index
    // 0 changes to alignment 2 with no line space, while index 5 keeps alignment 4 and 6.0.
    text.setFont(20, NSRange{0, 3});
    EXPECT_EQ(*text.paragraphStyleAt(0), (NSParagraphStyle{2, 0.0}));
    EXPECT_EQ(*text.paragraphStyleAt(5), (NSParagraphStyle{4, 6.0}));
    EXPECT_EQ(text.formatAt(1).font().pointSize(), 20);

    QTextDocument document;
    text.applyTo(&document);
    EXPECT_EQ(document.toPlainText(), text.string());
    // The first paragraph has alignment 2 from the font call above, which must arrive as centred.
    // The mask drops the vertical alignment bits, which would otherwise spoil the comparison.
    EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST(AttributedText, RangeSetterAndOutOfRangeCalls)
{
    NSMutableAttributedString text(QStringLiteral("abc"));
    // This call has no effect on `range()`, which keeps reporting the whole text, here 0 to 3.
    text.setRange(NSRange{1, 1});
    EXPECT_EQ(text.range(), (NSRange{0, 3}));
    // With three characters, start 2 and length 100 shrink to the one character at index 2.
    text.setForegroundColor(Qt::red, NSRange{2, 100}); // cut to the text
    text.setForegroundColor(Qt::blue, NSRange{5, 1});  // wholly outside: nothing
    text.setForegroundColor(Qt::blue, NSRange{-1, 2});
    EXPECT_FALSE(text.formatAt(1).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_EQ(text.formatAt(2).foreground().color(), QColor(Qt::red));
    // Index 3 is one past the end; reading there must give a plain format.
    EXPECT_FALSE(text.formatAt(3).hasProperty(QTextFormat::ForegroundBrush));
    NSMutableAttributedString empty;
    // Even without characters the calls can be chained, and they leave no run of length zero
    // behind.
    empty.nx_addLineSpace(2).nx_addUnderline(Qt::red, empty.nx_range());
    EXPECT_TRUE(empty.formats().isEmpty());
}

// A label shows the runs as they are styled, and the text as text: markup in it is escaped, line breaks
// and tabs kept. What a label makes of the rich text is checked, not the markup itself.
TEST(AttributedText, RichTextForALabelKeepsRunsAndEscapesTheText)
{
    // The text itself contains a tag and an entity. Unescaped, `<b>` would vanish and `&amp;`
    // would shrink to a single character, and the `startsWith` check below would fail.
    const QString lead = QStringLiteral("同意<b>&amp;</b>\n");
    const QString link = QStringLiteral("\t《条款》");
    NSMutableAttributedString text(lead + link);
    // `lead` has 15 characters and `link` 5. The last font call therefore covers 16 and 17, that
    // is "《" and "条", which leaves "款" at 10 points and the tab at 15 outside it.
    text.nx_addFont(QFont(QStringLiteral("Sans"), 10), text.nx_range())
        .nx_addForegroundColor(Qt::white, NSRange{0, lead.size()})
        .nx_addForegroundColor(QColor(255, 196, 31), NSRange{lead.size(), link.size()})
        .nx_addUnderline(QColor(255, 196, 31), NSRange{lead.size(), link.size()})
        .nx_addFont(QFont(QStringLiteral("Sans"), 14), NSRange{lead.size() + 1, 2});

    QTextDocument shown;
    shown.setHtml(text.toHtml());
    const QString plain = shown.toPlainText();
    EXPECT_TRUE(plain.startsWith(QStringLiteral("同意<b>&amp;</b>"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(QChar(QChar::LineSeparator)) || plain.contains(QLatin1Char('\n')))
        << "the line break is kept";
    // The format of the character that starts `what` in the shown text.
    const auto formatOf = [&shown, &plain](const QString &what) {
        // A plain text index serves as a document position here, because each break between blocks
        // or lines counts as one character in both. If `what` isn't found, the index is -1, no
        // fragment matches, and the default format is returned.
        const int at = int(plain.indexOf(what));
        for (QTextBlock block = shown.firstBlock(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (at >= f.position() && at < f.position() + f.length())
                    return f.charFormat();
            }
        }
        return QTextCharFormat();
    };
    EXPECT_EQ(formatOf(QStringLiteral("同意")).foreground().color(), QColor(Qt::white));
    EXPECT_FALSE(formatOf(QStringLiteral("同意")).fontUnderline());
    EXPECT_EQ(formatOf(QStringLiteral("同意")).font().pointSize(), 10);
    EXPECT_EQ(formatOf(QStringLiteral("《")).foreground().color(), QColor(255, 196, 31));
    EXPECT_TRUE(formatOf(QStringLiteral("《")).fontUnderline());
    // The size changes in the middle of the underlined part: "《" has 14 points and "款" two
    // characters later is back at 10, so runs must be split where any attribute changes.
    EXPECT_EQ(formatOf(QStringLiteral("《")).font().pointSize(), 14);
    EXPECT_EQ(formatOf(QStringLiteral("款")).font().pointSize(), 10);
}
