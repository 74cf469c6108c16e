#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "SampleScreen.h"
#include "UI/ClipCheck.h"
#include "support/ui/ScreenGrab.h"

namespace {

// Run once at the normal scale and once with QT_SCALE_FACTOR=2 (a second CTest entry): no text of the
// screen may be clipped at either, and the screenshot shows what the user would see.
TEST(SampleScreen, NoTextIsClippedAndTheScreenshotIsWritten)
{
    SampleScreen screen;
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, 5000));

    const auto clipped = Design::findClippedText(&screen);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();

    const qreal ratio = screen.devicePixelRatioF();
    EXPECT_DOUBLE_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble())
        << "the run must draw at the scale it claims to check";
    const QString name = ratio > 1.5 ? QStringLiteral("ui-kit-sample-signin@2x") : QStringLiteral("ui-kit-sample-signin");
    const QString path = qvtest::grabScreen(&screen, name);
    ASSERT_FALSE(path.isEmpty());
    const QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), screen.size() * ratio);
    // The sign-in button's yellow is in the picture where the layout put the button.
    const auto *login = screen.findChild<QPushButton *>(QStringLiteral("login"));
    ASSERT_TRUE(login);
    const QPoint centre = login->mapTo(&screen, login->rect().center() + QPoint(-60, 10)) * ratio;
    EXPECT_EQ(QColor(shot.pixel(centre)).rgb(), QColor(255, 196, 31).rgb());
}

} // namespace
