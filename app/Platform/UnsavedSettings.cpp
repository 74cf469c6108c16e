/*
 * Looks up on the disk why a settings folder cannot be written and tells the user of it once a
 * run. report() claims the first failure under g_lock, prints one warning and hands windowText()
 * to the listener; later failures leave only a debug line. Both texts draw on whyUnwritable(),
 * which probes the disk afresh on each call.
 */
#include "Platform/UnsavedSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

namespace UnsavedSettings {

namespace {

std::mutex g_lock;
bool g_reported = false;
std::function<void(const QString &)> g_listener;

} // namespace

int whyUnwritable(const QString &folder)
{
    // Made absolute first, so that the climb to a folder that exists ends at "/" at the latest:
    // with only /home/u there, /home/u/a/b is judged by /home/u.
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    const QByteArray path = QFile::encodeName(existing);
    if (::access(path.constData(), W_OK) != 0)
        return errno;
    struct statvfs disk {};
    if (::statvfs(path.constData(), &disk) == 0 && disk.f_bavail == 0)
        return ENOSPC;
    return 0;
}

QString windowText(const QString &folder)
{
    QString why;
    switch (whyUnwritable(folder)) {
    case EROFS:
        why = QStringLiteral("磁盘为只读");
        break;
    case ENOSPC:
    case EDQUOT:
        why = QStringLiteral("磁盘空间已满");
        break;
    case EACCES:
    case EPERM:
        why = QStringLiteral("没有写入权限");
        break;
    default:
        why = QStringLiteral("无法写入");
        break;
    }
    return QStringLiteral("无法保存设置：%1（%2）。本次的设置和记住的账号在退出后不会保留。").arg(why, folder);
}

void report(const QString &folder, const QString &reason)
{
    std::function<void(const QString &)> listener;
    {
        std::lock_guard guard(g_lock);
        if (g_reported) {
            qDebug("settings not written in %s: %s", qPrintable(folder), qPrintable(reason));
            return;
        }
        g_reported = true;
        // Copied under the lock but called after its release, so a listener may itself call
        // report() or setListener() without a deadlock.
        listener = g_listener;
    }
    // The disk's own reason where it can be seen (a read-only or full disk), in the system's words.
    const int why = whyUnwritable(folder);
    qWarning("qvclient: cannot write the settings in %s (%s); nothing of this run is kept", qPrintable(folder),
             why != 0 ? std::strerror(why) : qPrintable(reason));
    if (listener)
        listener(windowText(folder));
}

void setListener(std::function<void(const QString &)> listener)
{
    std::lock_guard guard(g_lock);
    g_listener = std::move(listener);
}

} // namespace UnsavedSettings
