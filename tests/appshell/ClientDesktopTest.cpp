// The client's text on a desktop whose own font has no Chinese: this program's fontconfig configuration
// (desktop_main.cpp) holds a Latin-only face as the desktop's default and the Chinese face the package depends
// on. Once the client has applied its desktop settings (ClientDesktop::apply, as main() does), every text is
// drawn in the Chinese face, the fields' and standard dialogs' texts too, and Qt's own texts (a field's
// context menu) are Chinese. The windows' icon comes once the first window is painted, at every size a dock
// picks from.

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRawFont>
#include <QTextLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "Shell/ClientDesktop.h"
#include "UI/Design.h"
#include "UI/FirstPaint.h"
#include "support/qtloop.h"

namespace {

// The families that draw text in a widget's font, in order.
QStringList facesDrawing(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun &run : layout.glyphRuns())
        faces << run.rawFont().familyName();
    return faces;
}

bool drawsChinese(const QString &family)
{
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
}

class ClientDesktopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The desktop's own font, before the client's settings: a face without Chinese.
        s_desktopFamily = QFontInfo(QApplication::font()).family();
        ClientDesktop::apply(QStringLiteral("org.qvclient.qvclient"));
    }
    static inline QString s_desktopFamily;
};

TEST_F(ClientDesktopTest, TheDesktopsDefaultFaceHasNoChinese)
{
    ASSERT_FALSE(s_desktopFamily.isEmpty());
    EXPECT_FALSE(drawsChinese(s_desktopFamily)) << s_desktopFamily.toStdString()
                                                << " draws Chinese: the case is not the one under test";
}

// Labels with the interface font, and widgets with none of their own (a field, a standard message box):
// Chinese and Latin letters alike are drawn in a Chinese face the client asks for, never in the desktop's.
TEST_F(ClientDesktopTest, EveryTextIsDrawnInTheClientsChineseFace)
{
    QLabel designed;
    Design::setFont(&designed, 14);
    QLineEdit field;
    QMessageBox box;
    const struct
    {
        const char *what;
        QFont font;
    } cases[] = {
        {"a label with the interface font", designed.font()},
        {"a field", field.font()},
        {"a standard message box", box.font()},
    };
    const QStringList families = Design::fontFamilies();
    for (const auto &c : cases) {
        const QStringList faces = facesDrawing(QStringLiteral("云电脑 登录 Tarvik 2024"), c.font);
        ASSERT_FALSE(faces.isEmpty()) << c.what;
        for (const QString &face : faces) {
            EXPECT_TRUE(families.contains(face) && drawsChinese(face))
                << c.what << " draws with " << face.toStdString() << " (" << faces.join(", ").toStdString() << ")";
        }
    }
}

TEST_F(ClientDesktopTest, AFieldsContextMenuIsChinese)
{
    QLineEdit field;
    field.setText(QStringLiteral("tester"));
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    const QString all = texts.join(QLatin1Char('|'));
    for (const char *english : {"Undo", "Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"})
        EXPECT_FALSE(all.contains(QString::fromLatin1(english))) << english << " in " << all.toStdString();
    for (const QString &chinese : {QStringLiteral("剪切"), QStringLiteral("复制"), QStringLiteral("粘贴"),
                                   QStringLiteral("全选")})
        EXPECT_TRUE(all.contains(chinese)) << chinese.toStdString() << " not in " << all.toStdString();
}

// The first window paints without the icon (nothing of it is drawn on the way to that picture); on the passes
// after, every window carries it at each size a dock or a window switcher picks from. Only this case shows a
// window in this program.
TEST_F(ClientDesktopTest, TheIconComesOnceTheFirstWindowIsPainted)
{
    ASSERT_FALSE(FirstPaint::happened()) << "a window was painted before: the case is not the one under test";
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "the icon was drawn before the first window";

    struct FirstWindow : QWidget
    {
        int paints = 0;
        bool iconAtFirstPaint = false;
        void paintEvent(QPaintEvent *) override
        {
            if (paints++ == 0)
                iconAtFirstPaint = !QApplication::windowIcon().isNull();
        }
    } window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return window.paints > 0 && !window.windowIcon().isNull(); }, 10000))
        << "painted " << window.paints << " times; the icon never came";
    EXPECT_FALSE(window.iconAtFirstPaint) << "the icon was there for the first picture";
    EXPECT_TRUE(FirstPaint::happened());

    ASSERT_NE(window.windowHandle(), nullptr);
    const QList<QSize> sizes = window.windowHandle()->icon().availableSizes();
    for (const int side : {16, 24, 32, 48, 64, 128})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << "no " << side << " x " << side << " icon on the window";
}

} // namespace
