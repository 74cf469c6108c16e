// The client's text on a desktop whose own font has no Chinese: this program's fontconfig configuration
// (desktop_main.cpp) holds a Latin-only face as the desktop's default and the Chinese face the package depends
// on. Once the client has applied its desktop settings (ClientDesktop::apply, as main() does), every text is
// drawn in the Chinese face, the fields' and standard dialogs' texts too, and Qt's own texts (a field's
// context menu) are Chinese.

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

#include "Shell/ClientDesktop.h"
#include "UI/Design.h"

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

} // namespace
