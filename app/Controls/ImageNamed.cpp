/*
 * Turns a bare image name into a pixmap, asking the artwork table first and the bundled PNG files
 * second.
 */
#include "Controls/ImageNamed.h"

#include <QFile>
#include <QGuiApplication>

#include "Resources/Artwork.h"

QPixmap imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    // Without a QGuiApplication there is no pixel ratio to ask for, so 1.0 is used.
    const qreal ratio = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                            ? qGuiApp->devicePixelRatio()
                            : 1.0;
    QPixmap drawn = Artwork::render(name, ratio);
    if (!drawn.isNull())
        return drawn;
    for (const QString &pattern : {QStringLiteral(":/images/%1.png"), QStringLiteral(":/%1.png")}) {
        const QString path = pattern.arg(name);
        if (QFile::exists(path))
            return QPixmap(path);
    }
    return {};
}
