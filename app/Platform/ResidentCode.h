#pragma once
// ResidentCode: letting go of code that has run and will not soon run again.
//
// The pages of a program's code and read-only data that something once ran stay resident for the life of the
// process, though nothing may run them again for a long while (starting the browser engine, the main window's
// pages during a session). A process can let go of them: the pages of a private file mapping that were never
// written come back from the file as they were, a minor fault each, as they run again. Only read-only mappings
// of files that hold no page this process wrote are let go of; a written one (relocated data, a debugger's
// breakpoint) would be lost, so such a mapping is left whole. Asking the system to page them out instead does
// nothing for a user who does not own the file, nor for pages another process still maps.
//
// Header only: the client and its web-view module (which takes none of the client's code) both use it.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <sys/mman.h>

#include <vector>

namespace ResidentCode {

// Lets go of the resident pages of this process's read-only file mappings whose path `wanted(path)` accepts
// and that hold no page the process wrote; returns the kilobytes that were resident in them. Reads
// /proc/self/smaps (some milliseconds): call it off the GUI thread.
template <typename Wanted>
qint64 release(Wanted wanted)
{
    struct Mapping
    {
        quintptr start = 0;
        quintptr end = 0;
        qint64 residentKb = 0;
        bool candidate = false; // a read-only mapping of a wanted file
        bool written = false;   // holds pages of this process's own
    };
    std::vector<Mapping> mappings;
    // Read whole before any advice: the advice changes the file being read.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty())
            continue;
        // "start-end perms offset device inode [path]": a mapping starts
        if (fields.size() >= 5 && !fields.at(0).endsWith(':')) {
            const QList<QByteArray> range = fields.at(0).split('-');
            bool okStart = false;
            bool okEnd = false;
            Mapping m;
            m.start = range.value(0).toULongLong(&okStart, 16);
            m.end = range.value(1).toULongLong(&okEnd, 16);
            if (!okStart || !okEnd || m.end <= m.start)
                continue;
            m.candidate = fields.size() >= 6 && fields.at(5).startsWith('/') && !fields.at(5).startsWith("/dev/") &&
                          !fields.at(1).contains('w') && wanted(fields.at(5));
            mappings.push_back(m);
            continue;
        }
        if (mappings.empty() || fields.size() < 2)
            continue;
        const qint64 kb = fields.at(1).toLongLong();
        if (fields.at(0) == "Rss:")
            mappings.back().residentKb = kb;
        else if ((fields.at(0) == "Anonymous:" || fields.at(0) == "Private_Dirty:" || fields.at(0) == "Shared_Dirty:")
                 && kb > 0)
            mappings.back().written = true;
    }
    qint64 releasedKb = 0;
    for (const Mapping &m : mappings) {
        if (!m.candidate || m.written || m.residentKb == 0)
            continue;
        if (::madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            releasedKb += m.residentKb;
    }
    return releasedKb;
}

} // namespace ResidentCode
