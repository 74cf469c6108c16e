#pragma once
// What the planted-link tests look at: a path's type and mode, and a file's content.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace planted {

// Type and mode bits of the path (of what it points to when follow is set); 0xFFFF when it is missing.
inline unsigned modeOf(const QString &path, bool follow)
{
    struct stat st{};
    const QByteArray native = QFile::encodeName(path);
    if ((follow ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) != 0)
        return 0xFFFF;
    return st.st_mode & (S_IFMT | 07777);
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace planted
