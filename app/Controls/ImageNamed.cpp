#include "Controls/ImageNamed.h"

#include <QFile>

QPixmap imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    for (const QString &pattern : {QStringLiteral(":/images/%1.png"), QStringLiteral(":/%1.png")}) {
        const QString path = pattern.arg(name);
        if (QFile::exists(path))
            return QPixmap(path);
    }
    return {};
}
