/*
 * Checks the drawing helpers by value: bottom-based frames, colours, region fills, font sizes,
 * named pictures and the search for clipped text. Table tests walk an array of cases under
 * SCOPED_TRACE, so a failure names its row. The picture tests go from a name through Artwork to a
 * pixmap and share the process-wide QPixmapCache. Fonts, pixmaps and widgets need a QApplication,
 * which must exist before the tests run.
 */
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

#include "Controls/ImageNamed.h"
#include "Controls/WFStateButton.h"
#include "Resources/Artwork.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"

namespace {

// The formula under test is top = containerHeight - y - height. For the backdrop that is 420 - 300
// - 90 = 30; x, width and height carry over, apart from the rounding to whole pixels.
TEST(Design, FramesFromTheDesignsBecomeQtRects)
{
    struct Case
    {
        const char *name;
        QRectF frame;
        qreal containerHeight;
        QRect expected;
    };
    const Case cases[] = {
        // The sign-in form's backdrop and account icon in a 420-high form.
        {"backdrop", {30, 300, 230, 90}, 420, {30, 30, 230, 90}},
        {"account icon", {30, 347, 40, 40}, 420, {30, 33, 40, 40}},
        {"at the bottom edge", {0, 0, 100, 20}, 420, {0, 400, 100, 20}},
        {"filling the container", {0, 0, 290, 420}, 420, {0, 0, 290, 420}},
        {"half points round", {0.4, 10.6, 9.5, 9.4}, 100, {0, 80, 10, 9}},
        // A panel placed from the vertical centre (y = H/2 - 40).
        {"centred", {60, 325 - 40, 40, 40}, 650, {60, 325, 40, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BottomLeft::toTopLeftRect(c.frame, c.containerHeight), c.expected);
        // Flipping twice gives y back: 420 - 30 - 90 = 300. The QRectF form is used because the
        // QRect form has lost its fractions, and QRectF's == allows for floating-point residue in
        // rows such as 10.6 and 9.4.
        EXPECT_EQ(BottomLeft::toTopLeft(BottomLeft::toTopLeft(c.frame, c.containerHeight), c.containerHeight),
                  c.frame)
            << "the same formula converts back";
    }
}

TEST(Design, ColoursFromTheDesigns)
{
    struct Case
    {
        const char *name;
        int r, g, b;
        qreal alpha;
        QColor expected;
        const char *css;
    };
    // Ordered comparisons with NaN are false, so a plain clamp gives no clear answer for it; the
    // last row fixes the result at 255.
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    // Alpha goes from 0..1 to 0..255 with rounding (0.5 * 255 = 127.5 gives 128) and is limited at
    // both ends: 2.0 gives 255, -1 gives 0. Channels are limited too, 300 to 255 and -5 to 0.
    const Case cases[] = {
        {"button yellow", 255, 196, 31, 1.0, QColor(255, 196, 31, 255), "rgba(255, 196, 31, 255)"},
        {"dimmed black", 0, 0, 0, 0.5, QColor(0, 0, 0, 128), "rgba(0, 0, 0, 128)"},
        {"out of range clamps", 300, -5, 128, 2.0, QColor(255, 0, 128, 255), "rgba(255, 0, 128, 255)"},
        {"negative alpha", 10, 20, 30, -1, QColor(10, 20, 30, 0), "rgba(10, 20, 30, 0)"},
        {"NaN alpha is opaque", 10, 20, 30, nan, QColor(10, 20, 30, 255), "rgba(10, 20, 30, 255)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QColor colour = Design::rgb(c.r, c.g, c.b, c.alpha);
        // rgba() packs eight bits a channel, whereas QColor's own == compares the finer components
        // it stores, which can differ for the same visible colour.
        EXPECT_EQ(colour.rgba(), c.expected.rgba());
        EXPECT_EQ(Design::cssColor(colour), QString::fromLatin1(c.css));
    }
}

// A veil's repaint fills exactly the region asked for, however tall its rectangles (filled a band of rows at
// a time) and at any pixel ratio: not a row missed at a band's edge, nothing outside.
TEST(Design, FillRepaintCoversTheRegionAndNothingElse)
{
    struct Case
    {
        const char *name;
        qreal ratio;
        QRegion region;
    };
    // The heights sit around 64: 63 stays inside one band, 64 fills it exactly, 65 leaves a single
    // row, and 131 is 2 * 64 + 3. In the two-part region Qt splits the tall column where the small
    // one begins and ends, into pieces of 100, 20 and 80 rows.
    const Case cases[] = {
        {"one row", 1.0, QRegion(3, 5, 40, 1)},
        {"just under a band", 1.0, QRegion(0, 0, 50, 63)},
        {"one band", 1.0, QRegion(0, 0, 50, 64)},
        {"a band and a row", 1.0, QRegion(0, 1, 50, 65)},
        {"tall and narrow, beside a small one", 1.0, QRegion(10, 0, 7, 200) + QRegion(30, 100, 20, 20)},
        {"tall at ratio 2", 2.0, QRegion(4, 3, 30, 131)},
    };
    const QColor veil = Design::veil();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(QSize(60, 210) * c.ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.ratio);
        // A new QImage has undefined contents; without this the untouched pixels could differ
        // between the two images.
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            const QPaintEvent event(c.region);
            Design::fillRepaint(painter, &event, veil);
        }
        // image.size() is already in device pixels, 120 x 420 at ratio 2, so it is not multiplied
        // again.
        QImage expected(image.size(), QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(c.ratio);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            painter.setClipRegion(c.region);
            painter.fillRect(QRect(0, 0, 60, 210), veil);
        }
        EXPECT_EQ(image, expected);
    }
}

TEST(Design, FontSizesArePixelsWhateverTheScreen)
{
    struct Case
    {
        qreal points;
        int pixels;
    };
    // Halves round up (12.5 to 13). Zero and negative sizes end at 1, because QFont refuses a
    // pixel size of 0 or less.
    for (const Case &c : {Case{16, 16}, Case{12.5, 13}, Case{13.4, 13}, Case{0, 1}, Case{-3, 1}}) {
        SCOPED_TRACE(c.points);
        EXPECT_EQ(Design::fontPixelSize(c.points), c.pixels);
        const QFont font = Design::font(c.points, true);
        EXPECT_EQ(font.pixelSize(), c.pixels);
        EXPECT_TRUE(font.bold());
        EXPECT_EQ(font.family(), QStringLiteral("WenQuanYi Micro Hei"));
    }
    // The family is installed: the font the widgets get is the one asked for, with Chinese glyphs.
    const QFontInfo info(Design::font(14));
    // QFont::family() only repeats the request; QFontInfo reports the font that was matched, so
    // this fails on a machine without the family.
    EXPECT_EQ(info.family(), QStringLiteral("WenQuanYi Micro Hei"));
    EXPECT_TRUE(QFontMetrics(Design::font(14)).inFontUcs4(U'登'));
}

// Every name of the table is our own drawing, renders at 1x and 2x at its designed size and is what
// imageNamed gives.
TEST(Artwork, EveryNamedImageRendersAtBothScales)
{
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(Artwork::table().isEmpty());
    QSet<QString> seen;
    for (const ArtworkEntry &entry : Artwork::table()) {
        const QString name = QString::fromLatin1(entry.name);
        SCOPED_TRACE(entry.name);
        EXPECT_FALSE(seen.contains(name)) << "listed twice";
        seen.insert(name);
        const QSize designed = Artwork::designedSize(name);
        ASSERT_TRUE(designed.isValid() && !designed.isEmpty());
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = Artwork::render(name, ratio);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.size(), designed * ratio);
            EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), designed);
            // Something is drawn: not a blank picture.
            const QImage image = pixmap.toImage();
            bool inked = false;
            // Both loop conditions test inked, so the scan stops at the first pixel that is not
            // fully transparent.
            for (int y = 0; y < image.height() && !inked; y += 1)
                for (int x = 0; x < image.width() && !inked; x += 1)
                    inked = qAlpha(image.pixel(x, y)) > 0;
            EXPECT_TRUE(inked);
        }
        EXPECT_EQ(imageNamed(name).deviceIndependentSize().toSize(), designed);
    }
}

