/*
 * qvwebhelper-release.so, preloaded into the browser engine's helper processes by qvwebhelper: on the client's
 * signal it lets go of the resident pages of the engine's code and read-only data. See EngineHelper.h.
 *
 * Where those pages are is worked out once, as the helper starts: a helper that draws a page runs in the
 * engine's sandbox, which lets it read no file. They are the read-only segments of the engine's libraries
 * (Platform/ReadOnlySegments.h). The pages of a private file mapping that were never written come
 * back from the file as they were, a minor fault each, as they run again. The handler only advises the
 * system, which is safe in a signal handler and allowed in the sandbox. The engine's processes that start
 * from this one by a fork (its zygote's) inherit the handler and the ranges.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "EngineHelper.h"
#include "Platform/ReadOnlySegments.h"

enum { kMaxRanges = 64 };

static struct
{
    uintptr_t start;
    uintptr_t end;
} g_ranges[kMaxRanges];
static int g_rangeCount;

static int isEngineLibrary(const char *path)
{
    for (size_t i = 0; i < sizeof qv_engine_libraries / sizeof qv_engine_libraries[0]; ++i) {
        if (strstr(path, qv_engine_libraries[i]) != NULL)
            return 1;
    }
    return 0;
}

static void addRange(uintptr_t start, uintptr_t end, void *data)
{
    (void)data;
    if (g_rangeCount == kMaxRanges)
        return;
    g_ranges[g_rangeCount].start = start;
    g_ranges[g_rangeCount].end = end;
    ++g_rangeCount;
}

static int addReadOnlySegments(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    (void)data;
    if (info->dlpi_name != NULL && isEngineLibrary(info->dlpi_name))
        qv_read_only_segments(info, (uintptr_t)sysconf(_SC_PAGESIZE), addRange, NULL);
    return 0;
}

static void releaseEngineCode(int signal)
{
    (void)signal;
    const int savedErrno = errno;
    for (int i = 0; i < g_rangeCount; ++i)
        madvise((void *)g_ranges[i].start, g_ranges[i].end - g_ranges[i].start, MADV_DONTNEED);
    errno = savedErrno;
}

// The launcher put this library first in LD_PRELOAD: what the helper starts in turn does not get it.
static void leavePreloadList(void)
{
    Dl_info self;
    const char *list = getenv("LD_PRELOAD");
    if (list == NULL || dladdr((void *)&leavePreloadList, &self) == 0 || self.dli_fname == NULL)
        return;
    const size_t length = strlen(self.dli_fname);
    if (strncmp(list, self.dli_fname, length) != 0)
        return;
    if (list[length] == '\0')
        unsetenv("LD_PRELOAD");
    else if (list[length] == ':' || list[length] == ' ')
        setenv("LD_PRELOAD", list + length + 1, 1);
}

__attribute__((constructor)) static void prepareRelease(void)
{
    leavePreloadList();
    dl_iterate_phdr(addReadOnlySegments, NULL);
    if (g_rangeCount == 0)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = releaseEngineCode;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGRTMIN + QV_HELPER_RELEASE_SIGNAL_OFFSET, &action, NULL);
}
