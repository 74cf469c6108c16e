/*
 * qvwebhelper: runs the browser engine's helper program with qvwebhelper-release.so (beside this program)
 * preloaded, with the engine's arguments as given; the client names that program in QV_ENGINE_HELPER. See EngineHelper.h.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "EngineHelper.h"

int main(int argc, char **argv)
{
    (void)argc;
    const char *helper = getenv(QV_ENGINE_HELPER_ENV);
    if (helper == NULL || helper[0] != '/') {
        fprintf(stderr, "qvwebhelper: %s does not name the engine's helper program\n", QV_ENGINE_HELPER_ENV);
        return 127;
    }
    char library[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", library, sizeof library);
    char *slash = n > 0 && (size_t)n < sizeof library ? memrchr(library, '/', (size_t)n) : NULL;
    const size_t dirLength = slash != NULL ? (size_t)(slash - library) + 1 : 0;
    if (dirLength > 0 && dirLength + sizeof QV_HELPER_RELEASE_LIBRARY_NAME <= sizeof library) {
        memcpy(library + dirLength, QV_HELPER_RELEASE_LIBRARY_NAME, sizeof QV_HELPER_RELEASE_LIBRARY_NAME);
        // Without its library the helper runs as it would without this program.
        if (access(library, R_OK) == 0) {
            const char *before = getenv("LD_PRELOAD");
            char *preload = NULL;
            const int made = before != NULL && before[0] != '\0' ? asprintf(&preload, "%s:%s", library, before)
                                                                  : asprintf(&preload, "%s", library);
            if (made < 0 || setenv("LD_PRELOAD", preload, 1) != 0)
                fprintf(stderr, "qvwebhelper: the helper runs without %s\n", QV_HELPER_RELEASE_LIBRARY_NAME);
            free(preload);
        }
    }
    argv[0] = (char *)helper;
    execv(helper, argv);
    fprintf(stderr, "qvwebhelper: cannot run %s: %s\n", helper, strerror(errno));
    return 127;
}