TEST(Artwork, NamesOfTheScreensResolve)
{
    // Sign-in window, main window and its hover buttons, home panel, session toolbar, tray.
    const char *names[] = {"editBack", "accountLb", "pswdLb", "combo", "checked", "unchecked", "weichatNormal",
                           "weichatFocus", "qqNormal", "qqFocus", "errorIcon", "winmainBack_home", "selectCycle",
                           "noSelectCycle", "VIP_gray", "VIP_light", "helpCopy", "Billingtime", "Billingtime_def",
                           "leftNormal", "leftFocus", "rightNormal", "rightFocus", "left_arrow", "right_arrow",
                           "returnBtn", "CloseBtn", "Disc_close", "BarTitle", "shutBack", "default_avplayer"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(imageNamed(QString::fromLatin1(name)).isNull());
    }
    // Every hover button with a type code has its picture.
    for (const char *name : {"portrait", "rechNormal", "aboutNormal", "setrNormal", "modifyNomal", "findNormal",
                             "noticeNormal", "swtchNormal", "susNormal", "shutNormal", "quitNormal", "testNormal",
                             "Customer", "Fee", "IntegralExchange_Nor", "cloudPan_normal"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WFStateButton::typeForNormalName(QString::fromLatin1(name)).has_value());
        EXPECT_FALSE(imageNamed(QString::fromLatin1(name)).isNull());
    }
}

