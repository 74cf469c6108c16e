#pragma once

#include <QString>
#include <QVariant>

// The client's own small property-list files in the user's configuration folder: written atomically into a
// private folder (0700) and left readable by the user alone (0600).
namespace PrivatePlist {

bool write(const QString &path, const QVariant &value);

} // namespace PrivatePlist
