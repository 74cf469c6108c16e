#include "Shell/ClientDesktop.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtDebug>

#include "Resources/Artwork.h"
#include "UI/Design.h"
#include "UI/FirstPaint.h"

namespace ClientDesktop {

namespace {

// The sizes a window manager, a dock or a window switcher picks from (X carries none larger).
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128};

QIcon windowIcon()
{
    QList<QSize> sizes;
    for (const int size : kIconSizes)
        sizes.append(QSize(size, size));
    QIcon icon;
    for (const QPixmap &pixmap : Artwork::renderUncached(QStringLiteral("qvclient"), 1.0, sizes))
        icon.addPixmap(pixmap);
    return icon;
}

void installQtTexts()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qDebug("Qt's own texts stay English: no qtbase_zh_CN.qm in %s", qPrintable(folder));
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

} // namespace

void apply(const QString &desktopEntryId)
{
    QGuiApplication::setDesktopFileName(desktopEntryId);
    // The icon is not part of the first window's picture: drawn (each size) and handed to the windows once
    // that picture is on the screen.
    FirstPaint::after(qApp, [] { QApplication::setWindowIcon(windowIcon()); });
    // Texts without a design font of their own (a field's contents, a standard dialog, a menu) take the
    // interface's Chinese face too, at the desktop's size: a desktop whose own font has no Chinese would
    // otherwise leave each glyph to whatever fallback fontconfig finds, mixed with its Latin letters.
    QFont font = QApplication::font();
    font.setFamilies(Design::fontFamilies());
    QApplication::setFont(font);
    installQtTexts();
}

} // namespace ClientDesktop
