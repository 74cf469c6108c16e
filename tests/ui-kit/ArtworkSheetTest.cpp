/*
 * Lays out the pictures of the artwork table on one sheet, each above its name, and saves a
 * screenshot of it. The sheet has to be shown and exposed before the text check and the grab,
 * which work on the laid-out window. The test fails if a caption is clipped or the grab comes back
 * empty; whether a picture looks right is left to the eye.
 */
#include <QGridLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Controls/ImageNamed.h"
#include "Resources/Artwork.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "support/ui/ScreenGrab.h"

namespace {

// Every named picture with its name, in a grid of fixed cells, for review in <build>/screens.
TEST(ArtworkSheet, EveryPictureWithItsName)
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("ArtworkSheet"));
    Design::setBackground(&sheet, Design::rgb(230, 233, 238));
    auto *grid = new QGridLayout(&sheet);
    grid->setSpacing(6);
    const int columns = 11;
    int index = 0;
    for (const ArtworkEntry &entry : Artwork::table()) {
        const QString name = QString::fromLatin1(entry.name);
        auto *cell = new QWidget(&sheet);
        // The contents fit exactly in width, 2 + 132 + 2 = 136, and with 6 to spare in height, 2 +
        // 66 + 2 + 18 + 2 = 90.
        cell->setFixedSize(136, 96);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(2, 2, 2, 2);
        column->setSpacing(2);
        auto *picture = new QLabel(cell);
        QPixmap pixmap = imageNamed(name);
        const QSize room(128, 66);
        // A picture that is too large is rendered again at the reduced size, not shrunk as a
        // bitmap: 200 x 50 becomes 128 x 32. Smaller ones keep their size.
        if (pixmap.deviceIndependentSize().width() > room.width()
            || pixmap.deviceIndependentSize().height() > room.height())
            pixmap = Artwork::render(name, sheet.devicePixelRatioF(),
                                     pixmap.deviceIndependentSize().toSize().scaled(room, Qt::KeepAspectRatio));
        picture->setPixmap(pixmap);
        picture->setAlignment(Qt::AlignCenter);
        picture->setFixedSize(room);
        auto *caption = new QLabel(name, cell);
        caption->setObjectName(name);
        caption->setAlignment(Qt::AlignCenter);
        Design::setFont(caption, 11);
        caption->setFixedSize(132, 18);
        column->addWidget(picture);
        column->addWidget(caption);
        // Fills row by row: index 12 lands in row 1, column 1.
        grid->addWidget(cell, index / columns, index % columns);
        ++index;
    }
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 5000));
    const auto clipped = Design::findClippedText(&sheet);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
    // The suffix keeps a high-density grab from overwriting the normal one.
    const QString suffix = sheet.devicePixelRatioF() > 1.5 ? QStringLiteral("@2x") : QString();
    EXPECT_FALSE(qvtest::grabScreen(&sheet, QStringLiteral("ui-kit-artwork-sheet") + suffix).isEmpty());
}

} // namespace
