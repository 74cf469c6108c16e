#include "Moudule/AutoLogin/PrivatePlist.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"

namespace PrivatePlist {

bool write(const QString &path, const QVariant &value)
{
    // The folder is made private first, so the file is never readable by others, even for a moment.
    if (!AppPaths::ensureDir(QFileInfo(path).absolutePath())) {
        qWarning("plist: cannot make the folder of %s", qPrintable(path));
        return false;
    }
    QString error;
    if (!PropertyList::writeFile(path, value, &error)) {
        qWarning("plist: cannot write %s: %s", qPrintable(path), qPrintable(error));
        return false;
    }
    return true;
}

} // namespace PrivatePlist
