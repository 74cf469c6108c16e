#ifndef QV_READ_ONLY_SEGMENTS_H
#define QV_READ_ONLY_SEGMENTS_H
/*
 * The pages of a loaded program or library that may be let go of and read back from its file as they were:
 * those of the segments the dynamic loader mapped without write access, whole pages only. The relocated data
 * lies in a writable segment and is never among them; an object whose code the loader itself wrote (text
 * relocations) has none. Shared by the client (Platform/ResidentCode.h) and the library it preloads into the
 * browser engine's helpers (WebPane/helper), which is plain C.
 */

#include <link.h>
#include <stdint.h>

/* Calls visit(start, end, data) for each such range of the object `info` describes (from dl_iterate_phdr). */
static inline void qv_read_only_segments(const struct dl_phdr_info *info, uintptr_t pageSize,
                                         void (*visit)(uintptr_t start, uintptr_t end, void *data), void *data)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_DYNAMIC)
            continue;
        for (const ElfW(Dyn) *entry = (const ElfW(Dyn) *)(info->dlpi_addr + segment->p_vaddr); entry->d_tag != DT_NULL;
             ++entry) {
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return;
        }
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD || (segment->p_flags & PF_W) != 0)
            continue;
        const uintptr_t begin = info->dlpi_addr + segment->p_vaddr;
        const uintptr_t start = (begin + pageSize - 1) & ~(pageSize - 1);
        const uintptr_t end = (begin + segment->p_memsz) & ~(pageSize - 1);
        if (end > start)
            visit(start, end, data);
    }
}

#endif