// The start-up has the login form's pictures drawn on a thread of their own: what the form then gets is the
// picture the GUI thread would have drawn, and the first of them brings the others into the cache.
TEST(Artwork, PicturesDrawnAheadAreThoseDrawnOnTheGuiThread)
{
    // The unknown name stands between valid ones, so the pictures after it show that it does not
    // stop the preparation.
    const QStringList names = {QStringLiteral("editBack"), QStringLiteral("no_such_image"), QStringLiteral("qqNormal"),
                               QStringLiteral("checked")};
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        // Pictures cached earlier would otherwise satisfy the lookups below even if nothing had
        // been drawn ahead.
        QPixmapCache::clear();
        const Artwork::Preparation preparation(names, ratio);
        const QPixmap first = Artwork::render(names.first(), ratio);
        for (const QString &name : names) {
            SCOPED_TRACE(name.toStdString());
            const QString key = Artwork::cacheKey(name, ratio);
            if (key.isEmpty())
                continue; // outside the table
            QPixmap kept;
            ASSERT_TRUE(QPixmapCache::find(key, &kept)) << "not drawn ahead";
            const QPixmap direct = Artwork::renderUncached(name, ratio);
            EXPECT_EQ(kept.devicePixelRatio(), direct.devicePixelRatio());
            EXPECT_EQ(kept.size(), direct.size());
            // toImage() may return different formats for equal pictures, so both are brought to
            // one format before the pixels are compared.
            EXPECT_EQ(kept.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      direct.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        // QPixmap::cacheKey() identifies the pixel data and is unrelated to Artwork::cacheKey():
        // equal values mean that the second render returned the shared cached pixmap.
        EXPECT_EQ(first.cacheKey(), Artwork::render(names.first(), ratio).cacheKey()) << "drawn again";
    }
}

TEST(Artwork, FileNameFormsResolveAndUnknownNamesDoNot)
{
    // The .png ending and the @2x mark are dropped to find one .svg, whatever the scale; path
    // parts and other spellings give an empty path.
    EXPECT_EQ(Artwork::resourcePath(QStringLiteral("star_gray.png")), QStringLiteral(":/artwork/star_gray.svg"));
    EXPECT_EQ(Artwork::resourcePath(QStringLiteral("star_yellow@2x.png")), QStringLiteral(":/artwork/star_yellow.svg"));
    EXPECT_TRUE(Artwork::resourcePath(QStringLiteral("../star_gray")).isEmpty());
    EXPECT_TRUE(Artwork::resourcePath(QStringLiteral("StarGray")).isEmpty()) << "names are exact";
    EXPECT_TRUE(imageNamed(QStringLiteral("no_such_image")).isNull());
    EXPECT_TRUE(imageNamed(QString()).isNull());
}

// The checker itself: it must see a clipped label, a clipped word-wrapped label and a clipped button,
// and leave fitting ones alone.
TEST(ClipCheck, FindsTextThatDoesNotFit)
{
    QWidget root;
    root.resize(400, 300);
    auto add = [&root](QWidget *w, const QString &name, QSize size) {
        w->setObjectName(name);
        w->setFont(Design::font(14));
        w->setFixedSize(size);
        return w;
    };
    // Chinese glyphs are one em wide, so these four need about 4 * 14 = 56 pixels: 80 is enough,
    // 40 is not, and a height of 8 is below the font size.
    add(new QLabel(QStringLiteral("记住密码"), &root), "fits", {80, 24});
    add(new QLabel(QStringLiteral("记住密码"), &root), "tooNarrow", {40, 24});
    add(new QLabel(QStringLiteral("记住密码"), &root), "tooLow", {80, 8});
    auto *wrapped = new QLabel(QStringLiteral("没有账号？请先在官网注册，注册后即可使用云电脑。"), &root);
    wrapped->setWordWrap(true);
    // 24 glyphs at 14 pixels make about 336, at least three lines at a width of 120, and 20 pixels
    // of height hold one. The ten glyphs below take two lines of 100, which 60 holds.
    add(wrapped, "wrappedTooLow", {120, 20});
    auto *wrappedFits = new QLabel(QStringLiteral("没有账号？请先注册。"), &root);
    wrappedFits->setWordWrap(true);
    add(wrappedFits, "wrappedFits", {100, 60});
    add(new QPushButton(QStringLiteral("自动登录"), &root), "buttonTooNarrow", {30, 30});
    add(new QPushButton(QStringLiteral("登录"), &root), "buttonFits", {120, 40});
    auto *hidden = add(new QLabel(QStringLiteral("记住密码"), &root), "hiddenIsSkipped", {10, 10});
    // isVisible() is false for the other children too while the root is not shown; the explicit
    // hide() is what sets this label apart.
    hidden->hide();
    auto *rich = new QLabel(QStringLiteral("<b>记住密码</b>"), &root);
    rich->setTextFormat(Qt::RichText);
    add(rich, "richIsSkipped", {10, 10});

    QStringList names;
    for (const Design::ClippedText &c : Design::findClippedText(&root))
        names << c.objectName;
    // Sorting makes the result independent of the order in which the checker visits the widgets.
    names.sort();
    EXPECT_EQ(names, QStringList({"buttonTooNarrow", "tooLow", "tooNarrow", "wrappedTooLow"}));
}

} // namespace
