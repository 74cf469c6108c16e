// Entry of client_desktop_tests: a desktop whose default font is a Latin-only face, with the Chinese face the
// client's package depends on installed beside it. fontconfig reads this program's own configuration
// (FONTCONFIG_FILE, before the application object exists): the two font folders, the Latin face named as the
// default for every generic family, and a cache of its own.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Debian's folders of a Latin-only face and of the Chinese face scripts/setup installs.
const char *const kLatinFonts = "/usr/share/fonts/truetype/dejavu";
const char *const kChineseFonts = "/usr/share/fonts/truetype/wqy";

bool writeFontConfiguration(const QTemporaryDir &dir)
{
    QString generic;
    for (const char *family : {"sans-serif", "sans", "serif", "monospace", "Sans Serif"})
        generic += QStringLiteral("  <match target=\"pattern\"><test name=\"family\"><string>%1</string></test>"
                                  "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>DejaVu Sans</string>"
                                  "</edit></match>\n")
                       .arg(QString::fromLatin1(family));
    const QString conf = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                        "<fontconfig>\n  <dir>%1</dir>\n  <dir>%2</dir>\n  <cachedir>%3</cachedir>\n%4"
                                        "</fontconfig>\n")
                             .arg(QString::fromLatin1(kLatinFonts), QString::fromLatin1(kChineseFonts),
                                  dir.filePath(QStringLiteral("cache")), generic);
    QFile file(dir.filePath(QStringLiteral("fonts.conf")));
    return file.open(QIODevice::WriteOnly) && file.write(conf.toUtf8()) > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !writeFontConfiguration(dir))
        return 2;
    qputenv("FONTCONFIG_FILE", QFile::encodeName(dir.filePath(QStringLiteral("fonts.conf"))));
    qputenv("QV_HOME_OVERRIDE", QFile::encodeName(dir.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
