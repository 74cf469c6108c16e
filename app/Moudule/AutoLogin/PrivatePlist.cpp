#include "Moudule/AutoLogin/PrivatePlist.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "Platform/UnsavedSettings.h"

namespace PrivatePlist {

bool write(const QString &path, const QVariant &value)
{
    // The folder is made private first, so the file is never readable by others, even for a moment.
    const QString folder = QFileInfo(path).absolutePath();
    if (!AppPaths::ensureDir(folder)) {
        UnsavedSettings::report(folder, QStringLiteral("the folder cannot be made or used"));
        return false;
    }
    QString error;
    if (!PropertyList::writeFile(path, value, &error)) {
        UnsavedSettings::report(folder, error);
        return false;
    }
    return true;
}

} // namespace PrivatePlist
