// Symbolic links of the POSIX module: a link entry is made in one call at
// its name, relative to its folder.  The folders on the way are opened
// without following links, as for every file the module writes.
#include "posix.h"

#include <errno.h>
#include <unistd.h>

int PlatMakeLink(const char* path, const char* target) {
    char sys[PosixPathSize];
    if (!PosixSystemPath(path, sys, sizeof sys) || !sys[0]) {
        PosixSetLastError(path[0] ? ENAMETOOLONG : ENOENT);
        return -1;
    }
    const char* leaf;
    int dir = PosixOpenParent(sys, &leaf);
    if (dir == -1) {
        PosixSetLastError(errno);
        return -1;
    }
    int failed = symlinkat(target, dir, leaf) != 0;
    if (failed) PosixSetLastError(errno);
    PosixCloseParent(dir);
    return failed ? -1 : 0;
}
