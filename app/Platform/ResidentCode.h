#pragma once
// ResidentCode: letting go of code that has run and will not soon run again.
//
// The pages of a program's code and read-only data that something once ran stay resident for the life of the
// process, though nothing may run them again for a long while (starting the browser engine, the main window's
// pages during a session). A process can let go of them: the pages of a private file mapping that were never
// written come back from the file as they were, a minor fault each, as they run again.
//
// What is let go of is the read-only segments of the program and the libraries it has loaded
// (Platform/ReadOnlySegments.h), walked under the loader's lock (dl_iterate_phdr), so that no library is
// unloaded, and no other mapping takes its place, while it is advised. Mappings other than the loader's (fonts, files a library maps for a while) are not touched:
// one may be unmapped and its addresses reused by another thread's memory at any moment. A debugger's
// breakpoints in code let go of are lost with it. Asking the system to page code out instead does nothing for
// a user who does not own the file, nor for pages another process still maps.
//
// Header only: the client and its web-view module (which takes none of the client's code) both use it.

#include <QByteArray>
#include <QtGlobal>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "Platform/ReadOnlySegments.h"

namespace ResidentCode {

// Lets go of the resident pages of the read-only segments of the program (its name is empty here) and of the
// loaded libraries whose path `wanted(path)` accepts; returns the kilobytes advised. Holds the loader's lock
// for some tens of milliseconds (no library is loaded meanwhile): call it off the GUI thread.
template <typename Wanted>
qint64 release(Wanted wanted)
{
    struct Walk
    {
        Wanted *wanted;
        qint64 advisedKb;
    };
    Walk walk{&wanted, 0};
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto *walk = static_cast<Walk *>(data);
            const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // Anything named other than by its path (the kernel's vdso) is not a file's.
            if ((name[0] != '\0' && name[0] != '/') || !(*walk->wanted)(QByteArray(name)))
                return 0;
            qv_read_only_segments(
                info, std::uintptr_t(::sysconf(_SC_PAGESIZE)),
                [](std::uintptr_t start, std::uintptr_t end, void *data) {
                    if (::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED) == 0)
                        static_cast<Walk *>(data)->advisedKb += qint64((end - start) / 1024);
                },
                walk);
            return 0;
        },
        &walk);
    return walk.advisedKb;
}

} // namespace ResidentCode
