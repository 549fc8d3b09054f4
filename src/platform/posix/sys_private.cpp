// The private folder of TempMode: made with mode 0700 in the one mkdir call,
// so it is never open to others, not even for a moment.
#include <errno.h>
#include <sys/stat.h>

#include "posix.h"

int PlatMakePrivateFolder(const char* path) {
    char sys[PosixPathSize];
    if (!PosixSystemPath(path, sys, sizeof sys) || !sys[0]) {
        PosixSetLastError(ENOENT);
        return 1;
    }
    if (mkdir(sys, 0700) != 0) {
        PosixSetLastError(errno);
        return 1;
    }
    return 0;
}
